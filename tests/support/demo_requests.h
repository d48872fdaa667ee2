// One sensible request per business function on a demo data set (`ifdb init
// --demo`), made as scripts/demo makes them: the schemes, codes and dates come from
// the data set itself, through a query function the caller gives (SQLite or the
// PostgreSQL test cluster). Texts are UTF-8, as an HTTP client sends them. Each
// request also comes as the JSON object of typed fields that holds the same values.
#ifndef IFHEDGE_TESTS_SUPPORT_DEMO_REQUESTS_H_
#define IFHEDGE_TESTS_SUPPORT_DEMO_REQUESTS_H_

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct DemoRequest {
  std::string function;  // registered name
  bool message = false;  // a message function: `fields`; a text function: `xml`
  std::string xml;
  std::vector<std::pair<std::string, std::string>> fields;
  // The same values as a JSON request: numbers as numbers, dates as integers
  // yyyymmdd, id lists as arrays, the stocks as an array of objects (with their
  // price only where the function uses it).
  nlohmann::json json;

  // The HTTP body: the XML, or the fields as one JSON object of strings.
  std::string Body() const;
};

using DemoRows = std::vector<std::vector<std::string>>;
using DemoQuery = std::function<DemoRows(const std::string& sql)>;

// The nine requests, in the order of the function numbers (1601 … 1609).
std::vector<DemoRequest> MakeDemoRequests(const DemoQuery& query);

// Queries a SQLite file (read-only).
DemoQuery SqliteQuery(const std::filesystem::path& file);

#endif  // IFHEDGE_TESTS_SUPPORT_DEMO_REQUESTS_H_
