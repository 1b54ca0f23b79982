/*
 * Runs small polling loops in the background and hands their work to the window's thread. The base
 * class offers two ways: synchronize posts a step and waits for it, but gives up once the thread
 * is told to stop, while queue posts and returns. The language and connection loops use the first,
 * the close loop the second. Each destructor stops and joins its own thread, because execute()
 * uses members that are gone once that destructor ends.
 */
#include "companions/common/companion_threads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/gui_thread.h"

namespace {

// What a posted step and the thread that waits for it share; outlives both sides.
struct StepState {
  std::mutex lock;  // guards done and ran
  std::condition_variable finished;
  bool done = false;
  bool ran = false;
};

}  // namespace

// False does not mean that fn will never run: after a stop, a step already posted can still run
// later if the window is alive.
bool TCompanionThread::synchronize(const std::function<void()>& fn) {
  QObject* window = window_.data();
  if (!window) return false;
  // On the window's own thread a posted step could not start while this call waits for it, so fn
  // runs directly.
  if (!QCoreApplication::instance() || QThread::currentThread() == window->thread()) {
    fn();
    return true;
  }
  auto state = std::make_shared<StepState>();
  QPointer<QObject> guard(window);
  // The step owns a copy, since the caller's function may be gone by the time a given-up step
  // runs.
  std::function<void()> step = fn;
  // The call is posted to the application and not to the window: Qt drops calls queued for a
  // destroyed receiver, and then done would not be set.
  const bool posted = QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, guard, step]() {
        bool ran = false;
        if (guard) {
          step();
          ran = true;
        }
        std::lock_guard<std::mutex> lock(state->lock);
        state->done = true;
        state->ran = ran;
        state->finished.notify_all();
      },
      Qt::QueuedConnection);
  if (!posted) return false;
  std::unique_lock<std::mutex> lock(state->lock);
  while (!state->done) {
    if (terminated()) return false;
    // Nobody notifies on a stop, so the wait wakes every 20 ms to look at terminated().
    state->finished.wait_for(lock, std::chrono::milliseconds(20));
  }
  return state->ran;
}

void TCompanionThread::queue(std::function<void()> fn) {
  if (QObject* window = window_.data()) runOnGuiThreadQueued(window, std::move(fn));
}

// ---- TTHUpdateLanguage ----

TTHUpdateLanguage::TTHUpdateLanguage(QObject* window, TCompanionFlags& flags, std::function<void()> OnLanguageChange)
    : TCompanionThread(window), flags_(flags), onLanguageChange_(std::move(OnLanguageChange)) {}

TTHUpdateLanguage::~TTHUpdateLanguage() {
  terminate();
  waitFor();
}

void TTHUpdateLanguage::execute() {
  while (!terminated() && !flags_.close.load()) {
    for (int waited = 0; waited < 500 && !flags_.close.load(); waited += 50)
      if (!sleepSlices(50, 50)) return;
    if (flags_.close.load()) return;
    // The flag is not cleared here but by the window once it is visible, so for a hidden window
    // the step comes round again each time.
    if (flags_.languageChanged.load() && onLanguageChange_) synchronize(onLanguageChange_);
  }
}

// ---- TTHCloseAPP ----

TTHCloseAPP::TTHCloseAPP(QObject* window, TCompanionFlags& flags, std::function<void()> OnTerminateEvent)
    : TCompanionThread(window), flags_(flags), onTerminate_(std::move(OnTerminateEvent)) {}

TTHCloseAPP::~TTHCloseAPP() {
  terminate();
  waitFor();
}

void TTHCloseAPP::execute() {
  while (!flags_.close.load()) {
    for (int waited = 0; waited < 200 && !flags_.close.load(); waited += 50)
      if (!sleepSlices(50, 50)) return;
  }
  // The window closes on its own thread; this thread does not wait for it, since closing
  // the window stops and joins this very thread.
  if (onTerminate_) queue(onTerminate_);
}

// ---- TTHConnectToPipe ----

TTHConnectToPipe::TTHConnectToPipe(QObject* window, TCompanionFlags& flags, std::function<bool()> ConnectToMasterPipe,
                                   std::function<void()> OnGiveUp, int boundMs)
    : TCompanionThread(window),
      flags_(flags),
      connect_(std::move(ConnectToMasterPipe)),
      onGiveUp_(std::move(OnGiveUp)),
      boundMs_(boundMs) {}

TTHConnectToPipe::~TTHConnectToPipe() {
  terminate();
  waitFor();
}

// The result of connect_ is ignored; only masterConnected ends the loop as a success, so the
// callback has to see that it gets set. The first attempt is made even with a bound of 0.
void TTHConnectToPipe::execute() {
  QElapsedTimer watch;
  watch.start();
  do {
    if (connect_) synchronize([connect = connect_]() { connect(); });
    if (flags_.masterConnected.load() || terminated()) break;
    if (!sleepSlices(100, 50)) return;
  } while (watch.elapsed() <= boundMs_);
  // Unlike the attempts, this callback runs on the background thread itself.
  if (!flags_.masterConnected.load() && !terminated() && onGiveUp_) onGiveUp_();
}
