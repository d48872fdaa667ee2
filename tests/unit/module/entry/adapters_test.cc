#include "entry/adapters.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <limits>
#include <string>

#include "entry/biz_functions.h"
#include "entry/module_state.h"
#include "host/message.h"
#include "host/services.h"
#include "infra/kx_log.h"
#include "infra/xml_doc.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

extern "C" void SetIKnown(IKnown* known);

namespace {

using ifhost::Message;
using ifhost::MessageBuilder;
using ifhost::MessageReader;
using ifhost::RecordSet;
using ifhost::Value;

// A one-record request with the given fields.
MessageReader* Request(std::vector<std::pair<std::string, Value>> fields) {
  // Fields and values are matched by position, so both vectors grow together. Every field is
  // declared as a string column even when its value is an integer; the caller id test relies on
  // such a mix.
  Message m;
  RecordSet& set = m.sets.emplace_back();
  std::vector<Value>& record = set.records.emplace_back();
  for (auto& [name, value] : fields) {
    set.fields.push_back({name, 'S', 255, 0});
    record.push_back(std::move(value));
  }
  return MessageReader::Create(std::move(m));
}

// Releases host objects at scope exit.
template <typename T>
struct Ref {
  // Takes over the reference that Create() returned. It must not be copied, since each copy would
  // release the same object again.
  T* p;
  ~Ref() { p->Release(); }
  T* operator->() const { return p; }
};

struct TextCall {
  int calls = 0;
  std::string param;
};
TextCall g_text;

int32_t EchoHandler(const std::string& param, std::string& answer) {
  ++g_text.calls;
  g_text.param = param;
  answer = "<out>" + param + "</out>";
  return 0;
}
int32_t ParseFailHandler(const std::string&, std::string&) {
  // The null position stands for a parse error without a place in the text; the expected answer
  // uses the message alone.
  throw rapidxml::parse_error("expected >", nullptr);
}
int32_t ThrowingHandler(const std::string&, std::string&) { throw std::runtime_error("boom"); }
// The infinity makes XmlAppendReal throw, naming the attribute, so the return is not reached. The
// half-written "<x" must not show up in the answer, which the exact comparison in
// HandlerExceptionsBecomeErrorAnswers checks.
int32_t NonFiniteHandler(const std::string&, std::string& answer) {
  answer = "<x";
  XmlAppendReal(answer, "hedratio", std::numeric_limits<double>::infinity());
  return 0;
}

struct MessageCall {
  int calls = 0;
  IMessageReader* request = nullptr;
  std::string field;
};
MessageCall g_message;

int32_t RecordingHandler(IHostContext*, IMessageReader* request, IMessageBuilder* response) {
  ++g_message.calls;
  g_message.request = request;
  // The adapter may pass a null request, as it does when in_param cannot be unpacked, so the
  // handler records "(null)" instead of reading through it.
  g_message.field = request != nullptr ? request->GetString("indexRange") : "(null)";
  response->BeginSet();
  response->AddField("seen", 'S', 255, 4);
  response->AddString(g_message.field.c_str());
  return 0;
}

class AdaptersTest : public testing::Test {
 protected:
  void SetUp() override {
    // The configuration must lie in the working directory before the log object is reset, and the
    // host must be registered before a test expects lines from the module.
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    dir_.Write("if-config.xml", "<if-config><log><loglevel>0</loglevel></log></if-config>");
    host_.packService = context_.GetPackService();
    SetIKnown(host_.known());
    CKXLog::GetInstance()->ResetForTest();
    g_text = {};
    g_message = {};
  }
  void TearDown() override {
    // The module lets go of the fake host before the fixture's members are destroyed, and the
    // working directory is restored before the temporary one goes away.
    SetIKnown(nullptr);
    chdir_.reset();
  }

  // The single out_param field of a text answer: (width, text).
  static std::pair<int32_t, std::string> OutParam(const MessageBuilder* response) {
    const Message& m = response->message();
    EXPECT_EQ(m.sets.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty response returns a marker here instead of
    // indexing into empty vectors.
    if (m.sets.empty() || m.sets[0].records.empty()) return {-1, "(none)"};
    EXPECT_EQ(m.sets[0].fields[0].name, "out_param");
    EXPECT_EQ(m.sets[0].fields[0].type, 'S');
    EXPECT_EQ(m.sets[0].fields[0].scale, 4);
    return {m.sets[0].fields[0].width, std::get<std::string>(m.sets[0].records[0][0])};
  }

  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  FakeHost host_;
  ifhost::HostContext context_;  // lends its packing service to the fake host
};

TEST_F(AdaptersTest, TextFunctionRequests) {
  static const struct {
    const char* name;
    bool empty;             // a request without any data
    const char* inParam;    // null: field absent
    int calls;
    const char* out;
  } cases[] = {
      {"empty request", true, nullptr, 0, ""},
      {"empty in_param", false, "", 1, "<out></out>"},
      {"absent in_param", false, nullptr, 1, "<out></out>"},
      {"text", false, "<a x='1'/>", 1, "<out><a x='1'/></out>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so that the call count belongs to this case alone.
    g_text = {};
    std::vector<std::pair<std::string, Value>> fields;
    if (c.inParam != nullptr) fields.emplace_back("in_param", std::string(c.inParam));
    Ref<MessageReader> request{c.empty ? MessageReader::Create(Message{}) : Request(fields)};
    Ref<MessageBuilder> response{MessageBuilder::Create()};
    EXPECT_EQ(CallTextFunction("hedging_regression", "regression-out", request.p, response.p, EchoHandler), 0);
    EXPECT_EQ(g_text.calls, c.calls);
    auto [width, text] = OutParam(response.p);
    EXPECT_EQ(text, c.out);
    // The declared width leaves one place beyond the text: "<out><a x='1'/></out>" has 21
    // characters and gives 22, and the empty answer gives 1.
    EXPECT_EQ(width, static_cast<int32_t>(text.size()) + 1);
  }
}

TEST_F(AdaptersTest, CallerIdsAreRecordedAndLogged) {
  corporationId = 77;
  departmentId = 88;
  {
    Ref<MessageReader> request{Request({{"in_param", std::string("<x/>")},
                                        {"corporationId", int32_t{3}},
                                        {"departmentId", std::string("5")}})};
    Ref<MessageBuilder> response{MessageBuilder::Create()};
    CallTextFunction("time_varying", "timevarying-out", request.p, response.p, EchoHandler);
  }
  EXPECT_EQ(corporationId, 3);
  EXPECT_EQ(departmentId, 5);
  EXPECT_EQ(host_.CountLines("[time_varying][公司id=3][部门id=5]输入参数(in_param): <x/>"), 1);
  EXPECT_EQ(host_.CountLines("[time_varying]输出参数(out_param): <out><x/></out>"), 1);
  EXPECT_EQ(host_.CountLines("[time_varying]执行时间: "), 1);

  // A request of a megabyte is quoted by its first 1,024 bytes and its length; the
  // handler still gets all of it.
  {
    const std::string big = "<x>" + std::string((1 << 20) - 7, 'y') + "</x>";
    Ref<MessageReader> request{Request({{"in_param", big}})};
    Ref<MessageBuilder> response{MessageBuilder::Create()};
    host_.lines.clear();
    CallTextFunction("time_varying", "timevarying-out", request.p, response.p, EchoHandler);
    EXPECT_EQ(g_text.param, big);
    EXPECT_EQ(host_.CountLines("[time_varying][公司id=0][部门id=0]输入参数(in_param): " +
                               big.substr(0, 1024) + "…(共1048576字节)"),
              1);
  }

  // A request without the ids leaves what the host's getter answers: 0.
  Ref<MessageReader> request{Request({{"in_param", std::string("<x/>")}})};
  Ref<MessageBuilder> response{MessageBuilder::Create()};
  CallTextFunction("time_varying", "timevarying-out", request.p, response.p, EchoHandler);
  EXPECT_EQ(corporationId, 0);
  EXPECT_EQ(departmentId, 0);
}

// Clients look for the ErrorMsg inside the function's own root, failure or not.
TEST_F(AdaptersTest, HandlerExceptionsBecomeErrorAnswers) {
  static const struct { TextHandler handler; const char* message; } cases[] = {
      {ParseFailHandler, "传入参数不是合法的XML：expected &gt;"},
      {ThrowingHandler, "处理请求时发生异常：boom"},
      {NonFiniteHandler, "计算结果不是有限数：hedratio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host_.lines.clear();
    Ref<MessageReader> request{Request({{"in_param", std::string("<a")}})};
    Ref<MessageBuilder> response{MessageBuilder::Create()};
    // The call still returns 0: the failure travels only in the answer's ErrorMsg, whose text is
    // escaped, so that ">" becomes "&gt;".
    EXPECT_EQ(CallTextFunction("calc_position", "position-out", request.p, response.p, c.handler), 0);
    EXPECT_EQ(OutParam(response.p).second, std::string("<position-out><ErrorMsg code=\"-1\" msg=\"") +
                                               c.message + "\"/></position-out>");
    EXPECT_EQ(host_.CountLines("[calc_position]"), 4);  // input, failure, output, time
  }
}

// Through the real table: a malformed request to any text function is answered in its
// root, not fatal; so is one nested too deeply for the parser's stack.
TEST_F(AdaptersTest, MalformedRequestThroughEntryRoutine) {
  static const struct { int32_t id; const char* root; } roots[] = {
      {1601, "hedging-out"}, {1602, "regression-out"}, {1603, "timevarying-out"},
      {1604, "position-out"}, {1605, "contract-out"},  {1606, "scenario-out"},
      {1607, "out"},
  };
  // The nested text is well formed, with 70000 opening and as many closing tags, so only its depth
  // can be the reason for refusing it. A null text in the table below selects it.
  std::string deep;
  for (int i = 0; i < 70000; ++i) deep += "<a>";
  for (int i = 0; i < 70000; ++i) deep += "</a>";
  // In the third text the parser lets "</a>" close "<b>" without comparing names, reads "x" as
  // data and stops at the last "<", where no element name follows. Hence the message is about a
  // missing name and not about a wrong closing tag.
  static const struct { const char* text; const char* message; } requests[] = {
      {"<regression-in fromdate='20240101'", "传入参数不是合法的XML：expected &gt;"},
      {"not xml <", "传入参数不是合法的XML：expected &lt;"},
      {"<a><b></a>x<", "传入参数不是合法的XML：expected element name"},
      {nullptr, "传入参数不是合法的XML：元素嵌套超过256层"},
  };
  for (const auto& r : roots) {
    const BizFunction* function = nullptr;
    for (const BizFunction& f : kBizFunctions) {
      if (f.functionId == r.id) function = &f;
    }
    ASSERT_NE(function, nullptr) << r.id;
    for (const auto& q : requests) {
      SCOPED_TRACE(testing::Message() << r.id << ' ' << q.message);
      Ref<MessageReader> request{Request({{"in_param", q.text != nullptr ? std::string(q.text) : deep}})};
      Ref<MessageBuilder> response{MessageBuilder::Create()};
      // Calls the entry from the table, so the root in the answer is the one wired to that
      // function id and not one chosen by the test.
      EXPECT_EQ(function->entry(host_.context(), request.p, response.p), 0);
      EXPECT_EQ(OutParam(response.p).second, std::string("<") + r.root + "><ErrorMsg code=\"-1\" msg=\"" +
                                                 q.message + "\"/></" + r.root + ">");
    }
  }
}

TEST_F(AdaptersTest, MessageFunctionRequests) {
  Message packedFields;
  RecordSet& set = packedFields.sets.emplace_back();
  set.fields.push_back({"indexRange", 'S', 255, 0});
  set.records.push_back({std::string("0.07")});
  // The packed message holds 0.07 while the request itself holds 0.05, so the value the handler
  // reads shows which of the two it was given.
  const std::string packed = ifhost::PackMessage(packedFields);

  static const struct {
    const char* name;
    bool empty;
    const char* inParam;  // raw bytes of the field, null: absent
    int calls;
    const char* seen;     // indexRange as the handler read it
  } cases[] = {
      {"empty request", true, nullptr, 0, nullptr},
      {"fields of the request", false, nullptr, 1, "0.05"},
      {"zero-length in_param", false, "", 1, "0.05"},
      {"packed in_param", false, "PACKED", 1, "0.07"},
      {"corrupt in_param", false, "garbage", 1, "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_message = {};
    std::vector<std::pair<std::string, Value>> fields{{"indexRange", std::string("0.05")},
                                                      {"corporationId", int32_t{3}}};
    if (c.inParam != nullptr) {
      // "PACKED" is only a marker, since the packed bytes are known at run time; any other text
      // goes in as it stands.
      fields.emplace_back("in_param",
                          std::string(c.inParam) == "PACKED" ? packed : std::string(c.inParam));
    }
    Ref<MessageReader> request{c.empty ? MessageReader::Create(Message{}) : Request(fields)};
    Ref<MessageBuilder> response{MessageBuilder::Create()};
    EXPECT_EQ(CallMessageFunction("deposit_analysis", host_.context(), request.p, response.p,
                                  RecordingHandler),
              0);
    EXPECT_EQ(g_message.calls, c.calls);
    if (c.seen == nullptr) {
      // The empty request must leave the response without a set. The id check is skipped for it,
      // as it carries no ids.
      EXPECT_TRUE(response->message().sets.empty());
      continue;
    }
    EXPECT_EQ(g_message.field, c.seen);
    // The id comes from the outer request even when the handler gets the unpacked message, which
    // has no such field.
    EXPECT_EQ(corporationId, 3);
  }
  // The log is not cleared between cases, so these counts cover all five. Length 0 comes from the
  // absent and the zero-length in_param, length 7 from "garbage". Four cases reach the handler and
  // log completion, while the running time is logged for the empty request too, which makes five.
  EXPECT_EQ(host_.CountLines("[deposit_analysis]进入[公司id=3][部门id=0][iLen=0]"), 2);
  EXPECT_EQ(host_.CountLines("[deposit_analysis]进入[公司id=3][部门id=0][iLen=7]"), 1);
  EXPECT_EQ(host_.CountLines("[deposit_analysis]功能函数处理完成"), 4);
  EXPECT_EQ(host_.CountLines("[deposit_analysis]执行时间: "), 5);
}

}  // namespace
