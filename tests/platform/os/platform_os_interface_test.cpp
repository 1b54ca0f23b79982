// The behaviour every IPlatformOS must show, run against the Linux implementation
// (below a temporary MORVANE_HOME) and against the fake.
#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"
#include "platform/os/platform_os_linux.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Runs one set of tests against two implementations of IPlatformOS, so that the fake is held to
// the same behaviour as the Linux one. Each Flavour supplies a factory and a long-running program;
// the fixture makes a fresh object per test below a temporary home folder. Processes that a test
// starts are collected in a list and ended in TearDown.
struct Flavour {
  const char* name;
  std::function<std::unique_ptr<IPlatformOS>()> make;
  QString sleeper;  // a program that runs until it is ended
};

class PlatformInterface : public ::testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Set before the object is made, so that an implementation reading it on construction already
    // finds the temporary folder.
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    os = GetParam().make();
  }
  void TearDown() override {
    // May hit a process the test has already ended; the result is ignored for that reason.
    for (qint64 pid : started) os->killProcess(pid, nullptr);
    qunsetenv("MORVANE_HOME");
  }
  qint64 startSleeper() {
    PlatformSpawnRequest request;
    request.program = GetParam().sleeper;
    // The argument is a time in seconds for sleep, so a child that is never killed still ends by
    // itself after 30 s.
    request.arguments = {"30"};
    const PlatformSpawnResult result = os->spawn(request);
    // Only successful starts are recorded, which keeps TearDown from killing a process number that
    // was never given out.
    if (result.ok()) started << result.pid;
    return result.pid;
  }

  QTemporaryDir home;
  std::unique_ptr<IPlatformOS> os;
  QList<qint64> started;
};

TEST_P(PlatformInterface, FoldersEndWithSlashAndNestProductFolders) {
  for (PlatformFolder which : {PlatformFolder::Desktop, PlatformFolder::Profile, PlatformFolder::LocalAppData,
                               PlatformFolder::RoamingAppData, PlatformFolder::CommonAppData,
                               PlatformFolder::ProgramFiles, PlatformFolder::Temp, PlatformFolder::System}) {
    const QString path = os->folder(which);
    EXPECT_FALSE(path.isEmpty()) << int(which);
    EXPECT_TRUE(path.endsWith('/')) << path.toStdString();
  }
  EXPECT_EQ(os->programDataFolder(), os->folder(PlatformFolder::CommonAppData) + "MorvaneRemote/");
  EXPECT_EQ(os->userDataFolder(), os->folder(PlatformFolder::LocalAppData) + "MorvaneRemote/");
  EXPECT_EQ(os->logsFolder(), os->programDataFolder() + "Logs/");
}

TEST_P(PlatformInterface, MachineIdIsStableGuidText) {
  const QString id = os->machineId();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch())
      << id.toStdString();
  EXPECT_EQ(os->machineId(), id);
}

TEST_P(PlatformInterface, StartedChildIsListedAndEndsWhenKilled) {
  const qint64 pid = startSleeper();
  ASSERT_GT(pid, 0);
  PlatformProcessInfo info;
  ASSERT_TRUE(os->processInfo(pid, &info));
  EXPECT_EQ(info.exeName, "sleep");
  EXPECT_EQ(info.parentPid, os->currentPid());
  EXPECT_TRUE(os->processExists(pid));
  // Starts at -1 so that the 0 expected below proves that killProcess wrote to it.
  int error = -1;
  EXPECT_TRUE(os->killProcess(pid, &error));
  EXPECT_EQ(error, 0);
  int code = 0;
  // A killed child stays in the process table until its parent has waited for it, so the wait has
  // to come before the check that it is gone.
  os->waitForChild(pid, 10000, &code);
  EXPECT_FALSE(os->processExists(pid));
}

TEST_P(PlatformInterface, StartInSessionIsSeenInThatSession) {
  PlatformSpawnRequest request;
  request.program = GetParam().sleeper;
  request.arguments = {"30"};
  request.sessionId = 7;
  const PlatformSpawnResult result = os->spawn(request);
  ASSERT_TRUE(result.ok());
  started << result.pid;
  PlatformProcessInfo info;
  ASSERT_TRUE(os->processInfo(result.pid, &info));
  EXPECT_EQ(info.sessionId, 7);
}

TEST_P(PlatformInterface, StartOfMissingProgramFailsWithError) {
  // The fake does not look for the program on disk, so a missing one cannot make its start fail.
  if (QString(GetParam().name) == "fake") GTEST_SKIP() << "the fake starts whatever it is told";
  PlatformSpawnRequest request;
  request.program = home.path() + "/no-such-program";
  const PlatformSpawnResult result = os->spawn(request);
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.errorCode, 0);
}

TEST_P(PlatformInterface, KillOfUnknownProcessFails) {
  int error = 0;
  // The number is above the highest process number Linux hands out (4194304), so it cannot belong
  // to a running process.
  EXPECT_FALSE(os->killProcess(999999999, &error));
  EXPECT_NE(error, 0);
}

// The steps build on each other: start fails before install, a second install is refused, and
// uninstall comes after stop. The last uninstall must fail because the service is gone by then.
TEST_P(PlatformInterface, ServiceLifecycle) {
  const QString name = "MorvaneTestService";
  EXPECT_EQ(os->serviceState(name), PlatformServiceState::NotInstalled);
  EXPECT_FALSE(os->serviceStart(name).ok);
  ASSERT_TRUE(os->serviceInstall(name, "Test service", "\"" + GetParam().sleeper + "\" 60").ok);
  EXPECT_FALSE(os->serviceInstall(name, "Test service", GetParam().sleeper).ok) << "installed twice";
  EXPECT_EQ(os->serviceState(name), PlatformServiceState::Stopped);
  // The command line must come back exactly as installed, including the quotes around the program
  // path and the argument after it.
  EXPECT_EQ(os->serviceCommandLine(name), "\"" + GetParam().sleeper + "\" 60");
  ASSERT_TRUE(os->serviceStart(name).ok);
  EXPECT_EQ(os->serviceState(name), PlatformServiceState::Running);
  ASSERT_TRUE(os->serviceStop(name, 10000).ok);
  EXPECT_EQ(os->serviceState(name), PlatformServiceState::Stopped);
  ASSERT_TRUE(os->serviceUninstall(name).ok);
  EXPECT_EQ(os->serviceState(name), PlatformServiceState::NotInstalled);
  EXPECT_FALSE(os->serviceUninstall(name).ok);
}

std::unique_ptr<IPlatformOS> makeLinux() { return std::make_unique<LinuxPlatformOS>(); }
std::unique_ptr<IPlatformOS> makeFake() { return std::make_unique<FakePlatformOS>(); }

// The last argument names each run after its flavour, so a failure shows up as, for example,
// Both/PlatformInterface.ServiceLifecycle/fake.
INSTANTIATE_TEST_SUITE_P(Both, PlatformInterface,
                         ::testing::Values(Flavour{"linux", makeLinux, "/bin/sleep"},
                                           Flavour{"fake", makeFake, "/bin/sleep"}),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });

}  // namespace
