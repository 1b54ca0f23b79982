// MorvaneRemoteSystem32: the system helper. Started by the main program (through
// the elevation path) with one argument list, it ends the process +PidToKill when
// that process runs +ProgramName, and starts +ProgramName in session +Session with
// the text of +Parameters as its command line, detached, so it outlives both.
// "As SYSTEM" means as root when the helper runs as root, else as this user.
// Exit code 0 when the program was started, 1 otherwise.

#include "platform/helpers/helper_protocol.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/platform_os.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

MORVANE_EXE_VERSION_RECORD("FileVersion=1.0.0.1\n" "ProductVersion=1.0.0.1\n"
                           "OriginalFileName=MorvaneRemoteSystem.exe\n"
                           "FileDescription=Morvane Remote system helper\n"
                           "ProductName=Morvane Remote\n" "InternalName=MorvaneRemoteSystem32\n")

namespace {

void logLine(const QString& text) {
  fprintf(stderr, "[MorvaneRemoteSystem32] %s\n", text.toLocal8Bit().constData());
  fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QCoreApplication app(argc, argv);
  const HelperProtocol::SystemHelperArguments args =
      HelperProtocol::parseSystemHelperArguments(app.arguments().mid(1));
  if (!args.valid) {
    logLine("bad arguments: " + args.error);
    return 1;
  }
  const QString program = QFileInfo(args.programName).absoluteFilePath();
  if (args.pidToKill > 0) {
    // Only the copy of the program we are about to start again may be ended.
    PlatformProcessInfo target;
    if (PlatformOS().processInfo(args.pidToKill, &target)) {
      if (QFileInfo(target.exePath).fileName() == QFileInfo(program).fileName()) {
        PlatformOS().killProcess(args.pidToKill, nullptr);
        if (args.debugMode) logLine("ended " + QString::number(args.pidToKill));
      } else {
        logLine("process " + QString::number(args.pidToKill) + " does not run " + program + "; left alone");
      }
    }
  }
  PlatformSpawnRequest request;
  request.program = program;
  request.arguments = QProcess::splitCommand(args.parameters);
  request.sessionId = args.session;
  request.tieToCaller = false;
  const PlatformSpawnResult started = PlatformOS().spawn(request);
  if (!started.ok()) {
    logLine("cannot start " + program + ": " + started.errorText);
    return 1;
  }
  if (args.debugMode) logLine("started " + program + " as " + QString::number(started.pid));
  printf("%lld\n", static_cast<long long>(started.pid));
  return 0;
}
