#pragma once
// Blocking the host's own keyboard and mouse while a controller works on the desktop, and
// the interface the session component locks and unlocks through. Input injected for the
// controller keeps working while the lock holds. Backends (XInput2 on an X display) live
// under platform/; the engine links only this header and the factory below.

#include <functional>
#include <memory>

class ILocalInputLock {
 public:
  virtual ~ILocalInputLock() = default;
  // Blocks the local devices; false when nothing could be blocked (no display, no devices
  // that may be switched off). A second call while locked is a no-op that reports true.
  virtual bool lock() = 0;
  // Gives back every device this lock blocked; false when one of them could not be switched
  // back on (the record stays, so a later start can try again).
  virtual bool unlock() = 0;
  virtual bool locked() const = 0;
};

// The process's way to make a lock, set once by the program that picks the platform backend;
// empty until then. Thread-safe.
using TLocalInputLockFactory = std::function<std::unique_ptr<ILocalInputLock>()>;
void OS_SetLocalInputLockFactory(TLocalInputLockFactory factory);
// A new lock from the factory; nullptr when none is set.
std::unique_ptr<ILocalInputLock> OS_MakeLocalInputLock();
