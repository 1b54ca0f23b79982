#pragma once
// A scriptable IPlatformOS for tests: every answer comes from the public members,
// and every start, kill and service call is recorded so a test can check the
// exact program and arguments. Not thread-safe beyond one mutex around the
// records; tests set it up before use.
//
//   FakePlatformOS fake;
//   setPlatformOSForTesting(&fake);
//   ... code under test ...
//   EXPECT_EQ(fake.spawned.at(0).arguments, QStringList{"-a=1"});
//   setPlatformOSForTesting(nullptr);

#include "platform/os/platform_os.h"

#include <QMap>
#include <QSet>
#include <functional>
#include <mutex>

class FakePlatformOS : public IPlatformOS {
 public:
  FakePlatformOS();

  // ---- script ----
  QString root = "/fake/";
  QMap<PlatformFolder, QString> folders;
  QString machine = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
  QString host = "fakehost";
  PlatformOSFacts facts;
  uint64_t totalMemory = 8ull << 30;
  uint64_t availableMemory = 4ull << 30;
  QStringList ipv4 = {"192.0.2.10"};
  QStringList macs = {"00-1A-2B-3C-4D-5E"};
  int idle = 0;
  bool graphical = true;
  QString user = "alice";
  uint32_t uid = 1000;
  bool root_ = false;
  QMap<QString, bool> admins;           // user -> in the admin group
  bool adminLookupFails = false;
  QMap<int, QString> sessionUsers = {{1, "alice"}};
  int session = 1;
  qint64 pid = 4242;
  QString exePath = "/fake/programfiles/MorvaneRemote/MorvaneRemoteIV";
  QMap<qint64, PlatformProcessInfo> processTable;
  QMap<QString, PlatformExeVersion> versions;  // exe path -> record
  QMap<QString, PlatformFileLock> locks;       // path -> state (missing entries: None)
  int spawnError = 0;                          // errno for the next starts; 0 = they succeed
  qint64 nextPid = 5000;
  QMap<QString, int> exitCodes;                // program -> exit code of runAndWait/runCaptured
  QSet<QString> neverEnding;                   // programs that are still running after any wait
  QMap<QString, QByteArray> outputs;           // program -> output of runCaptured
  QMap<QString, QString> programsOnPath;       // name -> path that findProgram gives
  QMap<QString, QString> passwords;            // account -> its password, for checkAccountPassword
  struct FakeService {
    QString displayName;
    QString commandLine;
    PlatformServiceState state = PlatformServiceState::Stopped;
    bool failsToStart = false;
  };
  QMap<QString, FakeService> services;

  // ---- records ----
  mutable std::mutex recordMutex;
  QList<PlatformSpawnRequest> spawned;
  QList<qint64> killed;
  QList<qint64> terminated;
  QStringList serviceCalls;  // "install:Name", "start:Name", ...
  QStringList clipboard;     // every text put on the clipboard
  QStringList notifications; // name + "|" + title + "|" + body
  QStringList createdFolders;
  QStringList restricted;
  QStringList madePrivate;

  // Adds a running process to the table.
  PlatformProcessInfo& addProcess(qint64 processId, const QString& exe, int sessionId, uint32_t ownerUid,
                                  qint64 parent = 1);

  QString homeRoot() const override;
  QString folder(PlatformFolder which) const override;
  QString programDataFolder() const override;
  QString userDataFolder() const override;
  QString logsFolder() const override;
  QString localPipePath(const QString& pipeName) const override;
  bool ensureFolder(const QString& path, uint32_t mode) override;
  bool restrictToOwner(const QString& path) override;
  bool makePrivate(const QString& path) override;

  QString machineId() const override { return machine; }
  QString hostName() const override { return host; }
  PlatformOSFacts osFacts() const override { return facts; }
  uint64_t memoryBytes(bool available) const override { return available ? availableMemory : totalMemory; }
  QStringList localIPv4Addresses() const override { return ipv4; }
  QStringList macAddresses() const override { return macs; }
  int idleSeconds() const override { return idle; }
  bool hasGraphicalSession() const override { return graphical; }

  QString currentUserName() const override { return user; }
  uint32_t currentUid() const override { return uid; }
  bool isRoot() const override { return root_; }
  bool userIsAdmin(const QString& name, bool* ok) const override;
  QString userNameOfUid(uint32_t id) const override;
  int currentSessionId() const override { return session; }
  QString sessionUser(int sessionId) const override { return sessionUsers.value(sessionId); }
  PlatformUserFolders userFolders(const QString& name) const override;

  qint64 currentPid() const override { return pid; }
  QString currentExePath() const override { return exePath; }
  QList<PlatformProcessInfo> processes() const override;
  bool processInfo(qint64 processId, PlatformProcessInfo* info) const override;
  bool processExists(qint64 processId) const override;
  PlatformSpawnResult spawn(const PlatformSpawnRequest& request) override;
  bool killProcess(qint64 processId, int* errorCode) override;
  bool terminateProcess(qint64 processId, int* errorCode) override;
  bool waitForChild(qint64 processId, int waitMs, int* exitCode) override;
  PlatformRunResult runAndWait(const PlatformSpawnRequest& request, int waitMs) override;
  PlatformRunResult runCaptured(const QString& program, const QStringList& arguments, int timeoutMs) override;
  PlatformExeVersion exeVersion(const QString& path) const override { return versions.value(path); }
  QString findProgram(const QString& name) const override { return programsOnPath.value(name); }
  PlatformLogonResult checkAccountPassword(const QString& name, const QString& password) override {
    if (!root_) return PlatformLogonResult::NotPossible;
    return passwords.contains(name) && passwords.value(name) == password ? PlatformLogonResult::Valid
                                                                         : PlatformLogonResult::Failed;
  }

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
  // Records the request in `record` (killed or terminated) and drops the process.
  bool endProcess(QList<qint64>& record, qint64 processId, int* errorCode);

  QMap<qint64, QString> m_spawnedPrograms;  // pid -> program, for waits
};
