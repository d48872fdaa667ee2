#include "textcode/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace textcode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One iconv descriptor per direction and thread: iconv_t keeps shift state and must
// not be shared between threads, and opening one per call costs a table lookup.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`, appending to *out. With `lossy`, a byte that starts no valid
  // sequence becomes U+FFFD; otherwise the conversion stops there and answers false.
  bool Convert(std::string_view in, std::string* out, bool lossy) {
    if (!valid()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buffer[4096];
    while (src_left > 0) {
      char* dst = buffer;
      size_t dst_left = sizeof(buffer);
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      int err = errno;
      out->append(buffer, static_cast<size_t>(dst - buffer));
      if (rc != static_cast<size_t>(-1)) continue;
      if (err == E2BIG) continue;
      // EILSEQ (invalid sequence) or EINVAL (sequence cut at the end).
      if (!lossy) return false;
      out->append(kReplacement);
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    // Flushes any pending shift state; GBK and UTF-8 keep none, so this is cheap.
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
      return false;
    }
    out->append(buffer, static_cast<size_t>(dst - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

Converter& GbkToUtf8Converter() {
  thread_local Converter converter("UTF-8", "GBK");
  return converter;
}

Converter& Utf8ToGbkConverter() {
  thread_local Converter converter("GBK", "UTF-8");
  return converter;
}

}  // namespace

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  if (!GbkToUtf8Converter().Convert(gbk, &out, /*lossy=*/false)) return std::nullopt;
  return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  if (!Utf8ToGbkConverter().Convert(utf8, &out, /*lossy=*/false)) return std::nullopt;
  return out;
}

std::string GbkToUtf8Lossy(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  Converter& converter = GbkToUtf8Converter();
  if (!converter.valid()) {
    // Without the converter only ASCII can be shown as it is.
    for (char c : gbk) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
      } else {
        out.append(kReplacement);
      }
    }
    return out;
  }
  // Lossy conversion never gives up; the result is always complete.
  static_cast<void>(converter.Convert(gbk, &out, /*lossy=*/true));
  return out;
}

}  // namespace textcode
