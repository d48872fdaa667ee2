// The function table and its JSON forms without a module: the table's own rules, the
// in_param a JSON request is written as (the expected texts are written out by hand
// from the table's order and the escaping rules), the checks' refusals, a command
// line's fields, and typed answers read from answers written by hand in the module's
// forms (six-decimal reals, single-quoted attributes, the ErrorMsg element).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/exchange.h"
#include "host/function_json.h"
#include "host/function_table.h"
#include "host/message.h"
#include "support/host_answers.h"
#include "textcode/gbk.h"

namespace {

using ifhost::FieldRefusal;
using ifhost::FindFunctionSpec;
using ifhost::FunctionSpec;
using ifhost::Message;
using nlohmann::json;

// Whether an element's rows say which is the function's main table.
bool HasMain(ifhost::Items<ifhost::ElementSpec> elements) {
  // Depth first: an element's own flag is looked at before its children, and the first hit at any
  // level ends the search.
  for (const auto& element : elements) {
    // The recursion ends at elements without children, whose empty list gives false below.
    if (element.main || HasMain(element.children)) return true;
  }
  return false;
}

// The table and the list here are walked in step, so the order of the functions counts as well as
// their content. A function added, moved or renumbered in the table needs the same change here.
TEST(FunctionTable, DescribesTheNineFunctionsOnce) {
  const struct {
    int32_t number;
    const char* name;
    // The kind decides which writer a JSON request goes through in the tests below: kText builds
    // one in_param text, kMessage a list of named fields.
    ifhost::AdapterKind kind;
  } expected[] = {
      {1601, "hedging_tracking", ifhost::AdapterKind::kText},
      {1602, "hedging_regression", ifhost::AdapterKind::kText},
      {1603, "time_varying", ifhost::AdapterKind::kText},
      {1604, "calc_position", ifhost::AdapterKind::kText},
      {1605, "select_contract", ifhost::AdapterKind::kText},
      {1606, "scenario_analysis", ifhost::AdapterKind::kText},
      {1607, "trend_analysis", ifhost::AdapterKind::kText},
      {1608, "deposit_analysis", ifhost::AdapterKind::kMessage},
      {1609, "history_reprodcut", ifhost::AdapterKind::kMessage},
  };
  const auto table = ifhost::FunctionTable();
  // This has to stop the test rather than note a failure: the loop runs to the table's size and
  // indexes expected with it, so a tenth function would read past the array.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    // A reference, not a copy, because the lookups below are compared by address with this very
    // entry.
    const FunctionSpec& function = table[i];
    SCOPED_TRACE(function.name);
    EXPECT_EQ(function.number, expected[i].number);
    EXPECT_EQ(function.name, expected[i].name);
    EXPECT_EQ(function.kind, expected[i].kind);
    // One lookup takes both forms of a name: "1601" and "hedging_tracking" must give the same
    // pointer into the table, so callers may compare specs by address.
    EXPECT_EQ(FindFunctionSpec(std::to_string(function.number)), &function);
    EXPECT_EQ(FindFunctionSpec(function.name), &function);
    // With an empty name the number alone has to settle the kind.
    EXPECT_EQ(ifhost::KindOfFunction(function.number, ""), function.kind);
    EXPECT_FALSE(function.summary.empty());
    std::set<std::string_view> names;
    for (const auto& field : function.RequestFields()) {
      // insert gives false in second when the name is already in the set, so a field listed twice
      // within one function fails here. The set is made anew for each function, since different
      // functions do share names such as fromdate.
      EXPECT_TRUE(names.insert(field.name).second) << field.name;
      EXPECT_FALSE(field.meaning.empty()) << field.name;
    }
    if (function.kind == ifhost::AdapterKind::kText) {
      EXPECT_FALSE(function.request.element.empty());
      EXPECT_FALSE(function.answer.root.empty());
      // The two must agree both ways: a function that takes stocks has to list a stock's
      // attributes, and one that takes none must not list them.
      EXPECT_EQ(function.request.stocks, !function.request.stock.empty());
      // At least one main element, at whatever depth it stands. More than one is let pass here,
      // while a message function below must have exactly one main set.
      EXPECT_TRUE(HasMain(function.answer.elements));
    } else {
      // A message function keeps this list empty although its refusals do name fields such as
      // indexRange. Code that wants the fields of either kind therefore cannot rely on
      // request.fields alone.
      EXPECT_TRUE(function.request.fields.empty());
      int main_sets = 0;
      for (const auto& set : function.answer.sets) main_sets += set.main ? 1 : 0;
      EXPECT_EQ(main_sets, 1);
    }
  }
  EXPECT_EQ(FindFunctionSpec("history_reproduct"), nullptr);  // the module's spelling only
  // One past the last number of the table: a number given as text that matches no row finds
  // nothing.
  EXPECT_EQ(FindFunctionSpec("1610"), nullptr);
  // A function the table does not hold still has a kind: it counts as text.
  EXPECT_EQ(ifhost::KindOfFunction(7101, "echo"), ifhost::AdapterKind::kText);
}

// The whole text is compared, so attribute order, single quotes and spacing all count. Stocks
// become child elements, and an empty list still writes <stocks></stocks>; a function that takes
// no stocks gets a self-closed element instead.
TEST(FunctionJson, WritesTheInParamTheModuleReads) {
  const struct {
    const char* label;
    const char* function;
    // The order of the keys here has no effect: nlohmann's default object sorts them when it
    // parses, so the order of the attributes can only come from the table.
    const char* body;
    const char* in_param;
  } cases[] = {
      {"fields in the table's order, stocks as elements", "hedging_regression",
       R"({"stocks": [{"code": "600000SS", "amount": 10000}, {"code": "000001SZ", "amount": 5000}],
           "index": "000300SS", "todate": 20240628, "fromdate": 20240102})",
       "<regression-in fromdate='20240102' todate='20240628' index='000300SS'><stocks>"
       "<stock code='600000SS' amount='10000'/><stock code='000001SZ' amount='5000'/></stocks>"
       "</regression-in>"},
      {"an empty stock list is an empty portfolio", "time_varying",
       R"({"fromdate": 20240603, "todate": 20240628, "vdays": 20, "index": "000300SS", "stocks": []})",
       "<time-in fromdate='20240603' todate='20240628' vdays='20' index='000300SS'><stocks></stocks>"
       "</time-in>"},
      {"reals in their shortest form, integral numbers as integers, the caller's ids dropped",
       "calc_position",
       R"({"fromdate": "20240102", "todate": 20240628, "useFutureTrackFlag": 0.0, "beta": 0.5,
           "A": 3, "alpha": "0.95", "index": "000300SS", "beforedays": 0, "corporationId": 9,
           "stocks": [{"code": "600000SS", "amount": 1e4, "price": 8.5},
                      {"code": "000001SZ", "amount": " 5000 ", "price": 1e-7}]})",
       "<position-in fromdate='20240102' todate='20240628' useFutureTrackFlag='0' beta='0.5' A='3' "
       "alpha='0.95' index='000300SS' beforedays='0'><stocks><stock code='600000SS' amount='10000' "
       "price='8.5'/><stock code='000001SZ' amount='5000' price='1e-07'/></stocks></position-in>"},
      {"texts escaped as the module escapes", "select_contract",
       R"({"fromdate": 20240102, "todate": 20241230, "index": "a'b\"<c>&d", "enddate": 20250620,
           "amount": 10, "stocks": [{"code": "X'", "amount": 1, "price": 0.1}]})",
       "<contract-in fromdate='20240102' todate='20241230' index='a&apos;b&quot;&lt;c&gt;&amp;d' "
       "enddate='20250620' amount='10'><stocks><stock code='X&apos;' amount='1' price='0.1'/>"
       "</stocks></contract-in>"},
      {"trend_analysis's parameters inside <in>, a flag given as a digit", "trend_analysis",
       R"({"l_scheme_id": 1, "c_beta_type": 0, "vdays": 20, "targetcode": "000300SS", "sampledays": 60})",
       "<in><trend-in l_scheme_id='1' c_beta_type='0' vdays='20' targetcode='000300SS' "
       "sampledays='60'/></in>"},
      {"id lists from arrays, -1 and a command line's text", "hedging_tracking",
       R"({"fund": [1, 2], "type": "1, 2,4", "days": 60, "interest": 2.5, "op": -1})",
       "<tracking-in fund='1,2' type='1,2,4' days='60' interest='2.5' op='-1'/>"},
      {"an empty id list is written empty, for the module to refuse", "hedging_tracking",
       R"({"fund": [], "type": [2], "days": 60, "interest": 3, "op": [101]})",
       "<tracking-in fund='' type='2' days='60' interest='3' op='101'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case, so that a failure cannot print the refusal of an earlier one.
    FieldRefusal refusal;
    // Numbers are normalized on the way, whether given as numbers or as text: in the calc_position
    // case 0.0 becomes '0', 1e4 becomes '10000', " 5000 " loses its spaces and 1e-7 becomes
    // '1e-07'. corporationId is accepted there but not written.
    const std::optional<std::string> in = ifhost::InParamFromJson(Spec(c.function), json::parse(c.body), &refusal);
    // Stops the test on a refusal, because the next line dereferences the optional.
    ASSERT_TRUE(in.has_value()) << refusal.code << ": " << refusal.message;
    EXPECT_EQ(*in, c.in_param);
  }
}

// Several bodies have more than one fault, which fixes the order of the checks. {"indexrange":
// 0.05} lacks all the fields it needs, yet the unknown name is reported; in_param gives
// bad_request before it can count as an unknown field; and a stock {"code": {}} is refused for its
// code, not for the amount it lacks.
TEST(FunctionJson, RefusesWhatTheTableDoesNotAllow) {
  const struct {
    const char* function;
    const char* body;
    // Compared whole, unlike the message: one of unknown_field, missing_field, bad_field and
    // bad_request.
    const char* code;
    const char* message;  // a part of the message
  } cases[] = {
      {"deposit_analysis", R"({"indexrange": 0.05})", "unknown_field",
       "deposit_analysis takes no field [indexrange]; its fields: indexRange, futureAmount, "
       "depositRatio, targetCode, positionFlag"},
      {"hedging_regression", R"({"fromdate": 20240102, "todate": 20240628, "index": "000300SS",
         "stocks": [], "vdays": 20})", "unknown_field",
       "its fields: fromdate, todate, index, stocks"},
      {"hedging_regression", R"({"fromdate": 20240102, "todate": 20240628, "index": "000300SS",
         "stocks": [{"code": "A", "amount": 1, "price": 8.5}]})", "unknown_field",
       "a stock of hedging_regression takes no field [price] (stocks[0]); a stock's fields: code, amount"},
      {"trend_analysis", R"({"stocks": []})", "unknown_field", "takes no field [stocks]"},
      {"hedging_regression", R"({"fromdate": 20240102, "index": "000300SS", "stocks": []})",
       "missing_field", "hedging_regression needs the field [todate]"},
      {"hedging_regression", R"({"fromdate": 20240102, "todate": 20240628, "index": "000300SS"})",
       "missing_field", "needs the field [stocks]"},
      {"calc_position", R"({"fromdate": 20240102, "todate": 20240628, "useFutureTrackFlag": 0,
         "beta": 1, "A": 3, "alpha": 0.95, "index": "000300SS", "beforedays": 0,
         "stocks": [{"code": "A", "amount": 1}]})", "missing_field",
       "stocks[0] of calc_position needs the field [price]"},
      {"history_reprodcut", R"({"l_scheme_id": 2, "c_scheme_type": "1", "vc_index_code": "000905SS",
         "l_future_index": 4, "l_future_amount": 5, "en_margin_rate": 0.12, "l_begin_date": 20240901})",
       "missing_field", "needs the field [l_end_date]"},
      {"hedging_regression", R"({"fromdate": "2024-01-02", "todate": 20240628, "index": "I", "stocks": []})",
       "bad_field", "the field [fromdate] of hedging_regression must be a date yyyymmdd (an integer such as "
       "20240102), not \"2024-01-02\""},
      {"hedging_regression", R"({"fromdate": 20240230, "todate": 20240628, "index": "I", "stocks": []})",
       "bad_field", "not 20240230"},
      {"hedging_regression", R"({"fromdate": 20240102.5, "todate": 20240628, "index": "I", "stocks": []})",
       "bad_field", "[fromdate]"},
      {"hedging_regression", R"({"fromdate": 20240102, "todate": 20240628, "index": 300, "stocks": []})",
       "bad_field", "the field [index] of hedging_regression must be a string, not 300"},
      {"time_varying", R"({"fromdate": 20240102, "todate": 20240628, "vdays": 1.5, "index": "I", "stocks": []})",
       "bad_field", "[vdays] of time_varying must be an integer, not 1.5"},
      {"time_varying", R"({"fromdate": 20240102, "todate": 20240628, "vdays": "20 days", "index": "I",
         "stocks": []})", "bad_field", "[vdays]"},
      {"scenario_analysis", R"({"fromdate": 20240102, "todate": 20240628, "future": 0, "index": "I",
         "hedRatio": "nan", "stocks": []})", "bad_field", "[hedRatio] of scenario_analysis must be a finite number"},
      {"scenario_analysis", R"({"fromdate": 20240102, "todate": 20240628, "future": 0, "index": "I",
         "hedRatio": null, "stocks": []})", "bad_field", "not null"},
      {"select_contract", R"({"fromdate": 20240102, "todate": 20240628, "index": "I", "enddate": 20250620,
         "amount": 10, "stocks": [{"code": "A", "amount": 12.9, "price": 1}]})", "bad_field",
       "stocks[0].amount must be an integer, not 12.9"},
      {"select_contract", R"({"fromdate": 20240102, "todate": 20240628, "index": "I", "enddate": 20250620,
         "amount": 10, "stocks": {"code": "A"}})", "bad_field", "[stocks] of select_contract must be an array"},
      {"select_contract", R"({"fromdate": 20240102, "todate": 20240628, "index": "I", "enddate": 20250620,
         "amount": 10, "stocks": ["A"]})", "bad_field", "stocks[0] of select_contract must be an object"},
      {"hedging_tracking", R"({"fund": "all", "type": [2], "days": 60, "interest": 3, "op": -1})",
       "bad_field", "[fund] of hedging_tracking must be a list of integer ids"},
      {"hedging_tracking", R"({"fund": [1, "2"], "type": [2], "days": 60, "interest": 3, "op": -1})",
       "bad_field", "[fund]"},
      {"trend_analysis", R"({"l_scheme_id": 1, "c_beta_type": 10, "vdays": 20, "targetcode": "I",
         "sampledays": 60})", "bad_field", "[c_beta_type] of trend_analysis must be a one-character code"},
      {"deposit_analysis", R"({"indexRange": 0.05, "futureAmount": 10, "depositRatio": 0.12,
         "targetCode": "000300SS", "positionFlag": true})", "bad_field", "[positionFlag]"},
      {"deposit_analysis", R"({"indexRange": {}, "futureAmount": 10, "depositRatio": 0.12,
         "targetCode": "000300SS", "positionFlag": "1"})", "bad_field", "[indexRange]"},
      {"deposit_analysis", R"({"in_param": "x"})", "bad_request", "in_param is not a request field"},
      {"hedging_regression", R"({"fromdate": [[20240102]], "todate": 20240628, "index": "I", "stocks": []})",
       "bad_field", "(an integer such as 20240102), not an array"},
      {"hedging_regression", R"({"fromdate": 20240102, "todate": 20240628, "index": "I", "stocks": [{"code": {}}]})",
       "bad_field", "stocks[0].code must be a string, not an object"},
      {"deposit_analysis", R"([1, 2])", "bad_request", "must be a JSON object"},
      {"hedging_regression", R"("text")", "bad_request", "must be a JSON object"},
  };
  for (const auto& c : cases) {
    // The body is part of the label because many cases share both the function and the code, and
    // the function's name alone would not tell which one failed.
    SCOPED_TRACE(std::string(c.function) + " " + c.body);
    const FunctionSpec& spec = Spec(c.function);
    const json body = json::parse(c.body);
    FieldRefusal refusal;
    // The two kinds have separate writers, but the same codes and wording are expected of both.
    if (spec.kind == ifhost::AdapterKind::kText) {
      EXPECT_FALSE(ifhost::InParamFromJson(spec, body, &refusal).has_value());
    } else {
      EXPECT_FALSE(ifhost::FieldsFromJson(spec, body, &refusal).has_value());
    }
    EXPECT_EQ(refusal.code, c.code);
    // Only a part is searched for, so a message may gain words around it. The full message is
    // printed when the part is not found.
    EXPECT_NE(refusal.message.find(c.message), std::string::npos) << refusal.message;
  }
}

// A body may nest a value as deep as its size allows: the refusal names it without
// writing it out.
TEST(FunctionJson, ADeeplyNestedValueIsRefusedWithoutBeingWrittenOut) {
  // Each level is one bracket on either side, so the body comes to about 800 kB. A writer that
  // calls itself for each level would need 400000 nested calls to put this value into a message,
  // enough to exhaust a usual stack.
  constexpr size_t kDepth = 400000;
  const std::string body = "{\"indexRange\": " + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  const json object = json::parse(body);
  FieldRefusal refusal;
  // The other fields of deposit_analysis are absent too, yet the code expected is bad_field: the
  // value of indexRange is judged before the lack of a later field is reported.
  EXPECT_FALSE(ifhost::FieldsFromJson(Spec("deposit_analysis"), object, &refusal).has_value());
  EXPECT_EQ(refusal.code, "bad_field");
  // The refusal names the kind of the value in place of its text, which is what keeps the message
  // short whatever the depth.
  EXPECT_NE(refusal.message.find("not an array"), std::string::npos) << refusal.message;
}

// The body gives its fields in another order than the table's and adds departmentId, which is
// neither refused nor passed on: six keys go in and five fields come out.
TEST(FunctionJson, MessageFieldsAreWrittenAsTextInTheTablesOrder) {
  FieldRefusal refusal;
  // The values arrive in mixed JSON types and leave as text: the number 2 becomes "2", the text
  // "0.12" stays 0.12, and 10.0 becomes "10" because an integral real is written as an integer.
  const auto fields = ifhost::FieldsFromJson(
      Spec("deposit_analysis"),
      json::parse(R"({"positionFlag": 2, "targetCode": "000300SS", "depositRatio": "0.12",
                      "futureAmount": 10.0, "indexRange": -0.05, "departmentId": 3})"),
      &refusal);
  ASSERT_TRUE(fields.has_value()) << refusal.message;
  std::vector<std::string> written;
  // Joined as name=value so that one comparison of the two vectors covers names, values, order and
  // count.
  for (const auto& field : *fields) written.push_back(field.name + "=" + field.value);
  EXPECT_EQ(written, (std::vector<std::string>{"indexRange=-0.05", "futureAmount=10", "depositRatio=0.12",
                                               "targetCode=000300SS", "positionFlag=2"}));
}

// A command line's values go as given: the module reads them as it reads any request.
TEST(FunctionJson, CommandLineFieldsAreNamedByTheTableAndGoAsGiven) {
  // What the JSON way refuses goes through here: the date 2024-01-02 and the amount 12.9 are
  // written unchanged, and fields left out are no error. Names, repeats and the shape of a stock
  // are still checked, and the attributes still follow the table, so hedRatio given before index
  // is written after it.
  const struct {
    const char* function;
    // A list of pairs rather than a map, so that a field given twice is still there twice and can
    // be refused.
    std::vector<ifhost::TextField> fields;
    // The number of parts between the colons depends on the function: hedging_regression takes two
    // and refuses 600000SS:10000:8.5, while calc_position takes three and refuses a bare 600000SS.
    std::vector<std::string> stocks;
    const char* in_param;  // null: refused
    const char* message;
  } cases[] = {
      {"hedging_regression", {{"index", "000300SS"}, {"fromdate", "2024-01-02"}, {"todate", "20240628"}},
       {"600000SS:10000", "000001SZ:12.9"},
       "<regression-in fromdate='2024-01-02' todate='20240628' index='000300SS'><stocks>"
       "<stock code='600000SS' amount='10000'/><stock code='000001SZ' amount='12.9'/></stocks></regression-in>",
       ""},
      {"scenario_analysis", {{"hedRatio", "1"}, {"index", "a<b"}}, {"600000SS:100:8.5"},
       "<scenario-in index='a&lt;b' hedRatio='1'><stocks><stock code='600000SS' amount='100' price='8.5'/>"
       "</stocks></scenario-in>",
       ""},
      {"hedging_tracking", {{"fund", "1,2"}, {"op", "-1"}}, {}, "<tracking-in fund='1,2' op='-1'/>", ""},
      {"hedging_regression", {{"indexx", "000300SS"}}, {}, nullptr,
       "hedging_regression takes no field [indexx]; its fields: fromdate, todate, index, stocks"},
      {"hedging_regression", {}, {"600000SS:10000:8.5"}, nullptr, "is CODE:AMOUNT, not [600000SS:10000:8.5]"},
      {"hedging_regression", {{"stocks", "x"}}, {}, nullptr, "takes its stocks as --stock CODE:AMOUNT"},
      {"calc_position", {}, {"600000SS"}, nullptr, "is CODE:AMOUNT:PRICE, not [600000SS]"},
      {"trend_analysis", {}, {"600000SS:1"}, nullptr, "trend_analysis takes no stocks"},
      {"time_varying", {{"vdays", "20"}, {"vdays", "30"}}, {}, nullptr, "[vdays] of time_varying is given twice"},
  };
  for (const auto& c : cases) {
    // A refused case has a null in_param, which must not be appended to a string, so its message
    // serves as the label instead.
    SCOPED_TRACE(c.function + std::string(" ") + (c.in_param != nullptr ? c.in_param : c.message));
    FieldRefusal refusal;
    const auto in = ifhost::InParamFromTexts(Spec(c.function), c.fields, c.stocks, &refusal);
    // The null pointer is the mark of a refused case; an empty text would not do, since it could
    // be an expected value.
    if (c.in_param != nullptr) {
      ASSERT_TRUE(in.has_value()) << refusal.message;
      EXPECT_EQ(*in, c.in_param);
    } else {
      EXPECT_FALSE(in.has_value());
      EXPECT_NE(refusal.message.find(c.message), std::string::npos) << refusal.message;
    }
  }
  FieldRefusal refusal;
  // Only names are checked: "abc" is no number, yet it passes.
  EXPECT_TRUE(ifhost::CheckFieldNames(Spec("deposit_analysis"), {{"indexRange", "abc"}}, &refusal));
  // Names are compared with their case, so indexrange is not indexRange.
  EXPECT_FALSE(ifhost::CheckFieldNames(Spec("deposit_analysis"), {{"indexrange", "0.05"}}, &refusal));
  EXPECT_EQ(refusal.code, "unknown_field");
}

// Every figure of the answer below is written as the module writes it; the typed
// value is that figure read as a double, so printing it with six decimals gives the
// figure back.
TEST(FunctionJson, TypesATextAnswer) {
  // The root, the element and its repeated child cover the three levels the typing has to descend,
  // and the last figure is large and negative to show that no digits are lost.
  const std::string xml =
      "<regression-out><ErrorMsg code=\"0\" msg=\"正常\"/><regression alpha='0.000603' "
      "beta='1.399753' corr='-0.705784' se='0.016461'><yield date='20240628' combi='0.025234' "
      "index='0.001284' /><yield date='20240627' combi='-0.012309' index='-2302411.670000' />"
      "</regression></regression-out>";
  std::string problem;
  // Collects the paths of elements and attributes the table does not list. It is apart from
  // problem: an answer with unknown parts is still typed.
  std::vector<std::string> unknown;
  const auto typed = ifhost::TypedAnswer(Spec("hedging_regression"), TextAnswer(xml), &problem, &unknown);
  ASSERT_TRUE(typed.has_value()) << problem;
  EXPECT_TRUE(unknown.empty());
  // regression becomes an object and yield an array of rows, as the table has them. nlohmann
  // compares an integer and a real by their numeric value, so this comparison would not tell 1
  // from 1.0; the checks of the text below look at the written form.
  EXPECT_EQ(*typed, json::parse(R"({
      "function": "hedging_regression", "number": 1602,
      "outcome": {"code": 0, "message": "正常"}, "missing": [],
      "result": {"regression": {"alpha": 0.000603, "beta": 1.399753, "corr": -0.705784, "se": 0.016461,
        "yield": [{"date": 20240628, "combi": 0.025234, "index": 0.001284},
                  {"date": 20240627, "combi": -0.012309, "index": -2302411.67}]}}})"));
  // The figures as JSON text: the shortest form of the same double.
  EXPECT_NE(typed->dump().find("\"alpha\":0.000603,"), std::string::npos) << typed->dump();
  // index is the last key of its row, so the closing brace right after the figure shows that no
  // further digits follow it.
  EXPECT_NE(typed->dump().find("\"index\":-2302411.67}"), std::string::npos) << typed->dump();
  char printed[32];
  // Row 1 is the second yield, whose index was written as -2302411.670000. The buffer of 32 bytes
  // has ample room for those 15 characters and the closing null.
  std::snprintf(printed, sizeof(printed), "%.6f", (*typed)["result"]["regression"]["yield"][1]["index"].get<double>());
  EXPECT_STREQ(printed, "-2302411.670000");
}

// Outcome, missing quotes and result are separate parts, each present even when it has nothing to
// tell: missing is then an empty array and result an empty object. Code 100 can come with a
// result, as in the tracking case, so a reader must not take a code other than 0 to mean that
// there is none.
TEST(FunctionJson, TypesTheOutcomeAndTheMissingQuotes) {
  const struct {
    const char* label;
    const char* function;
    std::string xml;
    // Without function and number, which the loop adds from the case.
    const char* expected;
  } cases[] = {
      {"missing quotes after the ErrorMsg", "calc_position",
       "<position-out><ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='A1' d='20240102'/>"
       "<stock c='B&amp;2' d='20240103'/></stocks></position-out>",
       R"({"outcome": {"code": 100, "message": "历史数据缺失"},
           "missing": [{"code": "A1", "date": 20240102}, {"code": "B&2", "date": 20240103}], "result": {}})"},
      {"a refusal: the ErrorMsg alone", "scenario_analysis",
       "<scenario-out><ErrorMsg code=\"-1\" msg=\"未传入套保比 &lt;&quot;x&quot;&gt;\"/></scenario-out>",
       R"({"outcome": {"code": -1, "message": "未传入套保比 <\"x\">"}, "missing": [], "result": {}})"},
      {"a set without rows keeps its array", "calc_position",
       "<position-out><ErrorMsg code=\"0\" msg=\"正常\"/><positionset></positionset></position-out>",
       R"({"outcome": {"code": 0, "message": "正常"}, "missing": [], "result": {"positionset": {"position": []}}})"},
      {"the tracking's lists name their scheme", "hedging_tracking",
       "<hedging-out><ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks scheme='7'><stock c='A1' "
       "d='20240102'/></stocks><stocks scheme='9'><stock c='C3' d='20240105'/></stocks><hedging>"
       "<hed id='7' instance='1007' name='方案7' type='2' fund='1'  targetcode='000300SS'  "
       "iadddate='20221121' Beta='1.067500' DedsignBeta ='0.000000' AdjustFutureCount='-3' status='100' "
       "remark='' /></hedging></hedging-out>",
       R"({"outcome": {"code": 100, "message": "历史数据缺失"},
           "missing": [{"scheme": 7, "code": "A1", "date": 20240102}, {"scheme": 9, "code": "C3", "date": 20240105}],
           "result": {"hedging": {"hed": [{"id": 7, "instance": 1007, "name": "方案7", "type": 2, "fund": 1,
             "targetcode": "000300SS", "iadddate": 20221121, "Beta": 1.0675, "DedsignBeta": 0.0,
             "AdjustFutureCount": -3, "status": 100, "remark": ""}]}}})"},
      {"a trend analysis that ended early: its days without <trend_analysis>", "trend_analysis",
       "<out><ErrorMsg code=\"100\" msg=\"数据缺失\"/><stocks><stock c='A1' d='20241227'/></stocks>"
       "<time date='20241230' beta='0.000000' profit='1520.000000' sprofit='2000.000000' "
       "fprofit='-480.000000' yield='0.000000' totalyield='0.000000' bestratio='0.000000' ratio='0.000000' />"
       "</out>",
       R"({"outcome": {"code": 100, "message": "数据缺失"}, "missing": [{"code": "A1", "date": 20241227}],
           "result": {"time": [{"date": 20241230, "beta": 0.0, "profit": 1520.0, "sprofit": 2000.0,
             "fprofit": -480.0, "yield": 0.0, "totalyield": 0.0, "bestratio": 0.0, "ratio": 0.0}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string problem;
    std::vector<std::string> unknown;
    // The short attributes of a missing quote get full names, c as code and d as date, and
    // entities are decoded: 'B&amp;2' is read as B&2. Where a list carries a scheme, it is
    // repeated in each of its entries, so the lists can be joined into one array without losing
    // whose quote is missing.
    const auto typed = ifhost::TypedAnswer(Spec(c.function), TextAnswer(c.xml), &problem, &unknown);
    ASSERT_TRUE(typed.has_value()) << problem;
    // The streamed text is evaluated only when the check fails, and then the vector has a first
    // entry to show.
    EXPECT_TRUE(unknown.empty()) << unknown.front();
    json expected = json::parse(c.expected);
    // Added after parsing so that the cases need not repeat them; without these two keys the
    // comparison of the whole answer would fail.
    expected["function"] = c.function;
    expected["number"] = Spec(c.function).number;
    EXPECT_EQ(*typed, expected);
  }
}

// All cases are read with the table entry of hedging_regression, so the root of another function's
// answer is an error by itself. One value that does not read fails the whole answer, and the
// problem names the attribute and the path of its element.
TEST(FunctionJson, AnAnswerItCannotReadSaysWhy) {
  const struct {
    const char* label;
    std::string xml;
    const char* problem;
  } cases[] = {
      {"not well-formed", "<regression-out><ErrorMsg code=\"0\" msg=\"正常\"/><regression", "not well-formed XML"},
      {"empty", "", "the answer holds no element"},
      {"another root", "<timevarying-out><ErrorMsg code=\"0\" msg=\"\"/></timevarying-out>",
       "the answer's root is <timevarying-out>, not <regression-out>"},
      {"a real that does not read", "<regression-out><regression alpha='nan' beta='1' corr='0' se='0'>"
       "</regression></regression-out>", "the attribute alpha of <regression-out/regression> is not a finite number: 'nan'"},
      {"a date that does not read", "<regression-out><regression><yield date='2024-06-28' combi='0' index='0'/>"
       "</regression></regression-out>", "the attribute date of <regression-out/regression/yield> is not a date"},
      {"a code that does not read", "<regression-out><ErrorMsg code=\"x\" msg=\"\"/></regression-out>",
       "the attribute code of <regression-out/ErrorMsg> is not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts empty for each case, so that the text found below can only come from this call.
    std::string problem;
    EXPECT_FALSE(ifhost::TypedAnswer(Spec("hedging_regression"), TextAnswer(c.xml), &problem).has_value());
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// What the table does not know is kept as text and named, so that a test of real
// answers finds it.
TEST(FunctionJson, NamesWhatTheTableDoesNotKnow) {
  // Unknown things at three places: the attribute delta on a known row, the element extra with an
  // attribute of its own, and the element note directly under the root.
  const std::string xml =
      "<timevarying-out><ErrorMsg code=\"0\" msg=\"正常\"/><timevarying><time date='20240628' beta='1.5' "
      "corr='0.5' delta='7' /><extra a='1'/></timevarying><note/></timevarying-out>";
  std::string problem;
  std::vector<std::string> unknown;
  const auto typed = ifhost::TypedAnswer(Spec("time_varying"), TextAnswer(xml), &problem, &unknown);
  ASSERT_TRUE(typed.has_value()) << problem;
  // A path joins the element names with slashes and puts an attribute after an @. The entries
  // follow the order of the answer, and an unknown element is named first by itself and then once
  // more for its attribute.
  EXPECT_EQ(unknown, (std::vector<std::string>{"timevarying-out/timevarying/time@delta",
                                               "timevarying-out/timevarying/extra",
                                               "timevarying-out/timevarying/extra@a", "timevarying-out/note"}));
  // Kept as the text "7" and not as a number, because without a table entry there is no type to
  // read it by.
  EXPECT_EQ((*typed)["result"]["timevarying"]["time"][0]["delta"], "7");
  // An unknown element is kept as an array of rows even when it occurs once, since nothing says
  // whether it may repeat.
  EXPECT_EQ((*typed)["result"]["timevarying"]["extra"], json::parse(R"([{"a": "1"}])"));
}

// Builds a record set whose columns are all declared as text, whatever their cells hold. The types
// in the answer must then come from the table's entry for the column name, not from the
// declaration.
ifhost::RecordSet Set(const std::string& name, std::vector<std::string> fields,
                      std::vector<std::vector<ifhost::Value>> records) {
  ifhost::RecordSet set;
  set.name = name;
  for (const std::string& field : fields) set.fields.push_back({field, ifhost::kTextField, 255, 4});
  set.records = std::move(records);
  return set;
}

// The sets play different parts: one with errCode and errMsg gives the outcome, lostHqinfo gives
// the missing quotes, and the data goes to the result under records, even for deposit_analysis,
// whose set has an empty name. An answer without an errCode set counts as code 0.
TEST(FunctionJson, TypesTheRecordSetsOfAMessageFunction) {
  // The cells of a record set hold GBK, as the module writes them, while the expected JSON below
  // is UTF-8; the comparison therefore also checks the conversion back.
  const std::string rise = textcode::Utf8ToGbk("涨").value();
  const std::string success = textcode::Utf8ToGbk("服务调用成功").value();
  const std::string lost = textcode::Utf8ToGbk("行情数据缺失").value();
  const struct {
    const char* label;
    const char* function;
    Message answer;
    const char* expected;  // error, missing, result
  } cases[] = {
      {"the margin records; success without an errCode set", "deposit_analysis",
       {{Set("", {"vc_inter_code", "c_position_flag", "c_up_down", "l_multiple", "en_last_price",
                  "en_extreme_range", "en_extreme_deposit", "en_extreme_profit", "en_extreme_capital_change",
                  "en_custom_range", "en_custom_deposit", "en_custom_profit", "en_custom_capital_change"},
             {{std::string("IF2501ZJ"), std::string("1"), rise, 300, 3375.2, 10.0, 1336579.2, 1012560.0,
               std::string("891052.8"), 5.0, 1275825.5999999999, 506280, 445526.4}})}},
       R"({"outcome": {"code": 0, "message": "正常"}, "missing": [], "result": {"records": [
           {"vc_inter_code": "IF2501ZJ", "c_position_flag": "1", "c_up_down": "涨", "l_multiple": 300,
            "en_last_price": 3375.2, "en_extreme_range": 10.0, "en_extreme_deposit": 1336579.2,
            "en_extreme_profit": 1012560.0, "en_extreme_capital_change": 891052.8, "en_custom_range": 5.0,
            "en_custom_deposit": 1275825.5999999999, "en_custom_profit": 506280.0,
            "en_custom_capital_change": 445526.4}]}})"},
      {"a refused margin request", "deposit_analysis",
       {{Set("", {"errCode", "errMsg"}, {{-1, textcode::Utf8ToGbk("期货份数不能小于等于0!").value()}})}},
       R"({"outcome": {"code": -1, "message": "期货份数不能小于等于0!"}, "missing": [], "result": {}})"},
      {"the replay's days", "history_reprodcut",
       {{Set("", {"errCode", "errMsg"}, {{0, success}}),
         Set("records", {"l_date", "en_stock_yield", "en_future_yield", "en_float_profit", "en_addition_margin"},
             {{20240902, -0.013958538667898313, 0.022999161258994354, -1276357.0000000005, 25008.0},
              {std::string("20240903"), 0.5, 0, 1.25, 0.0}})}},
       R"({"outcome": {"code": 0, "message": "服务调用成功"}, "missing": [], "result": {"records": [
           {"l_date": 20240902, "en_stock_yield": -0.013958538667898313, "en_future_yield": 0.022999161258994354,
            "en_float_profit": -1276357.0000000005, "en_addition_margin": 25008.0},
           {"l_date": 20240903, "en_stock_yield": 0.5, "en_future_yield": 0.0, "en_float_profit": 1.25,
            "en_addition_margin": 0.0}]}})"},
      {"the replay's missing quotes", "history_reprodcut",
       {{Set("", {"errCode", "errMsg"}, {{100, lost}}),
         Set("lostHqinfo", {"l_date", "vc_inter_code"}, {{20240902, std::string("IC2412ZJ")}, {20240903, std::string("")}})}},
       R"({"outcome": {"code": 100, "message": "行情数据缺失"},
           "missing": [{"date": 20240902, "code": "IC2412ZJ"}, {"date": 20240903, "code": ""}], "result": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string problem;
    std::vector<std::string> unknown;
    // A cell is converted to its column's type whatever it was stored as: the text "891052.8"
    // becomes a real, the integer 506280 is read as 506280.0, and the text "20240903" becomes an
    // integer date.
    const auto typed = ifhost::TypedAnswer(Spec(c.function), c.answer, &problem, &unknown);
    ASSERT_TRUE(typed.has_value()) << problem;
    EXPECT_TRUE(unknown.empty()) << unknown.front();
    const json expected = json::parse(c.expected);
    // The three parts are compared one by one because the typed answer also has function, number
    // and record_sets, which the expected text leaves out.
    EXPECT_EQ((*typed)["outcome"], expected["outcome"]);
    EXPECT_EQ((*typed)["missing"], expected["missing"]);
    EXPECT_EQ((*typed)["result"], expected["result"]);
    // The record sets as they were, for the clients that read them.
    EXPECT_EQ((*typed)["record_sets"].size(), c.answer.sets.size());
  }
  // A column that does not read as its type.
  Message bad{{Set("", {"errCode", "errMsg"}, {{0, success}}),
               Set("records", {"l_date", "en_stock_yield"}, {{std::string("x"), 0.5}})}};
  std::string problem;
  // One bad cell fails the whole answer, even though errCode is 0 and the other cell of the row
  // reads well.
  EXPECT_FALSE(ifhost::TypedAnswer(Spec("history_reprodcut"), bad, &problem).has_value());
  EXPECT_NE(problem.find("the column l_date of record set records is not a date"), std::string::npos) << problem;
}

}  // namespace

// The JSON the host writes: reals in their shortest round-trip form (nlohmann writes
// 0.7615730000000001 for the double nearest 0.761573), a real always with a point or
// an exponent. The expected texts are Python's repr() of the same doubles.
TEST(JsonText, WritesRealsInTheirShortestFormAndAllElseAsNlohmann) {
  // The integer 42 must stay without a point and the real 10.0 must keep one, so that a reader can
  // tell the two types apart. Infinity has no JSON form and is written as null.
  const struct {
    nlohmann::json value;
    const char* text;
  } cases[] = {
      {0.761573, "0.761573"},
      {0.1, "0.1"},
      {1e-07, "1e-07"},
      {0.000001, "1e-06"},
      {2.5e-5, "2.5e-05"},
      {10.0, "10.0"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {123456.789, "123456.789"},
      {344522.0000000001, "344522.0000000001"},  // a double of its own, not 344522
      {42, "42"},
      {-7, "-7"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\xff", "\"\xEF\xBF\xBD\""},  // invalid UTF-8 replaced, as the answers always were
      {nullptr, "null"},
      {true, "true"},
      {std::numeric_limits<double>::infinity(), "null"},
      {nlohmann::json::parse(R"({"b": [1, 0.5, {"c": 3.0}], "a": "x"})"), R"({"a":"x","b":[1,0.5,{"c":3.0}]})"},
      {nlohmann::json::array(), "[]"},
      {nlohmann::json::object(), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison of the text is the strict one: it tells 10.0 from 10 and -0.0 from 0.0, which
    // compare equal as numbers.
    EXPECT_EQ(ifhost::JsonText(c.value), c.text);
    // Reads back as the same value, but for what JSON cannot hold (inf, invalid UTF-8).
    const bool holdable = c.value.is_number_float() ? std::isfinite(c.value.get<double>())
                                                    : std::string(c.text) != "\"\xEF\xBF\xBD\"";
    // Infinity comes back as null, and the invalid byte comes back as the replacement character,
    // so neither can equal the value it started from.
    if (holdable) {
      // The shortest form must still have digits enough to give the same double: 344522.0000000001
      // may not be cut to 344522.0, which is another number.
      EXPECT_TRUE(nlohmann::json::parse(ifhost::JsonText(c.value)) == c.value);
    }
  }
}
