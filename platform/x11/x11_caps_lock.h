#pragma once
// The local keyboard's Caps Lock on the X server, read and set through XKB. Setting it locks
// or unlocks the modifier directly: no key event is generated, so nothing that watches the
// keyboard (the viewer forwarding keys to a host) sees a key it would pass on.
// Thread-safe: one display connection of its own, used under a lock.

#include <memory>
#include <mutex>
#include <optional>

class TX11CapsLock {
 public:
  TX11CapsLock();
  ~TX11CapsLock();
  TX11CapsLock(const TX11CapsLock&) = delete;
  TX11CapsLock& operator=(const TX11CapsLock&) = delete;

  bool ok() const;
  // The lock state (not whether the key is held); nothing without an X server.
  std::optional<bool> locked();
  // Locks or unlocks Caps Lock; false without an X server.
  bool setLocked(bool on);

 private:
  struct TDisplay;
  std::mutex lock_;
  std::unique_ptr<TDisplay> display_;
};
