// The clipboard and notifications of the Linux implementation: only on the GUI
// thread, reached from workers by a queued call, and nothing without a GUI application
// or without the Qt desktop installed.
#include "platform/os/platform_desktop_qt.h"
#include "platform/os/platform_os_linux.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// Runs first: no application object exists yet, and then no desktop is installed.
TEST(LinuxDesktop, WithoutAGuiApplicationNothingIsTouched) {
  LinuxPlatformOS os;
  installQtPlatformDesktop();
  EXPECT_FALSE(os.setClipboardText("x"));
  EXPECT_FALSE(os.showNotification("n", "t", "b"));
  setPlatformDesktop({});
  static int argc = 1;
  static char name[] = "no_desktop";
  static char* argv[] = {name, nullptr};
  {
    QApplication withoutDesktop(argc, argv);
    EXPECT_FALSE(os.setClipboardText("x"));
    EXPECT_FALSE(os.showNotification("n", "t", "b"));
  }
  installQtPlatformDesktop();
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "platform_os_desktop_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

TEST(LinuxDesktop, ClipboardFromTheGuiThreadAndFromAWorker) {
  app();
  LinuxPlatformOS os;
  ASSERT_TRUE(os.setClipboardText("from gui"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "from gui");

  std::atomic<bool> done{false};
  std::atomic<bool> result{false};
  std::thread worker([&] {
    result = os.setClipboardText("from worker");
    done = true;
  });
  // The worker's call waits for this thread to run it: keep the event loop turning
  // until the worker is through (joining earlier would wait on each other).
  testsupport::waitUntil([&] { return done.load(); }, 60000);
  if (!done) {
    worker.detach();  // still blocked on us; the process ends with the failure
    FAIL() << "the queued call never ran";
  }
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "from worker");
}

TEST(LinuxDesktop, NotificationIsHandedToTheTray) {
  app();
  LinuxPlatformOS os;
  EXPECT_TRUE(os.showNotification("MorvaneRemote", "Title", "Body"));
}

}  // namespace
