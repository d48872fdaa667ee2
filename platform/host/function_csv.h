// A function's main table (function_table.h: the elements or record sets marked
// `main`) as CSV, written from the typed answer (function_json.h): a header row of the
// table's columns in the table's order, named as the typed JSON names them, and one
// row per element or record. RFC 4180: CRLF after every row, a field quoted when it
// holds a comma, a quote, CR or LF, quotes doubled. A value is the text of its typed
// JSON value (a number exactly as the JSON answer writes it, a text as it is); an
// attribute a row lacks is an empty field. UTF-8. Shared by `ifhost call --csv` and
// `ifhost serve`; plain functions of their arguments.
#ifndef IFHEDGE_HOST_FUNCTION_CSV_H_
#define IFHEDGE_HOST_FUNCTION_CSV_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/function_table.h"

namespace ifhost {

// The media type of a CSV answer.
inline constexpr const char* kCsvType = "text/csv; charset=utf-8";

// The main table's column names, as the typed JSON names them, in the table's order.
[[nodiscard]] std::vector<std::string> MainColumns(const FunctionSpec& function);

// The rows of the main table in a typed answer, wherever the table places it (inside
// the element that holds it, or, for a trend analysis that ended early, at the top of
// the result): each place in the table's order, its rows in the answer's.
[[nodiscard]] std::vector<const nlohmann::json*> MainRows(const FunctionSpec& function,
                                                           const nlohmann::json& typed);

// The main table of a typed answer as CSV.
[[nodiscard]] std::string MainTableCsv(const FunctionSpec& function, const nlohmann::json& typed);

// A CSV has no place for the module's outcome: nullopt when the typed answer's outcome
// is code 0, otherwise what the CSV forms answer instead, "NAME: MESSAGE (code C)".
[[nodiscard]] std::optional<std::string> ModuleFailure(const nlohmann::json& typed);

// One CSV field: quoted when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view text);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_FUNCTION_CSV_H_
