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
#include "apps/MorvaneRemoteIV/stand_in_main_window.h"
#include "foundation/command_line.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/exception_handler.h"
#include "foundation/globals.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"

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
    result.version_number = answer.number;
    result.priority = answer.priorityText;
    result.link = answer.link;
    return result;
  }

 private:
  void* _request = nullptr;
};

void closeEverything() {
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

  // (1) the application object, whose event dispatch reports escaped exceptions.
  TMorvaneApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(true);

  // The cloud client follows the endpoints the start-up decides.
  GF_SetEndpointsChangedHook([]() {
    const auto s = GF_State();
    forwardEndpointsToCloudClient(s->GV_RestApiURL, s->GV_RestApiPort, s->GV_RestApiPath, s->GV_RestAPIAuthURL,
                                  s->GV_RestAPIAuthPort, s->GV_RestAPIAuthPath);
  });
  GF_SetVersionQueryFactory([]() { return std::make_unique<TCloudVersionQuery>(); });

  // (2) rebranding data: loaded here once the rebranding unit provides its loader.
  GF_SetCommandLineArguments(arguments);
  GF_ReadCommandLineSwitches();
  GF_InitializeGlobalVariables();

  // (3) the installer's description and organisation.
  {
    const auto s = GF_State();
    if (s->GV_InstallService && GV_UserDB) {
      if (!s->GV_CmdLineDescription.isEmpty())
        GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), s->GV_CmdLineDescription, 0);
      if (!s->GV_CmdLineOrganization.isEmpty())
        GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), s->GV_CmdLineOrganization, 0);
    }
  }

  // (4) title, pipe server, databases.
  app.setApplicationName(QStringLiteral("Morvane Remote"));
  GF_StartPipeServer();
  GF_ConnectToDatabases();

  // (5)-(6) the launch decision.
  TStartupActions actions;
  if (GF_TakeLaunchDecision(*GF_State(), actions) == TLaunchOutcome::Exit) {
    GF_Log(QStringLiteral("[MorvaneRemoteIV] another process takes over; this one ends"), true);
    closeEverything();
    return 0;
  }

  // (7) Call sites of the other start-up units, in this order, once they exist:
  //     GF_CheckCMDFromConsole (command URL), the rebranding options, GF_RemoveRemoteSystemExs,
  //     GF_ExtractDLLs.
  GF_SetPriorityHight();
  GF_SetVarForDebug();
  {
    const auto s = GF_State();
    GF_Log(QStringLiteral("[MorvaneRemoteIV] version ") + s->GV_ProgramVersionText + u'.' + s->GV_ProgramBuildText +
               QStringLiteral(" on ") + s->GV_ComputerInfo.OS_VersionFull,
           true);
  }

  // (8) the main window.
  TStandInMainWindow window;
  installTerminationSignals(&app);

  // (9) the process id for the companions; the window stays hidden when the service started us.
  if (!GF_State()->GV_StartedByService) window.show();
  GF_SavePidToIni();
  const int exitCode = app.exec();
  closeEverything();
  return exitCode;
}
