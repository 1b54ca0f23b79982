#pragma once
// The main program's global start-up state (the GV_ variables).
//
// Set once at start-up on the user-interface thread, read from every thread. Switches are
// atomics; texts that can change while other threads read them (the session user, rewritten
// by GF_SetUserInfo) live in an identity snapshot that is swapped as a whole under a lock, so
// a reader always sees one consistent set.

#include <QMap>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TTxtFileLog;

// Debug mode: ordinary log lines are written only while it is on.
extern std::atomic<bool> GV_DebugMode;

// The main log ("Morvane_remote_yyyymmdd.log") and the error log ("LastErrorInfo.log").
// Created once early at start-up, before other threads run; GF_Log does nothing while
// GV_Log is empty. GF_ShutdownLogs() writes what is queued and frees both.
extern std::unique_ptr<TTxtFileLog> GV_Log;
extern std::unique_ptr<TTxtFileLog> GV_ErrorLog;

// Who this process is, as written into every line of the main log.
struct TProcessIdentity {
  int64_t processId = 0;
  uint32_t sessionId = 0;
  QString processUser;  // the account the process runs under
  QString sessionUser;  // the user logged on to the process's session
};

// A consistent copy of the identity; cheap, callable from any thread.
std::shared_ptr<const TProcessIdentity> GF_GetProcessIdentity();
// Replaces the whole identity.
void GF_SetProcessIdentity(const TProcessIdentity& identity);
// Replaces only the session user (what GF_SetUserInfo learns at run time).
void GF_SetSessionUserName(const QString& sessionUser);

// Shortcuts for the pieces of the identity.
int64_t GV_ProcessId();
uint32_t GV_SessionId();
QString GV_ProcessUser();
QString GV_SessionUser();

// Writes every queued line of both logs and frees them (program end, crash path).
void GF_ShutdownLogs();

// ---------------------------------------------------------------------------------------------
// Start-up state: the command-line switches, the folders, the facts of this process and the
// settings copied from the user database.
//
// All of it lives in one immutable snapshot. Readers take GF_State() (a shared pointer to a
// const copy) and read the GV_ fields of it; writers (start-up on the user-interface thread,
// GF_SetUserInfo, tests) copy, change and swap the whole snapshot through GF_UpdateState, so a
// reader never sees a half-written text and never races a writer.
// ---------------------------------------------------------------------------------------------

// One ICE server given by the override file (the cloud client turns it into its own record).
struct TIceServerEntry {
  QString id;
  QString URL;
  QString username;
  QString password;
  int port = 0;
  QString TType;
  QString Trasport;
};

// The facts of this computer sent to the cloud.
struct TStartupComputerInfo {
  QString OS_Version;
  QString OS_VersionFull;
  QString IpLan;
  int64_t Ram = 0;
  QString CpuName;
  int Cores = 0;
};

struct TGlobalState {
  // ---- command-line switches (GF_ReadCommandLineSwitches) ----
  QString GV_AppFileName;  // full path of the program file (argument 0)
  bool GV_DebugDLL = false;
  bool GV_StartedByService = false;
  bool GV_WebSocketLog = false;
  bool GV_AutoUpdate = false;
  bool GV_Reboot = false;
  bool GV_ToElevate = false;
  QString GV_PidToKill;
  bool GV_InstallService = false;
  bool GV_RunAutoUpdate = false;
  bool GV_NoAutoElev = false;
  bool GV_NetNoAutoElev = false;
  bool GV_SysNoAutoElev = false;
  bool GV_MultiUser = false;
  int GV_DebugViewerPid = 0;
  QString GV_CmdLineDescription;
  QString GV_CmdLineOrganization;

  // ---- identity of the process (GF_InitializeGlobalVariables) ----
  QString GV_ExeName;
  QString GV_ProgramPath;  // with a trailing separator
  QString GV_MachineGuid;
  QString GV_ServiceExeName;
  int64_t GV_ProcessId = 0;
  uint32_t GV_SessionId = 0;
  int GV_ProgramVersion[4] = {0, 0, 0, 0};  // major, minor, release, build
  QString GV_ProgramVersionText;
  int64_t GV_ProgramVersionNumber = 0;
  QString GV_ProgramBuildText;
  bool GV_IsRunningAsSystem = false;
  bool GV_IsElevatedAsSystem = false;
  QString GV_ProcessUserName;
  QString GV_SessionUserName;
  bool GV_HasUserSession = false;
  bool GV_UACEnabled = false;
  bool GV_IsAdmin = false;
  bool GV_RunningUnderDebugger = false;
  bool GV_IsGuiActive = false;
  TStartupComputerInfo GV_ComputerInfo;
  QString GV_ComputerName;
  QString GV_WindowsLanguage;
  QString GV_WindowsCountry;
  bool GV_bIsRebranded = false;
  bool GV_FileViewerPidFromIni = false;
  int GV_OpenSSLMode = 2;

  // ---- settings copied from the user database (GF_LoadSettingsIntoGlobals) ----
  QString GV_CompanyNameOrganization;
  QString GV_ComputerDescr;
  bool GV_NotAllowAddAddressBook = false;
  bool GV_AllowOnlyViewing = false;
  bool GV_AllowChangeResolution = false;
  bool GV_PreventSystemSleep = false;
  bool GV_BlockScreenOnEndSession = false;
  bool GV_BetaChannel = false;

  // ---- folders (every one ends with a separator) ----
  QString GV_ProgramDataPath;
  QString GV_ProgramLogPath;
  QString GV_LangPath;
  QString GV_RemotePrinterPath;
  QString GV_UserDataPath;
  QString GV_DesktopPath;
  QString GV_TempPath;
  QString GV_RemoteTempPath;
  QString GV_RemoteClipPath;
  QString GV_SnapshotsPath;
  QString GV_VideoPath;
  QString GV_MrchIniFile;
  // The seven helper folders below GV_UserDataPath, by folder name ("MorvaneRemoteViewer", ...).
  QMap<QString, QString> GV_HelperFolders;

  // ---- endpoints (GF_GetWebSocketPort) ----
  QString GV_WebSocketHost;
  int GV_WebSocketPort = 443;
  QString GV_WebSocketPath;
  QString GV_RestApiURL;
  int GV_RestApiPort = 443;
  QString GV_RestApiPath;
  QString GV_RestAPIAuthURL;
  int GV_RestAPIAuthPort = 443;
  QString GV_RestAPIAuthPath;
  bool GV_CustomIceServers = false;
  QMap<QString, TIceServerEntry> GV_IceServers;
};

// The current snapshot; never null.
std::shared_ptr<const TGlobalState> GF_State();
// Copies the snapshot, lets `change` edit the copy and publishes it. Writers are serialised;
// `change` may read GF_State() (the old snapshot) but must not call GF_UpdateState.
void GF_UpdateState(const std::function<void(TGlobalState&)>& change);
// Back to an empty state (tests).
void GF_ResetStateForTesting();

// Set when the program is about to end by its own decision.
extern std::atomic<bool> GV_Closing;
