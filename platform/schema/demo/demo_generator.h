// `ifdb init --demo`: creates the schema (as `ifdb init` does) and fills it with the
// demo data set, a deterministic function of the options: the exchanges' calendar,
// three indices and their IF/IC/IH futures, N stocks, reference data, the hedge-ratio
// models and hedging schemes with their current and historical holdings. See
// docs/demo_data.md for what the data set holds.
#ifndef IFHEDGE_SCHEMA_DEMO_DEMO_GENERATOR_H_
#define IFHEDGE_SCHEMA_DEMO_DEMO_GENERATOR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "schema/ifdb_tool.h"

namespace ifdb::demo {

struct DemoOptions {
  int stocks = 60;
  int years = 3;
  int schemes = 6;
  uint64_t seed = 1;
  int end = 20241231;              // the range ends on the last trading day up to this date
  std::optional<std::string> key;  // cipher key; none: the installation's default key
  // The high-privilege database user of kxuserpassword; a demo credential.
  std::string admin_user = "ifhedge_admin";
  std::string admin_password = "ifhedge_admin";
};

inline constexpr int kMaxDemoStocks = 5000;
inline constexpr int kMaxDemoYears = 20;
inline constexpr int kMaxDemoSchemes = 200;

// Quotes of the last kRecentDaysOutsideQuotes trading days are in the history tables
// but not in tcl_quote (except the futures that schemes hold), so that the
// analyses' back-fill from the history tables is used.
inline constexpr int kRecentDaysOutsideQuotes = 3;

// Checks the options, creates the schema (refusing a non-empty database unless
// `force`) and writes the data set; prints a summary on stdout and, on long runs, a
// progress line on stderr. The exit status of ifdb.
[[nodiscard]] int RunInitDemo(const DbTarget& target, bool force, const DemoOptions& options);

}  // namespace ifdb::demo

#endif  // IFHEDGE_SCHEMA_DEMO_DEMO_GENERATOR_H_
