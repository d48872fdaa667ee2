// The benchmarks' databases and limits. Each figure is measured on the demo data set
// of `ifdb init --demo` at a stated scale, on SQLite (a file) or on PostgreSQL (a
// throwaway cluster of tests/support/pg_cluster.sh), with the module connected to
// it; and it is printed beside its limit, the backend's own client (sqlite3, psql)
// fetching the same rows with the module's SQL text, its parameters written in.
//
// Every configuration runs in a child process of its own (the module keeps one
// connection and one calendar per process), in a folder of the parent's temporary
// folder. The parent stops the cluster and removes the folders when the child has
// ended, however it ended; it ignores Ctrl-C meanwhile, which ends the child.
#ifndef IFHEDGE_BENCH_DEMO_ENV_H_
#define IFHEDGE_BENCH_DEMO_ENV_H_

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

enum class BenchBackend { kSqlite, kPostgres };

// The hedging schemes of ifdb's demo data set when --schemes is not given.
inline constexpr int kDemoSchemes = 6;

struct Scale {
  int stocks;  // shares of the data set; the portfolios hold all of them
  int years;   // of history (ifdb's --years)
  int days;    // trading days of the request's window, the latest before the system date
  int schemes = kDemoSchemes;  // hedging schemes (ifdb's --schemes)
};

inline constexpr Scale kSmallScale{300, 2, 250};
inline constexpr Scale kLargeScale{3000, 5, 1000};

struct Configuration {
  BenchBackend backend = BenchBackend::kSqlite;
  Scale scale = kSmallScale;
};

// The module's environment in the child: where the data set is and how the
// backend's client is run.
struct DemoEnv {
  Configuration configuration;
  std::string dir;     // the child's folder
  std::string client;  // reads SQL on standard input: sqlite3 or psql with its options
  std::string clientName;
  std::string dbname;      // as if-config.xml names it
  std::string dbUser;      // the module's login (PostgreSQL)
  std::string dbPassword;  // its password, a demo credential
};

// Runs in the child once the data set exists and before the module reads
// if-config.xml: answers more elements for the file (inside if-config), or "".
using PrepareDemo = std::string (*)(const DemoEnv& env);

// The configurations the arguments name: "sqlite" or "postgres", "small" (300 shares
// × 250 days) or "large" (3,000 × 1,000) narrow the default of all four. Exits with
// `usage` on any other argument.
std::vector<Configuration> ParseConfigurations(int argc, char** argv, const char* usage);

// Runs `body` for each configuration in a child process, after making the data set,
// running `prepare` (when given) and connecting the module (OpenDemo); 0 when every
// child answered 0.
int RunConfigurations(const std::vector<Configuration>& configurations,
                      int (*body)(const DemoEnv& env), PrepareDemo prepare = nullptr);

// Prints `what` on standard error and exits with 1.
[[noreturn]] void Fail(const std::string& what);

// Runs `body` in a forked child (its own peak memory, its own module state) and
// answers the `size` bytes it wrote at `result`; exits when the child failed.
void RunInChild(void* result, std::size_t size, const std::function<void(void* result)>& body);

template <typename T>
T FromChild(const std::function<T()>& body) {
  static_assert(std::is_trivially_copyable_v<T>, "passed back as bytes");
  T result{};
  RunInChild(&result, sizeof result, [&](void* out) { *static_cast<T*>(out) = body(); });
  return result;
}

// The scale and backend as a heading, with the ifdb options that made the data set.
std::string Heading(const Configuration& configuration);

// Best wall time in seconds of `runs` runs of the client fetching the rows of `sql`
// (their text is thrown away); exits on failure.
double TimeClient(const DemoEnv& env, const std::string& sql, int runs);
// The number of rows the client answers for `sql`.
long CountClientRows(const DemoEnv& env, const std::string& sql);

// `sql` with each `?` outside quotes replaced by the next value as a quoted literal:
// the text a person would run in sqlite3 or psql.
std::string WithValuesWrittenIn(const std::string& sql, const std::vector<std::string>& values);

// Runs a shell command and answers its wall time in seconds; exits on failure.
double TimeCommand(const std::string& command);

// Codes of up to `count` shares of the demo data set, in code order.
std::vector<std::string> DemoStocks(int count);

// Peak resident memory of this process so far, in MB.
double PeakMemoryMb();
// Starts a new peak (Linux: /proc/self/clear_refs); PeakMemorySinceResetMb then
// answers the peak resident memory since, in MB (VmHWM), or -1 where Linux cannot.
void ResetPeakMemory();
double PeakMemorySinceResetMb();

// "  <what>   12.3 ms" and below it the limit with the ratio and its target.
void PrintFigure(const std::string& what, double seconds, const std::string& detail);
void PrintLimit(const DemoEnv& env, double seconds, double limit, double target);

#endif  // IFHEDGE_BENCH_DEMO_ENV_H_
