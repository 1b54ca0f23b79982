// Handing work to the user-interface thread from workers: it runs there, blocking calls
// return the result, and a call for a context that is gone is not run.
#include "foundation/gui_thread.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {
int argc_ = 1;
char arg0_[] = "gui_thread_guitest";
char* argv_[] = {arg0_, nullptr};
}  // namespace

TEST(GuiThread, WorkersReachTheGuiThreadQueuedAndBlocking) {
  QApplication app(argc_, argv_);
  QThread* gui = QThread::currentThread();
  std::atomic<int> queuedOnGui{0};
  bool blockingOnGui = false;
  int result = 0;
  bool liveContextRan = false;
  QObject liveContext;
  bool doomedRan = false;

  std::thread worker([&] {
    EXPECT_FALSE(isGuiThread());
    for (int i = 0; i < 10; ++i)
      runOnGuiThreadQueued([&] { queuedOnGui += (QThread::currentThread() == gui) ? 1 : 0; });
    runOnGuiThreadBlocking([&] { blockingOnGui = QThread::currentThread() == gui; });
    result = runOnGuiThreadBlockingResult<int>([] { return 42; }, -1);
    EXPECT_TRUE(runOnGuiThreadBlocking(&liveContext, [&] { liveContextRan = true; }));
    // A queued call for a context destroyed before the call runs is dropped.
    runOnGuiThreadBlocking([&] {
      auto* doomed = new QObject;
      runOnGuiThreadQueued(doomed, [&] { doomedRan = true; });
      delete doomed;
    });
    runOnGuiThreadQueued([&] { app.quit(); });
  });
  app.exec();
  worker.join();
  EXPECT_EQ(queuedOnGui.load(), 10);
  EXPECT_TRUE(blockingOnGui);
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(liveContextRan);
  EXPECT_FALSE(doomedRan);
  EXPECT_TRUE(isGuiThread());
}
