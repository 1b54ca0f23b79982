/*
 * Reads and sets the Caps Lock modifier over one X connection, opened by the constructor and
 * closed when its private holder is destroyed. A failed open is kept as a null display, which both
 * calls check under the lock.
 */
#include "platform/x11/x11_caps_lock.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

struct TX11CapsLock::TDisplay {
  Display* display = nullptr;
  ~TDisplay() {
    if (display) XCloseDisplay(display);
  }
};

TX11CapsLock::TX11CapsLock() : display_(std::make_unique<TDisplay>()) { display_->display = XOpenDisplay(nullptr); }

TX11CapsLock::~TX11CapsLock() = default;

bool TX11CapsLock::ok() const { return display_->display != nullptr; }

std::optional<bool> TX11CapsLock::locked() {
  std::lock_guard<std::mutex> g(lock_);
  if (!display_->display) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display_->display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return (state.locked_mods & LockMask) != 0;
}

bool TX11CapsLock::setLocked(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  if (!display_->display) return false;
  const Bool sent = XkbLockModifiers(display_->display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  // The request above is only queued; this sends it and waits until the server has handled it.
  XSync(display_->display, False);
  return sent == True;
}
