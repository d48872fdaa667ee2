#include "sqlgate/context_table.h"

namespace sqlgate {

ContextTable& ContextTable::Instance() {
  static ContextTable* const table = new ContextTable;
  return *table;
}

int32_t ContextTable::Add(std::unique_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) {
      slots_[i] = std::move(session);
      return static_cast<int32_t>(i);
    }
  }
  slots_.push_back(std::move(session));
  return static_cast<int32_t>(slots_.size() - 1);
}

std::shared_ptr<Session> ContextTable::Find(int32_t context) const {
  std::lock_guard lock(mutex_);
  if (context < 0 || static_cast<size_t>(context) >= slots_.size()) return nullptr;
  return slots_[static_cast<size_t>(context)];
}

bool ContextTable::Remove(int32_t context) {
  std::shared_ptr<Session> removed;  // closed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (context < 0 || static_cast<size_t>(context) >= slots_.size()) return false;
    removed = std::move(slots_[static_cast<size_t>(context)]);
  }
  return removed != nullptr;
}

}  // namespace sqlgate
