#pragma once
// Start-up initialisation of the main program: the folders, the identity of the process, the
// session and its user, the two logs, the two local databases, the settings copied into the
// start-up state, the pid files, and the launch decision taken before the main window exists.
//
// Everything here runs on the user-interface thread during start-up; GF_SetUserInfo may be
// called from any thread and then runs on the user-interface thread while the caller waits.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TDBUser;
struct TGlobalState;

// The machine-wide and the per-user local database (null until opened).
extern std::unique_ptr<TDBUser> GV_SystemDB;
extern std::unique_ptr<TDBUser> GV_UserDB;

// Process id of a file-transfer viewer started by hand ("pid_viewer.ini"), 0 when none.
extern std::atomic<int> GV_PID_HostViewerFromIni;

inline constexpr const char* kPidIniFileName = "ini_pid.ini";
inline constexpr const char* kPidIniSection = "PIDS";
inline constexpr const char* kViewerPidFileName = "pid_viewer.ini";
inline constexpr const char* kInboxPidFileName = "pid_inbox.ini";
inline constexpr const char* kMainLogName = "Morvane_remote";
inline constexpr const char* kErrorLogName = "LastErrorInfo";
// The background service's program beside the main program.
inline constexpr const char* kServiceExeName = "MorvaneRemoteServiceIV";

// The seven helper folders below the per-user data folder.
QStringList GF_HelperFolderNames();

// The hooks of start-up that belong to other parts of the program; each may stay empty.
struct TStartupInitHooks {
  // Rebranding data are present.
  std::function<bool()> isRebranded;
  // The main window exists: push the user's folders and the debug mode into its session and
  // file-transfer components, and refresh its settings page and language when it is shown.
  std::function<void()> applyUserInfoToMainWindow;
};
void GF_SetStartupInitHooks(const TStartupInitHooks& hooks);

void GF_InitializeGlobalVariables();
void GF_GetSessionInfo();
void GF_SetUserInfo(const QString& Username, const QString& Desktop_path, const QString& Temp_path,
                    const QString& UserLocalAppdata);
void GF_LoadSettingsIntoGlobals();
bool GF_ConnectToDatabases();
void GF_SavePidToIni();
void GF_SetVarForDebug();

// ---- the launch decision ----

// What the launch decision may do; the real routines by default, a recording fake in tests.
class IStartupActions {
 public:
  virtual ~IStartupActions() = default;
  // Restart elevated through the system helper; false with the error (1223: refused).
  virtual bool elevateApplication(uint32_t& errorCode) = 0;
  // Hand the start over to an instance in the user's session (through the system helper when
  // this process runs as the system account). True when an instance took over.
  virtual bool handOverToInstance(bool throughSystemHelper) = 0;
  // The console update run: update and end.
  virtual void runConsoleUpdate() = 0;
  // Install and start the background service; true when it runs.
  virtual bool installService() = 0;
  // Whether this process should restart itself elevated.
  virtual bool mustElevate() = 0;
};

enum class TLaunchOutcome {
  None = 0,
  Continue,  // go on as the instance of this session
  Exit,      // another process takes over (or the user refused): end now
};

// The launch decision over the start-up state; the actions taken are the routines called.
TLaunchOutcome GF_TakeLaunchDecision(const TGlobalState& state, IStartupActions& actions);

// The real actions.
class TStartupActions : public IStartupActions {
 public:
  bool elevateApplication(uint32_t& errorCode) override;
  bool handOverToInstance(bool throughSystemHelper) override;
  void runConsoleUpdate() override;
  bool installService() override;
  bool mustElevate() override;
};
