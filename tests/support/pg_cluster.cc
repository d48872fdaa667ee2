/*
 * Finds a running PostgreSQL test cluster from files in a folder named by an environment variable,
 * and does superuser work on it through libpq. Get returns null when no usable cluster is there,
 * so callers have to check. Each other operation that talks to the server opens its own connection
 * and closes it on return, so no session state carries over between calls and the shared cluster
 * object stays unchanged. Errors of connections and statements are thrown as runtime_error with
 * the server's message.
 */
#include "support/pg_cluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// A missing or empty file gives "", which Get relies on to tell that something is absent.
std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct PgConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

PgConnPtr ConnectAsSuperuser(const PgCluster& cluster, const std::string& db) {
  const std::string port = std::to_string(cluster.port);
  // Names and values are parallel arrays that both end in null; an entry added to one needs its
  // partner in the other.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout",
                        nullptr};
  const char* values[] = {cluster.host.c_str(), port.c_str(), cluster.superuser.c_str(),
                          cluster.superPassword.c_str(), db.c_str(), "10", nullptr};
  // The 0 makes libpq take `db` as a plain name, even if it looks like a connection string.
  PgConnPtr conn(PQconnectdbParams(keys, values, 0));
  // libpq returns an object even for a failed connection, because it carries the message; null
  // means there was no memory for one.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    std::string message = conn ? PQerrorMessage(conn.get()) : "out of memory";
    throw std::runtime_error("cannot connect to the test cluster: " + message);
  }
  return conn;
}

// Quotes a name (identifier true) or a string value (false) for use inside SQL. It needs the open
// connection, whose encoding decides how the text is escaped, and the buffer belongs to libpq, so
// it is copied and then freed with PQfreemem.
std::string Quoted(PGconn* conn, const std::string& text, bool identifier) {
  char* quoted = identifier ? PQescapeIdentifier(conn, text.c_str(), text.size())
                            : PQescapeLiteral(conn, text.c_str(), text.size());
  if (quoted == nullptr) throw std::runtime_error(PQerrorMessage(conn));
  std::string result(quoted);
  PQfreemem(quoted);
  return result;
}

void Run(PGconn* conn, const std::string& sql) {
  PgResultPtr result(PQexec(conn, sql.c_str()));
  // A null result, as after running out of memory, counts as a fatal error. Statements that return
  // rows are accepted too, and their rows dropped.
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(PQerrorMessage(conn));
  }
}

}  // namespace

const PgCluster* PgCluster::Get() {
  // Built once on first use and never destroyed (tests may run it from any thread).
  static const PgCluster* const cluster = []() -> const PgCluster* {
    const char* dir = std::getenv("IFHEDGE_PG_DIR");
    // The answer is kept for the whole process, null included: a cluster started after the first
    // call is not noticed.
    if (dir == nullptr || *dir == '\0') return nullptr;
    const std::filesystem::path root(dir);
    std::string port = ReadFirstLine(root / "port");
    std::string password = ReadFirstLine(root / "superuser.password");
    // The server's own files sit in DIR, or where DIR/home says.
    const std::string home = ReadFirstLine(root / "home");
    const std::filesystem::path data = (home.empty() ? root : std::filesystem::path(home)) / "data";
    // A stopped cluster has no postmaster.pid (pg_ctl removes it).
    if (port.empty() || password.empty() || !std::filesystem::exists(data / "postmaster.pid")) {
      return nullptr;
    }
    auto* found = new PgCluster;
    found->host = "127.0.0.1";
    found->superuser = "postgres";
    found->superPassword = password;
    found->port = std::atoi(port.c_str());
    // atoi gives 0 for text that is not a number, so an unreadable port also means no cluster.
    return found->port > 0 ? found : nullptr;
  }();
  return cluster;
}

std::string PgCluster::Url(const std::string& db) const {
  return "postgresql://" + host + ":" + std::to_string(port) + "/" + db;
}

std::string PgCluster::CreateDatabase() const {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process id separates test programs running at once, the counter separates calls within
  // one, and the clock value guards against a process id used again later. The first call in
  // process 4321 gives ift_4321_0_ and a number below 1000000007. Only lower-case letters, digits
  // and underscores occur, so callers may use the name in SQL unquoted.
  const std::string name = "ift_" + std::to_string(getpid()) + "_" +
                           std::to_string(counter.fetch_add(1)) + "_" +
                           std::to_string(static_cast<unsigned long long>(stamp) % 1000000007ULL);
  PgConnPtr conn = ConnectAsSuperuser(*this, "postgres");
  // Sent as a statement of its own, since CREATE DATABASE cannot run inside a transaction block.
  // template0 accepts UTF8 whatever encoding the cluster's default template has.
  Run(conn.get(), "CREATE DATABASE " + Quoted(conn.get(), name, true) +
                      " ENCODING 'UTF8' TEMPLATE template0");
  return name;
}

void PgCluster::Exec(const std::string& db, const std::string& sql) const {
  PgConnPtr conn = ConnectAsSuperuser(*this, db);
  Run(conn.get(), sql);
}

std::vector<std::vector<std::string>> PgCluster::Query(const std::string& db,
                                                      const std::string& sql) const {
  PgConnPtr conn = ConnectAsSuperuser(*this, db);
  PgResultPtr result(PQexec(conn.get(), sql.c_str()));
  // Only a statement that returns a row set passes, even an empty one; a plain command throws here
  // and belongs in Exec.
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    throw std::runtime_error(PQerrorMessage(conn.get()));
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::vector<std::string>& row = rows.emplace_back();
    // libpq gives "" for NULL, so the two cannot be told apart in the result.
    for (int c = 0; c < PQnfields(result.get()); ++c) row.emplace_back(PQgetvalue(result.get(), r, c));
  }
  return rows;
}

void PgCluster::CreateRole(const std::string& name, const std::string& password) const {
  PgConnPtr conn = ConnectAsSuperuser(*this, "postgres");
  const std::string role = Quoted(conn.get(), name, true);
  // Role statements take no parameters: both texts go in quoted by libpq.
  const std::string secret = Quoted(conn.get(), password, false);
  // Compares the raw name, sent as a parameter; the quoted form in `role` would not match the
  // catalog.
  PgResultPtr exists(PQexecParams(conn.get(), "SELECT 1 FROM pg_roles WHERE rolname = $1", 1,
                                  nullptr, std::array<const char*, 1>{name.c_str()}.data(),
                                  nullptr, nullptr, 0));
  const bool found = exists && PQresultStatus(exists.get()) == PGRES_TUPLES_OK &&
                     PQntuples(exists.get()) > 0;
  // An existing role gets the new password instead of an error, so repeated runs can share one
  // role name.
  Run(conn.get(), (found ? "ALTER ROLE " : "CREATE ROLE ") + role + " LOGIN PASSWORD " + secret);
}
