// MorvaneRemoteIV: the main program. Decides from the command line and the facts of the
// process whether it becomes the running instance or only hands its start over and ends;
// when it goes on it creates the main window, hands the window's call-back interface to the
// pipe server and runs the event loop until the program ends (the window's close, the tray's
// quit, SIGTERM or SIGINT); then it closes its pipe, databases and logs and exits.

#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "apps/MorvaneRemoteIV/cloud_bridge.h"
#include "connection/background_jobs.h"
#include "connection/connection_controller.h"
#include "connection/console_agent.h"
#include "engine/core/x11_input_sink.h"
#include "foundation/command_line.h"
#include "foundation/console_url.h"
#include "foundation/db_user.h"
#include "foundation/elevation.h"
#include "foundation/endpoints.h"
#include "foundation/exception_handler.h"
#include "foundation/globals.h"
#include "foundation/gui_services.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/launchers.h"
#include "foundation/morvane_application.h"
#include "foundation/notification_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/resource_extraction.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/system_info.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"
#include "ipc/auto_update.h"
#include "ipc/companion_commands.h"
#include "ipc/hand_over.h"
#include "ipc/pipe_server.h"
#include "ipc/pipe_viewer.h"
#include "platform/x11/x11_local_input_lock.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/logind_session_events.h"
#include "mainwindow/logind_session_type.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/window_connection.h"
#include "mainwindow/printer_job_monitor.h"
#include "mainwindow/program_entry.h"
#include "mainwindow/settings_table.h"
#include "morvane_version.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/platform_os.h"

// The version record other programs of the system read from this file (the system helper and
// the service recognise the main program by it).
MORVANE_EXE_VERSION_RECORD("FileVersion=" MORVANE_VERSION_TEXT "\n" "ProductVersion=" MORVANE_VERSION_TEXT "\n"
                           "OriginalFileName=MorvaneRemoteIV.exe\n" "FileDescription=Morvane Remote\n"
                           "ProductName=Morvane Remote\n" "InternalName=MorvaneRemoteIV\n")

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: wake the event loop.
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void installTerminationSignals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier]() {
    notifier->setEnabled(false);
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
    GF_Log(QStringLiteral("[MorvaneRemoteIV] asked to end"), true);
    GV_Closing = true;
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// The cloud client's version request behind the foundation's update check.
class TCloudVersionQuery : public IVersionQuery {
 public:
  void start() override { _request = std::make_unique<TCloudVersionRequest>(); }
  bool finished() const override { return !_request || _request->Finished(); }
  TVersionQueryResult result() const override {
    TVersionQueryResult result;
    if (!_request) return result;
    const TCloudVersionAnswer answer = _request->Answer();
    result.ok = answer.ok;
    result.version_info.Major = answer.major;
    result.version_info.Minor = answer.minor;
    result.version_info.Release = answer.release;
    result.version_info.Build = answer.build;
    result.version_info.Priority = answer.priority;
    result.version_info.IsBeta = answer.isBeta;
    result.version_info.Link = answer.link;
    result.version_info.Sha256 = answer.sha256;
    result.version_number = answer.number;
    result.priority = answer.priorityText;
    result.link = answer.link;
    return result;
  }

 private:
  std::unique_ptr<TCloudVersionRequest> _request;
};

QPointer<TPrimaryForm> mainWindow;

void installHooks() {
  // The credential dialog, the clipboard and the tray balloon of a program with windows.
  installFoundationGuiServices();
  MU_InstallClientCustomPasswordDialog();

  // The cloud client follows the endpoints the start-up decides.
  GF_SetEndpointsChangedHook([]() {
    const auto s = GF_State();
    forwardEndpointsToCloudClient(s->GV_RestApiURL, s->GV_RestApiPort, s->GV_RestApiPath, s->GV_RestAPIAuthURL,
                                  s->GV_RestAPIAuthPort, s->GV_RestAPIAuthPath);
  });
  GF_SetVersionQueryFactory([]() { return std::make_unique<TCloudVersionQuery>(); });
  GF_SetUpdaterHook([](const QString& link) { GF_AutoUpdateFromConsoleWithLink(link); });

  TStartupInitHooks initHooks;
  initHooks.isRebranded = []() { return GF_IsRebranded(); };
  // A new user store (the session's user changed): the page and the language list again.
  initHooks.applyUserInfoToMainWindow = []() {
    runOnGuiThreadQueued([]() {
      if (!mainWindow) return;
      mainWindow->SetAllSettingsFields(QStringLiteral("GF_SetUserInfo"));
      mainWindow->CreateLangMenu();
    });
  };
  GF_SetStartupInitHooks(initHooks);
  TElevationHooks elevationHooks;
  elevationHooks.saveHostPassword = [](const QString& password) { return GF_SaveHostPassword(password, true); };
  elevationHooks.rebrandingCustomPassword = []() { return GF_RebrandingCustomPassword(); };
  elevationHooks.handOverToInstance = [](bool asSystem, bool& error) {
    return asSystem ? GF_WakeUpandStartRemoteSessionAsSystem(error) : GF_WakeUpandStartRemoteSessionAsUser(error);
  };
  GF_SetElevationHooks(elevationHooks);
  TStartupHelperHooks helperHooks;
  helperHooks.startPipeBridgeExe = [](bool asSystem, bool) { return qint64(GF_StartPipeBridgeExe(asSystem)); };
  helperHooks.startPipeServer = [](const QString& name, QString* error) { return GF_CreateMasterPipeServer(name, error); };
  helperHooks.closePipeApp = []() { return GF_ClosePipeApp(); };
  helperHooks.getMouseTrap = [](const QString& peer, QString& path) { return GF_GetMouseTrap(peer, path); };
  GF_SetStartupHelperHooks(helperHooks);
  GF_SetProductNameForFilesHook([]() { return GF_GetProductNameNoBlanks(); });

  // Balloons, links and the notification option go through the pipe bridge and the settings.
  TNotificationServices services;
  services.windowsNotificationsOn = []() { return MW_ProgramSettings().windowsNotifications; };
  services.pipeBridgeStarted = []() { return GV_PID_PipeBridge.load() != 0; };
  services.showMessageIcon = [](const QString& title, const QString& text, const QString& icon, int index) {
    GF_ShowMessageIcon(title, text, icon, index);
  };
  services.openURL = [](const QString& url) { return GF_OpenURL(url); };
  services.readSetting = [](const QString& key) {
    return GV_UserDB && GV_UserDB->IsConnected() ? GV_UserDB->GetConfigValueS(key) : QString();
  };
  // What a peer copies for this computer goes onto its clipboard through the file-transfer viewer.
  GF_AddReceivedClipboardServices(services);
  GF_SetNotificationServices(services);
}

// What the background jobs need of the program beyond the controller's own hooks: the console
// agent's data file and call, the console link given at start, and the session-type watch.
void composeBackgroundJobs(TBackgroundHooks& hooks, std::unique_ptr<TLogindSessionType>& sessionType) {
  hooks.consoleAgentRunning = [] { return GF_ConsoleAgentRunning(); };
  hooks.writeConsoleAgentFile = [] { GF_WriteConsoleAgentState(true); };
  hooks.callConsoleAgent = [] { GF_CallConsoleAgent(); };
  hooks.pendingConsoleConnection = [] {
    const TPendingConnect pending = GF_PendingConnect();
    return QPair<QString, QString>(pending.id, pending.password);
  };
  hooks.clearPendingConsoleConnection = [](bool keepPassword) {
    // The connect button takes the password (once) for the ID it is given.
    if (keepPassword) GF_SetPendingConnect(QString(), GF_PendingConnect().password);
    else GF_ClearPendingConnect();
  };
  if (GF_State()->GV_MultiUser) {
    sessionType = std::make_unique<TLogindSessionType>();
    sessionType->QueryNow();
    TLogindSessionType* probe = sessionType.get();
    hooks.isRemoteSession = [probe] {
      probe->Refresh();
      return probe->IsRemoteSession();
    };
  } else {
    hooks.isRemoteSession = [] { return GF_IsRemoteSession(); };
  }
}

void closeEverything() {
  if (GV_PipeServer) GV_PipeServer->SetPrimaryForm(nullptr);
  GF_SetPipeViewerOwner(nullptr, QString());
  GV_PipeServer.reset();
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GF_Log(QStringLiteral("[MorvaneRemoteIV] ended"), true);
  GF_ShutdownLogs();
}

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  // The arguments as given, before the application object takes its own out of them.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // 1. The application object, whose event dispatch hands escaped exceptions to the handler.
  TMorvaneApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  installHooks();

  // 2. Rebranding data, the command line, the globals.
  GF_LoadRebrandingResource();
  GF_SetCommandLineArguments(arguments);
  GF_ReadCommandLineSwitches();
  GF_InitializeGlobalVariables();

  // 3. The installer's description and organisation.
  {
    const auto s = GF_State();
    if (s->GV_InstallService && GV_UserDB) {
      if (!s->GV_CmdLineDescription.isEmpty()) {
        GF_Log("[MorvaneRemote]  Set Description by cmdl " + s->GV_CmdLineDescription);
        GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), s->GV_CmdLineDescription, 0);
      }
      if (!s->GV_CmdLineOrganization.isEmpty()) {
        GF_Log("[MorvaneRemote]  Set Oragnization by cmdl " + s->GV_CmdLineOrganization);
        GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), s->GV_CmdLineOrganization, 0);
      }
    }
  }

  // 4-5. Title, pipe server, databases.
  app.setApplicationName(GF_GetProductName());
  app.setApplicationDisplayName(GF_GetProductName());
  GF_StartPipeServer();
  if (!GF_ConnectToDatabases())
    GF_Log(QStringLiteral("[MorvaneRemote]: the local databases could not be opened; settings stay at their defaults"),
           true);

  // 6-10. The start-up decision.
  {
    TMainBlockActions actions;
    if (!MB_DecideGoOn(MB_FactsFromState(*GF_State()), actions)) {
      GF_Log(QStringLiteral("[MorvaneRemoteIV] the start ends here: another process takes over"), true);
      closeEverything();
      return 0;
    }
  }

  // Command URL, rebranding options, leftover helpers, libraries, versions.
  GF_CheckCMDFromConsole();
  if (GF_State()->GV_bIsRebranded) GF_SetRebrandingData();
  GF_Log(QStringLiteral("[MorvaneRemote]: GF_RemoveRemoteSystemExs"));
  GF_RemoveRemoteSystemExs();
  GF_Log(QStringLiteral("[MorvaneRemote]: GF_ExtractDLLs"));
  GF_ExtractDLLs();
  // As a host, the controller's keys and pointer go into this display through XTest.
  {
    QString error;
    if (!DE_InstallX11InputSink(QString(), &error))
      GF_Log(QStringLiteral("[MorvaneRemote]: no input injection on this display: ") + error, true);
  }
  // The host's local input lock goes through XInput2 and keeps its record below the
  // program-data folder; a run that ended while locked left its devices off, and they come
  // back here before anything else.
  {
    const QString dataPath = GF_State()->GV_ProgramDataPath;
    const QString stateFile = dataPath.isEmpty() ? QString() : dataPath + TX11LocalInputLock::StateFileName();
    QString error;
    if (!TX11LocalInputLock::RestoreAfterCrash(stateFile, &error))
      GF_Log(QStringLiteral("[MorvaneRemote]: the local input of an earlier run stays locked: ") + error, true);
    OS_SetLocalInputLockFactory([stateFile] { return std::make_unique<TX11LocalInputLock>(QString(), stateFile); });
  }
  GF_Log(QStringLiteral("[MorvaneRemote]: GF_SetPriorityHight"));
  GF_SetPriorityHight();
  GF_SetVarForDebug();
  {
    const auto s = GF_State();
    GF_Log(QStringLiteral("[===================================]"));
    GF_Log("[MorvaneRemote] - Version Complete - " + s->GV_ProgramVersionText + u'.' + s->GV_ProgramBuildText, true);
    GF_Log("[MorvaneRemote] - OS Version - " + GetWindowsProductName(true), true);
  }

  // The main window.
  int exitCode = 0;
  {
    TPrimaryFormEnvironment environment;
    {
      QString error;
      environment.rtcClient = MW_CreateEngineRtcClient(&error);
      if (!error.isEmpty()) GF_Log(QStringLiteral("[MorvaneRemoteIV] WebRTC client: ") + error, true);
    }
    environment.printerMonitor = std::make_unique<TPrinterJobMonitor>();
    environment.sessionEvents = std::make_unique<TLogindSessionEvents>();
    MW_WireConnectionController(environment);
    // The window's last start-up step registers the console links through the controller's job.
    auto gateway = std::make_shared<TControllerGateway*>(nullptr);
    // The multi-user mode's session-type watch asks the login manager.
    auto sessionType = std::make_shared<std::unique_ptr<TLogindSessionType>>();
    environment.makeGateway = [make = environment.makeGateway, gateway, sessionType](TPrimaryForm& form) {
      auto made = make(form);
      *gateway = static_cast<TControllerGateway*>(made.get());
      if (*gateway) {
        TBackgroundJobs& jobs = (*gateway)->Controller().Jobs();
        composeBackgroundJobs(jobs.hooks, *sessionType);
        const QStringList missing = jobs.MissingHooks();
        if (!missing.isEmpty())
          throw EMissingWindowPort("the background jobs have no " + missing.join(QStringLiteral(", ")).toStdString());
      }
      return made;
    };
    environment.registerUrlProtocol = [gateway] {
      if (*gateway) (*gateway)->Controller().Jobs().CreateRegistryKeyJob();
    };
    const auto runWindow = [&app](TPrimaryForm& window) {
      mainWindow = &window;
      GF_SetMainWindowHandle(uint64_t(window.winId()));
      GF_SetPipeViewerOwner(&window, GF_State()->GV_UserDataPath);
      installTerminationSignals(&app);
      if (GV_PipeServer) GV_PipeServer->SetPrimaryForm(&window);
      if (GF_State()->GV_bIsRebranded && GF_RebrandingCompactWindow()) window.HalveWindowWidth();
      if (GF_State()->GV_StartedByService) {
        GF_Log(QStringLiteral("[MorvaneRemote] hide "));
      } else {
        window.show();
      }
      // The process id for the companions.
      GF_Log(QStringLiteral("[MorvaneRemote]: GF_StartAllPipes"));
      GF_SavePidToIni();
      // The event loop.
      const int code = app.exec();
      if (GV_PipeServer) GV_PipeServer->SetPrimaryForm(nullptr);
      GF_SetPipeViewerOwner(nullptr, QString());
      return code;
    };
    QString message;
    exitCode = MW_RunPrimaryForm(std::move(environment), runWindow, &message);
    if (!message.isEmpty()) {
      GF_Log(QStringLiteral("[MorvaneRemoteIV] ") + message, true);
      fprintf(stderr, "[MorvaneRemoteIV] %s\n", qPrintable(message));
    }
  }
  closeEverything();
  return exitCode;
}
