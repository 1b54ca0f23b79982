// MorvaneRemoteIV: the main program. Runs the start-up in its fixed order (command line,
// globals and logs, pipe server, databases, launch decision, start-up helpers), shows the main
// window and runs the event loop until the window is closed or the program is told to end
// (SIGTERM, SIGINT); then it closes its pipe, databases and logs and exits with code 0.

#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "apps/MorvaneRemoteIV/cloud_bridge.h"
#include "apps/MorvaneRemoteIV/stand_in_main_form.h"
#include "apps/MorvaneRemoteIV/stand_in_main_window.h"
#include "foundation/command_line.h"
#include "foundation/console_url.h"
#include "foundation/elevation.h"
#include "foundation/identity.h"
#include "foundation/launchers.h"
#include "foundation/rebranding.h"
#include "foundation/resource_extraction.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/exception_handler.h"
#include "foundation/globals.h"
#include "foundation/gui_services.h"
#include "foundation/morvane_application.h"
#include "foundation/notification_helpers.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"
#include "foundation/notification_helpers.h"
#include "ipc/auto_update.h"
#include "ipc/companion_commands.h"
#include "ipc/hand_over.h"
#include "ipc/pb_printers_monitor.h"
#include "ipc/pipe_server.h"
#include "ipc/pipe_viewer.h"
#include "morvane_version.h"
#include "platform/os/exe_version_record.h"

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

// The cloud client's version request behind the update check.
class TCloudVersionQuery : public IVersionQuery {
 public:
  ~TCloudVersionQuery() override {
    if (_request) freeCloudVersionRequest(_request);
  }
  void start() override { _request = startCloudVersionRequest(); }
  bool finished() const override { return !_request || cloudVersionRequestFinished(_request); }
  TVersionQueryResult result() const override {
    TVersionQueryResult result;
    if (!_request) return result;
    const TCloudVersionAnswer answer = takeCloudVersionAnswer(_request);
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
  void* _request = nullptr;
};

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
  // The arguments as given, before the application object takes its own out of them.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // The application object, whose event dispatch reports escaped exceptions.
  TMorvaneApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(true);
  // The credential dialog, the clipboard and the tray balloon of a program with windows.
  installFoundationGuiServices();

  // The cloud client follows the endpoints the start-up decides.
  GF_SetEndpointsChangedHook([]() {
    const auto s = GF_State();
    forwardEndpointsToCloudClient(s->GV_RestApiURL, s->GV_RestApiPort, s->GV_RestApiPath, s->GV_RestAPIAuthURL,
                                  s->GV_RestAPIAuthPort, s->GV_RestAPIAuthPath);
  });
  GF_SetVersionQueryFactory([]() { return std::make_unique<TCloudVersionQuery>(); });
  GF_SetUpdaterHook([](const QString& link) { GF_AutoUpdateFromConsoleWithLink(link); });

  // The start-up routines of other units that the foundation's start-up calls back.
  TStartupInitHooks initHooks;
  initHooks.isRebranded = []() { return GF_IsRebranded(); };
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

  // Rebranding data, then the command line.
  GF_LoadRebrandingResource();
  GF_SetCommandLineArguments(arguments);
  GF_ReadCommandLineSwitches();
  GF_InitializeGlobalVariables();

  // The installer's description and organisation.
  {
    const auto s = GF_State();
    if (s->GV_InstallService && GV_UserDB) {
      if (!s->GV_CmdLineDescription.isEmpty())
        GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), s->GV_CmdLineDescription, 0);
      if (!s->GV_CmdLineOrganization.isEmpty())
        GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), s->GV_CmdLineOrganization, 0);
    }
  }

  // Title, pipe server, databases; the global helpers read their settings (console access
  // "ACC" among them) from the user database from here on.
  app.setApplicationName(QStringLiteral("Morvane Remote"));
  GF_StartPipeServer();
  GF_ConnectToDatabases();
  GF_SetNotificationServices(GF_ProgramNotificationServices());

  // The launch decision.
  TStartupActions actions;
  if (GF_TakeLaunchDecision(*GF_State(), actions) == TLaunchOutcome::Exit) {
    GF_Log(QStringLiteral("[MorvaneRemoteIV] another process takes over; this one ends"), true);
    closeEverything();
    return 0;
  }

  // Command URL, rebranding options, leftover helpers, libraries.
  GF_CheckCMDFromConsole();
  if (GF_State()->GV_bIsRebranded) GF_SetRebrandingData();
  GF_RemoveRemoteSystemExs();
  GF_ExtractDLLs();
  GF_SetPriorityHight();
  GF_SetVarForDebug();
  {
    const auto s = GF_State();
    GF_Log(QStringLiteral("[MorvaneRemoteIV] version ") + s->GV_ProgramVersionText + u'.' + s->GV_ProgramBuildText +
               QStringLiteral(" on ") + s->GV_ComputerInfo.OS_VersionFull,
           true);
  }

  // The main window.
  TStandInMainWindow window;
  TStandInMainForm form(&window);
  GF_SetMainWindowHandle(uint64_t(window.winId()));
  GF_SetPipeViewerOwner(&form, GF_State()->GV_UserDataPath);
  installTerminationSignals(&app);
  // The pipe server reaches the main window from now on.
  if (GV_PipeServer) GV_PipeServer->SetPrimaryForm(&form);
  // The printer job monitor lives as long as the window (its Qt child) and is activated once.
  auto* printersMonitor = new TPBPrintersMonitor(&window);
  const auto jobNotification = [&form](QObject* sender, const TPBJobInformation& job) {
    form.JobPrinterNotification(sender, job);
  };
  printersMonitor->OnNewJob = jobNotification;
  printersMonitor->OnJobChange = jobNotification;
  printersMonitor->OnJobComplete = jobNotification;
  printersMonitor->SetActive(true);

  // The process id for the companions; the window stays hidden when the service started us.
  if (!GF_State()->GV_StartedByService) window.show();
  GF_SavePidToIni();
  const int exitCode = app.exec();
  closeEverything();
  return exitCode;
}
