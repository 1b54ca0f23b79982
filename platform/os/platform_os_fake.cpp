/*
 * Simulates the operating system in memory, so that code using IPlatformOS can be driven and
 * observed without touching the machine. Tests set plain members such as spawnError, exitCodes or
 * neverEnding to steer results, and read lists such as spawned, killed or serviceCalls to see what
 * was asked. Processes live in processTable: spawn() adds to it, while ending or waiting for a
 * process removes from it. recordMutex guards the recorded calls and the process and service
 * tables in the interface calls; it is not recursive, so a method holding it must not call another
 * that locks it.
 */
#include "platform/os/platform_os_fake.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

FakePlatformOS::FakePlatformOS() {
  facts.productName = "Fake OS 1";
  facts.majorVersion = 6;
  facts.minorVersion = 1;
  facts.buildNumber = 0;
  facts.kernelVersion = "6.1.0";
  // A known account without admin rights; names not in the map get the same answer from
  // userIsAdmin().
  admins.insert("alice", false);
  // The simulated process itself is in the table from the start, as a child of pid 1.
  addProcess(pid, exePath, session, uid, 1);
}

PlatformProcessInfo& FakePlatformOS::addProcess(qint64 processId, const QString& exe, int sessionId,
                                                uint32_t ownerUid, qint64 parent) {
  PlatformProcessInfo info;
  info.pid = processId;
  info.parentPid = parent;
  info.exePath = exe;
  info.exeName = QFileInfo(exe).fileName();
  info.sessionId = sessionId;
  info.uid = ownerUid;
  info.homeRoot = root;  // this installation's, unless a test moves it
  processTable.insert(processId, info);
  // The reference leads into the table, so a test can adjust the entry afterwards, for example set
  // zombie or another homeRoot. Adding a pid that is already there replaces its entry.
  return processTable[processId];
}

QString FakePlatformOS::homeRoot() const { return root; }

QString FakePlatformOS::folder(PlatformFolder which) const {
  // An override is returned as it is, so it needs its own trailing "/". The defaults are joined by
  // plain concatenation, so root has to end with "/" too: "/t/" gives "/t/tmp/" for Temp.
  if (folders.contains(which)) return folders.value(which);
  switch (which) {
    case PlatformFolder::Desktop: return root + "home/" + user + "/Desktop/";
    case PlatformFolder::Profile: return root + "home/" + user + "/";
    case PlatformFolder::LocalAppData: return root + "userdata/";
    case PlatformFolder::RoamingAppData: return root + "home/" + user + "/.config/";
    case PlatformFolder::CommonAppData: return root + "programdata/";
    case PlatformFolder::ProgramFiles: return root + "programfiles/";
    case PlatformFolder::Temp: return root + "tmp/";
    case PlatformFolder::System: return "/";
    case PlatformFolder::None: break;
  }
  return {};
}

// Going through folder() lets an override of CommonAppData move this folder, and with it the logs
// folder, as well.
QString FakePlatformOS::programDataFolder() const { return folder(PlatformFolder::CommonAppData) + "MorvaneRemote/"; }
QString FakePlatformOS::userDataFolder() const { return folder(PlatformFolder::LocalAppData) + "MorvaneRemote/"; }
QString FakePlatformOS::logsFolder() const { return programDataFolder() + "Logs/"; }
// The path is never empty, so the refusal of an unusable pipe folder cannot be provoked through
// this method.
QString FakePlatformOS::localPipePath(const QString& pipeName) const { return root + "run/" + pipeName; }

bool FakePlatformOS::ensureFolder(const QString& path, uint32_t) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // The request is only recorded: no folder appears on disk, and the mode is dropped.
  createdFolders << path;
  return true;
}

bool FakePlatformOS::restrictToOwner(const QString& path) {
  std::lock_guard<std::mutex> lock(recordMutex);
  restricted << path;
  return true;
}

bool FakePlatformOS::makePrivate(const QString& path) {
  std::lock_guard<std::mutex> lock(recordMutex);
  madePrivate << path;
  return true;
}

bool FakePlatformOS::userIsAdmin(const QString& name, bool* ok) const {
  // ok separates "not an admin" from "could not be looked up"; the return value is false in both
  // cases.
  if (ok) *ok = !adminLookupFails;
  if (adminLookupFails) return false;
  return admins.value(name, false);
}

QString FakePlatformOS::userNameOfUid(uint32_t id) const {
  // This comes before the comparison with uid, so a fake running with uid 0 reports "root" and not
  // the configured user.
  if (id == 0) return "root";
  if (id == uid) return user;
  return QStringLiteral("user%1").arg(id);
}

PlatformUserFolders FakePlatformOS::userFolders(const QString& name) const {
  PlatformUserFolders result;
  result.user = name;
  result.domain = host;
  result.profile = root + "home/" + name + "/";
  result.desktop = result.profile + "Desktop/";
  // The current user gets the same place as the default of folder(LocalAppData); with root "/t/",
  // another user "bob" gets "/t/home/bob/.local/share/". Overrides in folders are not consulted
  // here.
  result.localAppData = name == user ? root + "userdata/" : result.profile + ".local/share/";
  result.roamingAppData = result.profile + ".config/";
  return result;
}

QList<PlatformProcessInfo> FakePlatformOS::processes() const {
  std::lock_guard<std::mutex> lock(recordMutex);
  return processTable.values();
}

bool FakePlatformOS::processInfo(qint64 processId, PlatformProcessInfo* info) const {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (!processTable.contains(processId)) return false;
  if (info) *info = processTable.value(processId);
  return true;
}

bool FakePlatformOS::processExists(qint64 processId) const {
  std::lock_guard<std::mutex> lock(recordMutex);
  // A zombie stays visible to processes() and processInfo() but does not count as existing.
  return processTable.contains(processId) && !processTable.value(processId).zombie;
}

PlatformSpawnResult FakePlatformOS::spawn(const PlatformSpawnRequest& request) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // Recorded before the error check, so failed starts show up in spawned too.
  spawned << request;
  PlatformSpawnResult result;
  // pid keeps its default 0 here, which makes ok() false and lets spawnThenWait() return without
  // waiting.
  if (spawnError != 0) {
    result.errorCode = spawnError;
    result.errorText = QString::fromLocal8Bit(strerror(spawnError));
    return result;
  }
  result.pid = nextPid++;
  PlatformProcessInfo info;
  info.pid = result.pid;
  // A tied child hangs below this process, a detached one below pid 1.
  info.parentPid = request.tieToCaller ? pid : 1;
  info.exePath = request.program;
  info.exeName = QFileInfo(request.program).fileName();
  // Session 0 is a valid request; only a negative id falls back to this process's own session.
  info.sessionId = request.sessionId >= 0 ? request.sessionId : session;
  info.uid = uid;
  processTable.insert(result.pid, info);
  // Kept apart from processTable because waitForChild() needs the program name even after the
  // process was killed and its entry removed.
  m_spawnedPrograms.insert(result.pid, request.program);
  return result;
}

bool FakePlatformOS::killProcess(qint64 processId, int* errorCode) {
  return endProcess(killed, processId, errorCode);
}

bool FakePlatformOS::terminateProcess(qint64 processId, int* errorCode) {
  return endProcess(terminated, processId, errorCode);
}

bool FakePlatformOS::endProcess(QList<qint64>& record, qint64 processId, int* errorCode) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // The attempt is recorded even when the pid is unknown; the caller then gets false and ESRCH.
  record << processId;
  const bool found = processTable.remove(processId) > 0;
  if (errorCode) *errorCode = found ? 0 : ESRCH;
  return found;
}

bool FakePlatformOS::waitForChild(qint64 processId, int, int* exitCode) {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (!m_spawnedPrograms.contains(processId)) return false;
  const QString program = m_spawnedPrograms.value(processId);
  // Stands for a timeout: the process stays in the table, and the call returns at once because the
  // wait time is ignored.
  if (neverEnding.contains(program)) return false;
  processTable.remove(processId);
  // The code is looked up by program, not by pid, and is 0 unless a test set one. Since
  // m_spawnedPrograms keeps its entry, a second wait for the same pid succeeds again.
  if (exitCode) *exitCode = exitCodes.value(program, 0);
  return true;
}

PlatformRunResult FakePlatformOS::runAndWait(const PlatformSpawnRequest& request, int waitMs) {
  // recordMutex must not be held here, because spawn() and waitForChild() each lock it.
  return spawnThenWait(request, waitMs);
}

PlatformRunResult FakePlatformOS::runCaptured(const QString& program, const QStringList& arguments, int timeoutMs) {
  PlatformSpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  PlatformRunResult result = runAndWait(request, timeoutMs);
  // Filled in regardless of the outcome, so a program that failed to start or never ends still
  // delivers its configured output.
  result.output = outputs.value(program);
  return result;
}

PlatformServiceResult FakePlatformOS::serviceInstall(const QString& name, const QString& displayName,
                                                     const QString& commandLine) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // Calls are logged as "verb:name" before any check, so refused calls are listed as well, in the
  // order they came.
  serviceCalls << "install:" + name;
  PlatformServiceResult result;
  // A second install leaves the existing service, its state and its command line unchanged.
  if (services.contains(name)) {
    result.errorCode = EEXIST;
    result.errorText = "The specified service already exists.";
    return result;
  }
  FakeService service;
  service.displayName = displayName;
  service.commandLine = commandLine;
  services.insert(name, service);
  result.ok = true;
  return result;
}

PlatformServiceResult FakePlatformOS::serviceUninstall(const QString& name) {
  std::lock_guard<std::mutex> lock(recordMutex);
  serviceCalls << "uninstall:" + name;
  if (services.remove(name) == 0) return PlatformServiceResult::notInstalled();
  PlatformServiceResult result;
  result.ok = true;
  return result;
}

PlatformServiceResult FakePlatformOS::serviceStart(const QString& name) {
  std::lock_guard<std::mutex> lock(recordMutex);
  serviceCalls << "start:" + name;
  // This has to come before services[name], which would insert an entry for an unknown name.
  if (!services.contains(name)) return PlatformServiceResult::notInstalled();
  FakeService& service = services[name];
  if (service.failsToStart) {
    // A failing start ends in Stopped even if the service was marked Running before.
    service.state = PlatformServiceState::Stopped;
    return PlatformServiceResult::didNotStart();
  }
  service.state = PlatformServiceState::Running;
  PlatformServiceResult result;
  result.ok = true;
  return result;
}

PlatformServiceResult FakePlatformOS::serviceStop(const QString& name, int) {
  std::lock_guard<std::mutex> lock(recordMutex);
  serviceCalls << "stop:" + name;
  if (!services.contains(name)) return PlatformServiceResult::notInstalled();
  // Takes effect at once; stopping a service that is already stopped succeeds too.
  services[name].state = PlatformServiceState::Stopped;
  PlatformServiceResult result;
  result.ok = true;
  return result;
}

PlatformServiceState FakePlatformOS::serviceState(const QString& name) const {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (!services.contains(name)) return PlatformServiceState::NotInstalled;
  return services.value(name).state;
}

QString FakePlatformOS::serviceCommandLine(const QString& name) const {
  std::lock_guard<std::mutex> lock(recordMutex);
  // An unknown name gives the command line of a default-made FakeService instead of an error.
  return services.value(name).commandLine;
}

PlatformFileLock FakePlatformOS::fileLock(const QString& path) const {
  // A path without an entry counts as unlocked, not as Missing; a test has to set Missing
  // explicitly.
  return locks.value(path, PlatformFileLock::None);
}

bool FakePlatformOS::setClipboardText(const QString& text) {
  std::lock_guard<std::mutex> lock(recordMutex);
  clipboard << text;
  return true;
}

bool FakePlatformOS::showNotification(const QString& name, const QString& title, const QString& body) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // The three parts become one entry, for example "App|Done|3 files".
  notifications << name + "|" + title + "|" + body;
  return true;
}
