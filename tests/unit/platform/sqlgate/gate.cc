/*
 * Loads the query library once per process and gives every backend test a fixture over its C entry
 * points. Open prepares a database through SQLite's own API or the PostgreSQL cluster helper, not
 * through the library under test, and only then connects through the gate. The connection lands in
 * ctx_, which the helpers use unless a call names another context, and TearDown closes it. The
 * helpers turn caller-supplied buffers and library-allocated texts into std::string, so tests that
 * use them own no raw memory. Tests that call Gate::Get() directly must pair each returned text
 * with deleteP themselves.
 */
#include "gate.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <stdexcept>

#include "support/pg_cluster.h"

namespace {

// Tables of every test database; one text serves both backends.
constexpr const char* kCommonTables = R"sql(
CREATE TABLE t_items (id integer PRIMARY KEY, name varchar(40), note text);
CREATE TABLE t_numbers (id integer PRIMARY KEY, d double precision, amount numeric(18,4),
                        big bigint);
CREATE TABLE t_quote (l_date integer NOT NULL, code varchar(20) NOT NULL,
                      price double precision, note varchar(20), PRIMARY KEY (l_date, code));
CREATE TABLE t_pair (a varchar(10), b varchar(10));
CREATE TABLE sg_partitions (table_name text, partition_name text, high_value integer,
                            position integer);
INSERT INTO sg_partitions VALUES ('TCL_QUOTE', 'TCL_QUOTE_P0', 20100101, 1);
)sql";

// SQLite has no table partitioning, so here tcl_quote is a plain table and the sg_partitions row
// alone records its partition.
constexpr const char* kSqliteQuoteTable =
    "CREATE TABLE tcl_quote (l_date integer NOT NULL, vc_inter_code varchar(20));";

// The upper bound of a range partition is exclusive, so tcl_quote_p0 takes l_date values up to
// 20100100. The bound 20100101 must stay equal to the high_value that kCommonTables inserts into
// sg_partitions, or the catalogue row and the real partition disagree.
constexpr const char* kPostgresQuoteTable = R"sql(
CREATE TABLE tcl_quote (l_date integer NOT NULL, vc_inter_code varchar(20))
  PARTITION BY RANGE (l_date);
CREATE TABLE tcl_quote_p0 PARTITION OF tcl_quote FOR VALUES FROM (MINVALUE) TO (20100101);
)sql";

// Fn is deduced from the member that receives the address, so the cast follows the type declared
// in SqlGateEntryPoints. Nothing checks that type against the library: a wrong declaration there
// still resolves and fails only when called.
template <typename Fn>
void Resolve(void* library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(library, name));
  if (*out == nullptr) throw std::runtime_error(std::string("libsqlgate.so lacks ") + name);
}

// Builds the file with a direct SQLite connection that is closed again before the library
// connects. The DDL runs only if the open succeeded, and rc carries the first failure to the
// single check at the end.
void CreateSqliteDatabase(const std::string& path, const std::string& ddl) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, &error);
  // The text must be copied before sqlite3_free releases it. It stays empty when the open itself
  // failed, because only sqlite3_exec fills error.
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  // Runs on the failure path too, since sqlite3_open_v2 usually hands out a handle even when it
  // reports an error.
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot create the SQLite database: " + message);
}

}  // namespace

void PrintTo(BackendKind kind, std::ostream* out) {
  *out << (kind == BackendKind::kSqlite ? "sqlite" : "postgres");
}

const Gate& Gate::Get() {
  // The static is initialised by the first call and shared by all later ones. If the lambda
  // throws, the static stays uninitialised and the next call tries again, so each test that needs
  // the library reports the failure. The library is never closed, which keeps the function
  // pointers valid until the process ends.
  static const Gate* const gate = [] {
    void* library = dlopen(SQLGATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
    auto* loaded = new Gate;
    Resolve(library, "connectDb", &loaded->connectDb);
    Resolve(library, "fetchSql", &loaded->fetchSql);
    Resolve(library, "executeSql", &loaded->executeSql);
    Resolve(library, "disConnectDb", &loaded->disConnectDb);
    Resolve(library, "deleteP", &loaded->deleteP);
    Resolve(library, "fetchSqlEx", &loaded->fetchSqlEx);
    Resolve(library, "batchExecuteSql", &loaded->batchExecuteSql);
    Resolve(library, "executeSqlEx", &loaded->executeSqlEx);
    Resolve(library, "commit", &loaded->commit);
    Resolve(library, "rollback", &loaded->rollback);
    Resolve(library, "reLinkDb", &loaded->reLinkDb);
    Resolve(library, "fetchSqlIF2", &loaded->fetchSqlIF2);
    Resolve(library, "fetchSqlExIF2", &loaded->fetchSqlExIF2);
    Resolve(library, "fetchSqlBind", &loaded->fetchSqlBind);
    Resolve(library, "executeSqlBind", &loaded->executeSqlBind);
    Resolve(library, "fetchSqlIF2Bind", &loaded->fetchSqlIF2Bind);
    return loaded;
  }();
  return *gate;
}

void GateTest::Open(BackendKind kind) {
  kind_ = kind;
  if (kind == BackendKind::kSqlite) {
    dir_ = std::make_unique<TempDir>();
    sqlite_path_ = (dir_->path() / "gate.db").string();
    CreateSqliteDatabase(sqlite_path_, std::string(kCommonTables) + kSqliteQuoteTable);
    dbname_ = "sqlite:" + sqlite_path_;
  } else {
    const PgCluster* cluster = PgCluster::Get();
    // No cluster is a failure: CI must prove both backends.
    ASSERT_NE(cluster, nullptr) << "no PostgreSQL test cluster (IFHEDGE_PG_DIR)";
    pg_database_ = cluster->CreateDatabase();
    cluster->Exec(pg_database_, std::string(kCommonTables) + kPostgresQuoteTable);
    dbname_ = cluster->Url(pg_database_);
    user_ = cluster->superuser;
    password_ = cluster->superPassword;
  }
  // The ASSERT macros only return from Open. Called from SetUp, a fatal failure here makes gtest
  // skip the test body but still run TearDown.
  std::string message;
  ctx_ = Connect(&message);
  ASSERT_GE(ctx_, 0) << message;
}

void GateTest::TearDown() {
  // ctx_ is still negative when Open stopped before or at the connect, and then there is nothing
  // to close.
  if (ctx_ >= 0) {
    EXPECT_EQ(Gate::Get().disConnectDb(ctx_), 0);
  }
}

int32_t GateTest::Connect(std::string* message) const {
  char buffer[1024] = {};
  const int32_t ctx = Gate::Get().connectDb(dbname_.c_str(), user_.c_str(), password_.c_str(),
                                            buffer, sizeof buffer);
  if (message != nullptr) *message = buffer;
  return ctx;
}

int32_t GateTest::Exec(const std::string& sql, std::string* message, int32_t ctx) const {
  char buffer[1024] = {};
  // A negative ctx selects the fixture's own connection, so an invalid negative context cannot be
  // tested through this helper; call the entry point directly for that.
  const int32_t rc = Gate::Get().executeSql(ctx < 0 ? ctx_ : ctx, sql.c_str(), buffer,
                                            sizeof buffer);
  if (message != nullptr) *message = buffer;
  return rc;
}

int32_t GateTest::ExecBind(const std::string& sql, const std::vector<const char*>& params,
                           std::string* message) const {
  char buffer[1024] = {};
  const int32_t rc = Gate::Get().executeSqlBind(ctx_, sql.c_str(),
                                                static_cast<int32_t>(params.size()),
                                                params.data(), buffer, sizeof buffer);
  if (message != nullptr) *message = buffer;
  return rc;
}

namespace {
// Copies the library's text and then gives the original back through deleteP, in that order. A
// null text becomes an empty string, because std::string must not be built from a null pointer.
Fetched Take(int32_t code, char* text) {
  Fetched fetched{code, text != nullptr ? text : ""};
  Gate::Get().deleteP(text);
  return fetched;
}
}  // namespace

Fetched GateTest::Fetch(const std::string& sql, int32_t ctx) const {
  char* text = nullptr;
  const int32_t rc = Gate::Get().fetchSql(ctx < 0 ? ctx_ : ctx, sql.c_str(), &text);
  return Take(rc, text);
}

Fetched GateTest::FetchBind(const std::string& sql, const std::vector<const char*>& params) const {
  char* text = nullptr;
  const int32_t rc = Gate::Get().fetchSqlBind(ctx_, sql.c_str(),
                                              static_cast<int32_t>(params.size()), params.data(),
                                              &text);
  return Take(rc, text);
}

std::vector<std::string> GateTest::Column0(const std::string& sql, int32_t ctx) const {
  Fetched fetched = Fetch(sql, ctx);
  // EXPECT lets the scan below go on after a failed fetch, so the caller gets whatever c0 values
  // the text holds, often none.
  EXPECT_EQ(fetched.code, 0) << sql << ": " << fetched.text;
  return AttributeValues(fetched.text, "c0");
}

std::string GateTest::Scalar(const std::string& sql, int32_t ctx) const {
  std::vector<std::string> values = Column0(sql, ctx);
  EXPECT_FALSE(values.empty()) << sql;
  // The marker keeps front() off an empty vector and shows up in the caller's comparison as a
  // readable mismatch.
  return values.empty() ? std::string("<no row>") : values.front();
}

std::vector<std::string> AttributeValues(const std::string& answer, const std::string& attribute) {
  std::vector<std::string> values;
  // The leading space and the trailing =' pin the whole attribute name, so c1 does not match c10.
  // For c0, the text <r c0='7' c1='x'/><r c0='8'/> yields 7 and 8. Values come back as written,
  // with entities such as &lt; left undecoded.
  const std::string opener = " " + attribute + "='";
  for (size_t at = answer.find(opener); at != std::string::npos;
       at = answer.find(opener, at + 1)) {
    const size_t start = at + opener.size();
    const size_t end = answer.find('\'', start);
    if (end == std::string::npos) break;
    values.push_back(answer.substr(start, end - start));
  }
  return values;
}
