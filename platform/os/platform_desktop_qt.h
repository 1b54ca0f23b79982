#pragma once
// The desktop calls over Qt: QClipboard and one QSystemTrayIcon, always on the GUI thread
// (a call from a worker is queued there and waited for). Nothing without a GUI application.

#include "platform/os/platform_desktop.h"

PlatformDesktop qtPlatformDesktop();
// Makes qtPlatformDesktop() the one in use (setPlatformDesktop).
void installQtPlatformDesktop();
