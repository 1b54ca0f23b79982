/*
 * Starts small TLoopingThread subclasses to check that terminate() cuts a long sleep, that an
 * undisturbed sleep reports true, and that terminate() before start() is remembered. The workers
 * report through atomics, which the test body reads from its own thread.
 */
#include "foundation/looping_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Counts rounds until stopped; each round sleeps far longer than any test waits.
class TTHCounter : public TLoopingThread {
 public:
  // The thread has to be joined here: execute() uses the atomics below, and they are destroyed
  // before the base destructor runs.
  ~TTHCounter() override {
    terminate();
    waitFor();
  }
  std::atomic<int> rounds{0};
  std::atomic<bool> sleepWasCut{false};

 protected:
  void execute() override {
    while (!terminated()) {
      ++rounds;
      if (!sleepSlices(60 * 60 * 1000, 50)) sleepWasCut = true;
    }
  }
};

class TTHShortSleep : public TLoopingThread {
 public:
  ~TTHShortSleep() override {
    terminate();
    waitFor();
  }
  std::atomic<bool> completed{false};

 protected:
  void execute() override { completed = sleepSlices(30, 20); }
};

}  // namespace

TEST(LoopingThread, TerminateWakesALongSleepAndEndsTheLoop) {
  TTHCounter thread;
  thread.start();
  while (thread.rounds.load() == 0) std::this_thread::yield();
  thread.terminate();
  thread.waitFor();  // would hang for an hour if the sleep were not cut
  EXPECT_TRUE(thread.sleepWasCut.load());
  EXPECT_FALSE(thread.running());
  // terminated() is already true when the cut sleep returns, so no second round begins.
  EXPECT_EQ(thread.rounds.load(), 1);
}

TEST(LoopingThread, WholeSleepReturnsTrue) {
  TTHShortSleep thread;
  thread.start();
  thread.waitFor();
  EXPECT_TRUE(thread.completed.load());
}

TEST(LoopingThread, TerminateBeforeStartIsNotForgotten) {
  TTHShortSleep thread;
  thread.terminate();
  thread.start();
  thread.waitFor();
  EXPECT_TRUE(thread.terminated());
  EXPECT_FALSE(thread.completed.load());
}

TEST(LoopingThread, WaitForWithoutStartReturns) {
  TTHShortSleep thread;
  thread.waitFor();
  EXPECT_FALSE(thread.running());
}
