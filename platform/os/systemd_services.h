#pragma once
// The background service as a systemd system unit: where systemd runs and the program is
// root, LinuxPlatformOS installs, starts, stops and removes its services this way, so the
// automatic start survives a reboot; elsewhere it keeps its own detached registry.
//
// A unit "<name>.service" is written into the unit folder (atomically, mode 0644, never
// through a link) and driven with systemctl, run through the platform (runCaptured), so a
// test sees every call through the fake.

#include "platform/os/platform_os.h"

#include <QString>
#include <QStringList>

// One argument as systemd's command lines quote it (double quotes; backslash, quote, "%"
// and "$" escaped).
QString systemdQuoteArgument(const QString& argument);
// The unit text of a service: the description, ExecStart from the command line's arguments,
// restarted on failure, wanted by the multi-user target.
QString systemdUnitText(const QString& displayName, const QStringList& command);
// The ExecStart arguments of a unit text (the inverse of systemdQuoteArgument); empty when
// the text has none.
QStringList systemdUnitCommand(const QString& unitText);

class SystemdServices {
 public:
  // True when the machine booted with systemd (its runtime folder exists) and systemctl is there.
  static bool systemRunsSystemd();
  static constexpr const char* kDefaultUnitFolder = "/etc/systemd/system/";
  static constexpr const char* kSystemctl = "systemctl";
  static constexpr int kSystemctlTimeoutMs = 60000;

  // os runs systemctl; unitFolder ends with "/".
  explicit SystemdServices(IPlatformOS& os, const QString& unitFolder = QString::fromLatin1(kDefaultUnitFolder));

  PlatformServiceResult install(const QString& name, const QString& displayName, const QString& commandLine);
  PlatformServiceResult uninstall(const QString& name);
  PlatformServiceResult start(const QString& name);
  PlatformServiceResult stop(const QString& name, int timeoutMs);
  PlatformServiceState state(const QString& name) const;
  QString commandLine(const QString& name) const;

 private:
  QString unitPath(const QString& name) const;
  // Runs systemctl with the arguments; the failure (with systemctl's own words) when it did
  // not end with exit code 0.
  PlatformServiceResult systemctl(const QStringList& arguments, int timeoutMs) const;

  IPlatformOS& os_;
  QString unitFolder_;
};
