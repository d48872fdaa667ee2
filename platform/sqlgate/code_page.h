// The library's edge between the module's GBK and the core's UTF-8, over the
// project's one conversion (textcode). Pure ASCII passes without iconv, which keeps
// large answers fast. Safe from any thread.
#ifndef IFHEDGE_SQLGATE_CODE_PAGE_H_
#define IFHEDGE_SQLGATE_CODE_PAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sqlgate {

[[nodiscard]] bool IsAscii(std::string_view text);

// The UTF-8 form of a GBK text coming in; nullopt when it is not valid GBK.
[[nodiscard]] std::optional<std::string> GbkIn(std::string_view gbk);

// The GBK form of a UTF-8 text going out. A character GBK cannot hold (or a byte
// that is not UTF-8) becomes '?', so that an answer never fails for one character.
[[nodiscard]] std::string GbkOut(std::string_view utf8);

// Copies GBK text with its NUL into dest (size bytes), cut before a character that
// does not fit whole. Does nothing when dest is null or size is not positive.
void CopyOut(std::string_view gbk, char* dest, int32_t size);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_CODE_PAGE_H_
