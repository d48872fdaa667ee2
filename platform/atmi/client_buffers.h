// The typed buffers of libwtuxws32.so (tpalloc/tpfree). Every buffer handed out is
// recorded with its type and size, so that a call can check that a pointer is one of
// ours before it reads a byte of it, and tpfree of a foreign pointer does nothing.
//
// The process-wide table is created on first use and never destroyed (the library
// may be unloaded while a static destructor would still run); its mutex guards the
// records, so any thread may allocate and free.
#ifndef IFHEDGE_ATMI_CLIENT_BUFFERS_H_
#define IFHEDGE_ATMI_CLIENT_BUFFERS_H_

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace atmi {

enum class BufferType { kString, kCarray, kXOctet, kTpinit };

struct BufferInfo {
  BufferType type = BufferType::kString;
  std::size_t size = 0;
};

class BufferTable {
 public:
  [[nodiscard]] static BufferTable& Instance();

  // A zeroed buffer of `type` ("STRING", "CARRAY", "X_OCTET", "TPINIT"; only the type
  // counts, the subtype is not used) holding at least `size` bytes: STRING, CARRAY
  // and X_OCTET at least kAtmiDefaultBufferSize, TPINIT at least sizeof(TPINIT).
  // Null with the error number in *error: TPEINVAL (no type, negative size), TPENOENT
  // (unknown type), TPEOS (no memory).
  [[nodiscard]] char* Allocate(const char* type, long size, int* error);
  [[nodiscard]] char* Allocate(BufferType type, std::size_t size, int* error);

  // Releases a buffer of ours (a TPINIT buffer is wiped first: it held a password);
  // anything else, null included, is left alone.
  void Free(char* buffer);

  // The record of a buffer of ours; nullopt for any other pointer.
  [[nodiscard]] std::optional<BufferInfo> Find(const char* buffer) const;

 private:
  BufferTable() = default;

  mutable std::mutex mutex_;
  std::unordered_map<const char*, BufferInfo> buffers_;  // guarded by mutex_
};

// The type named by a tpalloc type text; nullopt when unknown.
[[nodiscard]] std::optional<BufferType> BufferTypeNamed(std::string_view name);

}  // namespace atmi

#endif  // IFHEDGE_ATMI_CLIENT_BUFFERS_H_
