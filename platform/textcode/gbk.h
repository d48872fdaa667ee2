// The project's one conversion between GBK (the module's code page) and UTF-8 (what
// people, JSON and log files read). Used by the host and the query library.
// Thread-safe: every thread converts through descriptors of its own.
#ifndef IFHEDGE_TEXTCODE_GBK_H_
#define IFHEDGE_TEXTCODE_GBK_H_

#include <optional>
#include <string>
#include <string_view>

namespace textcode {

// The UTF-8 form of GBK bytes; nullopt when they hold an invalid or cut sequence.
[[nodiscard]] std::optional<std::string> GbkToUtf8(std::string_view gbk);

// The GBK form of UTF-8 text; nullopt when it is not valid UTF-8 or holds a
// character GBK cannot represent.
[[nodiscard]] std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// For printing: like GbkToUtf8, but every byte that does not start a valid sequence
// shows as U+FFFD and the conversion goes on after it.
[[nodiscard]] std::string GbkToUtf8Lossy(std::string_view gbk);

}  // namespace textcode

#endif  // IFHEDGE_TEXTCODE_GBK_H_
