// The main table as CSV without a module: answers written by hand in the module's
// forms, typed as the server types them, and the CSV expected written out by hand
// from RFC 4180 (CRLF rows, quoted fields with doubled quotes) and the JSON text of
// each value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/function_csv.h"
#include "host/function_json.h"
#include "host/function_table.h"
#include "host/message.h"
#include "support/host_answers.h"
#include "textcode/gbk.h"

namespace {

using ifhost::FindFunctionSpec;
using ifhost::FunctionSpec;
using ifhost::Message;
using nlohmann::json;

ifhost::RecordSet Set(const std::string& name, const std::vector<std::string>& fields,
                      std::vector<std::vector<ifhost::Value>> records) {
  ifhost::RecordSet set;
  set.name = name;
  for (const std::string& field : fields) set.fields.push_back({field, 'S', 255, 4});
  set.records = std::move(records);
  return set;
}

std::string Gbk(const char* utf8) { return textcode::Utf8ToGbk(utf8).value(); }

json Typed(const char* function, const Message& answer) {
  std::string problem;
  const std::optional<json> typed = ifhost::TypedAnswer(Spec(function), answer, &problem);
  if (!typed) throw std::runtime_error(problem);
  return *typed;
}

// Texts with a comma, a quote, CR and LF are quoted, quotes doubled; a value a short
// record lacks is an empty field; numbers are the JSON answer's text (a real with no
// fraction keeps its ".0", as the JSON writes it).
TEST(FunctionCsv, QuotesFieldsAsRfc4180Says) {
  const Message answer{{Set("",
                            {"vc_inter_code", "c_position_flag", "c_up_down", "l_multiple", "en_last_price",
                             "en_extreme_range", "en_extreme_deposit", "en_extreme_profit",
                             "en_extreme_capital_change", "en_custom_range", "en_custom_deposit",
                             "en_custom_profit", "en_custom_capital_change"},
                            {{std::string("IF2501ZJ"), std::string("1"), Gbk("涨"), 300, 3375.2, 10.0, 1336579.2,
                              1012560.0, std::string("891052.8"), 5.0, 1275825.5999999999, 506280, 445526.4},
                             {std::string("A,B"), std::string("say \"2\""), Gbk("跌\r\n第二行"), 300, -0.5},
                             {std::string("line\nbreak"), std::string("\r")}})}};
  const std::string expected =
      "vc_inter_code,c_position_flag,c_up_down,l_multiple,en_last_price,en_extreme_range,en_extreme_deposit,"
      "en_extreme_profit,en_extreme_capital_change,en_custom_range,en_custom_deposit,en_custom_profit,"
      "en_custom_capital_change\r\n"
      "IF2501ZJ,1,涨,300,3375.2,10.0,1336579.2,1012560.0,891052.8,5.0,1275825.5999999999,506280.0,445526.4\r\n"
      "\"A,B\",\"say \"\"2\"\"\",\"跌\r\n第二行\",300,-0.5,,,,,,,,\r\n"
      "\"line\nbreak\",\"\r\",,,,,,,,,,,\r\n";
  EXPECT_EQ(ifhost::MainTableCsv(Spec("deposit_analysis"), Typed("deposit_analysis", answer)), expected);

  const struct {
    const char* in;
    const char* out;
  } fields[] = {
      {"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"\"", "\"\"\"\""},
      {"x\ry", "\"x\ry\""}, {"x\ny", "\"x\ny\""}, {" spaced ", " spaced "}, {"名称", "名称"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.in);
    std::string out;
    ifhost::AppendCsvField(out, f.in);
    EXPECT_EQ(out, f.out);
  }
}

// The main table is found by the table wherever it stands: the trend's days inside
// <trend_analysis> and, of an analysis that ended early, at the top.
TEST(FunctionCsv, FindsTheMainTableWhereTheAnswerHoldsIt) {
  const std::string days =
      "<time date='20241231' beta='1.020000' profit='1520.000000' sprofit='2000.000000' fprofit='-480.000000' "
      "yield='0.001200' totalyield='0.003400' bestratio='0.950000' ratio='0.980000' />"
      "<time date='20241230' beta='0.000000' profit='-1.500000' sprofit='0.000000' fprofit='-1.500000' "
      "yield='0.000000' totalyield='0.000000' bestratio='0.000000' ratio='0.000000' />";
  const std::string expected =
      "date,beta,profit,sprofit,fprofit,yield,totalyield,bestratio,ratio\r\n"
      "20241231,1.02,1520.0,2000.0,-480.0,0.0012,0.0034,0.95,0.98\r\n"
      "20241230,0.0,-1.5,0.0,-1.5,0.0,0.0,0.0,0.0\r\n";
  const struct {
    const char* label;
    std::string xml;
  } cases[] = {
      {"inside <trend_analysis>",
       "<out><ErrorMsg code=\"0\" msg=\"正常\"/><trend_analysis>" + days + "</trend_analysis></out>"},
      {"ended early", "<out><ErrorMsg code=\"0\" msg=\"正常\"/>" + days + "</out>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ifhost::MainTableCsv(Spec("trend_analysis"), Typed("trend_analysis", TextAnswer(c.xml))), expected);
  }
  // A set without rows is its header alone.
  const std::string empty = ifhost::MainTableCsv(
      Spec("calc_position"), Typed("calc_position", TextAnswer("<position-out><ErrorMsg code=\"0\" msg=\"正常\"/>"
                                                               "<positionset></positionset></position-out>")));
  EXPECT_EQ(empty.find("\r\n"), empty.size() - 2) << empty;
  EXPECT_EQ(empty.rfind("type,", 0), 0u) << empty;
}

// The tracking's short and long schemes write different attributes: one header holds
// both, in the table's order, and a scheme's row leaves the other kind's fields empty.
TEST(FunctionCsv, RowsLeaveTheAttributesTheyLackEmpty) {
  const std::string xml =
      "<hedging-out><ErrorMsg code=\"0\" msg=\"正常\"/><hedging>"
      "<hed id='7' instance='1007' name='方案, &quot;七&quot;' type='2' Beta='1.067500' />"
      "<hed id='9' type='1' Long_Beta='0.500000' AdjustFutureCount='-3' />"
      "</hedging></hedging-out>";
  const std::string csv = ifhost::MainTableCsv(Spec("hedging_tracking"), Typed("hedging_tracking", TextAnswer(xml)));
  // The header: the hed attributes of the table, counted there.
  std::vector<std::string> names;
  for (const auto& element : Spec("hedging_tracking").answer.elements) {
    if (element.name != "hedging") continue;
    for (const auto& attribute : element.children[0].attributes) names.emplace_back(attribute.name);
  }
  ASSERT_GT(names.size(), 80u);
  std::string header;
  for (const std::string& name : names) header += (header.empty() ? "" : ",") + name;
  std::vector<std::string> rows[2] = {std::vector<std::string>(names.size()), std::vector<std::string>(names.size())};
  auto put = [&names](std::vector<std::string>& row, const std::string& name, const std::string& text) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) row[i] = text;
    }
  };
  put(rows[0], "id", "7");
  put(rows[0], "instance", "1007");
  put(rows[0], "name", "\"方案, \"\"七\"\"\"");
  put(rows[0], "type", "2");
  put(rows[0], "Beta", "1.0675");
  put(rows[1], "id", "9");
  put(rows[1], "type", "1");
  put(rows[1], "Long_Beta", "0.5");
  put(rows[1], "AdjustFutureCount", "-3");
  std::string expected = header + "\r\n";
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) expected += (i > 0 ? "," : "") + row[i];
    expected += "\r\n";
  }
  EXPECT_EQ(csv, expected);
  EXPECT_EQ(csv.substr(0, 49), "id,instance,name,type,fund,targetcode,iadddate,Be");
}

// A table has no place for the module's outcome: any code but 0 is told instead.
TEST(FunctionCsv, TheModulesFailureIsToldNotTabled) {
  const struct {
    const char* label;
    const char* typed;
    const char* failure;  // "" for none
  } cases[] = {
      {"success", R"({"function": "deposit_analysis", "outcome": {"code": 0, "message": "正常"}})", ""},
      {"a refusal", R"({"function": "deposit_analysis", "outcome": {"code": -1, "message": "期货份数不能小于等于0!"}})",
       "deposit_analysis: 期货份数不能小于等于0! (code -1)"},
      {"missing quotes", R"({"function": "hedging_regression", "outcome": {"code": 100, "message": "历史数据缺失"}})",
       "hedging_regression: 历史数据缺失 (code 100)"},
      {"no outcome", R"({"function": "history_reprodcut", "outcome": null})",
       "history_reprodcut: the answer carries no outcome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<std::string> failure = ifhost::ModuleFailure(json::parse(c.typed));
    EXPECT_EQ(failure.value_or(""), c.failure);
    EXPECT_EQ(failure.has_value(), *c.failure != '\0');
  }
}

}  // namespace
