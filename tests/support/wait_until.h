#pragma once
// The one way a test waits for something another thread, process or the event loop brings
// about. `done` is checked, then the waiting thread does its own share of the work (the
// caller's `step`, e.g. relayed signalling, then this thread's Qt events when an application
// exists), then sleeps a short `poll`; this repeats until `done` holds or `limit` has passed.
// The limit only guards against hanging: no test claims anything about how long it took.
//
// A check that something does NOT happen does not wait here for nothing to happen: it waits
// for a later event that must come after the thing that must not happen (a barrier, a reply
// to a second request, the injectable clock's next tick) and then looks.
//
// Tests without Qt (the engine library's own) use it too: there is no event loop to run.

#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#define MORVANE_TEST_WAIT_WITH_QT 1
#endif

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

struct WaitOptions {
  std::chrono::milliseconds limit = 10s;
  // Work only the waiting thread can do (a relay queue it owns, a pipe it reads).
  std::function<void()> step = {};
  // How long to rest between checks; longer where `done` reads files or asks another process.
  std::chrono::milliseconds poll = 2ms;
  // Off where the test needs this thread's events to stay queued while it waits.
  bool runEvents = true;
};

// Runs what is pending on this thread's event loop, for at most maxMs; nothing without an
// application.
inline void runPendingEvents([[maybe_unused]] int maxMs = 5) {
#ifdef MORVANE_TEST_WAIT_WITH_QT
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
#endif
}

// Whether `done` came to hold within the options' limit; it is checked once more at the end,
// so a condition that came true during the last rest is not reported as a time-out.
inline bool waitUntil(const std::function<bool()>& done, const WaitOptions& options) {
  const auto until = std::chrono::steady_clock::now() + options.limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return done();
    if (options.step) options.step();
    if (options.runEvents) runPendingEvents();
    if (done()) return true;
    std::this_thread::sleep_for(options.poll);
  }
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return waitUntil(done, WaitOptions{.limit = limit});
}

inline bool waitUntil(const std::function<bool()>& done, int limitMs) {
  return waitUntil(done, std::chrono::milliseconds(limitMs));
}

// Runs this thread's events for `duration`, for a window to settle or a user-like pause. A
// check that something did not happen is sounder behind a later event (see above).
inline void runEventsFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    runPendingEvents(10);
    std::this_thread::sleep_for(1ms);
  }
}

inline void runEventsFor(int ms) { runEventsFor(std::chrono::milliseconds(ms)); }

}  // namespace testsupport
