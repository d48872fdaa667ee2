/*
 * Turns the "serve" settings and the command line's values into one checked ServeConfig.
 * ParseServeConfig begins with the struct's defaults and lets the Read helpers overwrite a field
 * when its key is present; the first fault ends the parse with its reason in *error.
 * ApplyServeOverrides has to run afterwards even when nothing is overridden, because the listen
 * address, and the rule tying it to the tokens, are checked only there. For that it relies on
 * ParseListenAddress to split the text and on IsLoopbackHost to judge the host.
 */
#include "host/serve_config.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>
#include <set>

namespace ifhost {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 256 MiB, that is 268435456 bytes.
constexpr size_t kMaxBodyLimit = size_t{256} << 20;
constexpr size_t kMaxQueueLimit = 100000;
constexpr int kMaxTimeoutSeconds = 86400;
// Bounds the configured value and also caps the number HttpThreads() derives.
constexpr int kMaxHttpThreads = 4096;
// Each connection holds a descriptor and up to a few dozen KiB.
constexpr size_t kMaxConnections = 100000;

// A key read in ParseServeConfig must stand here too, or a file that uses it is refused before the
// reading starts.
const std::set<std::string, std::less<>> kServeKeys = {
    "listen", "workers", "max_body_bytes", "queue_limit", "queue_timeout_seconds",
    "request_timeout_seconds", "http_threads", "max_connections", "max_connections_per_client",
    "read_timeout_seconds", "idle_timeout_seconds", "workdir", "module", "log", "dashboard_dir",
    "chartjs", "caller", "tokens"};

// Reads an integer member within [low, high]; false with *error set otherwise.
template <typename T>
bool ReadInt(const json& object, const char* key, int64_t low, int64_t high, T* out,
             const std::string& where, std::string* error) {
  // An absent key counts as success and leaves *out alone, which is how the defaults survive.
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number_integer()) {
    *error = where + ": \"" + key + "\" must be an integer";
    return false;
  }
  // The JSON library keeps non-negative integers as uint64. One above the int64 maximum would turn
  // negative when converted: 18446744073709551615 would read as -1, which the range of a caller id
  // admits. It is held at the int64 maximum instead, so the range check below refuses it.
  const bool is_unsigned = it->is_number_unsigned();
  const int64_t value = is_unsigned && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())
                            ? std::numeric_limits<int64_t>::max()
                            : it->get<int64_t>();
  // The check comes before the narrowing cast, so the bounds passed in must themselves fit T.
  if (value < low || value > high) {
    *error = where + ": \"" + key + "\" must be within " + std::to_string(low) + " and " +
             std::to_string(high);
    return false;
  }
  *out = static_cast<T>(value);
  return true;
}

bool ReadText(const json& object, const char* key, std::string* out, const std::string& where,
              std::string* error) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  // An explicit null is a present key of the wrong type, so it is refused and does not mean "use
  // the default".
  if (!it->is_string()) {
    *error = where + ": \"" + key + "\" must be a string";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool ReadPath(const json& object, const char* key, const fs::path& base, std::string* out,
              const std::string& where, std::string* error) {
  std::string text;
  if (!ReadText(object, key, &text, where, error)) return false;
  // An empty path keeps what *out already holds, so "chartjs": "" still means kDefaultChartJs.
  if (text.empty()) return true;
  // Normalising works on the text alone, so the file need not exist: "../lib/x.so" with the base
  // /opt/app/etc becomes /opt/app/lib/x.so.
  fs::path path(text);
  *out = (path.is_relative() ? base / path : path).lexically_normal().string();
  return true;
}

bool ReadCaller(const json& object, Caller* caller, const std::string& where, std::string* error) {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  // ReadInt lets a missing key pass, so presence is checked first; a caller given with only one of
  // the two ids is an error, not half a default.
  for (const char* key : {kCorporationField, kDepartmentField}) {
    if (object.find(key) == object.end()) {
      *error = where + ": \"" + key + "\" is missing";
      return false;
    }
  }
  return ReadInt(object, kCorporationField, kLow, kHigh, &caller->corporation_id, where, error) &&
         ReadInt(object, kDepartmentField, kLow, kHigh, &caller->department_id, where, error);
}

// Appends one identity per entry, in list order. A failure may leave earlier entries in *out, so
// the caller must drop the list, as ParseServeConfig does.
bool ReadTokens(const json& list, std::vector<ApiIdentity>* out, std::string* error) {
  if (!list.is_array()) {
    *error = "serve: \"tokens\" must be an array";
    return false;
  }
  // What earlier entries have used, so that a repeated name or hash is refused.
  std::set<std::string> names;
  std::set<Sha256Digest> hashes;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    const std::string where = "serve.tokens[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      *error = where + " must be an object";
      return false;
    }
    for (const auto& [key, value] : entry.items()) {
      static_cast<void>(value);
      if (key != "name" && key != "sha256" && key != "expires" && key != kCorporationField &&
          key != kDepartmentField) {
        // A member named "token" most likely holds a token in the clear: refuse it.
        *error = where + ": unknown key \"" + key + "\" (a token is configured by its sha256)";
        return false;
      }
    }
    ApiIdentity identity;
    // The default name counts from 1 while the error texts count from 0: serve.tokens[0] is called
    // "token1". Default names take part in the duplicate check, so a first entry named "token2"
    // clashes with an unnamed second one.
    identity.name = "token" + std::to_string(i + 1);
    if (!ReadText(entry, "name", &identity.name, where, error)) return false;
    std::string hex;
    if (!ReadText(entry, "sha256", &hex, where, error)) return false;
    std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
    if (!digest) {
      *error = where + ": \"sha256\" must be 64 hex digits (ifhost token-hash makes them)";
      return false;
    }
    identity.token_sha256 = *digest;
    if (!ReadCaller(entry, &identity.caller, where, error)) return false;
    if (auto expires = entry.find("expires"); expires != entry.end()) {
      // A value that is not a string skips the parsing and meets the same error as a text that is
      // no date, so a present "expires" never passes as "no expiry".
      if (expires->is_string()) identity.expires = ParseIsoDay(expires->get<std::string>());
      if (!identity.expires) {
        *error = where + ": \"expires\" must be a date YYYY-MM-DD (the token's last valid day, UTC)";
        return false;
      }
    }
    if (!names.insert(identity.name).second) {
      *error = where + ": the name \"" + identity.name + "\" is given twice";
      return false;
    }
    if (!hashes.insert(identity.token_sha256).second) {
      *error = where + ": the same token is configured twice";
      return false;
    }
    // Moved only now, since the checks above still use the name in their messages; the sets hold
    // copies.
    out->push_back(std::move(identity));
  }
  return true;
}

}  // namespace

int ServeConfig::HttpThreads() const {
  if (http_threads > 0) return http_threads;
  // With the defaults this gives 4 + 64 + 16 = 84 threads; a queue_limit of 100000 would be cut to
  // 4096. The sum is made in size_t and capped before it is narrowed to int.
  const size_t wanted = static_cast<size_t>(workers) + queue_limit + 16;
  return static_cast<int>(std::min<size_t>(wanted, kMaxHttpThreads));
}

std::optional<ServeConfig> ParseServeConfig(const json& root, const fs::path& base_dir,
                                            std::string* error) {
  ServeConfig config;
  auto serve = root.find("serve");
  // Also taken when root is not an object, since find() then returns end().
  if (serve == root.end()) return config;
  const std::string where = "serve";
  if (!serve->is_object()) {
    *error = "\"serve\" must be an object";
    return std::nullopt;
  }
  for (const auto& [key, value] : serve->items()) {
    static_cast<void>(value);
    if (kServeKeys.count(key) == 0) {
      *error = "serve: unknown key \"" + key + "\"";
      return std::nullopt;
    }
  }
  // ReadInt fills plain integers, so the timeouts pass through these locals. They start from the
  // defaults, so an absent key writes the same duration back below.
  int queue_timeout = static_cast<int>(config.queue_timeout.count());
  int request_timeout = static_cast<int>(config.request_timeout.count());
  int read_timeout = static_cast<int>(config.read_timeout.count());
  int idle_timeout = static_cast<int>(config.idle_timeout.count());
  std::vector<ApiIdentity> identities;
  // The chain stops at the first failure, so *error names the first fault in this order, not in
  // the file's order.
  const bool ok =
      ReadText(*serve, "listen", &config.listen, where, error) &&
      ReadInt(*serve, "workers", 1, kMaxWorkers, &config.workers, where, error) &&
      ReadInt(*serve, "max_body_bytes", 1, kMaxBodyLimit, &config.max_body_bytes, where, error) &&
      ReadInt(*serve, "queue_limit", 0, kMaxQueueLimit, &config.queue_limit, where, error) &&
      ReadInt(*serve, "queue_timeout_seconds", 1, kMaxTimeoutSeconds, &queue_timeout, where, error) &&
      ReadInt(*serve, "request_timeout_seconds", 1, kMaxTimeoutSeconds, &request_timeout, where,
              error) &&
      ReadInt(*serve, "http_threads", 0, kMaxHttpThreads, &config.http_threads, where, error) &&
      ReadInt(*serve, "max_connections", 1, kMaxConnections, &config.max_connections, where,
              error) &&
      ReadInt(*serve, "max_connections_per_client", 1, kMaxConnections,
              &config.max_connections_per_client, where, error) &&
      ReadInt(*serve, "read_timeout_seconds", 1, kMaxTimeoutSeconds, &read_timeout, where, error) &&
      ReadInt(*serve, "idle_timeout_seconds", 1, kMaxTimeoutSeconds, &idle_timeout, where, error) &&
      ReadPath(*serve, "workdir", base_dir, &config.workdir, where, error) &&
      ReadPath(*serve, "module", base_dir, &config.module, where, error) &&
      ReadPath(*serve, "log", base_dir, &config.log, where, error) &&
      ReadPath(*serve, "dashboard_dir", base_dir, &config.dashboard_dir, where, error) &&
      ReadPath(*serve, "chartjs", base_dir, &config.chartjs, where, error);
  if (!ok) return std::nullopt;
  if (auto caller = serve->find("caller"); caller != serve->end()) {
    if (!caller->is_object()) {
      *error = "serve: \"caller\" must be an object";
      return std::nullopt;
    }
    if (!ReadCaller(*caller, &config.caller, "serve.caller", error)) return std::nullopt;
  }
  if (auto tokens = serve->find("tokens"); tokens != serve->end()) {
    if (!ReadTokens(*tokens, &identities, error)) return std::nullopt;
  }
  config.queue_timeout = std::chrono::seconds(queue_timeout);
  config.request_timeout = std::chrono::seconds(request_timeout);
  config.read_timeout = std::chrono::seconds(read_timeout);
  config.idle_timeout = std::chrono::seconds(idle_timeout);
  // An empty "tokens" array ends like a missing one: the table is built from no identities.
  config.tokens = TokenTable(std::move(identities));
  return config;
}

// Writes into *config before checking it, so after a non-empty answer the config holds refused
// values and must not be used.
std::string ApplyServeOverrides(const ServeOverrides& overrides, ServeConfig* config) {
  if (overrides.listen) config->listen = *overrides.listen;
  if (overrides.workers) config->workers = *overrides.workers;
  if (overrides.max_body_bytes) config->max_body_bytes = *overrides.max_body_bytes;
  if (overrides.queue_limit) config->queue_limit = *overrides.queue_limit;
  if (overrides.queue_timeout_seconds) {
    config->queue_timeout = std::chrono::seconds(*overrides.queue_timeout_seconds);
  }
  if (overrides.request_timeout_seconds) {
    config->request_timeout = std::chrono::seconds(*overrides.request_timeout_seconds);
  }
  if (overrides.http_threads) config->http_threads = *overrides.http_threads;
  if (overrides.max_connections) config->max_connections = *overrides.max_connections;
  if (overrides.max_connections_per_client) {
    config->max_connections_per_client = *overrides.max_connections_per_client;
  }
  // Made absolute here, against the current directory, whereas the file's relative paths were
  // joined to base_dir.
  if (overrides.workdir) config->workdir = fs::absolute(*overrides.workdir).lexically_normal().string();
  if (overrides.module) config->module = fs::absolute(*overrides.module).lexically_normal().string();
  if (overrides.log) config->log = fs::absolute(*overrides.log).lexically_normal().string();
  if (overrides.dashboard_dir) {
    config->dashboard_dir = fs::absolute(*overrides.dashboard_dir).lexically_normal().string();
  }
  if (overrides.corporation_id) config->caller.corporation_id = *overrides.corporation_id;
  if (overrides.department_id) config->caller.department_id = *overrides.department_id;

  // Overrides have not been through ReadInt, so the ranges are checked again on the merged values.
  if (config->workers < 1 || config->workers > kMaxWorkers) {
    return "the number of workers must be within 1 and " + std::to_string(kMaxWorkers);
  }
  if (config->max_body_bytes < 1 || config->max_body_bytes > kMaxBodyLimit) {
    return "the body limit must be within 1 and " + std::to_string(kMaxBodyLimit) + " bytes";
  }
  // Unsigned, so only the upper bound needs a check; 0 is allowed.
  if (config->queue_limit > kMaxQueueLimit) {
    return "the queue limit must be at most " + std::to_string(kMaxQueueLimit);
  }
  // The read and idle timeouts have no override, so ReadInt's check of them still holds.
  for (auto [name, seconds] : {std::pair{"queue", config->queue_timeout.count()},
                               std::pair{"request", config->request_timeout.count()}}) {
    if (seconds < 1 || seconds > kMaxTimeoutSeconds) {
      return std::string("the ") + name + " timeout must be within 1 and " +
             std::to_string(kMaxTimeoutSeconds) + " seconds";
    }
  }
  if (config->http_threads < 0 || config->http_threads > kMaxHttpThreads) {
    return "the number of HTTP threads must be within 0 and " + std::to_string(kMaxHttpThreads);
  }
  for (auto [name, count] : {std::pair{"connections", config->max_connections},
                             std::pair{"connections per client", config->max_connections_per_client}}) {
    if (count < 1 || count > kMaxConnections) {
      return std::string("the limit of ") + name + " must be within 1 and " +
             std::to_string(kMaxConnections);
    }
  }
  std::optional<ListenAddress> address = ParseListenAddress(config->listen);
  if (!address) return "the listen address [" + config->listen + "] is not HOST:PORT";
  if (config->tokens.empty() && !IsLoopbackHost(address->host)) {
    return "the listen address [" + config->listen +
           "] is not a loopback address: a server without API tokens answers on loopback only";
  }
  return {};
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // The size test comes before the index, so "[::1]" with nothing after the bracket is refused
    // without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    // For "[::1]:8601" close is 4, so the host is the 3 characters from 1, "::1", and the port
    // starts at 6.
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // Splitting at the last colon turns "::1:8601" into the host "::1", which the colon test below
    // then refuses.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    if (address.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 wants brackets
    port = text.substr(colon + 1);
  }
  if (address.host.empty() || port.empty()) return std::nullopt;
  // from_chars accepts a minus sign, hence the test for negatives. Comparing end refuses trailing
  // text such as "80x", and ec reports a number too large for int.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  if (ec != std::errc() || end != port.data() + port.size() || address.port < 0 ||
      address.port > 65535) {
    return std::nullopt;
  }
  return address;
}

bool IsLoopbackHost(std::string_view host) {
  // An exact comparison; other names are not resolved and answer false.
  if (host == "localhost") return true;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // ::1, and 127/8 written as an IPv4-mapped address.
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace ifhost
