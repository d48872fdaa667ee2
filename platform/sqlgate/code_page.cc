/*
 * Converts texts between the caller's GBK and the core's UTF-8 and copies results into memory the
 * caller can use. ASCII is the same in both encodings, so both directions test for it first and
 * skip the conversion. Incoming text must convert completely, while outgoing text replaces what
 * does not fit with '?'.
 */
#include "sqlgate/code_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sqlgate/status.h"
#include "textcode/gbk.h"

namespace sqlgate {
namespace {

// Length of the UTF-8 sequence its lead byte announces; 1 for a stray byte.
size_t SequenceLength(unsigned char lead) {
  // 0xE4 announces 3 bytes. Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a
  // valid sequence and count as 1.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

void* Malloc(size_t size) { return std::malloc(size); }

}  // namespace

bool IsAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Eight bytes at a time: any high bit set means a non-ASCII byte.
  while (n >= 8) {
    uint64_t word;
    // memcpy reads the word without requiring `p` to be aligned.
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if ((static_cast<unsigned char>(*p) & 0x80) != 0) return false;
  }
  return true;
}

std::optional<std::string> GbkIn(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  return textcode::GbkToUtf8(gbk);
}

std::string GbkOut(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  if (std::optional<std::string> whole = textcode::Utf8ToGbk(utf8)) return std::move(*whole);
  // Rare: character by character, replacing what GBK cannot hold.
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Clipped to the bytes left, so a sequence cut off at the end is not read past it. A four-byte
    // character that does not convert gives one '?', not four.
    const size_t length = std::min(SequenceLength(lead), utf8.size() - i);
    std::optional<std::string> one = textcode::Utf8ToGbk(utf8.substr(i, length));
    if (one) {
      out.append(*one);
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

void CopyOut(std::string_view gbk, char* dest, int32_t size) {
  if (dest == nullptr || size <= 0) return;
  const size_t room = static_cast<size_t>(size) - 1;
  size_t end = 0;
  while (end < gbk.size()) {
    // A GBK lead byte (0x81..0xFE) starts a two-byte character.
    const size_t step = static_cast<unsigned char>(gbk[end]) >= 0x81 ? 2 : 1;
    // Stops before a character that would be split. With size 4, room is 3: of two two-byte
    // characters the first fits (end = 2), the second would need 4 and is left out.
    if (end + step > room || end + step > gbk.size()) break;
    end += step;
  }
  std::memcpy(dest, gbk.data(), end);
  dest[end] = '\0';
}

char* Allocated(std::string_view text) { return Allocated(text, Malloc); }

char* Allocated(std::string_view text, Allocator allocate) {
  char* copy = static_cast<char*>(allocate(text.size() + 1));
  // Null tells HandOut that memory ran out; no exception is thrown.
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

int32_t HandOut(int32_t code, std::string_view text, char** answer) {
  return HandOut(code, text, answer, Malloc);
}

int32_t HandOut(int32_t code, std::string_view text, char** answer, Allocator allocate) {
  if (answer == nullptr) return code;
  *answer = Allocated(text, allocate);
  // A failure code is kept even without its text. Only a success whose answer could not be
  // allocated changes to kOtherError, with a short message tried in its place; that may be null
  // too.
  if (*answer != nullptr || code != kOk) return code;
  *answer = Allocated("out of memory for the answer", allocate);
  return kOtherError;
}

}  // namespace sqlgate
