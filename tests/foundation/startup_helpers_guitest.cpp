// Start-up helpers: the waits that keep events running, the main pipe server, the drop path.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <ostream>

#include "foundation/globals.h"
#include "foundation/startup_helpers.h"
#include "platform/os/platform_os_fake.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// QCoreApplication keeps references to argc and argv for as long as it lives, so they are static
// like the application itself. It is built on the first call, and later calls return the same
// object.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "startup_helpers_guitest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

TEST(PumpingWaits, EventsRunWhileWaiting) {
  app();
  bool fired = false;
  // A timer of zero fires as soon as events are processed, so fired turns true only if the wait
  // lets events run.
  QTimer::singleShot(0, [&]() { fired = true; });
  GF_WaitPumpingMessages(5000000);
  EXPECT_TRUE(fired);
  fired = false;
  QTimer::singleShot(0, [&]() { fired = true; });
  // Even a delay of zero has to process events once, and it reports a count above zero.
  EXPECT_GT(GF_DelayPumpingMessages(0), 0);
  EXPECT_TRUE(fired);
}

TEST(MainPipeServer, StartsThroughTheLinkHookUnderThePidName) {
  GF_UpdateState([](TGlobalState& s) { s.GV_ProcessId = 4242; });
  QStringList names;
  TStartupHelperHooks hooks;
  hooks.startPipeServer = [&](const QString& name, QString*) {
    names << name;
    return true;
  };
  GF_SetStartupHelperHooks(hooks);
  EXPECT_TRUE(GF_StartPipeServer());
  // The name is a fixed prefix followed by the process id set above, which keeps the pipes of two
  // running instances apart.
  EXPECT_EQ(names, QStringList{"clientremotepipeipworks4242"});
  hooks.startPipeServer = [](const QString&, QString* error) {
    *error = "name in use";
    return false;
  };
  GF_SetStartupHelperHooks(hooks);
  EXPECT_FALSE(GF_StartPipeServer());
  GF_SetStartupHelperHooks({});
  // With no hook installed there is nothing to start the server, and the result is false, the same
  // as when the hook fails.
  EXPECT_FALSE(GF_StartPipeServer());
  GF_ResetStateForTesting();
}

struct DropCase {
  const char* name;
  bool answered;
  QString path;
  QStringList sent;
};

class DropPathTest : public ::testing::TestWithParam<DropCase> {};

// The answer and the path are separate conditions: a command goes to the peer only when the query
// was answered and the path is not empty. For the last row, peer 123456789 gets
// |DropPath|/home/a/Desktop|.
TEST_P(DropPathTest, SendsOnlyAnAnsweredPath) {
  const DropCase& c = GetParam();
  QStringList sent;
  TStartupHelperHooks hooks;
  hooks.getMouseTrap = [&](const QString&, QString& path) {
    path = c.path;
    return c.answered;
  };
  hooks.sendTextToPeer = [&](const QString& peer, const QString& command) {
    sent << peer + " " + command;
    return true;
  };
  GF_SetStartupHelperHooks(hooks);
  GF_GetDropPath("123456789");
  EXPECT_EQ(sent, c.sent);
  GF_SetStartupHelperHooks({});
}

INSTANTIATE_TEST_SUITE_P(Table, DropPathTest,
                         ::testing::Values(DropCase{"NoAnswer", false, "", {}}, DropCase{"EmptyPath", true, "", {}},
                                           DropCase{"Path", true, "/home/a/Desktop", {"123456789 |DropPath|/home/a/Desktop|"}}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST(ClosePipe, NothingSentWithoutBridge) {
  int closes = 0;
  TStartupHelperHooks hooks;
  hooks.closePipeApp = [&]() {
    ++closes;
    return true;
  };
  GF_SetStartupHelperHooks(hooks);
  // A process id of 0 means that no bridge is running, so the hook must not be called. With 5 it
  // is called exactly once, and the id is cleared again for later tests.
  GV_PID_PipeBridge = 0;
  GF_ClosePipe();
  EXPECT_EQ(closes, 0);
  GV_PID_PipeBridge = 5;
  GF_ClosePipe();
  EXPECT_EQ(closes, 1);
  GV_PID_PipeBridge = 0;
  GF_SetStartupHelperHooks({});
}

}  // namespace
