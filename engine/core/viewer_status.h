#pragma once
// The states of a viewer control. The paint panel keeps the current one and draws by it;
// the viewer's watchdog acts on it. The order is fixed: the ordinal values 0 to 18 are
// what other code stores and compares.

#include <QString>
#include <cstdint>

enum class ViewerStatus : uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Freezed = 4,
  Unknow = 5,
  DisconnectedByHost = 6,
  WinLocked = 7,
  RDPMinimized = 8,
  DisconnectedToUpdate = 9,
  TryToReconnect = 10,
  DisconnectedToRestart = 11,
  AutoConnectionFailed = 12,
  DisconnectedToInstallService = 13,
  ChangingScreen = 14,
  DisconnectedToChangeDisplaySettings = 15,
  DisconnectedToChangeIDUser = 16,
  DisconnectedToRestartSystem = 17,
  ConnectionFailed = 18,
};

inline constexpr int kViewerStatusCount = 19;

// The enumeration's own name of a status ("Connected"), for logs and tests.
inline QString ViewerStatusName(ViewerStatus status) {
  static const char* const names[kViewerStatusCount] = {
      "Disconnected",
      "Connecting",
      "Connected",
      "Disconnecting",
      "Freezed",
      "Unknow",
      "DisconnectedByHost",
      "WinLocked",
      "RDPMinimized",
      "DisconnectedToUpdate",
      "TryToReconnect",
      "DisconnectedToRestart",
      "AutoConnectionFailed",
      "DisconnectedToInstallService",
      "ChangingScreen",
      "DisconnectedToChangeDisplaySettings",
      "DisconnectedToChangeIDUser",
      "DisconnectedToRestartSystem",
      "ConnectionFailed",
  };
  const int index = static_cast<int>(status);
  if (index < 0 || index >= kViewerStatusCount) return QString();
  return QString::fromLatin1(names[index]);
}
