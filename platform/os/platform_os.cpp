/*
 * Selects the platform instance in use and holds the behaviour that implementations of IPlatformOS
 * share. PlatformOS() reads an atomic pointer on each call, so an instance set for testing counts
 * from the next call on, while references fetched earlier still lead to the previous one. The
 * Linux instance is created on first need, so it is not built while a test instance is set.
 */
#include "platform/os/platform_os.h"

#include "platform/os/platform_os_linux.h"

#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<IPlatformOS*> g_testingPlatform{nullptr};

IPlatformOS& linuxPlatform() {
  // Never destroyed: child processes and helper threads may still use it while
  // static objects are torn down at exit.
  static LinuxPlatformOS* instance = new LinuxPlatformOS();
  return *instance;
}

}  // namespace

IPlatformOS& PlatformOS() {
  IPlatformOS* testing = g_testingPlatform.load();
  return testing ? *testing : linuxPlatform();
}

void setPlatformOSForTesting(IPlatformOS* platform) { g_testingPlatform.store(platform); }

PlatformRunResult IPlatformOS::spawnThenWait(const PlatformSpawnRequest& request, int waitMs) {
  PlatformRunResult result;
  const PlatformSpawnResult started = spawn(request);
  if (!started.ok()) {
    result.errorCode = started.errorCode;
    result.errorText = started.errorText;
    return result;
  }
  result.started = true;
  // A false result still leaves started true, so callers must look at finished before they use
  // exitCode.
  result.finished = waitForChild(started.pid, waitMs, &result.exitCode);
  return result;
}

PlatformServiceResult PlatformServiceResult::notInstalled() {
  PlatformServiceResult result;
  result.errorCode = ENOENT;
  result.errorText = QStringLiteral("The specified service does not exist as an installed service.");
  return result;
}

PlatformServiceResult PlatformServiceResult::didNotStart() {
  PlatformServiceResult result;
  result.errorCode = ECHILD;
  result.errorText = QStringLiteral("The service did not start.");
  return result;
}

QString IPlatformOS::findProgram(const QString& name) const { return QStandardPaths::findExecutable(name); }

PlatformLogonResult IPlatformOS::checkAccountPassword(const QString& user, const QString& password) {
  // No error text is requested here, so the caller learns only the result value.
  return pamCheckPassword(user, password);
}

void OS_IgnoreClosedOutput() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With the signal ignored, a write to a closed pipe fails with EPIPE instead. An ignored signal
  // stays ignored across exec, so programs started later inherit this unless it is reset.
  sigaction(SIGPIPE, &ignore, nullptr);
}
