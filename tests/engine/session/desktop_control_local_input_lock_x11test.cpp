// The session component's local input lock over the real XInput2 backend on a nested X
// server with physical devices: the lock holds only while a stream runs with the setting on,
// and every way out (the setting cleared, the stream stopped, the last controller gone, the
// component destroyed) gives the devices back.

#include "platform/x11/x11_local_input_lock.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Last: it brings the X headers, whose macros Qt's headers must not see.
#include "tests/platform/x11/xephyr_server.h"

namespace {

using namespace std::chrono_literals;

using testsupport::waitUntil;

class SessionLocalInputLock : public ::testing::Test, public SessionFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xephyr.start());
    nested = XOpenDisplay(xephyr.name().constData());
    ASSERT_NE(nested, nullptr);
    ASSERT_TRUE(dir.isValid());
    const QString display = xephyr.displayName();
    const QString stateFile = dir.filePath("LocalInputLock.state");
    OS_SetLocalInputLockFactory(
        [display, stateFile] { return std::make_unique<TX11LocalInputLock>(display, stateFile); });
    physicalCount = CountPhysical(ReadSlaves(nested));
    ASSERT_GE(physicalCount, 2) << "Xephyr brings a physical keyboard and pointer";
    control->Connect();
  }
  void TearDown() override {
    // The component's lock talks to the nested server, which ends with this fixture.
    control.reset();
    OS_SetLocalInputLockFactory(nullptr);
    if (nested) XCloseDisplay(nested);
  }
  // 0: every physical slave off; 1: every one on; -1: mixed; -2: a device went missing.
  // XTest slaves must stay on.
  int physical() {
    int on = 0, off = 0;
    const auto slaves = ReadSlaves(nested);
    if (CountPhysical(slaves) != physicalCount) return -2;
    for (const auto& s : slaves) {
      if (s.xtest) {
        EXPECT_EQ(s.enabled, 1) << s.name;
        continue;
      }
      (s.enabled == 1 ? on : off)++;
    }
    return off == 0 ? 1 : on == 0 ? 0 : -1;
  }

  TXephyrServer xephyr;
  Display* nested = nullptr;
  QTemporaryDir dir;
  int physicalCount = 0;
};

TEST_F(SessionLocalInputLock, LocksOnlyWhileStreamingWithTheSettingOn) {
  addController("c1");
  control->SetLockLocalInput(true);
  EXPECT_EQ(physical(), 1) << "no stream, no lock";
  control->StartStreaming(0);
  ASSERT_TRUE(control->InStreaming());
  EXPECT_EQ(physical(), 0);
  control->SetLockLocalInput(false);
  EXPECT_EQ(physical(), 1);
  control->SetLockLocalInput(true);
  EXPECT_EQ(physical(), 0);
  control->RestartStreaming();
  EXPECT_EQ(physical(), 0) << "a restart keeps the lock";
  control->StopStreaming();
  EXPECT_EQ(physical(), 1);
  EXPECT_FALSE(QFile::exists(dir.filePath("LocalInputLock.state")));
  control->StartStreaming(0);
  EXPECT_EQ(physical(), 0) << "the setting stays for the next stream";
}

TEST_F(SessionLocalInputLock, LastControllerGoneUnlocks) {
  std::atomic<int> stopped{0};
  control->OnStopStreaming = [&](int) { ++stopped; };
  client->CameraId = KOVR_CAMERA_SCREEN;
  addController("c1");
  control->SetLockLocalInput(true);
  control->StartStreaming(0);
  ASSERT_EQ(physical(), 0);
  control->ReqCloseCall("c1");
  ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }, 20s));
  EXPECT_EQ(physical(), 1);
}

TEST_F(SessionLocalInputLock, DestroyingTheComponentUnlocks) {
  addController("c1");
  control->SetLockLocalInput(true);
  control->StartStreaming(0);
  ASSERT_EQ(physical(), 0);
  control.reset();
  EXPECT_EQ(physical(), 1);
  EXPECT_FALSE(QFile::exists(dir.filePath("LocalInputLock.state")));
}

}  // namespace
