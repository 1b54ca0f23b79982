#pragma once
// The Linux implementation of IPlatformOS: /proc for processes, fork/exec with a
// parent-death signal for children that end with us, XDG folders (or all below
// $MORVANE_HOME), flock/fcntl probes for files in use, XScreenSaver for idle time,
// systemd units for services where systemd runs (else a detached registry of our own),
// PAM for account checks, and the installed desktop calls (platform_desktop.h).

#include "platform/os/platform_os.h"

class LinuxPlatformOS : public IPlatformOS {
 public:
  LinuxPlatformOS() = default;

  QString homeRoot() const override;
  QString folder(PlatformFolder which) const override;
  QString programDataFolder() const override;
  QString userDataFolder() const override;
  QString logsFolder() const override;
  QString localPipePath(const QString& pipeName) const override;
  bool ensureFolder(const QString& path, uint32_t mode) override;
  bool restrictToOwner(const QString& path) override;
  bool makePrivate(const QString& path) override;

  QString machineId() const override;
  QString hostName() const override;
  PlatformOSFacts osFacts() const override;
  uint64_t memoryBytes(bool available) const override;
  QStringList localIPv4Addresses() const override;
  QStringList macAddresses() const override;
  int idleSeconds() const override;
  bool hasGraphicalSession() const override;

  QString currentUserName() const override;
  uint32_t currentUid() const override;
  bool isRoot() const override;
  bool userIsAdmin(const QString& user, bool* ok) const override;
  QString userNameOfUid(uint32_t uid) const override;
  int currentSessionId() const override;
  QString sessionUser(int sessionId) const override;
  PlatformUserFolders userFolders(const QString& user) const override;

  qint64 currentPid() const override;
  QString currentExePath() const override;
  QList<PlatformProcessInfo> processes() const override;
  bool processInfo(qint64 pid, PlatformProcessInfo* info) const override;
  bool processExists(qint64 pid) const override;
  PlatformSpawnResult spawn(const PlatformSpawnRequest& request) override;
  bool killProcess(qint64 pid, int* errorCode) override;
  bool terminateProcess(qint64 pid, int* errorCode) override;
  bool waitForChild(qint64 pid, int waitMs, int* exitCode) override;
  PlatformRunResult runAndWait(const PlatformSpawnRequest& request, int waitMs) override;
  PlatformRunResult runCaptured(const QString& program, const QStringList& arguments,
                                int timeoutMs) override;
  PlatformExeVersion exeVersion(const QString& exePath) const override;

  PlatformServiceResult serviceInstall(const QString& name, const QString& displayName,
                                       const QString& commandLine) override;
  PlatformServiceResult serviceUninstall(const QString& name) override;
  PlatformServiceResult serviceStart(const QString& name) override;
  PlatformServiceResult serviceStop(const QString& name, int timeoutMs) override;
  PlatformServiceState serviceState(const QString& name) const override;
  QString serviceCommandLine(const QString& name) const override;

  PlatformFileLock fileLock(const QString& path) const override;

  bool setClipboardText(const QString& text) override;
  bool showNotification(const QString& name, const QString& title, const QString& body) override;

 private:
  // Services are systemd system units (see systemd_services.h) rather than our registry.
  bool usesSystemd() const;
  QString servicesFolder() const;
  qint64 servicePid(const QString& name) const;
};
