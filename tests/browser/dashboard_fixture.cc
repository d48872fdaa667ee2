/*
 * Drives a dashboard page in a browser against demo servers and checks the text it shows against
 * the API's answers. One DashboardWorld holds the database, the servers and the browser for the
 * whole run, while each test gets a page of its own. Open has to come first, since it sets the
 * port that later posts go to. Capture then holds the page's requests, lets them through and asks
 * the same again itself, and ReadAnswer turns each reply into rows of text under a source name.
 * Shown reads the page, and the Expect methods compare its cells with those rows once ShownValue
 * has formatted them by type and unit. Reals stay decimal text throughout, so no binary rounding
 * can cause or hide a difference.
 */
#include "dashboard_fixture.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/function_table.h"
#include "support/demo_service.h"
#include "support/http_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Given both to the margin server and to the module's configuration in DashboardWorld's
// constructor; the two have to agree.
constexpr const char* kMarginPassword = "browser-test-margin-pw";
constexpr const char* kChartJs = "/usr/share/javascript/chart.js/chart.min.js";
constexpr int kWorkers = 2;

// Marks a number with a fraction or an exponent while an answer is read.
const std::string kReal = "\x01";


// Figures the page derives from an answer (source, key): no value of the answer,
// checked against the test's own computation instead (dashboard_charts_test.cc).
const std::set<std::pair<std::string, std::string>> kDerivedFigures = {
    {"regression", "n"}, {"regression", "r2"}, {"regression", "tstat"}};

// What the answer box shows. A chart counts its distinct colours (an empty canvas
// has one) and its pixels in colour: axes, grid and labels are grey, data are not.
constexpr const char* kShownScript = R"JS((() => {
  const text = (node) => (node ? node.textContent : null);
  const cells = (nodes) => Object.fromEntries([...nodes].map((n) => [n.dataset.key, n.textContent]));
  const chartOf = (canvas) => {
    const {width, height} = canvas;
    const colours = new Set();
    let coloured = 0;
    if (width > 0 && height > 0) {
      const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
      for (let i = 0; i < data.length; i += 4) {
        if (colours.size < 64) colours.add(((data[i] << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3]) >>> 0);
        const hi = Math.max(data[i], data[i + 1], data[i + 2]);
        const lo = Math.min(data[i], data[i + 1], data[i + 2]);
        if (data[i + 3] > 200 && hi - lo > 60) coloured += 1;
      }
    }
    return {label: canvas.getAttribute('aria-label'), width, height, colours: colours.size, coloured};
  };
  const parts = [...document.querySelectorAll('#answer section.part')].map((section) => {
    const status = section.querySelector('.status');
    return {
      label: section.dataset.part ?? '',
      code: status ? (status.dataset.code ?? null) : null,
      status: text(status),
      msg: text(status && status.querySelector('.msg')),
      tables: [...section.querySelectorAll('table[data-table]')].map((table) => ({
        name: table.dataset.table,
        source: table.tBodies[0].dataset.source,
        columns: [...table.tHead.rows[0].cells].map((th) => th.dataset.key),
        rows: [...table.tBodies[0].rows].map((tr) => ({row: Number(tr.dataset.row), cells: cells(tr.cells)})),
      })),
      figures: [...section.querySelectorAll('dl[data-source]')].map((dl) => ({
        source: dl.dataset.source, row: Number(dl.dataset.row), cells: cells(dl.querySelectorAll('dd[data-key]'))})),
      charts: [...section.querySelectorAll('canvas')].map(chartOf),
    };
  });
  return {parts, status: text(document.querySelector('#answer #status'))};
})())JS";

// A JSON value whose numbers are the text the answer wrote them in, so that a cell
// is compared with the digits the API sent (an integer is its decimal form).
class NumbersAsText : public nlohmann::json_sax<json> {
 public:
  // `mark_reals`: a number with a fraction or an exponent is kReal and its text.
  explicit NumbersAsText(bool mark_reals = false) : mark_reals_(mark_reals) {}

  // The finished value, complete once sax_parse has returned; callers move it out or read it while
  // the reader lives.
  json root;

  // A null reads as the empty string, which ShownValue passes through unchanged, so a null is
  // expected to show as an empty cell.
  bool null() override { return Put(""); }
  bool boolean(bool value) override { return Put(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Put(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Put(std::to_string(value)); }
  // The second argument is the number as it stood in the input, so 0.10 stays "0.10" and does not
  // become 0.1 through a double.
  bool number_float(number_float_t, const string_t& text) override { return Put(mark_reals_ ? kReal + text : text); }
  bool string(string_t& value) override { return Put(value); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(json::object()); }
  // The name is only remembered here and used when the value that follows is placed. A nested
  // object may overwrite it freely, because the member holding that object has been placed by
  // then.
  bool key(string_t& name) override {
    key_ = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  // Throwing here ends the parse with the parser's own message, so callers need not look at what
  // sax_parse returns.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw std::runtime_error(std::string("the answer is no JSON: ") + e.what());
  }

 private:
  // Puts a finished scalar or a still empty container where it belongs: at the root when nothing
  // is open, at the end of an open array, or under key_ in an open object. It returns the address
  // of the stored value, which Open keeps so that later values land inside it.
  json* Place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Assigning through the key means that the last of two members with the same name wins.
    parent[key_] = std::move(value);
    return &parent[key_];
  }
  bool Put(json value) {
    Place(std::move(value));
    return true;
  }
  // The parent is not changed while a child is open, so the pointer stays valid.
  bool Open(json value) {
    // The container is stored in its parent while empty and filled in place afterwards; Close
    // therefore has nothing to copy and just steps back to the parent.
    open_.push_back(Place(std::move(value)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  bool mark_reals_;
  // The containers from the root down to the innermost one still being filled. It is empty before
  // the first value and again after the last.
  std::vector<json*> open_;
  std::string key_;
};

// The scalar members of `object` as a row; its objects and arrays of objects are
// rows of their own, under their member's name.
void ReadRows(const json& object, const std::string& name, ApiAnswer& answer) {
  // Works in two passes: the first gathers this object's own scalars into one row, the second
  // descends. For an object "a" holding x = 1 and a list "b" of two objects, "a" gains one row
  // with x and "b" gains two rows. The names are not qualified by their parents, so equal member
  // names at different depths share one list.
  Row row;
  for (const auto& [key, value] : object.items()) {
    // NumbersAsText has turned each scalar into a string, so what is skipped here is an object or
    // an array, left to the second pass.
    if (!value.is_string()) continue;
    std::string text = value.get<std::string>();
    // The mark set by the reader is taken off again before the text is stored; what remains of it
    // is the entry in reals, kept by source and key and not by row.
    if (text.rfind(kReal, 0) == 0) {
      text.erase(0, kReal.size());
      answer.reals[name].insert(key);
    }
    row[key] = std::move(text);
  }
  // The row goes in before the children are read, so rows of one name keep the order in which
  // their objects begin in the answer. The page's row numbers index this list.
  answer.elements[name].push_back(std::move(row));
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) ReadRows(value, key, answer);
    if (value.is_array()) {
      answer.elements[key];  // an empty list is a source with no rows
      for (const json& item : value) {
        // Scalars in a list have no key to be a cell under and are passed over.
        if (item.is_object()) ReadRows(item, key, answer);
      }
    }
  }
}

// Header names are matched without regard to case by lowering the one found, so `name` itself has
// to be given in lower case. An absent header gives an empty string.
std::string HeaderOf(const json& headers, const std::string& name) {
  for (const auto& [key, value] : headers.items()) {
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) return value.get<std::string>();
  }
  return "";
}

std::string PathOf(const std::string& url) {
  const size_t host = url.find("//");
  const size_t path = url.find('/', host == std::string::npos ? 0 : host + 2);
  return path == std::string::npos ? "/" : url.substr(path);
}

// The first of `wrong`, and how many there are: a broken table fails once.
std::string Report(const std::vector<std::string>& wrong) {
  // The count covers the whole list although at most eight entries are printed.
  std::string text = std::to_string(wrong.size()) + " wrong:";
  for (size_t i = 0; i < wrong.size() && i < 8; ++i) text += "\n  " + wrong[i];
  return text;
}

// The key under which a long scheme's tracking answer holds the figure of `key`.
std::string LongSchemeKey(const std::string& key) {
  return key == "en_despoccupy" ? "l_en_despoccupy" : "Long_" + key;
}

// Tells whether the key is there at all, which AnswerValue cannot, since it returns an empty
// string both for an absent and for an empty value. The two must accept the same keys.
bool AnswerHas(const std::string& source, const Row& row, const std::string& key) {
  return row.count(key) != 0 || (source == "hed" && row.count(LongSchemeKey(key)) != 0);
}

// The cells of one table or figure block against the rows of the answer.
void CompareCells(const ApiAnswer& answer, const std::string& source, const json& shown_rows,
                  std::vector<std::string>& wrong) {
  const std::vector<Row>& rows = answer.RowsOf(source);
  for (const json& shown : shown_rows) {
    // The row number is the one the page wrote on the element, not its place on the screen, so a
    // table that is sorted differently is still compared with the right rows.
    const size_t i = shown.at("row").get<size_t>();
    // A row the answer does not have is noted and skipped; indexing with it would read past the
    // end.
    if (i >= rows.size()) {
      wrong.push_back(source + " row " + std::to_string(i) + ": the answer has " + std::to_string(rows.size()));
      continue;
    }
    for (const auto& [key, text] : shown.at("cells").items()) {
      // The expected text is built from the answer by the same type and unit rules for each cell,
      // and an absent value is expected to show as nothing.
      const std::string expected = ShownValue(answer.function, source, key, AnswerValue(source, rows[i], key));
      if (text != expected) {
        wrong.push_back(source + " row " + std::to_string(i) + " " + key + ": shown \"" +
                        text.get<std::string>() + "\", the answer has \"" + expected + "\"");
      }
    }
  }
}

// The module's own text of a text function's answer: the same JSON request asked
// for XML. Each element's attributes by tag, in document order.
std::map<std::string, std::vector<Row>> PrintedAnswer(int port, const SentRequest& request) {
  HttpConnection connection(port);
  const HttpResponse reply = connection.Request(
      "POST", request.path, {{"Content-Type", "application/json"}, {"Accept", "application/xml"}}, request.body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::map<std::string, std::vector<Row>> elements;
  // rapidxml parses in place: it needs a writable buffer ending in a zero byte, and its names and
  // values point into that buffer. So `text` has to outlive `doc`, and the strings are copied into
  // the rows.
  std::vector<char> text(reply.body.begin(), reply.body.end());
  text.push_back('\0');
  rapidxml::xml_document<> doc;
  doc.parse<0>(text.data());
  // An explicit stack in place of recursion, starting at the document node so that the root
  // element is recorded as a child like the others.
  std::vector<rapidxml::xml_node<>*> open = {&doc};
  while (!open.empty()) {
    rapidxml::xml_node<>* node = open.back();
    open.pop_back();
    std::vector<rapidxml::xml_node<>*> children;
    for (rapidxml::xml_node<>* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
      // Text, comments and other nodes that are not elements have no attributes to compare.
      if (child->type() != rapidxml::node_element) continue;
      Row row;
      for (rapidxml::xml_attribute<>* a = child->first_attribute(); a != nullptr; a = a->next_attribute()) {
        row[a->name()] = a->value();
      }
      elements[child->name()].push_back(std::move(row));
      children.push_back(child);
    }
    // Depth first, in document order: elements of one tag stay in the order the page numbers them.
    open.insert(open.end(), children.rbegin(), children.rend());
  }
  return elements;
}

}  // namespace

// ---- answers --------------------------------------------------------------------

bool ApiAnswer::IsReal(const std::string& source, const std::string& key) const {
  // Reports whether the answer wrote this figure with a fraction or an exponent in at least one
  // row. For "hed" the long scheme's key counts too, as in AnswerHas.
  const auto it = reals.find(source);
  if (it == reals.end()) return false;
  return it->second.count(key) != 0 || (source == "hed" && it->second.count(LongSchemeKey(key)) != 0);
}

const std::vector<Row>& ApiAnswer::RowsOf(const std::string& source) const {
  // Static because a reference is returned: an unknown source yields this shared empty list, so
  // callers can loop without a check.
  static const std::vector<Row> kNone;
  if (source == "missing") return missing;
  const auto it = elements.find(source);
  return it == elements.end() ? kNone : it->second;
}

json JsonWithNumbersAsText(const std::string& text) {
  // Reads without marks, so reals come out as their plain text and can be compared directly.
  NumbersAsText reader;
  json::sax_parse(text, &reader);
  return std::move(reader.root);
}

ApiAnswer ReadAnswer(const std::string& content_type, const std::string& body) {
  // Anything but JSON is refused with the start of its body in the message, since a type error
  // further down would hide what the server really said.
  if (content_type.find("application/json") == std::string::npos) {
    throw std::runtime_error("the answer is " + content_type + ", not the typed JSON: " + body.substr(0, 200));
  }
  ApiAnswer answer;
  answer.raw = body;
  // Marks are needed here because ReadRows tells reals from other text by them and fills
  // answer.reals.
  NumbersAsText reader(true);
  json::sax_parse(body, &reader);
  const json& typed = reader.root;
  answer.function = typed.value("function", "");
  const json outcome = typed.value("outcome", json());
  // An answer without an outcome object, or with a null one, gets the code "refused" and leaves
  // msg alone; ExpectShowsAnswers skips the message comparison for that code.
  if (outcome.is_object()) {
    answer.code = outcome.value("code", "");
    answer.msg = outcome.value("message", "");
  } else {
    answer.code = "refused";
  }
  const json missing = typed.value("missing", json::array());
  // Missing entries are kept apart from the elements, and RowsOf hands them out under the source
  // name "missing".
  for (const json& entry : missing) {
    Row row;
    for (const auto& [key, value] : entry.items()) row[key] = value.get<std::string>();
    answer.missing.push_back(std::move(row));
  }
  const json result = typed.value("result", json::object());
  for (const auto& [key, value] : result.items()) {
    if (value.is_object()) ReadRows(value, key, answer);
    if (value.is_array()) {
      // Touching the entry creates it, so an empty list at the top level is a known source with no
      // rows, as in ReadRows. Scalars directly under the result are not read.
      answer.elements[key];
      for (const json& item : value) {
        if (item.is_object()) ReadRows(item, key, answer);
      }
    }
  }
  return answer;
}

std::string AnswerValue(const std::string& source, const Row& row, const std::string& key) {
  // The row's own key goes first; the long scheme's name is tried only when the plain one is
  // absent, so a short scheme's figure is never replaced.
  if (auto it = row.find(key); it != row.end()) return it->second;
  if (source == "hed") {
    if (auto it = row.find(LongSchemeKey(key)); it != row.end()) return it->second;
  }
  return "";
}

namespace {

// The attribute `key` of the element or record set `source` (its name in the typed
// answer) of a function, or null.
const ifhost::AttributeSpec* FindAttribute(ifhost::Items<ifhost::AttributeSpec> attributes, const std::string& key) {
  for (const ifhost::AttributeSpec& attribute : attributes) {
    // An attribute may go by another name in JSON than in XML; where a JSON name is set, it alone
    // is matched.
    if ((attribute.json.empty() ? attribute.name : attribute.json) == key) return &attribute;
  }
  return nullptr;
}

const ifhost::AttributeSpec* FindInElements(ifhost::Items<ifhost::ElementSpec> elements, const std::string& source,
                                            const std::string& key) {
  // Searches depth first and does not stop at the first element with the right name: if that one
  // lacks the key, its children and later siblings are still tried.
  for (const ifhost::ElementSpec& element : elements) {
    if (element.name == source) {
      if (const ifhost::AttributeSpec* found = FindAttribute(element.attributes, key)) return found;
    }
    if (const ifhost::AttributeSpec* found = FindInElements(element.children, source, key)) return found;
  }
  return nullptr;
}

const ifhost::AttributeSpec* AttributeOf(const std::string& function, const std::string& source,
                                         const std::string& key) {
  const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(function);
  if (spec == nullptr) return nullptr;
  // Record sets are searched before elements, so a set's column wins when both know the source and
  // the key.
  for (const ifhost::RecordSetSpec& set : spec->answer.sets) {
    if (set.json == source) {
      if (const ifhost::AttributeSpec* found = FindAttribute(set.columns, key)) return found;
    }
  }
  return FindInElements(spec->answer.elements, source, key);
}

// A column of the answer's unit as the head shows it.
std::string UnitShown(std::string_view unit) {
  // Both "per cent" and "fraction" show a percent sign; FormOf makes up the difference by shifting
  // fractions two places. A ratio shows no unit, and a unit not listed appears under its own name.
  if (unit == "yuan") return "¥";
  if (unit == "index points") return "pts";
  if (unit == "per cent" || unit == "fraction") return "%";
  if (unit == "yuan per index point") return "¥/pt";
  if (unit == "ratio") return "";
  return std::string(unit);
}

}  // namespace

FigureForm FormOf(const std::string& function, const std::string& source, const std::string& key) {
  // Starts from the default form and returns it untouched wherever nothing is known about the key,
  // so an unknown figure is not taken for a number.
  FigureForm form;
  if (source == "missing") {
    if (key == "date") form.kind = FigureForm::kDate;
    return form;
  }
  const ifhost::AttributeSpec* attribute = AttributeOf(function, source, key);
  // A long scheme's figure of the tracking shares the short scheme's column.
  if (attribute == nullptr && source == "hed") attribute = AttributeOf(function, source, LongSchemeKey(key));
  if (attribute == nullptr) return form;
  using ifhost::ValueType;
  switch (attribute->type) {
    case ValueType::kDate: form.kind = FigureForm::kDate; return form;
    case ValueType::kText:
    case ValueType::kFlag:
    case ValueType::kIdList:
      // Of the text-like types only this key has a form of its own; the others are left at the
      // default.
      if (key == "c_up_down") form.kind = FigureForm::kUpDown;
      return form;
    case ValueType::kInteger:
      // Ids, codes and states have no unit: as they are. Counts: whole, grouped.
      if (attribute->unit.empty()) return form;
      form.kind = FigureForm::kNumber;
      form.unit = UnitShown(attribute->unit);
      return form;
    case ValueType::kReal:
      form.kind = FigureForm::kNumber;
      form.unit = UnitShown(attribute->unit);
      form.decimals = attribute->unit == "ratio" ? 4 : 2;  // money, points, per cent, contracts, days: 2
      // A fraction of 0.1234 becomes 12.34 with its percent sign. A value already in per cent must
      // not be shifted again.
      form.shift = attribute->unit == "fraction" ? 2 : 0;
      return form;
  }
  return form;
}

// Formats by moving and rounding the digits as text, so the result is exact for any length. For
// "1234.565" with two decimals the digits are 1234565 and the exponent is -3; one digit is
// dropped, the 5 rounds up, and the result is "1,234.57". Text that does not read as a plain
// decimal gives an empty string, on which ShownValue falls back to the raw value.
std::string FormatDecimal(const std::string& text, int decimals, int shift) {
  // sign, integer digits, fraction digits, exponent
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::string digits;
  int exponent = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) digits += text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      digits += text[at++];
      // Each fraction digit joins the same digit string and lowers the exponent by one, so "1.25"
      // is 125 with exponent -2.
      --exponent;
    }
  }
  if (digits.empty()) return "";
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    const std::string rest = text.substr(at + 1);
    if (rest.empty()) return "";
    size_t used = 0;
    // The written exponent adds to the one counted from the fraction: "1.5e3" has -1 + 3 = 2, that
    // is 15 × 10^2. stoi throws if no number follows the e.
    exponent += std::stoi(rest, &used);
    at += 1 + used;
  }
  // Characters left over mean that the text was not a number as a whole, such as "12abc" or a
  // dotted date.
  if (at != text.size()) return "";
  // The value is digits × 10^exponent; in units of 10^-decimals it is digits ×
  // 10^scale, a whole number after rounding half away from zero.
  const int scale = exponent + shift + decimals;
  std::string units = digits;
  if (scale >= 0) {
    units += std::string(static_cast<size_t>(scale), '0');
  } else {
    const size_t drop = static_cast<size_t>(-scale);
    // Pads with zeros so that at least one digit is left once the tail is cut. "5e-3" with two
    // decimals drops one digit: "5" becomes "05", the 5 rounds up, and the remaining "0" turns
    // into "1", shown as 0.01.
    if (units.size() <= drop) units = std::string(drop + 1 - units.size(), '0') + units;
    // The first dropped digit alone decides the rounding, and the sign plays no part, which is
    // what rounds halves away from zero.
    const bool up = units[units.size() - drop] >= '5';
    units.resize(units.size() - drop);
    // Carries the one leftwards through any nines. "9.995" leaves 999, which turns into 000 and
    // gains a leading 1, giving 1000 and so "10.00".
    for (size_t i = units.size(); up && i-- > 0;) {
      if (units[i] == '9') {
        units[i] = '0';
        if (i == 0) units.insert(units.begin(), '1');
      } else {
        ++units[i];
        break;
      }
    }
  }
  // Leading zeros go before the grouping. For all zeros find_first_not_of returns npos, which min
  // cuts down to the length, so the string becomes empty and marks a zero.
  units.erase(0, std::min(units.find_first_not_of('0'), units.size()));
  const bool zero = units.empty();
  // Puts back enough zeros for one digit before the point: 7 with two decimals becomes "007" and
  // then "0.07".
  if (units.size() < static_cast<size_t>(decimals) + 1) {
    units.insert(0, static_cast<size_t>(decimals) + 1 - units.size(), '0');
  }
  const std::string whole = units.substr(0, units.size() - static_cast<size_t>(decimals));
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where the number of digits still to come is a multiple of three: in 1234567
    // before the 2 and before the 5.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  // The minus is dropped if nothing is left after rounding, so "-0.001" shows as "0.00".
  std::string out = (negative && !zero ? "-" : "") + grouped;
  if (decimals > 0) out += "." + units.substr(whole.size());
  return out;
}

std::string ShownValue(const std::string& function, const std::string& source, const std::string& key,
                       const std::string& value) {
  if (value.empty()) return value;
  const FigureForm form = FormOf(function, source, key);
  switch (form.kind) {
    case FigureForm::kNumber: {
      const std::string shown = FormatDecimal(value, form.decimals, form.shift);
      // A value typed as a number that does not parse as one is expected to be shown as it came.
      return shown.empty() ? value : shown;
    }
    case FigureForm::kDate:
      // Exactly eight digits are taken as year, month and day, "20240315" becoming "2024-03-15";
      // other text is left alone.
      if (value.size() == 8 && std::all_of(value.begin(), value.end(), ::isdigit)) {
        return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6);
      }
      return value;
    case FigureForm::kUpDown:
      return value == "涨" ? "Up" : value == "跌" ? "Down" : value;
    case FigureForm::kAsIs: return value;
  }
  return value;
}

std::vector<std::vector<std::string>> ReadCsv(std::string text) {
  // The byte order mark is three bytes in UTF-8; left in place, it would become part of the first
  // cell.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // This test has to come before the one for a closing quote: inside quotes a doubled quote
      // stands for one, so "a ""b""" in a quoted cell reads as a "b".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else {
      cell += c;
    }
  }
  // Takes in a last row without a line end. After a final CR LF both are empty, so no blank row is
  // added.
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the world ------------------------------------------------------------------

DashboardWorld& DashboardWorld::Get() {
  // Built on the first call, so tests that never ask for it start nothing. If the constructor
  // throws, the object does not count as built and the next call tries again.
  static DashboardWorld world;  // destroyed at exit: the browser and servers end with the tests
  return world;
}

// The order of the steps matters: the margin server needs the database, the module's configuration
// needs the margin server's address, which is read after Start, and StartServer runs in the
// directory where that configuration has been written.
DashboardWorld::DashboardWorld() {
  if (!fs::exists(kChartJs)) {
    throw std::runtime_error(std::string(kChartJs) + " is missing: scripts/setup installs libjs-chart.js");
  }
  db = dir.path() / "demo.db";
  MakeDemoDatabase(IFDB_PATH, db);
  MarginServerOptions options;
  options.binary = IFMARGIND_PATH;
  options.db = "sqlite:" + db.string();
  options.password = kMarginPassword;
  margin = std::make_unique<MarginServer>(options);
  std::string error;
  if (!margin->Start(0, &error)) throw std::runtime_error("ifmargind did not start: " + error);
  dir.Write("if-config.xml", DemoModuleConfig(db, 3, {margin->Address(), kMarginPassword}));
  server = StartServer({});
  browser = std::make_unique<CdpBrowser>();
  browser->SaveDownloadsIn(dir.path() / "downloads");
  const HttpReply reply = HttpGet(server->port(), "/v1/reference");
  if (reply.status != 200) throw std::runtime_error("GET /v1/reference: " + reply.body);
  // Parsed as ordinary JSON, so unlike in an ApiAnswer its numbers are numbers.
  reference = json::parse(reply.body);
}

// Starts a further server on the shared directory, so on the same database and margin server.
// Without tokens, calls run under one fixed caller; with tokens, each is listed with its hash in
// place of its text. Both use the same corporation and department.
std::unique_ptr<ServeProcess> DashboardWorld::StartServer(const std::vector<std::string>& tokens) const {
  json serve = {{"dashboard_dir", DASHBOARD_DIR}};
  if (tokens.empty()) {
    serve["caller"] = {{"corporationId", 1}, {"departmentId", 1}};
  } else {
    serve["tokens"] = json::array();
    for (const std::string& token : tokens) {
      // The name takes the list's length before the entry is added, so the entries are
      // dashboard-0, dashboard-1 and so on.
      serve["tokens"].push_back({{"name", "dashboard-" + std::to_string(serve["tokens"].size())},
                                 {"sha256", TokenSha256(IFHOST_PATH, token)},
                                 {"corporationId", 1},
                                 {"departmentId", 1}});
    }
  }
  return StartDemoServer(IFHOST_PATH, dir.path(), serve, kWorkers);
}

// ---- the fixture ----------------------------------------------------------------

void Dashboard::SetUp() {
  world_ = &DashboardWorld::Get();
  page_ = world_->browser->NewPage();
  page_->SetViewport(1280, 800);
  // Held from the first document on: an interception set up while a document is
  // loaded may let its next request or two through.
  // The functions and the backtest, which the page posts to a route of its own.
  page_->Command("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*/v1/functions/*"}, {"requestStage", "Request"}},
                                                             {{"urlPattern", "*/v1/backtest"}, {"requestStage", "Request"}}})}});
}

void Dashboard::TearDown() {
  // The picture has to be taken before page_ is released below. page_ is empty if SetUp failed
  // before making it.
  if (HasFailure() && page_) {
    // What the page looked like when the test failed, for whoever reads the failure.
    try {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string("failed-") + info->test_suite_name() + "-" + info->name();
      // Names of parameterized tests contain slashes, which would be read as directories in the
      // file's path.
      std::replace(name.begin(), name.end(), '/', '-');
      Screenshot(name);
    } catch (const std::exception&) {
      // The failure itself has been reported already.
    }
  }
  page_.reset();
}

void Dashboard::Open(const std::string& fragment, const ServeProcess* server) {
  const ServeProcess& serving = server != nullptr ? *server : *world_->server;
  // Remembered for Capture and ExpectFiguresAsPrinted, whose own requests must reach the server
  // that the page is talking to.
  port_ = serving.port();
  // A URL that changes only the fragment would stay in the document: start anew.
  if (page_->Evaluate("location.protocol") != "about:") page_->Navigate("about:blank");
  page_->Navigate(serving.Url() + "/#" + fragment);
  // Waits for success or for the boot error, so a page that fails to boot is reported at once with
  // its text and not as a timeout.
  page_->WaitFor("document.body.dataset.ready === '1' || document.querySelector('#boot-status.error')",
                 "the dashboard to boot");
  ASSERT_EQ(EvaluateText("document.querySelector('#boot-status.error')?.textContent ?? ''"), "");
}

// Runs `start`, then serves the page's held requests until the page is idle. Each one is checked,
// posted once by the test and then released. When the page is done, the same bodies are posted
// again and those replies become the answers to compare with, so the service has to answer equal
// requests equally.
std::vector<SentRequest> Dashboard::Capture(const std::function<void()>& start, const std::string& authorization) {
  start();
  std::vector<SentRequest> sent;
  const auto deadline = std::chrono::steady_clock::now() + kCdpLimit;
  for (;;) {
    for (const json& held : page_->TakeHeldRequests()) {
      const json& request = held.at("request");
      SentRequest part;
      part.path = PathOf(request.at("url"));
      part.body = HeldRequestBody(held);
      part.content_type = HeaderOf(request.value("headers", json::object()), "content-type");
      EXPECT_EQ(request.value("method", ""), "POST") << part.path;
      // Every call is a JSON object of typed fields, answered in typed JSON.
      EXPECT_EQ(part.content_type, "application/json") << part.path;
      EXPECT_EQ(HeaderOf(request.value("headers", json::object()), "accept"), "application/json") << part.path;
      // Parsing without exceptions gives a discarded value for a broken body, which is no object,
      // so the check fails without ending the test.
      EXPECT_TRUE(json::parse(part.body, nullptr, false).is_object()) << part.path << ": " << part.body;
      static_cast<void>(HttpPost(port_, part.path, part.body, authorization, part.content_type));  // the warm-up
      EXPECT_TRUE(page_->Release(held)) << "the page gave up " << part.path;
      sent.push_back(std::move(part));
    }
    // An idle page alone is not enough: before its first request the page may not have marked
    // itself busy yet, so at least one request must have been seen.
    if (!sent.empty() && page_->Evaluate("!document.body.dataset.busy") == true) break;
    // One limit for the whole exchange, not for each request.
    if (std::chrono::steady_clock::now() > deadline) {
      throw CdpError(sent.empty() ? "the page sent no request" : "the page did not finish its requests");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  for (SentRequest& part : sent) {
    const HttpReply reply = HttpPost(port_, part.path, part.body, authorization, part.content_type);
    part.status = reply.status;
    EXPECT_EQ(reply.status, 200) << part.path << ": " << reply.body;
    part.answer = ReadAnswer(reply.content_type, reply.body);
  }
  return sent;
}

std::vector<SentRequest> Dashboard::ClickRun(const std::string& authorization) {
  return Capture([&] { Click("#run"); }, authorization);
}

void Dashboard::Click(const std::string& selector) {
  // A JSON string is a valid JavaScript literal, so quotes in the selector, as in [data-key="x"],
  // cannot break the script.
  const std::string quoted = json(selector).dump();
  page_->Evaluate("(() => { const node = document.querySelector(" + quoted +
                  "); if (!node) throw new Error('nothing matches ' + " + quoted + "); node.click(); })()");
}

json Dashboard::Shown() { return page_->Evaluate(kShownScript); }

std::string Dashboard::EvaluateText(const std::string& expression) {
  const json value = page_->Evaluate(expression);
  // A string comes back without quotes, null as an empty string, and other values as their JSON
  // text, such as "true" or "3".
  return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
}

std::vector<SentRequest> OwnRequests(const std::vector<SentRequest>& sent) {
  std::vector<SentRequest> own;
  // The first request sent sets the path; requests to other paths are left out of the comparison
  // with the page's parts.
  if (sent.empty()) return own;
  for (const SentRequest& request : sent) {
    if (request.path == sent.front().path) own.push_back(request);
  }
  return own;
}

const SentRequest* RequestOfPart(const std::string& label, const std::vector<SentRequest>& sent) {
  // A single request belongs to whatever part is shown, label or not. The pointer goes into
  // `sent`, which has to outlive it.
  if (sent.size() == 1) return &sent[0];
  // The margin view asks for both positions: "1" is long, "2" short.
  const std::string flag = label == "Long" ? "1" : label == "Short" ? "2" : "";
  for (const SentRequest& request : sent) {
    const json body = json::parse(request.body, nullptr, false);
    if (!flag.empty() && body.is_object() && body.value("positionFlag", "") == flag) return &request;
  }
  return nullptr;
}

void Dashboard::ExpectShowsAnswers(const json& shown, const std::vector<SentRequest>& all) {
  const std::vector<SentRequest> sent = OwnRequests(all);
  const json& parts = shown.at("parts");
  // Checked first, because parts and requests are paired below and a surplus request would
  // otherwise go unnoticed.
  ASSERT_EQ(parts.size(), sent.size()) << "one part for each request: " << shown.dump().substr(0, 500);
  for (const json& part : parts) {
    const std::string label = part.value("label", "");
    SCOPED_TRACE("part " + label);
    const SentRequest* request = RequestOfPart(label, sent);
    ASSERT_NE(request, nullptr) << "no request for the part " << label;
    const ApiAnswer& answer = request->answer;
    EXPECT_EQ(part.value("code", json("no status")), answer.code) << part.value("status", json()).dump();
    // The message of a refused answer was never filled in by ReadAnswer, so there is nothing to
    // compare.
    if (answer.code != "refused") {
      EXPECT_EQ(part.value("msg", json("no message")), answer.msg);
    }
    std::vector<std::string> wrong;
    for (const json& table : part.at("tables")) {
      const std::string source = table.at("source");
      const std::vector<Row>& rows = answer.RowsOf(source);
      // CompareCells looks only at rows that are shown, so rows the page left out are caught by
      // this count.
      if (table.at("rows").size() != rows.size()) {
        wrong.push_back("table " + table.value("name", "") + " shows " + std::to_string(table["rows"].size()) +
                        " rows of " + source + ", the answer has " + std::to_string(rows.size()));
      }
      CompareCells(answer, source, table.at("rows"), wrong);
      for (const json& column : table.at("columns")) {
        const std::string key = column.is_string() ? column.get<std::string>() : "(no key)";
        // A column passes if at least one row has its key, as rows may leave out members. With no
        // rows the test is true for each column, so columns shown over an empty answer are
        // reported.
        if (std::none_of(rows.begin(), rows.end(), [&](const Row& row) { return AnswerHas(source, row, key); })) {
          wrong.push_back("table " + table.value("name", "") + ": column " + key + " is no value of " + source);
        }
      }
    }
    // Taken by value, since the derived figures are erased from it and the caller's JSON must stay
    // as it was.
    for (json figures : part.at("figures")) {
      const std::string source = figures.at("source");
      for (const auto& [from, key] : kDerivedFigures) {
        if (from == source) figures["cells"].erase(key);
      }
      // A figure block is a single row; wrapped in an array it goes through the same comparison as
      // a table's rows.
      CompareCells(answer, source, json::array({figures}), wrong);
    }
    EXPECT_TRUE(wrong.empty()) << Report(wrong);
  }
}

void Dashboard::ExpectNoHorizontalOverflow() {
  const json size = page_->Evaluate("({scroll: document.scrollingElement.scrollWidth, inner: window.innerWidth})");
  EXPECT_LE(size.at("scroll").get<int>(), size.at("inner").get<int>()) << "the page is wider than its window";
}

void Dashboard::ExpectNoPageProblems() {
  const std::vector<std::string> problems = page_->Problems();
  EXPECT_TRUE(problems.empty()) << Report(problems);
}

void Dashboard::Screenshot(const std::string& name) {
  page_->Screenshot(fs::path(SCREENSHOT_DIR) / (name + ".png"));
}

// A text function's figures as the page shows them are the module's printed text
// (its XML answer to the same request): six decimals of each typed real give it.
void Dashboard::ExpectFiguresAsPrinted(const json& shown, const std::vector<SentRequest>& sent) {
  // The printed answer is fetched for one request, so views that send several cannot be checked
  // this way.
  ASSERT_EQ(sent.size(), 1u);
  const std::map<std::string, std::vector<Row>> printed = PrintedAnswer(port_, sent[0]);
  std::vector<std::string> wrong;
  int compared = 0;
  for (const json& part : shown.at("parts")) {
    // Tables and figure blocks are brought into one shape, a source with rows, so that one loop
    // covers both.
    std::vector<json> blocks = part.at("tables");
    for (const json& figures : part.at("figures")) blocks.push_back({{"source", figures.at("source")},
                                                                     {"rows", json::array({figures})}});
    for (const json& block : blocks) {
      const std::string source = block.at("source");
      if (source == "missing") continue;  // the module's c and d, named code and date
      const auto it = printed.find(source);
      ASSERT_NE(it, printed.end()) << "no <" << source << "> in the module's answer";
      for (const json& row : block.at("rows")) {
        const size_t i = row.at("row").get<size_t>();
        ASSERT_LT(i, it->second.size()) << source;
        for (const auto& [key, text] : row.at("cells").items()) {
          const std::string value = AnswerValue(source, it->second[i], key);
          // What the XML does not carry under this name cannot be compared and is skipped;
          // `compared` makes sure that something was.
          if (value.empty()) continue;
          ++compared;
          // The printed text goes through the same formatting as the typed value, so its six
          // decimals have to round to what the page shows.
          if (text != ShownValue(sent[0].answer.function, source, key, value)) {
            wrong.push_back(source + " row " + std::to_string(i) + " " + key + ": shown " + text.dump() +
                            ", the module printed \"" + value + "\"");
          }
        }
      }
    }
  }
  // Without this, a page with no cells, or with none that the XML knows, would pass.
  EXPECT_GT(compared, 0);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << (wrong.empty() ? "" : wrong[0]);
}
