// The library's table of open connections, indexed by the small integers the C entry
// points hand out as contexts. Freed indexes are reused, lowest first. The table's
// lock guards only the slots; a session found stays alive while a caller uses it,
// even when another thread disconnects it meanwhile.
#ifndef IFHEDGE_SQLGATE_CONTEXT_TABLE_H_
#define IFHEDGE_SQLGATE_CONTEXT_TABLE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sqlgate/session.h"

namespace sqlgate {

class ContextTable {
 public:
  // The process's table: created on first use, never destroyed (the library may be
  // unloaded with dlclose while a static destructor would still run).
  [[nodiscard]] static ContextTable& Instance();

  [[nodiscard]] int32_t Add(std::unique_ptr<Session> session);
  // The session of `context`, or null.
  [[nodiscard]] std::shared_ptr<Session> Find(int32_t context) const;
  // Forgets `context`; false when it was not open.
  bool Remove(int32_t context);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> slots_;  // guarded by mutex_
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_CONTEXT_TABLE_H_
