// `ifdb load`: runs a SQL script through the query library, as the module's own
// statements go, so that the library's translations (the partition statement) apply.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "schema/ifdb_tool.h"
#include "schema/sql_split.h"
#include "schema/sqlgate_link.h"
#include "textcode/gbk.h"

namespace ifdb {
namespace {

constexpr int32_t kMessageSize = 1024;

// The library's messages are GBK; the person reading stderr wants UTF-8.
std::string MessageText(const char* gbk) { return textcode::GbkToUtf8Lossy(gbk); }

}  // namespace

int RunLoad(const DbTarget& target, const std::string& file) {
  std::vector<std::string> secrets;
  if (target.password.has_value()) secrets.push_back(*target.password);

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "ifdb load: cannot read " << file << '\n';
    return kExitFailure;
  }
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<SqlStatement> statements = SplitSqlStatements(script);

  const std::string dbname =
      target.backend == Backend::kSqlite ? "sqlite:" + target.path : target.url;
  char message[kMessageSize] = {};
  const int32_t ctx = ConnectThroughLibrary(target, message, kMessageSize);
  if (ctx < 0) {
    std::cerr << "ifdb load: cannot connect to " << Scrub(dbname, secrets) << ": "
              << Scrub(MessageText(message), secrets) << '\n';
    return kExitFailure;
  }

  auto fail = [&](size_t index, const std::string& what) {
    (void)rollback(ctx);  // the statement's error is the one to report
    (void)disConnectDb(ctx);
    const SqlStatement& s = statements[index];
    std::cerr << "ifdb load: " << file << ": statement " << index + 1 << " (line " << s.line
              << ") failed: " << FirstLine(s.text) << "\n  " << Scrub(what, secrets) << '\n';
    return kExitFailure;
  };
  for (size_t i = 0; i < statements.size(); ++i) {
    std::optional<std::string> gbk = textcode::Utf8ToGbk(statements[i].text);
    if (!gbk.has_value()) {
      return fail(i, "not valid UTF-8, or holds a character that GBK lacks");
    }
    message[0] = '\0';
    const int32_t rc = executeSql(ctx, gbk->c_str(), message, kMessageSize);
    if (rc != 0) return fail(i, "error " + std::to_string(rc) + ": " + MessageText(message));
  }
  const int32_t committed = commit(ctx);
  (void)disConnectDb(ctx);  // nothing is left to lose once the commit has answered
  if (committed != 0) {
    std::cerr << "ifdb load: " << file << ": commit failed with error " << committed << '\n';
    return kExitFailure;
  }
  std::cout << "ifdb load: " << statements.size() << " statements from " << file << '\n';
  return kExitOk;
}

}  // namespace ifdb
