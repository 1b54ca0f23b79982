/*
 * Holds one process-wide lock factory, replaced and copied under a mutex.
 */
#include "platform/os/local_input_lock.h"

#include <mutex>

namespace {
std::mutex& factoryLock() {
  static std::mutex m;
  return m;
}
TLocalInputLockFactory& factory() {
  static TLocalInputLockFactory f;
  return f;
}
}  // namespace

void OS_SetLocalInputLockFactory(TLocalInputLockFactory f) {
  std::lock_guard<std::mutex> lock(factoryLock());
  factory() = std::move(f);
}

std::unique_ptr<ILocalInputLock> OS_MakeLocalInputLock() {
  TLocalInputLockFactory f;
  {
    std::lock_guard<std::mutex> lock(factoryLock());
    // Copied so the call below runs with the mutex released; a factory that calls the setter would
    // otherwise deadlock.
    f = factory();
  }
  return f ? f() : nullptr;
}
