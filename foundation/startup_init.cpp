/*
 * Fills the shared program state at start-up with folders, identity, version, computer facts, the
 * session's user and that user's stored settings, and decides whether this copy goes on or ends.
 * GF_InitializeGlobalVariables must come first, because the session lookup, the databases and the
 * pid files use paths and ids it puts into the state. GF_GetSessionInfo finds the user and passes
 * it to GF_SetUserInfo, which makes the folders, opens the user database and loads its settings.
 * GF_TakeLaunchDecision works only on the state it is given and acts through an interface.
 */
#include "foundation/startup_init.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QThread>
#include <mutex>
#include <thread>

#include "foundation/account_helpers.h"
#include "foundation/command_line.h"
#include "foundation/db_user.h"
#include "foundation/elevation.h"
#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "foundation/launchers.h"
#include "foundation/notification_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/private_temp_folder.h"
#include "foundation/process_user.h"
#include "foundation/program_version.h"
#include "foundation/startup_helpers.h"
#include "foundation/system_info.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"
#include "platform/os/platform_os.h"
#include "platform/os/folder_path.h"

std::unique_ptr<TDBUser> GV_SystemDB;
// Replaced on each run of GF_SetUserInfo and again in GF_ConnectToDatabases, so a raw pointer
// taken from it must not be kept across those calls.
std::unique_ptr<TDBUser> GV_UserDB;
std::atomic<int> GV_PID_HostViewerFromIni{0};

namespace {

// Machine-wide folders: readable by all, writable by their owner only (never by everyone:
// the program loads files from them and the companions trust their pid files).
constexpr uint32_t kSharedFolderMode = 0755;
// Per-user folders.
constexpr uint32_t kUserFolderMode = 0700;

std::mutex hooksLock;  // guards startupHooks
TStartupInitHooks startupHooks;

// Returns a copy so that the hooks are called without holding the lock.
TStartupInitHooks currentHooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return startupHooks;
}

using MorvanePath::withSlash;

// Creates the folder with missing parents; failures are not reported (later writes fail).
void makeFolder(const QString& path, uint32_t mode) {
  if (path.isEmpty()) return;
  try {
    PlatformOS().ensureFolder(path, mode);
    // Fallback when no folder is there after ensureFolder. It takes no mode, so the folder gets
    // the rights the process's umask leaves. When ensureFolder throws, this line is not reached.
    if (!QFileInfo(path).isDir()) QDir().mkpath(path);
  } catch (...) {
    GF_LogCurrentException("[GF_InitializeGlobalVariables.makeFolder]");
  }
}

// The pid file is made readable by this account only; later writes keep its mode.
void createPidFile(const QString& path) {
  // O_CREAT with O_EXCL succeeds only when nothing, not even a symbolic link, has this name, so
  // the 0600 mode belongs to a file made here and holds from its first moment. An existing file
  // makes the open fail and keeps its own mode.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd >= 0) ::close(fd);
  CreateUnicodeIniFile(path);
}

QString cpuName() {
  QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
  if (cpuinfo.open(QIODevice::ReadOnly)) {
    // The first "model name" line is enough, since the file repeats it for each logical processor.
    // The whole file is read at once because files in /proc report a size of 0.
    for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
      if (line.startsWith("model name")) {
        const int colon = int(line.indexOf(':'));
        if (colon >= 0) return QString::fromUtf8(line.mid(colon + 1)).trimmed();
      }
    }
  }
  // Reached when the file cannot be opened or has no such line, as is usual on ARM; the
  // architecture, such as "arm64", is given instead.
  return QSysInfo::currentCpuArchitecture();
}

// Without an application object there is no thread to pass work to, so any caller counts as the
// right one and GF_SetUserInfo runs in place.
bool onUserInterfaceThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

}  // namespace

// GF_SetUserInfo uses each name both as the key in GV_HelperFolders and as the folder name below
// the user data, so changing one here moves that folder and breaks lookups under the old key.
QStringList GF_HelperFolderNames() {
  return {QStringLiteral("MorvaneRemoteViewer"),        QStringLiteral("MorvaneRemoteBridge"),
          QStringLiteral("MorvaneClipboardUtils"),      QStringLiteral("MorvaneRemoteControlViewer"),
          QStringLiteral("MorvaneInboxViewer"),         QStringLiteral("MRPrinterPreview"),
          QStringLiteral("MorvaneChat")};
}

void GF_SetStartupInitHooks(const TStartupInitHooks& hooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  startupHooks = hooks;
}

void GF_InitializeGlobalVariables() {
  IPlatformOS& os = PlatformOS();
  // Identity of the machine and of the process. The machine-bound pass phrase is built
  // where it is used (BuildMachineBoundPassPhrase) and never kept.
  const QString machineGuid = GF_GetMachineGuid();
  const int64_t pid = os.currentPid();
  const int session = os.currentSessionId();
  // A file name already in the state wins over the path of the running executable.
  QString appFile = GF_State()->GV_AppFileName;
  if (appFile.isEmpty()) appFile = os.currentExePath();
  const QFileInfo appInfo(appFile);
  const bool multiUser = GF_State()->GV_MultiUser;

  // Machine-wide folders.
  const QString programData = os.programDataFolder();
  QString logPath = programData + QStringLiteral("Logs/");
  // With several users each session logs to its own folder: session 7 gives "Logs/007/", and a
  // session id of 0 or less gives "Logs/000/".
  if (multiUser) logPath += QStringLiteral("%1/").arg(session > 0 ? session : 0, 3, 10, QLatin1Char('0'));
  const QString langPath = programData + QStringLiteral("Lang/");
  // A first value only; GF_SetUserInfo replaces it with the "MorvaneRemote/" folder below the
  // user's local data.
  const QString firstUserData = os.userDataFolder();
  for (const QString& folder : {programData, logPath, langPath}) makeFolder(folder, kSharedFolderMode);
  makeFolder(firstUserData, kUserFolderMode);

  // Version and account.
  const CT_FileVersion version = GF_ProgramFileVersion();
  // Root is the system service only when the service started it or no desktop is there.
  const bool asSystem = GF_IsSystemService(os.isRoot(), GF_State()->GV_StartedByService, os.hasGraphicalSession());
  const QString account = os.currentUserName();

  // The values are gathered beforehand and set in one update. GF_GetSessionInfo depends on
  // GV_IsRunningAsSystem and GV_SessionId from here, so this must stay above that call.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_AppFileName = appFile;
    s.GV_MachineGuid = machineGuid;
    s.GV_ServiceExeName = QString::fromLatin1(kServiceExeName);
    s.GV_ProcessId = pid;
    // The field is unsigned: without the test a session id of -1 would be stored as 4294967295.
    s.GV_SessionId = session > 0 ? uint32_t(session) : 0;
    s.GV_ExeName = appInfo.fileName();
    s.GV_ProgramPath = withSlash(appInfo.absolutePath());
    s.GV_FileViewerPidFromIni = false;
    s.GV_RemotePrinterPath = os.folder(PlatformFolder::ProgramFiles) + QStringLiteral("Remote Printer/");
    s.GV_ProgramDataPath = programData;
    s.GV_ProgramLogPath = logPath;
    s.GV_LangPath = langPath;
    s.GV_UserDataPath = firstUserData;
    s.GV_ProgramVersion[0] = version.major;
    s.GV_ProgramVersion[1] = version.minor;
    s.GV_ProgramVersion[2] = version.release;
    s.GV_ProgramVersion[3] = version.build;
    s.GV_IsRunningAsSystem = asSystem;
    s.GV_ProcessUserName = account;
    s.GV_SessionUserName = account;
  });
  TProcessIdentity identity;
  identity.processId = pid;
  identity.sessionId = session > 0 ? uint32_t(session) : 0;
  identity.processUser = account;
  identity.sessionUser = account;
  GF_SetProcessIdentity(identity);

  // The logs.
  const bool byService = GF_State()->GV_StartedByService;
  // The log folder was made above, and the log must exist before GF_GetSessionInfo so that its
  // messages have somewhere to go.
  GV_Log = std::make_unique<TTxtFileLog>(logPath + QString::fromLatin1(kMainLogName), QStringLiteral(".log"), true);
  if (byService) {
    GV_Log->setPrefix(QStringLiteral("AUTO"));
    GF_Log(QStringLiteral("[GF_InitializeGlobalVariables]: Started by service "), true);
  } else {
    GV_Log->setPrefix(QStringLiteral("PROGRAM"));
    GF_Log(QStringLiteral("[GF_InitializeGlobalVariables]: Started by user "), true);
  }
  if (GV_DebugMode) GF_Log(QStringLiteral("[GF_InitializeGlobalVariables]: DEBUG MODE ON "));
  GV_ErrorLog = std::make_unique<TTxtFileLog>(logPath + QString::fromLatin1(kErrorLogName), QStringLiteral(".log"), false);

  // The ICE servers start empty (a map in the state); then the session and its user.
  GF_GetSessionInfo();

  // Computer facts.
  TStartupComputerInfo info;
  info.OS_Version = GetWindowsProductName(false);
  info.OS_VersionFull = GetWindowsProductName(true);
  info.CpuName = cpuName();
  // The standard allows 0 here when the number of processors cannot be found out.
  info.Cores = int(std::thread::hardware_concurrency());
  info.Ram = int64_t(GetMemorySize(false));
  info.IpLan = GetLocalIPv4Address();
  const QString computerName = GetComputerNetBiosName();
  const QString language = QLocale::languageToString(QLocale::system().language()).left(32);
  const QString country = NF_GetCountryName();

  // Helper folders, rights, flags.
  const TStartupInitHooks hooks = currentHooks();
  // The hook and the system queries below run before the state update, so the update itself only
  // assigns ready values. A missing hook counts as not rebranded.
  const bool rebranded = hooks.isRebranded ? hooks.isRebranded() : false;
  const bool uac = WF_IsUACEnabled();
  const bool admin = WF_IsCurrentUserInAdminGroup();
  const bool debugger = GF_IsRunningUnderDebugger();
  const bool elevatedAsSystem = WF_IsElevatedAsSystem();
  const bool guiActive = os.hasGraphicalSession();
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_ComputerInfo = info;
    s.GV_ProgramVersionText = QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.release);
    // Major, then minor and release with two digits and build with three: 4.7.2.8 -> 40702008.
    s.GV_ProgramVersionNumber = (QString::number(version.major) +
                                 QStringLiteral("%1").arg(version.minor, 2, 10, QLatin1Char('0')) +
                                 QStringLiteral("%1").arg(version.release, 2, 10, QLatin1Char('0')) +
                                 QStringLiteral("%1").arg(version.build, 3, 10, QLatin1Char('0')))
                                    .toLongLong();
    s.GV_ProgramBuildText = QString::number(version.build);
    s.GV_ComputerName = computerName;
    s.GV_WindowsLanguage = language;
    s.GV_WindowsCountry = country;
    s.GV_MrchIniFile = programData + QStringLiteral("mrch.ini");
    s.GV_bIsRebranded = rebranded;
    s.GV_UACEnabled = uac;
    s.GV_IsAdmin = admin;
    s.GV_RunningUnderDebugger = debugger;
    s.GV_IsElevatedAsSystem = elevatedAsSystem;
    s.GV_IsGuiActive = guiActive;
    // The system's own OpenSSL 3 is used; nothing is loaded from the program-data folder.
    s.GV_OpenSSLMode = 2;
  });

  // The pid file the file-transfer viewer reads.
  const QString pidFile = programData + QString::fromLatin1(kPidIniFileName);
  // Created only when missing, because GF_SavePidToIni keeps one entry for each session in it and
  // the entries of other sessions must stay.
  if (!QFileInfo::exists(pidFile)) createPidFile(pidFile);

  if (rebranded)
    GF_Log(QStringLiteral("[GF_InitializeGlobalVariables] REBRANDED ") + GF_State()->GV_ExeName, true);
}

// Each path ends in GF_SetUserInfo with a user name and three folders. An ordinary process
// describes its own account; the system service asks for the user of its session and falls back to
// its own account when there is no usable answer.
void GF_GetSessionInfo() {
  IPlatformOS& os = PlatformOS();
  const auto state = GF_State();
  QString user;
  QString desktop;
  QString temp;
  QString localAppData;
  bool hasUserSession = false;
  if (state->GV_IsRunningAsSystem) {
    TSessionInfo info;
    info.ID = int(state->GV_SessionId);
    const int result = info.PU_GetSessionUserFoldersPath();
    // A result of 0 is not enough: the session id must be above 0 and a user name must be known. A
    // result of 0 that fails the other two tests takes the branch below without logging an error.
    if (result == 0 && info.ID > 0 && !info.user.isEmpty()) {
      GF_Log(QStringLiteral("[GF_GetSessionInfo] Session is Authenticated "));
      hasUserSession = true;
      user = info.user;
      desktop = info.Desktop_Path;
      temp = info.Temp_Path;
      localAppData = info.LocalAppData_Path;
    } else {
      if (result == -1)
        GF_Log(QStringLiteral("[GF_GetSessionInfo] GetSessionInfo Err -1"), true);
      else if (result == kNoTokenError)
        GF_Log(QStringLiteral("[GF_GetSessionInfo] Anonimous session "));
      else if (result != 0)
        GF_Log(QStringLiteral("[GF_GetSessionInfo] GetSessionInfo Err ") + QString::number(result) + u' ' +
                   GF_GetLastErrorText(false),
               true);
      user = os.currentUserName();
      desktop = os.folder(PlatformFolder::Desktop);
      temp = os.folder(PlatformFolder::Temp);
      // The name may be known although the lookup failed. That still counts as a user session, but
      // the user name and the folders passed on are those of this process's account.
      if (!info.user.isEmpty()) {
        hasUserSession = true;
        localAppData = os.folder(PlatformFolder::LocalAppData);
      } else {
        // Nobody is logged on: the per-user data go to the machine-wide folder.
        localAppData = os.folder(PlatformFolder::CommonAppData);
      }
    }
  } else {
    hasUserSession = true;
    user = os.currentUserName();
    desktop = os.folder(PlatformFolder::Desktop);
    temp = os.folder(PlatformFolder::Temp);
    localAppData = os.folder(PlatformFolder::LocalAppData);
  }
  // GF_TakeLaunchDecision reads this flag: without a user session it skips the "-TOELEVATE"
  // handling, the first hand-over and the console update.
  GF_UpdateState([&](TGlobalState& s) { s.GV_HasUserSession = hasUserSession; });
  GF_Log(QStringLiteral("[GF_GetSessionInfo] SetUserInfo "));
  GF_SetUserInfo(user, desktop, temp, localAppData);
}

void GF_SetUserInfo(const QString& Username, const QString& Desktop_path, const QString& Temp_path,
                    const QString& UserLocalAppdata) {
  // On another thread the same call is queued to the application's thread and this one blocks
  // until it is done, so the folders and the state are ready on return. The application's thread
  // must be running its event loop and must not be waiting for the caller, or both would stand
  // still.
  if (!onUserInterfaceThread()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [=]() { GF_SetUserInfo(Username, Desktop_path, Temp_path, UserLocalAppdata); },
        Qt::BlockingQueuedConnection);
    return;
  }
  try {
    GF_Log(QStringLiteral("[GF_GetSessionInfo] Username:") + Username + QStringLiteral(" Desktop_path:") +
           Desktop_path + QStringLiteral(" Temp_path:") + Temp_path + QStringLiteral(" UserLocalAppdata:") +
           UserLocalAppdata);
    const QString tempPath = withSlash(Temp_path);
    // Received files and clipboard files go to folders of this account alone.
    auto privateFolder = [&tempPath](const QString& name) {
      // When the wanted folder is refused, the path that comes back is the one to use, so it must
      // be taken from the result and not put together from tempPath and name.
      const TPrivateTempFolder folder = GF_OpenPrivateTempFolder(tempPath, name);
      if (!folder.refusal.isEmpty())
        GF_Log(QStringLiteral("[GF_SetUserInfo] ") + folder.refusal + QStringLiteral(" - using ") + folder.path, true);
      return folder.path;
    };
    const QString remoteTemp = privateFolder(QStringLiteral("MorvaneRemoteTemp"));
    const QString remoteClip = privateFolder(QStringLiteral("MorvaneRemoteClip"));
    // The closing slash matters because the paths below are simply appended: "/home/a/data" leads
    // to "/home/a/data/MorvaneRemote/Snapshots/".
    const QString userData = withSlash(UserLocalAppdata) + QStringLiteral("MorvaneRemote/");
    const QString snapshots = userData + QStringLiteral("Snapshots/");
    const QString video = userData + QStringLiteral("Video/");
    makeFolder(userData, kUserFolderMode);
    makeFolder(snapshots, kUserFolderMode);
    makeFolder(video, kUserFolderMode);
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_SessionUserName = Username;
      s.GV_DesktopPath = Desktop_path;
      s.GV_TempPath = Temp_path;
      s.GV_RemoteTempPath = remoteTemp;
      s.GV_RemoteClipPath = remoteClip;
      s.GV_UserDataPath = userData;
      s.GV_SnapshotsPath = snapshots;
      s.GV_VideoPath = video;
      s.GV_HelperFolders.clear();
      // Built from the new userData on each call, so a change of user moves all helper folders
      // together, for example to userData + "MorvaneChat/".
      for (const QString& name : GF_HelperFolderNames()) s.GV_HelperFolders.insert(name, userData + name + u'/');
    });
    GF_SetSessionUserName(Username);

    // The old database object is destroyed before the new one is made. Assigning the new one
    // directly would keep both alive for a moment, perhaps on the same folder.
    GV_UserDB.reset();
    GF_Log(QStringLiteral("[GF_GetSessionInfo] Connect to local db ") + userData);
    GV_UserDB = std::make_unique<TDBUser>(userData);
    // ConnectDB returns an error text, and an empty one means connected. On an error GV_UserDB
    // stays set, but no settings are loaded and the state keeps its earlier values.
    if (GV_UserDB->ConnectDB().isEmpty()) {
      GF_Log(QStringLiteral("[GF_GetSessionInfo] Initialize Global Variables "));
      // Must come before the beta test below, which reads the GV_BetaChannel value loaded here.
      GF_LoadSettingsIntoGlobals();
      GF_Log(QStringLiteral("[GF_GetSessionInfo] Initialize Socket connection "));
      GF_GetWebSocketPort();
      if (GF_State()->GV_BetaChannel)
        GF_Log(QStringLiteral(" **************** BETA CHANNEL ACTIVE *********** "), true);
    }

    const TStartupInitHooks hooks = currentHooks();
    // Called last, when the paths and any loaded settings are in the state. It runs even if the
    // database could not be opened.
    if (hooks.applyUserInfoToMainWindow) hooks.applyUserInfoToMainWindow();

    const auto state = GF_State();
    GF_Log(QStringLiteral("[GF_SetUserInfo] : ") + state->GV_SessionUserName + u' ' + state->GV_DesktopPath + u' ' +
           state->GV_TempPath + u' ' + state->GV_RemoteTempPath + u' ' + state->GV_UserDataPath);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SetUserInfo] : EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_LoadSettingsIntoGlobals() {
  TDBUser* db = GV_UserDB.get();
  // Without a database object the settings in the state stay as they are.
  if (!db) return;
  // Only the exact text "1" switches a setting on; an empty value, "true" or "01" all read as off.
  auto flag = [db](const char* key) { return db->GetConfigValueS(QString::fromLatin1(key)) == QLatin1String("1"); };
  const QString company = db->GetConfigValueS(QStringLiteral("CompanyNameOrganization"));
  const QString description = db->GetConfigValueS(QStringLiteral("ComputerDescr"));
  const bool notAllowAdd = flag("NotAllowAddAddressBook");
  const bool onlyViewing = flag("AllowOnlyViewing");
  const bool changeResolution = flag("AllowChangeResolution");
  const bool preventSleep = flag("PreventSystemSleep");
  const bool blockScreen = flag("BlockScreenOnEndSession");
  const bool beta = flag("BetaChannel");
  // The switch wins: the stored debug mode is read only while it is off.
  if (!GV_DebugMode && flag("DebugMode")) GV_DebugMode = true;
  // The database has been read in full by now, so no query runs inside the state update.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_CompanyNameOrganization = company;
    s.GV_ComputerDescr = description;
    s.GV_NotAllowAddAddressBook = notAllowAdd;
    s.GV_AllowOnlyViewing = onlyViewing;
    s.GV_AllowChangeResolution = changeResolution;
    s.GV_PreventSystemSleep = preventSleep;
    s.GV_BlockScreenOnEndSession = blockScreen;
    s.GV_BetaChannel = beta;
  });
}

bool GF_ConnectToDatabases() {
  try {
    const auto state = GF_State();
    GF_Log(QStringLiteral("[GF_ConnectToDatabases]: open system DB at ") + state->GV_ProgramDataPath, true);
    GV_SystemDB = std::make_unique<TDBUser>(state->GV_ProgramDataPath);
    // Failure here returns before GV_UserDB is touched, so a user database opened earlier by
    // GF_SetUserInfo stays in use.
    if (!GV_SystemDB->ConnectDB().isEmpty()) {
      GF_Log(QStringLiteral("[GF_ConnectToDatabases]: error to connect system DB "));
      return false;
    }
    // GF_SetUserInfo may already have opened this database; it is closed first and then opened
    // again from the path now in the state.
    GV_UserDB.reset();
    GF_Log(QStringLiteral("[GF_ConnectToDatabases]: open user DB at ") + state->GV_UserDataPath);
    GV_UserDB = std::make_unique<TDBUser>(state->GV_UserDataPath);
    if (!GV_UserDB->ConnectDB().isEmpty()) {
      GF_Log(QStringLiteral("[GF_ConnectToDatabases]: error to connect user DB "), true);
      return false;
    }
    // A failed upgrade step stops there and is tried again at the next start.
    DBUser_ApplyUpgrades(*GV_UserDB);
    // Read after the upgrade steps, so that settings changed by them reach the state.
    GF_LoadSettingsIntoGlobals();
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_ConnectToDatabases]: EX to connect DB ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

void GF_SavePidToIni() {
  const auto state = GF_State();
  const QString file = state->GV_ProgramDataPath + QString::fromLatin1(kPidIniFileName);
  if (!QFileInfo::exists(file)) createPidFile(file);
  // The session id is the key, so copies in different sessions do not overwrite each other:
  // process 4711 in session 2 is written as key "2" with value "4711".
  if (!WriteIniValue(file, QString::fromLatin1(kPidIniSection), QString::number(state->GV_SessionId),
                     QString::number(state->GV_ProcessId), true))
    GF_Log(QStringLiteral("[GF_SavePidToIni] cannot write ") + file, true);
}

void GF_SetVarForDebug() {
  const auto state = GF_State();
  const QString viewerFile = state->GV_ProgramDataPath + QString::fromLatin1(kViewerPidFileName);
  if (QFileInfo::exists(viewerFile)) {
    bool ok = false;
    int pid = ReadIniValue(viewerFile, QStringLiteral("Viewer"), QStringLiteral("pid"), QString(), true).toInt(&ok);
    // A missing or unreadable number counts as pid 0, which is stored but leaves
    // GV_FileViewerPidFromIni unchanged.
    if (!ok) pid = 0;
    GV_PID_HostViewerFromIni = pid;
    if (pid != 0) {
      GF_Log(QStringLiteral("[GF_SetVarForDebug] PID_HostViewer ") + QString::number(pid) +
             QStringLiteral(" read from : ") + viewerFile + u' ');
      GF_UpdateState([](TGlobalState& s) { s.GV_FileViewerPidFromIni = true; });
    }
  }
  const QString inboxFile = state->GV_ProgramDataPath + QString::fromLatin1(kInboxPidFileName);
  // Under a debugger the file names this process; in an ordinary run it is removed, so a pid left
  // by an earlier debugging run is not picked up.
  if (state->GV_RunningUnderDebugger)
    WriteIniValue(inboxFile, QStringLiteral("remote"), QStringLiteral("pid"), QString::number(state->GV_ProcessId), true);
  else
    QFile::remove(inboxFile);
}

// ---- the launch decision ----

TLaunchOutcome GF_TakeLaunchDecision(const TGlobalState& s, IStartupActions& actions) {
  // The order inside is elevation, hand-over, console update, and the first that applies ends this
  // copy. A service installation skips the whole block, so these switches cannot end the copy
  // before it has installed.
  if (!s.GV_InstallService && s.GV_HasUserSession) {
    // The copy the system helper started carries the first copy's switches, "-TOELEVATE"
    // included; acting on it again would start copies without end.
    if (s.GV_ToElevate && !s.GV_SysNoAutoElev) {
      uint32_t error = 0;
      // This copy ends whatever the outcome, so neither the result nor the error is looked at.
      actions.elevateApplication(error);
      return TLaunchOutcome::Exit;
    }
    // The copy the system helper started does not hand over again.
    if (!s.GV_SysNoAutoElev) {
      // A copy running as system tries the hand-over through the system helper whatever its
      // switches. An ordinary one skips it for an automatic update or a restart, where handing
      // over would end the new copy in favour of one already running.
      if (s.GV_IsRunningAsSystem) {
        if (actions.handOverToInstance(true)) return TLaunchOutcome::Exit;
      } else if (!s.GV_AutoUpdate && !s.GV_Reboot) {
        if (actions.handOverToInstance(false)) return TLaunchOutcome::Exit;
      }
    }
    if (s.GV_RunAutoUpdate) {
      actions.runConsoleUpdate();
      return TLaunchOutcome::Exit;
    }
  }
  if (s.GV_InstallService) {
    if (actions.installService()) return TLaunchOutcome::Exit;
    // A failed installation goes on as a normal run, without asking for elevation.
    return TLaunchOutcome::Continue;
  }
  // These copies are never asked to elevate, so a service start does not end up waiting at a
  // prompt.
  if (s.GV_StartedByService || s.GV_IsElevatedAsSystem) return TLaunchOutcome::Continue;
  if (!actions.mustElevate()) return TLaunchOutcome::Continue;
  uint32_t error = 0;
  if (actions.elevateApplication(error)) return TLaunchOutcome::Exit;
  // A cancelled prompt is the user's decision and ends the program. Any other failure first tries
  // to hand over to a running copy, and only if that fails too does this copy go on without the
  // higher rights.
  if (error == kElevationCancelledError) return TLaunchOutcome::Exit;
  if (actions.handOverToInstance(false)) return TLaunchOutcome::Exit;
  return TLaunchOutcome::Continue;
}

// Links the decision to the real functions one to one; another IStartupActions lets
// GF_TakeLaunchDecision run without starting or installing anything.
bool TStartupActions::elevateApplication(uint32_t& errorCode) { return GF_EelevateApplication(errorCode); }
bool TStartupActions::handOverToInstance(bool throughSystemHelper) {
  return GF_HandOverToInstance(throughSystemHelper);
}
void TStartupActions::runConsoleUpdate() { GF_RunConsoleUpdate(); }
bool TStartupActions::installService() { return GF_IstallMorvaneService(); }
bool TStartupActions::mustElevate() { return GF_MustElevate(); }
