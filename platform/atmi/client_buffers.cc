/*
 * Keeps a registry of heap buffers keyed by address. Allocate zeroes a block and records its type
 * and usable size, Find returns a copy of that record, and Free removes it before releasing the
 * memory. Calls into the map are made under the mutex, while calloc, wiping and free run outside
 * it.
 */
#include "atmi/client_buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "abi/atmi.h"

namespace atmi {

std::optional<BufferType> BufferTypeNamed(std::string_view name) {
  if (name == "STRING") return BufferType::kString;
  if (name == "CARRAY") return BufferType::kCarray;
  if (name == "X_OCTET") return BufferType::kXOctet;
  if (name == "TPINIT") return BufferType::kTpinit;
  return std::nullopt;
}

BufferTable& BufferTable::Instance() {
  static BufferTable* const table = new BufferTable();
  return *table;
}

char* BufferTable::Allocate(const char* type, long size, int* error) {
  // A negative size must be refused before the cast below, which would turn it into a huge
  // unsigned value.
  if (type == nullptr || size < 0) {
    *error = TPEINVAL;
    return nullptr;
  }
  const std::optional<BufferType> known = BufferTypeNamed(type);
  if (!known) {
    *error = TPENOENT;
    return nullptr;
  }
  return Allocate(*known, static_cast<std::size_t>(size), error);
}

char* BufferTable::Allocate(BufferType type, std::size_t size, int* error) {
  // The raised size is also what gets recorded, so a request for 0 bytes yields a usable buffer
  // whose Find reports the minimum.
  const std::size_t least =
      type == BufferType::kTpinit ? sizeof(TPINIT) : static_cast<std::size_t>(kAtmiDefaultBufferSize);
  if (size < least) size = least;
  char* buffer = static_cast<char*>(std::calloc(size, 1));
  if (buffer == nullptr) {
    *error = TPEOS;
    return nullptr;
  }
  // Inserting the record can throw; the block is then released here, since without a record Free
  // would ignore it.
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    buffers_[buffer] = BufferInfo{type, size};
  } catch (const std::bad_alloc&) {
    std::free(buffer);
    *error = TPEOS;
    return nullptr;
  }
  return buffer;
}

void BufferTable::Free(char* buffer) {
  if (buffer == nullptr) return;
  BufferInfo info;
  {
    // The record goes before the memory does. Once freed, the address may be handed out again by
    // another thread's Allocate, and a late erase would drop that new record. Of two threads
    // freeing the same pointer, one finds the record.
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = buffers_.find(buffer);
    if (found == buffers_.end()) return;
    info = found->second;
    buffers_.erase(found);
  }
  if (info.type == BufferType::kTpinit) {
    // A plain memset before free may be optimised away; this one may not.
    ::explicit_bzero(buffer, info.size);
  }
  std::free(buffer);
}

std::optional<BufferInfo> BufferTable::Find(const char* buffer) const {
  if (buffer == nullptr) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = buffers_.find(buffer);
  if (found == buffers_.end()) return std::nullopt;
  return found->second;
}

}  // namespace atmi
