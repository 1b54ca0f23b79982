#pragma once
// Locking the user's screen: the desktop's screen saver is asked first
// (org.freedesktop.ScreenSaver.Lock on the session bus), and where no screen saver answers,
// logind locks the session (loginctl lock-session). Blocks for a bounded time.

#include <QString>

struct PlatformScreenLockResult {
  bool locked = false;
  QString how;    // "screensaver" or "loginctl" when locked
  QString error;  // why neither locked, when not locked
};

inline constexpr int kScreenSaverCallTimeoutMs = 5000;
inline constexpr int kLoginctlTimeoutMs = 10000;

PlatformScreenLockResult platformLockScreen();
