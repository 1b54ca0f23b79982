#include "foundation/clock.h"

#include <memory>
#include <mutex>

namespace {
std::mutex clockLock;  // guards testClock
std::shared_ptr<std::function<QDateTime()>> testClock;

std::shared_ptr<std::function<QDateTime()>> currentTestClock() {
  std::lock_guard<std::mutex> lock(clockLock);
  return testClock;
}
}  // namespace

namespace MorvaneClock {

QDateTime now() {
  // The function runs outside the lock, so a test clock may itself read other state.
  const auto fn = currentTestClock();
  if (fn && *fn) return (*fn)();
  return QDateTime::currentDateTime();
}

qint64 nowMsSinceEpoch() { return now().toMSecsSinceEpoch(); }

void setForTesting(std::function<QDateTime()> fn) {
  auto holder = std::make_shared<std::function<QDateTime()>>(std::move(fn));
  std::lock_guard<std::mutex> lock(clockLock);
  testClock = std::move(holder);
}

void resetForTesting() {
  std::lock_guard<std::mutex> lock(clockLock);
  testClock.reset();
}

}  // namespace MorvaneClock
