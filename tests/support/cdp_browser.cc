/*
 * Runs a headless Chromium as a child process and drives it with JSON messages over two pipes, for
 * tests that need a real page. Commands are written with a fresh id, then the pipe is read until
 * the reply with that id arrives. Whatever else comes in meanwhile is queued as events, which
 * later waits search or drain. A page is a thin layer that adds its session id to commands and
 * picks its own events from the shared queue. Nothing reads the pipe in the background: messages
 * move only while some call is waiting or draining.
 */
#include "support/cdp_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What Close() grants the browser to end by itself before its group is killed.
constexpr std::chrono::seconds kCloseLimit{10};
// The pause between two looks, both at whether the process has ended and at a condition in a page.
constexpr std::chrono::milliseconds kPoll{25};
// Events nobody waits for (frame and console traffic) are dropped beyond this.
constexpr size_t kMostEvents = 20000;

// Whole seconds for error texts, rounded down: 2500 ms reads "2 s".
std::string Seconds(std::chrono::milliseconds limit) {
  return std::to_string(limit.count() / 1000) + " s";
}

// The first element serves as both the path to execute and argv[0], so extra switches go in after
// it. With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes replies
// to descriptor 4, which is why the child puts the pipes exactly there.
std::vector<std::string> BrowserArgs(const std::string& binary, const std::filesystem::path& profile) {
  std::vector<std::string> args = {
      binary, "--headless=new", "--remote-debugging-pipe", "--user-data-dir=" + profile.string(),
      "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-default-apps", "--disable-domain-reliability", "--no-pings",
      "--disable-client-side-phishing-detection", "--disable-breakpad", "--mute-audio",
      "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication",
      // Nothing beyond loopback: loopback bypasses any proxy, everything else meets
      // a proxy that is not there, and no name but localhost and 127.0.0.1 resolves.
      "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
      "--window-size=1280,800", "about:blank"};
  // Chromium's sandbox needs user namespaces it refuses to set up for root.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  return args;
}

// The key table of Press(): DOM key, code, virtual key code, text it types.
struct Key {
  const char* name;
  const char* key;
  const char* code;
  int vk;
  // Empty for a key that types nothing; Press() chooses the kind of key event by this.
  const char* text;
};
constexpr Key kKeys[] = {
    {"Tab", "Tab", "Tab", 9, ""},
    {"Enter", "Enter", "Enter", 13, "\r"},
    {"Escape", "Escape", "Escape", 27, ""},
    {"Space", " ", "Space", 32, " "},
};

}  // namespace

// Collects 6 bits per character and emits a byte whenever 8 are there. "TWE=" gives 19, 22, 4:
// after two characters 12 bits are held, the top 8 are 77 ('M') and 4 stay; the third makes 10,
// giving 97 ('a'), and the last 2 bits are dropped. Decoding stops at the first '='; any other
// character outside the alphabet, line breaks included, throws.
std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) throw CdpError(std::string("not base64: character ") + c);
    // Bits already emitted are not cleared; they move up and the mask below ignores them. Since
    // the type is unsigned, shifting them out at the top is well defined.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// Each group of up to 3 bytes becomes 4 characters. Empty input gives an empty string.
std::string EncodeBase64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned bits = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Bytes beyond the end count as zero, so a short last group still fills 24 bits. The cast
      // keeps bytes from 0x80 up from being sign-extended over their neighbours.
      bits = (bits << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // n bytes need n + 1 characters, the rest is padding: "Ma" has n = 2, so three characters and
    // one '=' come out, "TWE=".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Takes the params of a Fetch.requestPaused event. The plain text is preferred when present;
// otherwise the entries are decoded one by one, since each is base64 of its own, and joined in
// order. A request with neither gives an empty body.
std::string HeldRequestBody(const json& held) {
  const json& request = held.at("request");
  if (request.contains("postData")) return request["postData"].get<std::string>();
  std::string body;
  for (const json& entry : request.value("postDataEntries", json::array())) {
    body += DecodeBase64(entry.value("bytes", ""));
  }
  return body;
}

// ---- the browser --------------------------------------------------------------

CdpBrowser::CdpBrowser(const std::string& binary) {
  // Checked before the fork, because a failed execve in the child would show up only as exit
  // status 127.
  if (::access(binary.c_str(), X_OK) != 0) {
    throw CdpError(binary + " is not installed: scripts/setup installs it (Debian's chromium)");
  }
  // A browser that died makes a write fail with EPIPE instead of ending the tests.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = BrowserArgs(binary, profile_.path() / "profile");
  std::vector<std::string> env = {"HOME=" + profile_.path().string()};  // nothing outside the folder
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited HOME is left out so that the new one is the only entry of that name.
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  }
  // These arrays point into the strings of args and env, so neither vector may change from here
  // on. They are built before the fork because the child must not allocate memory.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // In each pair, [0] is the end to read and [1] the end to write: the parent keeps commands[1]
  // and replies[0]. It closes the other two after the fork; if it kept replies[1], a browser that
  // died would never show as end of file on replies[0].
  int commands[2];
  int replies[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) throw CdpError("pipe2 failed");
  const std::string log = (profile_.path() / "chromium.log").string();
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Read before the fork so that the child can compare it with its own parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Async-signal-safe calls only until execve. The browser's ends go out of the
    // way of 0-4 first (any of them may be one of those numbers), then onto them:
    // dup2 to another number leaves the copy without close-on-exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before prctl took effect, and then no signal would come. A changed
    // parent id shows that case.
    if (::getppid() != parent) ::_exit(127);
    // F_DUPFD picks the lowest free number from 100 up, so none of the four sources can be
    // overwritten while 0 to 4 are being filled.
    const int in = ::fcntl(commands[0], F_DUPFD, 100);
    const int out = ::fcntl(replies[1], F_DUPFD, 100);
    const int logged = ::fcntl(log_fd, F_DUPFD, 100);
    const int nothing = ::fcntl(null_fd, F_DUPFD, 100);
    if (in < 0 || out < 0 || logged < 0 || nothing < 0) ::_exit(127);
    ::dup2(nothing, 0);
    ::dup2(logged, 1);
    ::dup2(logged, 2);
    ::dup2(in, 3);
    ::dup2(out, 4);
    ::close_range(5, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  ::close(log_fd);
  ::close(null_fd);
  if (pid < 0) {
    ::close(commands[1]);
    ::close(replies[0]);
    throw CdpError("cannot fork for " + binary);
  }
  // The members must be set before the first command: Command() refuses to run without a pid, and
  // Close() needs all three.
  pid_ = pid;
  to_browser_ = commands[1];
  from_browser_ = replies[0];
  try {
    // The first answer proves that the browser started and speaks over the pipes. The destructor
    // does not run for an object whose constructor throws, so Close() has to be called here.
    Command("Browser.getVersion");
  } catch (...) {
    Close();
    throw;
  }
}

CdpBrowser::~CdpBrowser() { Close(); }

// The file that receives the browser's standard output and standard error.
std::string CdpBrowser::Log() const { return profile_.Read("chromium.log"); }

// May be called repeatedly: once pid_ is -1 it returns at once. The order is to ask the browser to
// quit, close the pipes, wait for its end, kill the group, and reap last.
void CdpBrowser::Close() {
  if (pid_ <= 0) return;
  try {
    Command("Browser.close", json::object(), "", std::chrono::seconds(5));
  } catch (const CdpError&) {
    // It may end before it answers; what is left is killed below.
  }
  ::close(to_browser_);
  ::close(from_browser_);
  to_browser_ = from_browser_ = -1;
  // The browser is waited for without reaping, so that its group id cannot be taken
  // by another process while the rest of the group (renderers, zygote) is killed.
  siginfo_t info{};
  const auto limit = Clock::now() + kCloseLimit;
  while (Clock::now() < limit) {
    // waitid also returns 0 while the child is still running; only a nonzero si_pid says it has
    // ended, so the field is cleared before each look.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
    std::this_thread::sleep_for(kPoll);
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // This frees the process id, so it must come after the kill of the group. It may block, but the
  // browser has been sent SIGKILL by now.
  static_cast<void>(::waitpid(pid_, &status, 0));  // its status says nothing more now
  pid_ = -1;
}

// Never returns: it throws with the way the process ended and the tail of its log. Write() and
// Pump() rely on that and do not handle the failure any further.
void CdpBrowser::Ended() {
  std::string how = "ended";
  siginfo_t info{};
  // WNOWAIT leaves the process for Close() to reap. The pipe can break a moment before the process
  // counts as ended; then the text stays at plain "ended".
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    how = info.si_code == CLD_EXITED ? "exited with status " + std::to_string(info.si_status)
                                     : "was killed by signal " + std::to_string(info.si_status);
  }
  // Its complaints about the missing session bus say nothing of why it ended.
  std::string log;
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(":ERROR:dbus/") == std::string::npos) log += line + "\n";
  }
  if (log.size() > 3000) log = "…" + log.substr(log.size() - 3000);
  throw CdpError("chromium " + how + "; its output:\n" + log);
}

// A pipe may take only part of a long message, so the rest is sent in further rounds.
void CdpBrowser::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Ended();
    done += static_cast<size_t>(n);
  }
}

// Reads once and sorts complete messages into replies_ and events_. False means the deadline
// passed with nothing to read. True means only that something may have changed, also after an
// interrupting signal, so callers check their condition again and loop.
bool CdpBrowser::Pump(Clock::time_point deadline) {
  // A deadline that has passed still takes what has arrived.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd ready{from_browser_, POLLIN, 0};
  // Rounding up turns 0.4 ms left into a wait of 1 ms; rounded down, it would be 0 and the caller
  // would spin. The lower bound of 0 matters because poll takes a negative timeout as waiting
  // without end.
  const int n = ::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count())));
  if (n == 0) return false;
  if (n < 0) {
    if (errno == EINTR) return true;
    Ended();
  }
  char chunk[1 << 16];
  const ssize_t got = ::read(from_browser_, chunk, sizeof chunk);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) Ended();
  buffer_.append(chunk, static_cast<size_t>(got));
  // Each message ends with a zero byte. One read may bring several messages or only a piece of
  // one; an incomplete tail stays in buffer_ for the next read.
  for (size_t end; (end = buffer_.find('\0')) != std::string::npos; buffer_.erase(0, end + 1)) {
    json message = json::parse(buffer_.substr(0, end), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) throw CdpError("the browser sent no JSON: " + buffer_.substr(0, 200));
    // Only answers to commands carry an id; a message without one is an event.
    if (message.contains("id")) {
      const long id = message["id"].get<long>();
      replies_[id] = std::move(message);
    } else {
      events_.push_back(std::move(message));
      if (events_.size() > kMostEvents) events_.pop_front();
    }
  }
  return true;
}

// An empty session addresses the browser itself, otherwise the page attached under that id. An
// error sent back by the browser throws CdpRefused, while a missing answer throws CdpError;
// Release() depends on the difference. A reply without a result gives an empty object.
json CdpBrowser::Command(const std::string& method, const json& params, const std::string& session,
                         std::chrono::milliseconds limit) {
  if (pid_ <= 0) throw CdpError("the browser is closed");
  // Ids are not reused, so an answer that arrives after its command timed out cannot be taken for
  // that of a later one.
  const long id = ++next_id_;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  // JSON escapes a zero byte inside a string, so the raw one can only mark the end of the message.
  Write(message.dump() + '\0');
  const auto deadline = Clock::now() + limit;
  while (replies_.count(id) == 0) {
    if (!Pump(deadline)) throw CdpError("no answer to " + method + " within " + Seconds(limit));
  }
  json reply = std::move(replies_[id]);
  replies_.erase(id);
  if (reply.contains("error")) {
    const json& error = reply["error"];
    throw CdpRefused(method + " refused: " + error.value("message", error.dump()) +
                     (error.contains("data") ? " (" + error["data"].dump() + ")" : ""));
  }
  return reply.value("result", json::object());
}

// Looks through the queue before reading, so an event that came during an earlier command counts
// too. Callers that want a new one must first take the old ones out. An empty match accepts the
// first event of that method and session.
json CdpBrowser::WaitForEvent(const std::string& method, const std::string& session,
                              std::chrono::milliseconds limit, const std::function<bool(const json&)>& match) {
  const auto deadline = Clock::now() + limit;
  size_t seen = 0;
  for (;;) {
    for (; seen < events_.size(); ++seen) {
      const json& event = events_[seen];
      if (event.value("method", "") != method || event.value("sessionId", "") != session) continue;
      json params = event.value("params", json::object());
      if (match && !match(params)) continue;
      // Only the matching event leaves the queue; those passed over stay for other callers.
      events_.erase(events_.begin() + static_cast<long>(seen));
      return params;
    }
    if (!Pump(deadline)) throw CdpError("no event " + method + " within " + Seconds(limit));
  }
}

// Removes the matching events and returns their params in order of arrival. It does not wait:
// having none gives an empty vector.
std::vector<json> CdpBrowser::TakeEvents(const std::string& method, const std::string& session) {
  // What has arrived already counts too.
  while (Pump(Clock::now())) {
  }
  std::vector<json> taken;
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->value("method", "") == method && it->value("sessionId", "") == session) {
      taken.push_back(it->value("params", json::object()));
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void CdpBrowser::DropEvents(const std::string& session) {
  for (auto it = events_.begin(); it != events_.end();) {
    it = it->value("sessionId", "") == session ? events_.erase(it) : it + 1;
  }
}

std::unique_ptr<CdpPage> CdpBrowser::NewPage() {
  // The tab is created first, then attached to. With flatten, its messages share the browser's
  // pipe and are told apart by sessionId.
  const std::string target = Command("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
  const std::string session =
      Command("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).at("sessionId");
  // The object exists before the domains are enabled, so if one of those commands throws, its
  // destructor closes the tab. It uses this browser by reference, which must therefore outlive it.
  auto page = std::make_unique<CdpPage>(*this, target, session);
  // These three turn on the events that Navigate(), Reload() and Problems() read; without them the
  // load waits would run into their limit.
  page->Command("Page.enable");
  page->Command("Runtime.enable");
  page->Command("Log.enable");
  return page;
}

void CdpBrowser::SaveDownloadsIn(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  downloads_ = folder;
  // allowAndName stores each file under its guid instead of the suggested name, which is how
  // WaitForDownload() finds it. The events it enables carry no page session, as the command is
  // sent to the browser.
  Command("Browser.setDownloadBehavior",
          {{"behavior", "allowAndName"}, {"downloadPath", folder.string()}, {"eventsEnabled", true}});
}

// Returns the content of the next download and deletes its file. The name the page suggested goes
// to name unless that is null.
std::string CdpBrowser::WaitForDownload(std::string* name, std::chrono::milliseconds limit) {
  if (downloads_.empty()) throw CdpError("downloads are not enabled (SaveDownloadsIn)");
  const json begun = WaitForEvent("Browser.downloadWillBegin", "", limit);
  const std::string guid = begun.at("guid");
  // Matching the guid keeps the progress of other downloads apart; events that say "inProgress"
  // are passed over until a final state comes.
  const json done = WaitForEvent("Browser.downloadProgress", "", limit, [&](const json& p) {
    return p.value("guid", "") == guid && p.value("state", "") != "inProgress";
  });
  if (done.value("state", "") != "completed") throw CdpError("the download of " + begun.dump() + " was cancelled");
  if (name != nullptr) *name = begun.value("suggestedFilename", "");
  const std::filesystem::path file = downloads_ / guid;
  std::string content = ReadFile(file);
  std::filesystem::remove(file);
  return content;
}

// ---- a page -------------------------------------------------------------------

CdpPage::CdpPage(CdpBrowser& browser, std::string target, std::string session)
    : browser_(browser), target_(std::move(target)), session_(std::move(session)) {}

CdpPage::~CdpPage() {
  try {
    browser_.Command("Target.closeTarget", {{"targetId", target_}});
  } catch (const CdpError&) {
    // A browser that ended has closed its tabs.
  }
  // After the closing, so that events sent up to that point go as well.
  browser_.DropEvents(session_);
}

json CdpPage::Command(const std::string& method, const json& params, std::chrono::milliseconds limit) {
  return browser_.Command(method, params, session_, limit);
}

void CdpPage::Navigate(const std::string& url) {
  // A load event left from an earlier page would satisfy the wait below at once.
  browser_.TakeEvents("Page.loadEventFired", session_);
  const json result = Command("Page.navigate", {{"url", url}});
  if (!result.value("errorText", "").empty()) throw CdpError("cannot load " + url + ": " + result["errorText"].get<std::string>());
  // A move within the same document, such as to another #fragment, has no loaderId and fires no
  // load event, so waiting would time out.
  if (result.contains("loaderId")) browser_.WaitForEvent("Page.loadEventFired", session_);
}

void CdpPage::Reload() {
  browser_.TakeEvents("Page.loadEventFired", session_);
  Command("Page.reload", {{"ignoreCache", true}});
  browser_.WaitForEvent("Page.loadEventFired", session_);
}

// Returns the value as JSON. A promise is awaited first, and a rejected one throws like any
// exception in the script. A result without a JSON value, such as undefined, comes back as null.
json CdpPage::Evaluate(const std::string& expression) {
  const json result = Command("Runtime.evaluate", {{"expression", expression},
                                                    {"awaitPromise", true},
                                                    {"returnByValue", true},
                                                    {"userGesture", true}});
  if (result.contains("exceptionDetails")) {
    const json& details = result["exceptionDetails"];
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) text += " " + details["exception"].value("description", "");
    throw CdpError("the page's script failed: " + text + "\n  in: " + expression.substr(0, 400));
  }
  return result.at("result").value("value", json());
}

// The condition has to be a synchronous expression: Boolean() of a promise is true at once. Other
// truthy values count as well, such as a string that is not empty. If the script throws, the wait
// ends with that error instead of trying again.
void CdpPage::WaitFor(const std::string& condition, const std::string& what, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (Evaluate("Boolean(" + condition + ")") == true) return;
    // Tested after the evaluation, so the condition is tried at least once even with a limit of
    // zero.
    if (Clock::now() >= deadline) {
      throw CdpError("waited " + Seconds(limit) + " for " + what + " (" + condition + ")");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void CdpPage::SetViewport(int width, int height) {
  Command("Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

// Captures the whole content of the page, not just the viewport. The size is rounded up so that a
// fraction of a pixel at the edge is kept: a width of 1280.4 becomes 1281.
void CdpPage::Screenshot(const std::filesystem::path& file) {
  const json size = Command("Page.getLayoutMetrics").at("cssContentSize");
  const json clip = {{"x", 0},
                     {"y", 0},
                     {"width", std::ceil(size.at("width").get<double>())},
                     {"height", std::ceil(size.at("height").get<double>())},
                     {"scale", 1}};
  const json shot = Command("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}});
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string png = DecodeBase64(shot.at("data"));
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!out) throw CdpError("cannot write " + file.string());
}

void CdpPage::Press(const std::string& name, bool shift) {
  for (const Key& key : kKeys) {
    if (name != key.name) continue;
    // A key that types text is sent as keyDown with that text, the others as rawKeyDown.
    // Press("Tab", true) sends rawKeyDown, then keyUp, both with modifiers 8, the protocol's bit
    // for Shift.
    json down = {{"type", *key.text ? "keyDown" : "rawKeyDown"}, {"key", key.key}, {"code", key.code},
                 {"windowsVirtualKeyCode", key.vk}, {"nativeVirtualKeyCode", key.vk},
                 {"modifiers", shift ? 8 : 0}};
    if (*key.text) down["text"] = down["unmodifiedText"] = key.text;
    Command("Input.dispatchKeyEvent", down);
    down["type"] = "keyUp";
    // Letting a key go types nothing, so the text belongs to the first event alone.
    down.erase("text");
    down.erase("unmodifiedText");
    Command("Input.dispatchKeyEvent", down);
    return;
  }
  throw CdpError("no such key in Press(): " + name);
}

// Inserts the text in one go at the focus, without key events; a page that listens for keys needs
// Press().
void CdpPage::Type(const std::string& text) { Command("Input.insertText", {{"text", text}}); }

// From now on requests matching the pattern pause before they are sent. Each stays pending until
// its event is passed to Release().
void CdpPage::HoldRequests(const std::string& pattern) {
  Command("Fetch.enable", {{"patterns", json::array({{{"urlPattern", pattern}, {"requestStage", "Request"}}})}});
}

json CdpPage::WaitForHeldRequest(std::chrono::milliseconds limit) {
  return browser_.WaitForEvent("Fetch.requestPaused", session_, limit);
}

std::vector<json> CdpPage::TakeHeldRequests() { return browser_.TakeEvents("Fetch.requestPaused", session_); }

// False means that the browser refused to continue the request. Other failures, such as no answer
// in time, are not turned into false.
bool CdpPage::Release(const json& held) {
  try {
    Command("Fetch.continueRequest", {{"requestId", held.at("requestId")}});
    return true;
  } catch (const CdpRefused&) {
    return false;  // the page aborted it: there is nothing left to release
  }
}

// Sends the request on with another body. The protocol takes postData as base64, so any bytes will
// do.
bool CdpPage::Release(const json& held, const std::string& body) {
  try {
    Command("Fetch.continueRequest", {{"requestId", held.at("requestId")}, {"postData", EncodeBase64(body)}});
    return true;
  } catch (const CdpRefused&) {
    return false;
  }
}

// Returns everything found since the page was created, not just what is new: taking the events
// empties the queue, and problems_ keeps their texts. Each call adds uncaught exceptions first,
// then console errors, then log entries, so the order is not strictly that of time.
std::vector<std::string> CdpPage::Problems() {
  // Texts are appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) of
  // a literal added to a temporary string.
  for (const json& e : browser_.TakeEvents("Runtime.exceptionThrown", session_)) {
    const json& details = e.value("exceptionDetails", json::object());
    std::string text = "uncaught: ";
    text += details.value("text", "exception");
    if (details.contains("exception")) {
      text += ' ';
      text += details["exception"].value("description", "");
    }
    problems_.push_back(std::move(text));
  }
  for (const json& e : browser_.TakeEvents("Runtime.consoleAPICalled", session_)) {
    if (e.value("type", "") != "error") continue;
    std::string text = "console.error:";
    for (const json& arg : e.value("args", json::array())) {
      text += ' ';
      // Plain values are printed as JSON, so strings appear in quotes; objects come without a
      // value and are shown by their description.
      text += arg.contains("value") ? arg["value"].dump() : arg.value("description", "");
    }
    problems_.push_back(std::move(text));
  }
  for (const json& e : browser_.TakeEvents("Log.entryAdded", session_)) {
    const json& entry = e.value("entry", json::object());
    if (entry.value("level", "") != "error") continue;
    std::string text = entry.value("source", "");
    text += ": ";
    text += entry.value("text", "");
    text += ' ';
    text += entry.value("url", "");
    problems_.push_back(std::move(text));
  }
  return problems_;
}
