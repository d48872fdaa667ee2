/*
 * Creates one database per configuration in a forked child, runs a benchmark body against it, and
 * holds the timing, memory and printing helpers those bodies call. RunConfigurations forks; in the
 * child OpenDemo generates the data, writes if-config.xml, enters the folder and connects, and
 * then the body runs, while the parent waits and cleans up. Settings travel to ifdb, the clients
 * and the module through environment variables, so these are set before the commands that need
 * them. The helpers end the process through Fail, which the parent sees as exit status 1.
 */
#include "demo_env.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "db/qry_sql.h"
#include "infra/result_set.h"

namespace {

// The demo data set's high-privilege user (ifdb's defaults), also the login of the
// module and of psql on PostgreSQL.
constexpr const char* kDemoAdmin = "ifhedge_admin";
constexpr const char* kDemoAdminPassword = "ifhedge_admin";
constexpr const char* kDatabase = "bench";

// A missing or empty file gives an empty string, not an error.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string ScaleName(const Scale& scale) {
  std::string name = std::to_string(scale.stocks) + " shares x " + std::to_string(scale.days) + " days";
  if (scale.schemes != kDemoSchemes) name += ", " + std::to_string(scale.schemes) + " schemes";
  return name;
}

// The window length in days is not passed on, since ifdb takes years: the small scale gives
// "--stocks 300 --years 2".
std::string IfdbScale(const Scale& scale) {
  std::string options =
      "--stocks " + std::to_string(scale.stocks) + " --years " + std::to_string(scale.years);
  if (scale.schemes != kDemoSchemes) options += " --schemes " + std::to_string(scale.schemes);
  return options;
}

// The name holds only backend and share count, such as "sqlite-300". Configurations run one after
// another and each folder is removed before the next starts.
std::string Folder(const std::string& root, const Configuration& c) {
  return root + (c.backend == BenchBackend::kSqlite ? "/sqlite-" : "/postgres-") +
         std::to_string(c.scale.stocks);
}

// In the child: a SQLite file, or a cluster in dir/pg with the demo's user and
// database; the data set in it, if-config.xml beside, the module connected.
DemoEnv OpenDemo(const Configuration& configuration, const std::string& dir, PrepareDemo prepare) {
  DemoEnv env;
  env.configuration = configuration;
  env.dir = dir;
  std::filesystem::create_directories(dir);
  setenv("IFHEDGE_DEFAULT_KEY", "GrEeNlAnTeRn", 0);  // the delivered default, unless set
  const std::string scale = IfdbScale(configuration.scale);
  const std::string ifdb = std::string(IFDB_PATH) + " init --demo " + scale;
  std::string dbname;
  std::fprintf(stderr, "generating the demo data set (%s)...\n", scale.c_str());
  if (configuration.backend == BenchBackend::kSqlite) {
    const std::string path = dir + "/demo.db";
    TimeCommand(ifdb + " --backend sqlite --path " + path + " >/dev/null");
    dbname = "sqlite:" + path;
    // An empty init file keeps a personal .sqliterc from changing the output or the timing.
    env.client = "sqlite3 -batch -init /dev/null " + path;
    env.clientName = "sqlite3";
  } else {
    const std::string cluster = dir + "/pg";
    TimeCommand("bash " PG_CLUSTER_SCRIPT " start " + cluster + " >" + dir + "/pg.log");
    // TimeCommand has waited for the script, so the port and password files are read only after it
    // has ended.
    const std::string port = FirstLine(cluster + "/port");
    // psql and ifdb find the server through libpq's variables; no password on a command line.
    setenv("PGHOST", "127.0.0.1", 1);
    setenv("PGPORT", port.c_str(), 1);
    setenv("PGUSER", "postgres", 1);
    setenv("PGPASSWORD", FirstLine(cluster + "/superuser.password").c_str(), 1);
    setenv("PGDATABASE", "postgres", 1);
    // Runs as the superuser in the postgres database, because the role and the bench database do
    // not exist yet. Each -c is sent on its own, which create database needs as it cannot run
    // inside a transaction block.
    TimeCommand(std::string("psql -X -q -v ON_ERROR_STOP=1 -c \"create role ") + kDemoAdmin +
                " login password '" + kDemoAdminPassword + "'\" -c \"create database " +
                kDatabase + " owner " + kDemoAdmin + "\" >/dev/null");
    // From here on ifdb, the prepare hook and the timed client runs log in as the module's own
    // user.
    setenv("PGUSER", kDemoAdmin, 1);
    setenv("PGPASSWORD", kDemoAdminPassword, 1);
    setenv("PGDATABASE", kDatabase, 1);
    dbname = "postgresql://127.0.0.1:" + port + "/" + kDatabase;
    TimeCommand(ifdb + " --backend postgres --url " + dbname + " --user " + kDemoAdmin +
                " >/dev/null");
    // Unaligned output without headers or footers prints one line per row, which CountClientRows
    // relies on.
    env.client = "psql -X -q -A -t -v ON_ERROR_STOP=1";
    env.clientName = "psql";
  }
  // Filled in before prepare is called, which receives env and may already run the client.
  env.dbname = dbname;
  env.dbUser = kDemoAdmin;
  env.dbPassword = kDemoAdminPassword;
  const std::string extra = prepare != nullptr ? prepare(env) : "";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the module connects.
  std::ofstream(dir + "/if-config.xml")
      << "<if-config><db><dbname>" << dbname << "</dbname><username>" << kDemoAdmin
      << "</username><password>" << kDemoAdminPassword << "</password></db>" << extra
      << "<log><loglevel>3</loglevel></log></if-config>";
  // The folder is entered first because if-config.xml was written there.
  if (chdir(dir.c_str()) != 0 || CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    Fail("cannot connect to " + dbname);
  }
  return env;
}

// After a child: the cluster stopped (the script also removes its folder), the rest
// removed.
void CleanUp(const std::string& dir) {
  // The folder decides, not the child's status, so a cluster is also stopped when the child failed
  // after starting it.
  if (std::filesystem::exists(dir + "/pg")) {
    if (std::system(("bash " PG_CLUSTER_SCRIPT " stop " + dir + "/pg >/dev/null").c_str()) != 0) {
      std::fprintf(stderr, "could not stop the cluster in %s/pg\n", dir.c_str());
    }
  }
  std::error_code ignored;  // what cannot be removed stays for the person to see
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::vector<Configuration> ParseConfigurations(int argc, char** argv, const char* usage) {
  bool sqlite = false, postgres = false, small = false, large = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "sqlite") {
      sqlite = true;
    } else if (word == "postgres") {
      postgres = true;
    } else if (word == "small") {
      small = true;
    } else if (word == "large") {
      large = true;
    } else {
      std::fprintf(stderr, "usage: %s\n", usage);
      std::exit(2);
    }
  }
  // Each pair defaults separately: "large" alone gives the large scale on both backends, SQLite
  // first.
  if (!sqlite && !postgres) sqlite = postgres = true;
  if (!small && !large) small = large = true;
  std::vector<Configuration> out;
  for (const auto& [wanted, scale] :
       {std::pair{small, kSmallScale}, std::pair{large, kLargeScale}}) {
    if (!wanted) continue;
    if (sqlite) out.push_back({BenchBackend::kSqlite, scale});
    if (postgres) out.push_back({BenchBackend::kPostgres, scale});
  }
  return out;
}

int RunConfigurations(const std::vector<Configuration>& configurations,
                      int (*body)(const DemoEnv& env), PrepareDemo prepare) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/ifhedge-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("cannot make a temporary folder");
  const std::string root = pattern;
  int failures = 0;
  for (const Configuration& configuration : configurations) {
    const std::string dir = Folder(root, configuration);
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) Fail("fork failed");
    if (child == 0) {
      const DemoEnv env = OpenDemo(configuration, dir, prepare);
      std::printf("%s\n", Heading(configuration).c_str());
      const int status = body(env);
      std::fflush(nullptr);
      std::exit(status);
    }
    // Ctrl-C ends the child (and what it runs); this process then cleans up.
    struct sigaction ignore {}, interrupt {}, terminate {};
    // Set only after the fork, because a child would inherit ignored signals and Ctrl-C would no
    // longer end it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &interrupt);
    sigaction(SIGTERM, &ignore, &terminate);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &terminate, nullptr);
    CleanUp(dir);
    // Death by a signal ends the whole series; a non-zero exit only counts as a failure and the
    // next configuration still runs.
    if (WIFSIGNALED(status)) {
      std::fprintf(stderr, "stopped by signal %d\n", WTERMSIG(status));
      ++failures;
      break;
    }
    if (WEXITSTATUS(status) != 0) ++failures;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return failures == 0 ? 0 : 1;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The body fills the child's copy of the result, so its bytes return through a pipe. They must
// arrive in a single write and a single read; a short transfer counts as failure.
void RunInChild(void* result, std::size_t size, const std::function<void(void* result)>& body) {
  int channel[2];
  if (pipe(channel) != 0) Fail("pipe failed");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    close(channel[0]);
    body(result);
    const bool written = write(channel[1], result, size) == static_cast<ssize_t>(size);
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors copied from the parent, hence the
    // explicit flush before it.
    _exit(written ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies without writing gives end of file here
  // instead of a read that waits forever.
  close(channel[1]);
  const bool read_all = read(channel[0], result, size) == static_cast<ssize_t>(size);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a request failed");
}

std::string Heading(const Configuration& c) {
  return std::string(c.backend == BenchBackend::kSqlite ? "SQLite" : "PostgreSQL") + ", " +
         ScaleName(c.scale) + " (ifdb init --demo " + IfdbScale(c.scale) + ")";
}

// The SQL goes through a file, so its quotes never meet the shell. The time includes the client's
// start and connection.
double TimeClient(const DemoEnv& env, const std::string& sql, int runs) {
  const std::string file = env.dir + "/query.sql";
  std::ofstream(file) << sql << ";\n";
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    best = std::min(best, TimeCommand(env.client + " < " + file + " > /dev/null"));
  }
  return best;
}

// Counts output lines, so it equals the rows as long as no value contains a line break.
long CountClientRows(const DemoEnv& env, const std::string& sql) {
  const std::string file = env.dir + "/count.sql";
  std::ofstream(file) << sql << ";\n";
  TimeCommand(env.client + " < " + file + " | wc -l > " + env.dir + "/count.txt");
  return std::atol(FirstLine(env.dir + "/count.txt").c_str());
}

// With the value x'y, "a = ? and b = '?'" becomes "a = 'x''y' and b = '?'".
std::string WithValuesWrittenIn(const std::string& sql, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  bool quoted = false;
  for (char c : sql) {
    // A doubled quote inside a literal flips the flag twice and leaves it as it was.
    if (c == '\'') quoted = !quoted;
    // Placeholders beyond the last value stay as they are.
    if (c != '?' || quoted || next == values.size()) {
      out += c;
      continue;
    }
    out += '\'';
    for (char v : values[next++]) out += v == '\'' ? std::string("''") : std::string(1, v);
    out += '\'';
  }
  return out;
}

double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> DemoStocks(int count) {
  ResultSet rs;
  std::string error;
  if (QueryRows("select vc_inter_code from tstockinfo where c_stock_type = '1' "
                "order by vc_inter_code limit " + std::to_string(count),
                {}, rs, error) != 0) {
    Fail("cannot read the stocks: " + error);
  }
  std::vector<std::string> codes;
  for (; !rs.IsEof(); rs.Next()) codes.push_back(rs.TextOf("vc_inter_code"));
  return codes;
}

// Linux reports ru_maxrss in kilobytes, so 204800 gives 200 MB.
double PeakMemoryMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void ResetPeakMemory() {
  // "5" resets the peak resident set size of the process.
  std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemorySinceResetMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of the label; atof passes over the blanks and stops before the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;  // kB
  }
  return -1;
}

void PrintFigure(const std::string& what, double seconds, const std::string& detail) {
  std::printf("  %-28s %9.1f ms%s%s\n", what.c_str(), seconds * 1000, detail.empty() ? "" : "  ",
              detail.c_str());
}

// The ratio is the module's time over the client's: 13 ms against 10 ms prints 1.30. The target is
// only printed; exceeding it changes no exit status.
void PrintLimit(const DemoEnv& env, double seconds, double limit, double target) {
  const std::string what = "  " + env.clientName + ", same query";
  std::printf("  %-28s %9.1f ms  ratio %.2f (target <= %.1f)\n", what.c_str(), limit * 1000,
              seconds / limit, target);
}
