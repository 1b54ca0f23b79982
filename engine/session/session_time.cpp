/*
 * Gives the session its clock and its pauses, with one process-wide hook that can stand in for the
 * real sleep.
 */
#include "engine/session/session_time.h"

#include "foundation/clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {
std::mutex sleepHookLock;  // guards sleepHook
std::shared_ptr<std::function<void(int)>> sleepHook;
}  // namespace

namespace SessionTime {

qint64 nowMs() { return MorvaneClock::nowMsSinceEpoch(); }

void sleepMs(int ms) {
  // Copied under the lock and called outside it, so the hook may itself call into this namespace
  // and stays alive if it is replaced meanwhile.
  std::shared_ptr<std::function<void(int)>> hook;
  {
    std::lock_guard<std::mutex> lock(sleepHookLock);
    hook = sleepHook;
  }
  if (hook && *hook) {
    (*hook)(ms);
    return;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setSleepForTesting(std::function<void(int)> fn) {
  std::lock_guard<std::mutex> lock(sleepHookLock);
  sleepHook = fn ? std::make_shared<std::function<void(int)>>(std::move(fn)) : nullptr;
}

}  // namespace SessionTime
