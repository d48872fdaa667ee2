// Data-rights conditions: the SQL condition that limits a query to the funds, or to
// the records of the operators, of the caller's organisation and department (the
// ids the request adapter stored for the current request).
//
// `column` is an expression written in the calling code (for example "t.l_fund_id"),
// never a text from a request; the two ids are written as integers.
#ifndef IFHEDGE_MARKETDATA_RIGHTS_FILTER_H_
#define IFHEDGE_MARKETDATA_RIGHTS_FILTER_H_

#include <string>

// Level 2: the fund belongs to the caller's organisation; 3 or 4: and to its
// department; any other level: no restriction ("1 = 1").
std::string GetFundRightsFilter(int level, const char* column);
// The same levels over toperator for a column holding an operator number.
std::string GetOperatorRightsFilter(int level, const char* column);

// The hedging schemes the caller may see, whatever their state: those whose adding
// operator belongs to the caller's organisation, any department (level 2 over
// l_add_operator). `scheme` is the alias of tcl_hedgingscheme in the calling query.
// The scheme list, the trend analysis and the replay all ask by this one rule.
std::string GetSchemeRightsFilter(const char* scheme);
// The answer to a scheme the caller may not see, or that does not exist: the two
// answer alike, so that no caller learns which scheme ids exist.
constexpr const char* kNoSchemeRight = "套保方案不存在或无权查看";

#endif  // IFHEDGE_MARKETDATA_RIGHTS_FILTER_H_
