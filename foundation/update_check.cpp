/*
 * Fetches the latest published version through an installed factory, remembers the answer and
 * compares it with the running program. GF_ControlUpdate does the work for both callers, the
 * console run and the delayed background thread: it polls one query to its end or the time limit,
 * stores the result, and returns a priority or -1. The factory, the hook and the stored answer
 * share one lock, which is held only to copy or assign them. The factory has to be installed
 * before the first check, otherwise the check reports -1.
 */
#include "foundation/update_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/program_version.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex updateLock;  // guards the three below
std::function<std::unique_ptr<IVersionQuery>()> queryFactory;
std::function<void(const QString&)> updaterHook;
TPublishedVersion published;

bool onUserInterfaceThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void GF_SetVersionQueryFactory(std::function<std::unique_ptr<IVersionQuery>()> factory) {
  std::lock_guard<std::mutex> lock(updateLock);
  queryFactory = std::move(factory);
}

void GF_SetUpdaterHook(std::function<void(const QString&)> hook) {
  std::lock_guard<std::mutex> lock(updateLock);
  updaterHook = std::move(hook);
}

TPublishedVersion GF_LastPublishedVersion() {
  std::lock_guard<std::mutex> lock(updateLock);
  return published;
}

int64_t GF_VersionNumberForCompare(int major, int minor, int release, int build) {
  const QString digits = QString::number(major) + QStringLiteral("%1").arg(minor, 3, 10, QLatin1Char('0')) +
                         QStringLiteral("%1").arg(release, 3, 10, QLatin1Char('0')) +
                         QStringLiteral("%1").arg(build, 3, 10, QLatin1Char('0'));
  return digits.toLongLong();
}

bool GF_IsNewVersionAvailable() {
  const CT_ProgramVersionInfo last = GF_LastPublishedVersion().GV_LastPublishedVersion;
  const CT_FileVersion running = GF_ProgramFileVersion();
  // Strictly greater, so an equal version is not new. A cleared answer has all parts zero and
  // compares as 0, which is never newer.
  return GF_VersionNumberForCompare(last.Major, last.Minor, last.Release, last.Build) >
         GF_VersionNumberForCompare(running.major, running.minor, running.release, running.build);
}

int GF_ControlUpdate(int timeoutMs) {
  try {
    std::function<std::unique_ptr<IVersionQuery>()> factory;
    {
      std::lock_guard<std::mutex> lock(updateLock);
      // Copied out so that the factory runs without the lock; the mutex is not recursive, and a
      // factory calling back into this unit would deadlock.
      factory = queryFactory;
    }
    std::unique_ptr<IVersionQuery> query = factory ? factory() : nullptr;
    if (!query) {
      GF_Log(QStringLiteral("[UN_GlobalFunctions.GF_ControlUpdate] error: no version request available"), true);
      std::lock_guard<std::mutex> lock(updateLock);
      // Clearing the stored answer keeps a result of an earlier check from being taken for the
      // outcome of this one.
      published = TPublishedVersion();
      return -1;
    }
    query->start();
    QElapsedTimer watch;
    watch.start();
    // A request that never ends must not block its caller for ever.
    while (!query->finished()) {
      if (watch.elapsed() > timeoutMs) {
        GF_Log(QStringLiteral("[UN_GlobalFunctions.GF_ControlUpdate] error: no answer in time"), true);
        std::lock_guard<std::mutex> lock(updateLock);
        published = TPublishedVersion();
        return -1;
      }
      // The user-interface thread must keep dispatching events while it waits; any other thread
      // can simply sleep between polls.
      if (onUserInterfaceThread())
        GF_WaitPumpingMessages(5000000);
      else
        QThread::msleep(50);
    }
    const TVersionQueryResult answer = query->result();
    {
      std::lock_guard<std::mutex> lock(updateLock);
      published.GV_LastPublishedVersion = answer.ok ? answer.version_info : CT_ProgramVersionInfo();
      published.GV_LastPublishedVersionNumber = answer.version_number;
      published.GV_LastPublishedVersionLink = answer.link;
    }
    bool ok = false;
    int priority = answer.priority.trimmed().toInt(&ok);
    // A priority that is empty or not a number counts as 0, so a newer version is still reported;
    // -1 stays the mark for nothing to update.
    if (!ok) priority = 0;
    // Takes the lock itself, so it has to be called after the block above has released it.
    if (!GF_IsNewVersionAvailable()) return -1;
    return priority;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[UN_GlobalFunctions.GF_ControlUpdate] error: ") + QString::fromLocal8Bit(e.what()), true);
    return -1;
  }
}

void GF_RunConsoleUpdate() {
  const int priority = GF_ControlUpdate();
  // A failed or timed-out check also returns -1 and ends here, with the same log line.
  if (priority < 0) {
    GF_Log(QStringLiteral("[GF_RunConsoleUpdate] no newer version"), true);
    return;
  }
  std::function<void(const QString&)> hook;
  {
    std::lock_guard<std::mutex> lock(updateLock);
    hook = updaterHook;
  }
  const QString link = GF_LastPublishedVersion().GV_LastPublishedVersionLink;
  if (hook)
    hook(link);
  else
    GF_Log(QStringLiteral("[GF_RunConsoleUpdate] no updater available for ") + link, true);
}

TTHCheckUpdate::TTHCheckUpdate(int delayMs, int requestTimeoutMs)
    : _delayMs(delayMs), _requestTimeoutMs(requestTimeoutMs) {}

TTHCheckUpdate::~TTHCheckUpdate() {
  // The thread has to be stopped here and not in the base destructor: execute() reads OnResult and
  // the delays, which are gone once this destructor has ended.
  terminate();
  waitFor();
}

void TTHCheckUpdate::execute() {
  try {
    if (!sleepSlices(_delayMs, 50)) return;
    const int priority = GF_ControlUpdate(_requestTimeoutMs);
    if (terminated() || !OnResult) return;
    // The queued call holds its own copy and may run after this object is destroyed, so OnResult
    // must not depend on the object being alive. Set OnResult before starting the thread, as it is
    // read here without a lock.
    const std::function<void(int)> report = OnResult;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [report, priority]() { report(priority); }, Qt::QueuedConnection);
    else
      report(priority);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TTHCheckUpdate.Execute] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}
