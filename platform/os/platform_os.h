#pragma once
// Everything the system takes from the operating system, behind one interface:
// folders below one root, machine identity, OS facts, users and sessions,
// processes, our stand-in services, file-in-use probes, idle time,
// notifications and the clipboard.
//
// PlatformOS() gives the instance in use: the Linux implementation unless a
// test installed another one (usually FakePlatformOS) with
// setPlatformOSForTesting(). Nothing here logs; callers log what they need.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QByteArray>

#include "platform/os/pam_account.h"
#include <cstdint>
#include <memory>

// The folders the rest of the system asks for. Every folder text ends with "/".
enum class PlatformFolder {
  None = 0,
  Desktop,        // the user's desktop
  Profile,        // the user's home
  LocalAppData,   // per-user application data (XDG data home)
  RoamingAppData, // per-user settings (XDG config home)
  CommonAppData,  // machine-wide application data
  ProgramFiles,   // where programs are installed
  Temp,           // temporary files of the current account
  System,         // the system root ("/")
};

// One running process as /proc shows it.
struct PlatformProcessInfo {
  qint64 pid = 0;
  qint64 parentPid = 0;
  QString exePath;   // resolved executable path; empty when it cannot be read
  QString exeName;   // file name part of the executable (or the kernel's short name)
  uint32_t uid = 0;  // real user id
  int sessionId = -1; // logon session, -1 when unknown
  bool zombie = false; // ended but not yet reaped by its parent
  // The data root ($MORVANE_HOME) it runs under, written as homeRoot() writes it; empty when
  // none is set or its environment cannot be read. Installations with different roots share
  // no data and no pipes.
  QString homeRoot;
  // Forked from its parent and not yet running a program of its own: for that moment it
  // looks exactly like its parent (same file, same environment) without being that program.
  bool forkedCopy = false;
};

// What to start and how.
struct PlatformSpawnRequest {
  QString program;                        // absolute path, or a name looked up on PATH
  QStringList arguments;                  // one element per argument, never re-split
  QString workingDirectory;               // empty: the program's own folder
  QMap<QString, QString> extraEnvironment; // added to (or replacing in) this process's environment
  int sessionId = -1;                     // >= 0: started "in that session" (MORVANE_SESSION_ID)
  bool tieToCaller = true;                // ends when this process ends (parent-death signal)
  QString runAsUser;                      // non-empty: started as that account (needs root)
};

struct PlatformSpawnResult {
  qint64 pid = 0;      // 0 when the start failed
  int errorCode = 0;   // errno of the failure
  QString errorText;
  bool ok() const { return pid > 0; }
};

// Result of running a program and waiting for it.
struct PlatformRunResult {
  bool started = false;
  bool finished = false; // false: still running when the wait ended
  int exitCode = 0;      // valid when finished
  int errorCode = 0;     // errno when it could not be started
  QString errorText;
  QByteArray output;     // stdout and stderr together (runCaptured only)
};

struct PlatformOSFacts {
  QString productName; // e.g. "Debian GNU/Linux 12 (bookworm)"; empty: derive from the numbers
  int majorVersion = 0;
  int minorVersion = 0;
  int buildNumber = 0;
  bool workstation = true;
  QString kernelVersion;
};

struct PlatformUserFolders {
  QString user;
  QString domain;
  QString profile;        // all with a trailing "/"
  QString desktop;
  QString localAppData;
  QString roamingAppData;
};

// Stand-in service states, with the service manager's numbers.
enum class PlatformServiceState : int {
  NotInstalled = 0,
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

struct PlatformServiceResult {
  bool ok = false;
  int errorCode = 0;
  QString errorText;

  // The failures every implementation reports alike (ENOENT, ECHILD).
  static PlatformServiceResult notInstalled();
  static PlatformServiceResult didNotStart();
};

// How another process holds a file, seen through advisory locks.
enum class PlatformFileLock {
  None = 0,    // nobody holds a lock
  Shared,      // others hold it for reading
  Exclusive,   // another holds it exclusively (or it is a running program being written)
  Missing,     // no such file
  Error,       // cannot be opened at all
};

// The version record our executables carry (see exe_version_record.h).
struct PlatformExeVersion {
  bool valid = false;
  int major = 0, minor = 0, release = 0, build = 0;
  int productMajor = 0, productMinor = 0, productRelease = 0, productBuild = 0;
  QMap<QString, QString> strings; // CompanyName, FileDescription, OriginalFileName, ...
};

class IPlatformOS {
 public:
  virtual ~IPlatformOS() = default;

  // ---- folders -----------------------------------------------------------
  // The root that moves everything ($MORVANE_HOME); empty when not set.
  virtual QString homeRoot() const = 0;
  // A shell-like folder of the current user, with a trailing "/"; empty when unknown.
  virtual QString folder(PlatformFolder which) const = 0;
  // Machine-wide program data: CommonAppData + "MorvaneRemote/".
  virtual QString programDataFolder() const = 0;
  // Per-user data: LocalAppData + "MorvaneRemote/".
  virtual QString userDataFolder() const = 0;
  // programDataFolder() + "Logs/".
  virtual QString logsFolder() const = 0;
  // Where local pipes (Unix sockets) of this installation live; full socket path for a pipe name.
  // Empty when the pipe folder is not a folder of this user's own with no rights for others
  // (a link, another owner, open to group or others): such a folder is never used.
  virtual QString localPipePath(const QString& pipeName) const = 0;
  // Creates a folder with missing parents; the created folders get mode `mode` (never o+w).
  virtual bool ensureFolder(const QString& path, uint32_t mode) = 0;
  // Removes write rights of group and others and gives the owner full rights.
  virtual bool restrictToOwner(const QString& path) = 0;
  // Owner only: 0700 for a folder, 0600 (plus the owner's execute bit) for a file.
  virtual bool makePrivate(const QString& path) = 0;

  // ---- machine and OS ----------------------------------------------------
  virtual QString machineId() const = 0;      // stable, lower-case 8-4-4-4-12 hex
  virtual QString hostName() const = 0;
  virtual PlatformOSFacts osFacts() const = 0;
  virtual uint64_t memoryBytes(bool available) const = 0; // 0 on error
  virtual QStringList localIPv4Addresses() const = 0;     // running, non-loopback
  virtual QStringList macAddresses() const = 0;           // "00-1A-2B-3C-4D-5E", may repeat
  virtual int idleSeconds() const = 0;                    // 0 when unknown
  virtual bool hasGraphicalSession() const = 0;

  // ---- users and sessions -------------------------------------------------
  virtual QString currentUserName() const = 0;
  virtual uint32_t currentUid() const = 0;
  virtual bool isRoot() const = 0;                        // effective uid 0
  virtual bool userIsAdmin(const QString& user, bool* ok) const = 0; // sudo/wheel/admin group
  virtual QString userNameOfUid(uint32_t uid) const = 0;
  virtual int currentSessionId() const = 0;
  // The user logged on to a session; empty when nobody is.
  virtual QString sessionUser(int sessionId) const = 0;
  virtual PlatformUserFolders userFolders(const QString& user) const = 0;

  // ---- processes ----------------------------------------------------------
  virtual qint64 currentPid() const = 0;
  virtual QString currentExePath() const = 0;
  virtual QList<PlatformProcessInfo> processes() const = 0;
  virtual bool processInfo(qint64 pid, PlatformProcessInfo* info) const = 0;
  virtual bool processExists(qint64 pid) const = 0; // running (zombies excluded)
  virtual PlatformSpawnResult spawn(const PlatformSpawnRequest& request) = 0;
  // Ends a process at once (SIGKILL); false with errno when not allowed or gone.
  virtual bool killProcess(qint64 pid, int* errorCode) = 0;
  // Asks a process to end (SIGTERM).
  virtual bool terminateProcess(qint64 pid, int* errorCode) = 0;
  // Waits up to waitMs (< 0: without limit) for a child started by spawn() with
  // tieToCaller; true with its exit code when it ended (128 + signal when killed).
  virtual bool waitForChild(qint64 pid, int waitMs, int* exitCode) = 0;
  // Starts a program tied to this process and waits up to waitMs (< 0: without limit).
  virtual PlatformRunResult runAndWait(const PlatformSpawnRequest& request, int waitMs) = 0;
  // Runs a program, collects its output, kills it after timeoutMs.
  virtual PlatformRunResult runCaptured(const QString& program, const QStringList& arguments,
                                        int timeoutMs) = 0;
  virtual PlatformExeVersion exeVersion(const QString& exePath) const = 0;
  // The absolute path of a program found on PATH; empty when there is none.
  virtual QString findProgram(const QString& name) const;

  // ---- accounts ------------------------------------------------------------
  // Whether an account's password is right and it may log on (PAM, see pam_account.h); only
  // root can tell, anyone else gets NotPossible.
  virtual PlatformLogonResult checkAccountPassword(const QString& user, const QString& password);

  // ---- stand-in services --------------------------------------------------
  virtual PlatformServiceResult serviceInstall(const QString& name, const QString& displayName,
                                               const QString& commandLine) = 0;
  virtual PlatformServiceResult serviceUninstall(const QString& name) = 0;
  virtual PlatformServiceResult serviceStart(const QString& name) = 0;
  virtual PlatformServiceResult serviceStop(const QString& name, int timeoutMs) = 0;
  virtual PlatformServiceState serviceState(const QString& name) const = 0;
  virtual QString serviceCommandLine(const QString& name) const = 0;

  // ---- files ---------------------------------------------------------------
  virtual PlatformFileLock fileLock(const QString& path) const = 0;

  // ---- desktop ---------------------------------------------------------------
  // Both run on the GUI thread (queued there and waited for when called elsewhere);
  // false when there is no GUI application.
  virtual bool setClipboardText(const QString& text) = 0;
  virtual bool showNotification(const QString& name, const QString& title, const QString& body) = 0;

 protected:
  // The common part of runAndWait: spawn() the request as given, then waitForChild(); a
  // failed start is reported with its error and no wait.
  PlatformRunResult spawnThenWait(const PlatformSpawnRequest& request, int waitMs);
};

// The instance in use.
IPlatformOS& PlatformOS();
// Installs another instance (nullptr: back to the Linux one). The caller keeps ownership.
void setPlatformOSForTesting(IPlatformOS* platform);

// Called first in each of our programs. A program inherits its starter's output, and a
// detached start (the restart of the main program) keeps a pipe whose reader may already be
// gone: a write there must fail quietly instead of ending the program with SIGPIPE.
void OS_IgnoreClosedOutput();
