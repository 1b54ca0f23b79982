// The main program started for real after a run that ended while the local input was locked:
// the devices that run left off on the nested X server come back on at the start, and the
// record in the program-data folder is gone.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <signal.h>

#include "platform/x11/x11_local_input_lock.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/wait_until.h"

// Last: it brings the X headers, whose macros Qt's headers must not see.
#include "tests/platform/x11/xephyr_server.h"

namespace {

QString programPath() { return qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV"; }

// Another process writes what these tests wait for: no need to look more often than this.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
  return testsupport::waitUntil(done, testsupport::WaitOptions{.limit = std::chrono::milliseconds(limitMs), .poll = std::chrono::milliseconds(100)});
}

TEST(LocalInputLockAtStart, TheMainProgramSwitchesOnWhatACrashedRunLeftOff) {
  TXephyrServer xephyr;
  ASSERT_TRUE(xephyr.start());
  Display* nested = XOpenDisplay(xephyr.name().constData());
  ASSERT_NE(nested, nullptr);
  const int physical = CountPhysical(ReadSlaves(nested));
  ASSERT_GE(physical, 2);
  auto physicalOn = [&] {
    int on = 0;
    for (const auto& s : ReadSlaves(nested)) on += (!s.xtest && s.enabled == 1) ? 1 : 0;
    return on;
  };

  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user) << "no ordinary account to run the main program as";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString programData = home.path() + "/programdata/MorvaneRemote/";
  ASSERT_TRUE(QDir().mkpath(programData));
  const QString stateFile = programData + TX11LocalInputLock::StateFileName();

  // The earlier run: locked, then gone without unlocking.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit runs no destructor: the lock is never undone, as after a crash.
    TX11LocalInputLock lock(xephyr.displayName(), stateFile);
    _exit(lock.lock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(physicalOn(), 0);
  ASSERT_TRUE(QFile::exists(stateFile));
  ASSERT_TRUE(testsupport::giveTreeTo(home.path(), *user));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MORVANE_HOME", home.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("MORVANE_SESSION_ID", "3");
  testsupport::adjustEnvironmentFor(env, *user, home.path());
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  testsupport::startAs(program, *user, programPath(), {"-DEBUGMODE"});
  ASSERT_TRUE(program.waitForStarted(10000));

  const bool restored = waitUntil([&] { return physicalOn() == physical && !QFile::exists(stateFile); }, 60000);
  ::kill(pid_t(program.processId()), SIGTERM);
  const bool ended = program.waitForFinished(60000);
  if (!ended) program.kill();
  EXPECT_TRUE(restored) << program.readAll().toStdString();
  EXPECT_TRUE(ended);
  XCloseDisplay(nested);
}

}  // namespace
