// One text request through `ifhost call` on the test database of db_env.h: the
// request's in_param in, the answer's out_param back, both in the module's GBK (this
// tree's literals are compiled as GBK; the host speaks UTF-8 to people).
#ifndef IFHEDGE_TESTS_INTEGRATION_HOST_CALL_H_
#define IFHEDGE_TESTS_INTEGRATION_HOST_CALL_H_

#include <string>

// The out_param of `function` for `inParam`, asked by a caller of that company and
// department; a failing ifhost is a test failure.
std::string CallHost(const char* function, const std::string& inParam, int corporation = 1,
                     int department = 1);

#endif  // IFHEDGE_TESTS_INTEGRATION_HOST_CALL_H_
