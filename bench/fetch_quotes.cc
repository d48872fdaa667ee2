// Fetch of 100,000 quote rows (select * from tcl_quote) through CQrySQL::Fetch +
// ResultSet on SQLite, against the same query run by the sqlite3 shell. Prints both
// times (best of several runs), their ratio, and the memory the module needed against
// the size of the answer text. Its temporary folder is removed at the end.
//
//   fetch_quotes [ROWS]        (needs ifdb and sqlite3; builds its own database)
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/qry_sql.h"
#include "infra/result_set.h"

namespace {

constexpr int kRuns = 5;
constexpr const char* kQuery = "select * from tcl_quote";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

int Measure(const std::filesystem::path& dir, int rows) {
  const std::string db = (dir / "bench.db").string();
  if (!Run(std::string(IFDB_PATH) + " init --backend sqlite --path " + db + " >/dev/null")) {
    return 1;
  }
  // 100,000 distinct (code, date) rows with realistic prices.
  if (!Run("sqlite3 " + db +
           " \"with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
           std::to_string(rows - 1) + ") insert into tcl_quote select 20100104 + i % 250, '1', "
           "printf('%06d', i / 250), printf('%06dSS', i / 250), '0', 10 + (i % 97) * 0.01, "
           "10 + (i % 97) * 0.01, 10.5 + (i % 89) * 0.01, 10.1, 10.25 + (i % 83) * 0.01, 10.9, "
           "9.8, 100000 + i, 1234567.5 + i, 0, 0, '0' from n;"
           "insert into kxuserpassword values "
           "(5, 'admin', '7E31BA8871B66EDB4DBC770B16F91B0D');\"")) {
    return 1;
  }
  std::ofstream(dir / "if-config.xml")
      << "<if-config><db><dbname>sqlite:" << db << "</dbname><username>u</username><password>p"
      << "</password></db></if-config>";
  setenv("IFHEDGE_DEFAULT_KEY", "GrEeNlAnTeRn", 1);
  if (chdir(dir.c_str()) != 0) return 1;
  if (CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }

  double moduleBest = 1e9;
  std::size_t answerBytes = 0;
  long memoryKb = 0;
  for (int run = 0; run < kRuns; ++run) {
    const long before = PeakRssKb();
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    if (CQrySQL::Fetch(kQuery, CQrySQL::GetDefaultContext(), answer) != 0) return 1;
    ResultSet rs;
    const std::size_t bytes = answer.size();
    rs.Parse(std::move(answer));
    std::size_t cells = 0;
    for (; !rs.IsEof(); rs.Next()) cells += rs.FieldByName("en_close_price")->Text().size();
    moduleBest = std::min(moduleBest, Seconds(start));
    answerBytes = bytes;
    if (run == 0) memoryKb = PeakRssKb() - before;
    if (rs.RowCount() != static_cast<std::size_t>(rows) || cells == 0) return 1;
  }

  double shellBest = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!Run("sqlite3 -batch -init /dev/null " + db + " \"" + kQuery + "\" > /dev/null")) {
      return 1;
    }
    shellBest = std::min(shellBest, Seconds(start));
  }

  std::printf("rows                      %d\n", rows);
  std::printf("module fetch + read       %.1f ms\n", moduleBest * 1000);
  std::printf("sqlite3 shell             %.1f ms\n", shellBest * 1000);
  std::printf("ratio                     %.2f (target <= 2)\n", moduleBest / shellBest);
  std::printf("answer text               %.1f MB\n", answerBytes / 1e6);
  std::printf("peak memory of first run  %.1f MB (%.2f x the answer; target <= 3)\n",
              memoryKb / 1e3, memoryKb * 1e3 / static_cast<double>(answerBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  char pattern[] = "/tmp/ifhedge-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const int status = Measure(dir, rows);
  // The working directory may be the folder: leave it before removing it.
  if (chdir("/") != 0) std::perror("chdir");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
