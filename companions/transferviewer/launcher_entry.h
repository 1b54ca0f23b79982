#pragma once
// The file-transfer viewer's progress on its task-bar entry. Linux desktops have no task-bar
// progress call; KDE's task manager and the dock launchers (Plank, Dash to Dock, Latte) read the
// launcher-entry signal on the session bus instead, keyed by the program's .desktop file.

#include <QDBusConnection>
#include <QString>

class TLauncherEntry {
 public:
  // desktopFile: the entry's .desktop file name, e.g. "qxviewer.desktop".
  explicit TLauncherEntry(QString desktopFile);

  // The bus the signal goes to: the session bus unless a test gives a private one.
  void setConnection(const QDBusConnection& connection);

  // Sends the progress (0-100) and whether it shows. Only a change is sent: the progress
  // thread reports many times a second. False when there is no session bus or the send failed.
  bool Update(int percent, bool visible);

  static QString ObjectPath(const QString& desktopFile);
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kSignal = "Update";

 private:
  QString appUri_;
  QString path_;
  QDBusConnection connection_;
  int sentPercent_ = -1;
  bool sentVisible_ = false;
  bool told_ = false;  // the missing bus is logged once, not at every report
};
