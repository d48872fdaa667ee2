// The library's edge between the module's GBK and the core's UTF-8, over the
// project's one conversion (textcode). Pure ASCII passes without iconv, which keeps
// large answers fast. Safe from any thread.
#ifndef IFHEDGE_SQLGATE_CODE_PAGE_H_
#define IFHEDGE_SQLGATE_CODE_PAGE_H_

#include <cstddef>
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

// Memory the caller frees with deleteP (std::free); null when none is left.
using Allocator = void* (*)(size_t size);

// A copy of `text` with its NUL, from `allocate` (std::malloc unless given); null
// when the allocation fails.
[[nodiscard]] char* Allocated(std::string_view text);
[[nodiscard]] char* Allocated(std::string_view text, Allocator allocate);

// Hands out a fetch's text (the answer for code 0, else the message) in *answer and
// returns the code to answer. When a successful fetch's answer cannot be allocated,
// the code is kOtherError with a short message in *answer instead (null only when
// even that fails); a failed fetch keeps its code, with a null *answer when its
// message cannot be allocated. Writes nothing when answer is null.
[[nodiscard]] int32_t HandOut(int32_t code, std::string_view text, char** answer);
[[nodiscard]] int32_t HandOut(int32_t code, std::string_view text, char** answer,
                              Allocator allocate);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_CODE_PAGE_H_
