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

#endif  // IFHEDGE_MARKETDATA_RIGHTS_FILTER_H_
