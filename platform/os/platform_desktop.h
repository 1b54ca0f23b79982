#pragma once
// The desktop calls of the Linux platform (clipboard text, a tray balloon) need Qt's GUI
// modules, which the platform library itself does not link: a program with windows
// installs the Qt implementation (platform_desktop_qt.h, library platform_os_gui) at start.
// Without it the calls report false, as they do without a GUI application.

#include <QString>
#include <functional>

struct PlatformDesktop {
  std::function<bool(const QString& text)> setClipboardText;
  std::function<bool(const QString& name, const QString& title, const QString& body)> showNotification;
};

// Replaces the desktop calls in use; an empty member leaves that call reporting false.
void setPlatformDesktop(const PlatformDesktop& desktop);
PlatformDesktop platformDesktop();
