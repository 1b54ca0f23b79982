// The start-up watchdog on the program's clock: it ends the process when HELLO is late and
// only then.

#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <thread>
#include <atomic>
#include <memory>

#include "foundation/clock.h"
#include "viewer/close_app_thread.h"
#include "viewer/viewer_globals.h"

namespace {

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { GV_HelloReceived = false; }
  void TearDown() override {
    MorvaneClock::resetForTesting();
    GV_HelloReceived = false;
  }
  // A clock that stands still until the test moves it; counts its readings.
  std::shared_ptr<std::atomic<qint64>> clockAt(qint64 ms) {
    auto now = std::make_shared<std::atomic<qint64>>(ms);
    MorvaneClock::setForTesting([now, this] {
      ++readings;
      return QDateTime::fromMSecsSinceEpoch(now->load());
    });
    return now;
  }
  // Waits (bounded) until the watchdog has read the clock `count` times.
  bool readAtLeast(int count) {
    for (int i = 0; i < 1000 && readings.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readings.load() >= count;
  }
  std::atomic<int> readings{0};
};

TEST_F(Watchdog, EndsTheProcessOnlyAfterFifteenSecondsWithoutHello) {
  auto now = clockAt(1700000000000);
  std::atomic<int> ended{0};
  TTHControlCloseApp watchdog([&] { ++ended; });
  watchdog.start();
  ASSERT_TRUE(readAtLeast(1));  // the start is taken
  *now += 15000;                // exactly the limit: not yet
  const int seen = readings.load();
  ASSERT_TRUE(readAtLeast(seen + 3));
  EXPECT_EQ(ended.load(), 0);
  EXPECT_TRUE(watchdog.running());
  *now += 1;
  watchdog.waitFor();
  EXPECT_EQ(ended.load(), 1);
}

TEST_F(Watchdog, HelloEndsTheWatchdogWithoutEndingTheProcess) {
  auto now = clockAt(1700000000000);
  std::atomic<int> ended{0};
  TTHControlCloseApp watchdog([&] { ++ended; });
  watchdog.start();
  GV_HelloReceived = true;
  watchdog.waitFor();
  *now += 60000;
  EXPECT_EQ(ended.load(), 0);
}

TEST_F(Watchdog, KillStopsIt) {
  clockAt(1700000000000);
  std::atomic<int> ended{0};
  TTHControlCloseApp watchdog([&] { ++ended; });
  watchdog.start();
  watchdog.Kill();
  watchdog.waitFor();
  EXPECT_EQ(ended.load(), 0);
}

}  // namespace
