/*
 * Carries out small start-up chores whose outside work is done by replaceable callbacks, and
 * offers two waits that keep Qt events flowing. The hooks must be set before the pipe and drop
 * methods are called, since a missing hook counts as a failure or is skipped. The pid stored when
 * the bridge starts decides later whether a close request is sent.
 */
#include "foundation/startup_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/launchers.h"
#include "foundation/system_info.h"
#include "foundation/txt_file_log.h"
#include "foundation/pipe_protocol.h"
#include "platform/os/platform_os.h"

std::atomic<qint64> GV_PID_PipeBridge{0};

namespace {

std::mutex hooksLock;  // guards helperHooks
TStartupHelperHooks helperHooks;

// Hands out a copy, so the lock is free again before a hook runs; a slow hook blocks nobody, and a
// hook may itself set new hooks.
TStartupHelperHooks hooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return helperHooks;
}

}  // namespace

bool GF_StartPipeServer() { return GF_StartAndConfigureIpWorksPipeServer(); }

bool GF_StartAndConfigureIpWorksPipeServer() {
  // The process id gives each running copy its own pipe name, so GV_ProcessId must be in the state
  // before this call.
  const QString name = QString::fromLatin1(PipeProtocol::kMasterPipePrefix) + QString::number(GF_State()->GV_ProcessId);
  const TStartupHelperHooks h = hooks();
  // This text is logged as the reason when no hook is set; a hook that fails can put its own in
  // its place.
  QString error = QStringLiteral("no pipe server available");
  // Only this user's companions (or root's) may connect; the check runs on every connection.
  if (!h.startPipeServer || !h.startPipeServer(name, &error)) {
    GF_Log(QStringLiteral("[GF_StartAndConfigureIpWorksPipeServer] - cannot listen on ") + name + QStringLiteral(": ") +
               error,
           true);
    return false;
  }
  GF_Log(QStringLiteral("[GF_StartAndConfigureIpWorksPipeServer] - Server pipe started. Pipename ") + name +
             QStringLiteral("\r\n"),
         true);
  return true;
}

void GF_SetStartupHelperHooks(const TStartupHelperHooks& newHooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  helperHooks = newHooks;
}

bool GF_StartPipeBridgeAndLoadSettings() {
  GF_Log(QStringLiteral("[GF_StartPipeBridgeAndLoadSettings] : Start "));
  const TStartupHelperHooks h = hooks();
  const qint64 pid = h.startPipeBridgeExe ? h.startPipeBridgeExe(GF_IsRunningAsSystem(), GF_State()->GV_StartedByService) : 0;
  // Stored even when it is 0, so after a failed start GF_ClosePipe sees that there is no bridge
  // and sends nothing.
  GV_PID_PipeBridge = pid;
  if (pid == 0) return false;
  // Any window may take the foreground here; nothing to allow.
  GF_Log(QStringLiteral("[GF_StartPipeBridgeAndLoadSettings] AllowSetForegroundWindow to ") + QString::number(pid));
  return true;
}

void GF_ClosePipe() {
  try {
    if (GV_PID_PipeBridge == 0) return;
    const TStartupHelperHooks h = hooks();
    if (h.closePipeApp) h.closePipeApp();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_ClosePipe] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

void GF_GetDropPath(const QString& IdPeer) {
  try {
    GF_Log(QStringLiteral("[GF_GetDropPath] DRAGDROP 3 - Start ") + IdPeer);
    const TStartupHelperHooks h = hooks();
    QString path;
    if (!h.getMouseTrap || !h.getMouseTrap(IdPeer, path)) {
      GF_Log(QStringLiteral("[GF_GetDropPath] DRAGDROP 3 - TPF_GetMouseTrap false"));
      return;
    }
    if (path.isEmpty()) return;
    GF_Log(QStringLiteral("[GF_GetDropPath] send drag path ") + path + QStringLiteral(" to ") + IdPeer);
    const QString command = QStringLiteral("|DropPath|") + path + u'|';
    if (!h.sendTextToPeer || !h.sendTextToPeer(IdPeer, command))
      GF_Log(QStringLiteral("[GF_GetDropPath] ") + command + QStringLiteral(" NOT sended"));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_GetDropPath] - EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_WaitPumpingMessages(int64_t Duration) {
  // 10,000 units make one millisecond: 5,000,000 gives 500, and 19,999 gives 1 because the rest is
  // dropped. A negative duration becomes 0.
  const int ms = int(qMax<int64_t>(0, Duration / 10000));
  // An event loop cannot run without the application object, so the thread simply sleeps.
  if (!QCoreApplication::instance()) {
    QThread::msleep(ulong(ms));
    return;
  }
  // The loop sleeps until an event arrives or the timer fires, and dispatches what comes.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(ms);
  loop.exec();
}

int64_t GF_DelayPumpingMessages(int64_t Milliseconds) {
  QElapsedTimer watch;
  watch.start();
  int64_t elapsed = 0;
  // The body runs before the test, so even a wait of 0 sleeps once for 50 ms. A reading of exactly
  // 100 for a wait of 100 goes round again, and time spent in event handlers counts as waiting.
  do {
    QThread::msleep(50);
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    elapsed = watch.elapsed();
  } while (elapsed <= Milliseconds);
  return elapsed;
}

QString GF_GetMachineGuid() {
  try {
    return PlatformOS().machineId();
  } catch (...) {
    GF_Log(QStringLiteral("[GF_GetMachineGuid] EX"), true);
    return {};
  }
}
