// Prints the nine demo requests as the OpenAPI test reads them: a JSON array of
// {"function", "json"} in the order of the function numbers, made on a demo data set of
// its own (`ifdb init --demo`, SQLite) in a temporary folder.
//   demo_requests_dump IFDB
#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: demo_requests_dump IFDB\n";
    return 2;
  }
  try {
    const TempDir dir;
    const auto db = dir.path() / "demo.db";
    MakeDemoDatabase(argv[1], db);
    nlohmann::json out = nlohmann::json::array();
    for (const DemoRequest& request : MakeDemoRequests(SqliteQuery(db))) {
      out.push_back({{"function", request.function}, {"json", request.json}});
    }
    std::cout << out.dump(1) << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "demo_requests_dump: " << e.what() << '\n';
    return 1;
  }
}
