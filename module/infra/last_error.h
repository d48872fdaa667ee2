// The module-wide last-error record and the ErrorMsg element every XML answer
// carries. A failing step stores its code and text; the answer consumes them with
// BuildErrorMsg, which resets the record to success. Process-wide, unguarded: the
// host serves one request at a time.
#ifndef IFHEDGE_INFRA_LAST_ERROR_H_
#define IFHEDGE_INFRA_LAST_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kNormalText = "正常";

void SetLastErrorMsg(int32_t code, std::string_view text);

// <ErrorMsg code="CODE" msg="TEXT"/> with the text escaped, so the answer stays
// well-formed whatever a query library put into it; then code 0 and "正常" again.
[[nodiscard]] std::string BuildErrorMsg();

int32_t GetLastErrorCode();
const std::string& GetLastErrorText();

#endif  // IFHEDGE_INFRA_LAST_ERROR_H_
