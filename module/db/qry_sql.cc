#include "db/qry_sql.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <rapidxml/rapidxml.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "cipher/des_cipher.h"
#include "infra/config.h"
#include "infra/kx_log.h"
#include "infra/library_loader.h"
#include "infra/profile.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"

namespace {

constexpr const char* kSqlGateLibrary = "libsqlgate.so";
constexpr int32_t kMessageBufferSize = 1024;
constexpr int32_t kReconnectBufferSize = 256;
constexpr std::size_t kClientVersionCapture = 255;
constexpr int32_t kHighPrivilegeUserType = 5;

// The codes after which the connection is re-established and the call retried once.
constexpr int32_t kCommunicationErrors[] = {-28, -1012, -3113, -3114, -28500};

// Process-wide state of the bridge: created on first use, never destroyed. `api` is
// filled once by InitImpProcs; `mutex` guards every library call on the default
// context.
struct BridgeState {
  SqlGateEntryPoints api;
  bool loaded = false;
  std::mutex mutex;
  CQryContext defaultContext;
  // The database settings, read once by the first Connect.
  bool settingsRead = false;
  std::string dbname;
  std::string user;
  std::string password;
  std::optional<std::string> encryptKey;
};

BridgeState& State() {
  static BridgeState* state = new BridgeState();
  return *state;
}

// Holds the bridge's mutex for calls on the default context.
class CallLock {
 public:
  explicit CallLock(CQryContext* context) {
    if (context == &State().defaultContext) lock_ = std::unique_lock<std::mutex>(State().mutex);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

bool IsCommunicationError(int32_t code) {
  for (int32_t c : kCommunicationErrors) {
    if (c == code) return true;
  }
  return false;
}

// After a failed call: true when the connection was re-established and the call
// may be retried once.
bool ReconnectAfter(CQryContext* context, int32_t code) {
  if (!IsCommunicationError(code)) return false;
  KX_DEBUG("通讯错误，错误代码, 重新连接DB\n");
  char buffer[kReconnectBufferSize] = {};
  if (State().api.reLinkDb(context->index, buffer, kReconnectBufferSize) == 0) {
    KX_DEBUG("重新连接数据库已成功!");
    return true;
  }
  KX_DEBUG(" 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态",
           buffer);
  return false;
}

void FreeText(char*& text) {
  if (text != nullptr) State().api.deleteP(text);
  text = nullptr;
}

// The fetch pattern: call, reconnect check, one retry. 0 or -1, with the library's
// text (the answer or the message; null when it gave none) in *text for the caller
// to FreeText. The library must be loaded.
template <typename Call>
int32_t RunFetchText(CQryContext* context, char** text, Call call) {
  CallLock lock(context);
  Profile().databaseCalls.fetch_add(1, std::memory_order_relaxed);
  ProfileTimer timer(Profile().databaseNanos);
  *text = nullptr;
  int32_t rc = call(text);
  if (rc != 0 && ReconnectAfter(context, rc)) {
    FreeText(*text);
    rc = call(text);
  }
  return rc == 0 ? 0 : -1;
}

// The same with the answer or the message copied into `answer`.
template <typename Call>
int32_t RunFetch(CQryContext* context, std::string& answer, Call call) {
  if (!State().loaded) {
    answer = "查询库未加载";
    return -1;
  }
  char* text = nullptr;
  const int32_t rc = RunFetchText(context, &text, call);
  if (text != nullptr) answer = text;
  FreeText(text);
  return rc;
}

// The statement pattern: a zeroed 1024-byte message buffer per attempt.
template <typename Call>
int32_t RunStatement(CQryContext* context, std::string& message, bool copyAlways, Call call) {
  if (!State().loaded) {
    message = "查询库未加载";
    return -1;
  }
  CallLock lock(context);
  Profile().databaseCalls.fetch_add(1, std::memory_order_relaxed);
  ProfileTimer timer(Profile().databaseNanos);
  std::array<char, kMessageBufferSize> buffer{};
  int32_t rc = call(buffer.data());
  if (rc != 0 && ReconnectAfter(context, rc)) {
    buffer.fill('\0');
    rc = call(buffer.data());
  }
  buffer.back() = '\0';
  if (rc != 0 || copyAlways) message = buffer.data();
  return rc;
}

std::vector<const char*> ParamPointers(const SqlParams& params) {
  std::vector<const char*> pointers;
  pointers.reserve(params.size());
  for (const std::string& p : params) pointers.push_back(p.c_str());
  return pointers;
}

// The library's fetch with bound parameters, as a call of the fetch pattern; `sql`
// and `values` must outlive it.
auto BindCall(const std::string& sql, const std::vector<const char*>& values,
              CQryContext* context) {
  return [&sql, &values, context](char** text) {
    return State().api.fetchSqlBind(context->index, sql.c_str(),
                                    static_cast<int32_t>(values.size()), values.data(), text);
  };
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The Oracle client's library that the platform's query library needs: copied from
// the nearest version when the expected file is missing.
void PrepareOracleClient() {
  const char* home = std::getenv("ORACLE_HOME");
  std::string oracleHome;
  if (home != nullptr) {
    oracleHome = home;
    KX_DEBUG("ORACLE_HOME环境变量=%s", home);
  } else {
    KX_DEBUG("未配置ORACLE_HOME环境变量");
  }
  const std::string expected = oracleHome + "/BIN/orasql10.dll";
  if (FileExists(expected)) return;
  for (int version = 9; version <= 13; ++version) {
    const std::string candidate = oracleHome + "/BIN/orasql" + std::to_string(version) + ".dll";
    if (!FileExists(candidate)) continue;
    std::error_code ignored;  // a failed copy shows up when the library loads
    std::filesystem::copy_file(candidate, expected,
                               std::filesystem::copy_options::overwrite_existing, ignored);
    break;
  }
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The client's version: "sqlplus -v" through the shell, at most 255 bytes kept.
// `ran` tells whether the tool ran and ended well (the shell answers 127 when there
// is none).
std::string CaptureClientVersionOutput(bool& ran) {
  std::string captured;
  ran = false;
  FILE* pipe = popen("sqlplus -v 2>&1", "r");
  if (pipe == nullptr) return captured;
  char chunk[256];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    const std::size_t room = kClientVersionCapture - std::min(captured.size(), kClientVersionCapture);
    captured.append(chunk, std::min(n, room));
  }
  const int status = pclose(pipe);
  ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return captured;
}

// Compares the server's version with the client's; false when the server's cannot
// be read.
bool CheckVersions(CQryContext* context) {
  std::string serverVersion;
  {
    std::string answer;
    ResultSet rs;
    std::string error;
    bool ok = CQrySQL::Fetch("select VerSion from v$instance", context, answer) == 0;
    if (!ok) error = answer;
    try {
      if (ok) rs.Parse(answer);
    } catch (const rapidxml::parse_error& e) {
      ok = false;
      error = e.what();
    }
    if (!ok) {
      KX_ERROR("[CQrySQL::Connect]无法获取数据库服务器版本号%s!", error.c_str());
      return false;
    }
    const FieldValue* v = rs.FieldByIndex(0);
    serverVersion = v != nullptr ? v->AsString().substr(0, 8) : "";
    KX_WARN("[CQrySQL::Connect]数据库服务器的版本号为:%s", serverVersion.c_str());
  }
  // Without a client to ask (no sqlplus: the shell answers "not found") there is no
  // client version, and nothing to compare it with.
  bool ran = false;
  const std::string output = CaptureClientVersionOutput(ran);
  const std::size_t blank = ran && output.size() > 10 ? output.find(' ', 10) : std::string::npos;
  if (blank == std::string::npos) {
    KX_DEBUG("[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 %s，不比较前后台版本",
             output.c_str());
    return true;
  }
  const std::string clientVersion = output.substr(blank, 9);
  KX_WARN("[CQrySQL::Connect]数据库的客户端版本为:%s", clientVersion.c_str());
  if (Trim(clientVersion) == Trim(serverVersion)) {
    KX_WARN("[CQrySQL::Connect]数据库前后台版本一致");
  } else {
    KX_ERROR("[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险");
  }
  return true;
}

// Opens one connection or ends the process: the platform restarts a module that
// cannot reach its database.
void ConnectOrExit(CQryContext* context, const std::string& user, const std::string& password) {
  BridgeState& s = State();
  KX_DEBUG("开始连接数据库!");
  char message[kMessageBufferSize] = {};
  const int32_t index =
      s.api.connectDb(s.dbname.c_str(), user.c_str(), password.c_str(), message, kMessageBufferSize);
  if (index < 0) {
    message[kMessageBufferSize - 1] = '\0';
    KX_ERROR("terrible Error %s 数据库连接失败进程退出!!!", message);
    std::exit(-1);
  }
  KX_DEBUG("连接数据库成功，上下文索引%d", index);
  context->index = index;
}

// The database settings from if-config.xml: db/dbname, db/username and db/password
// must be there; the password is held in plain text (a plain one in the file has been
// replaced by its cipher text by the configuration record).
bool ReadSettings() {
  BridgeState& s = State();
  CIfConfig* config = GetConfig();
  const XmlNode* db = FindConfigNode(config, "if-config.db");
  if (db == nullptr) {
    KX_ERROR("[CQrySQL::Connect]配置文件中没有db节点");
    return false;
  }
  for (const char* name : {"dbname", "username", "password"}) {
    if (XmlChild(db, name) == nullptr) {
      KX_ERROR("[CQrySQL::Connect]配置文件db节点中缺少%s", name);
      return false;
    }
  }
  if (!config->passwordPlain) {
    KX_ERROR("[CQrySQL::Connect]数据库密码无法解密");
    return false;
  }
  s.dbname = XmlText(XmlChild(db, "dbname"));
  s.user = XmlText(XmlChild(db, "username"));
  s.password = config->password;
  s.encryptKey = config->encryptKey;
  return true;
}

}  // namespace

int32_t InitImpProcs() {
  BridgeState& s = State();
  if (s.loaded) return 0;
  PrepareOracleClient();

  std::string error;
  void* handle = LoadModuleLibrary(kSqlGateLibrary, &error);
  if (handle == nullptr) {
    KX_ERROR("Load %s ERROR! %s", kSqlGateLibrary, error.c_str());
    return -1;
  }
  SqlGateEntryPoints api;
  const std::pair<const char*, void**> entries[] = {
      {"connectDb", reinterpret_cast<void**>(&api.connectDb)},
      {"fetchSql", reinterpret_cast<void**>(&api.fetchSql)},
      {"executeSql", reinterpret_cast<void**>(&api.executeSql)},
      {"disConnectDb", reinterpret_cast<void**>(&api.disConnectDb)},
      {"deleteP", reinterpret_cast<void**>(&api.deleteP)},
      {"fetchSqlEx", reinterpret_cast<void**>(&api.fetchSqlEx)},
      {"batchExecuteSql", reinterpret_cast<void**>(&api.batchExecuteSql)},
      {"executeSqlEx", reinterpret_cast<void**>(&api.executeSqlEx)},
      {"commit", reinterpret_cast<void**>(&api.commit)},
      {"rollback", reinterpret_cast<void**>(&api.rollback)},
      {"reLinkDb", reinterpret_cast<void**>(&api.reLinkDb)},
      {"fetchSqlIF2", reinterpret_cast<void**>(&api.fetchSqlIF2)},
      {"fetchSqlExIF2", reinterpret_cast<void**>(&api.fetchSqlExIF2)},
      {"fetchSqlBind", reinterpret_cast<void**>(&api.fetchSqlBind)},
      {"executeSqlBind", reinterpret_cast<void**>(&api.executeSqlBind)},
      {"fetchSqlIF2Bind", reinterpret_cast<void**>(&api.fetchSqlIF2Bind)},
  };
  for (const auto& [name, slot] : entries) {
    *slot = FindLibrarySymbol(handle, name, kSqlGateLibrary, &error);
    if (*slot == nullptr) {
      KX_ERROR("Get %s ERROR! %s", name, error.c_str());
      return -1;
    }
  }
  s.api = api;
  s.loaded = true;
  return 0;
}

CQryContext* CQrySQL::GetDefaultContext() {
  static CQryContext* context = [] {
    BridgeState& s = State();
    if (InitImpProcs() != 0) KX_ERROR("InitImpProcs ERROR!");
    return &s.defaultContext;
  }();
  return context;
}

int32_t CQrySQL::Connect(CQryContext* context) {
  if (context == nullptr) return -1;
  if (context->index != -1) return 0;
  BridgeState& s = State();
  if (!s.loaded) return -1;

  if (!s.settingsRead) {
    const std::string path = ConfigFilePath();
    KX_DEBUG("从配置文件读取数据库配置:%s", path.c_str());
    bool read = false;
    try {
      read = ReadSettings();
    } catch (const std::exception& e) {
      KX_SEVERE("[CQrySQL::Connect]打开配置文件if-config.xml错误！%s", e.what());
    }
    if (!read) {
      KX_ERROR("[CQrySQL::Connect]读取数据库配置失败，配置文件:%s!", path.c_str());
      return -1;
    }
    s.settingsRead = true;
  }

  ConnectOrExit(context, s.user, s.password);
  // A login that cannot be finished is undone: left in the context, the first
  // connection would answer 0 to the next Connect and serve as the ordinary user.
  auto abandon = [context]() {
    static_cast<void>(Release(context));  // a failed disconnect is logged by Release
    context->index = -1;
    return -1;
  };
  if (!CheckVersions(context)) return abandon();

  ResultSet users;
  std::string error;
  if (QueryRows("select a.vc_user_name, a.vc_password from kxuserpassword a "
                "where a.l_user_type = " + std::to_string(kHighPrivilegeUserType),
                {}, users, error) != 0) {
    KX_ERROR("[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", error.c_str());
    return abandon();
  }
  if (users.IsEof()) {
    KX_ERROR("[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", "没有大权限用户");
    return abandon();
  }
  const std::string highUser = users.TextOf("vc_user_name");
  const std::string cipher = users.TextOf("vc_password");
  char plain[kMaxPasswordBytes + 1] = {};
  if (!s.encryptKey || DecryptPassword(cipher.c_str(), s.encryptKey->c_str(), plain) != 0) {
    KX_ERROR("[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", "密码无法解密");
    return abandon();
  }

  static_cast<void>(Release(context));  // a failed disconnect is logged by Release
  ConnectOrExit(context, highUser, plain);
  return 0;
}

int32_t CQrySQL::Fetch(const std::string& sql, CQryContext* context, std::string& answer) {
  return RunFetch(context, answer, [&](char** text) {
    return State().api.fetchSql(context->index, sql.c_str(), text);
  });
}

int32_t CQrySQL::Fetch(const std::string& sql, const SqlParams& params, CQryContext* context,
                       std::string& answer) {
  const std::vector<const char*> values = ParamPointers(params);
  return RunFetch(context, answer, BindCall(sql, values, context));
}

int32_t CQrySQL::Execute(CQryContext* context, const std::string& sql, std::string& message) {
  return RunStatement(context, message, false, [&](char* buffer) {
    return State().api.executeSql(context->index, sql.c_str(), buffer, kMessageBufferSize);
  });
}

int32_t CQrySQL::Execute(CQryContext* context, const std::string& sql, const SqlParams& params,
                         std::string& message) {
  const std::vector<const char*> values = ParamPointers(params);
  return RunStatement(context, message, false, [&](char* buffer) {
    return State().api.executeSqlBind(context->index, sql.c_str(),
                                      static_cast<int32_t>(values.size()), values.data(), buffer,
                                      kMessageBufferSize);
  });
}

int32_t CQrySQL::BatchExecute(CQryContext* context, const std::string& sql,
                              SqlRowSelector selector, SqlValueProvider provider,
                              std::string& message) {
  return RunStatement(context, message, true, [&](char* buffer) {
    return State().api.batchExecuteSql(context->index, sql.c_str(), selector, provider, buffer,
                                       kMessageBufferSize);
  });
}

int32_t CQrySQL::FetchPacket(CQryContext* context, const std::string& sql,
                             IMessageBuilder* builder) {
  std::string ignored;  // packet fetches report no message
  return RunStatement(context, ignored, false, [&](char*) {
           return State().api.fetchSqlIF2(context->index, sql.c_str(), builder, 0);
         }) == 0
             ? 0
             : -1;
}

int32_t CQrySQL::FetchPacket(CQryContext* context, const std::string& sql,
                             const SqlParams& params, IMessageBuilder* builder) {
  const std::vector<const char*> values = ParamPointers(params);
  std::string ignored;
  return RunStatement(context, ignored, false, [&](char*) {
           return State().api.fetchSqlIF2Bind(context->index, sql.c_str(),
                                              static_cast<int32_t>(values.size()), values.data(),
                                              builder);
         }) == 0
             ? 0
             : -1;
}

void CQrySQL::Commit(CQryContext* context) {
  if (!State().loaded) return;
  CallLock lock(context);
  static_cast<void>(State().api.commit(context->index));  // its result is not used
}

void CQrySQL::Rollback(CQryContext* context) {
  if (!State().loaded) return;
  CallLock lock(context);
  static_cast<void>(State().api.rollback(context->index));  // its result is not used
}

int32_t CQrySQL::Release(CQryContext* context) {
  if (context == nullptr || context->index < 0 || !State().loaded) return -1;
  const int32_t rc = State().api.disConnectDb(context->index);
  if (rc == 0) {
    KX_DEBUG("释放数据库连接上下文 %d成功！", context->index);
  } else {
    KX_DEBUG("释放数据库连接上下文 %d失败！", context->index);
  }
  return rc;
}

std::string SqlMarks(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

int32_t QueryRows(const std::string& sql, const SqlParams& params, ResultSet& rows,
                  std::string& error) {
  if (!State().loaded) {
    error = "查询库未加载";
    return -1;
  }
  CQryContext* context = CQrySQL::GetDefaultContext();
  const std::vector<const char*> values = ParamPointers(params);
  char* text = nullptr;
  if (RunFetchText(context, &text, BindCall(sql, values, context)) != 0) {
    error = text != nullptr ? text : "";
    FreeText(text);
    return -1;
  }
  try {
    // Read where the library wrote it: a large answer is not copied.
    rows.Adopt(text, State().api.deleteP);
  } catch (const rapidxml::parse_error& e) {
    error = e.what();
    return -1;
  }
  return 0;
}
