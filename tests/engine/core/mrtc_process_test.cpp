/*
 * Checks command-line switches, the null-separated list, file probes based on locks, process
 * lookup by name and session, and a few system helpers. The tests call free functions and share no
 * state of their own. The file test walks one descriptor through shared, released and exclusive
 * locks in that order, and the session checks also depend on the environment the tests run in.
 */
#include "engine/core/mrtc_process.h"
#include "platform/os/platform_os.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(MRTCProcessTest, NullSeparatedList) {
  EXPECT_EQ(BuildNullSeparatedList({"a", "b"}), QString("a") + QChar(0) + "b" + QChar(0) + QChar(0));
  // Each item carries its own terminator and one more closes the list: 2 + 2 + 1 = 5. An empty
  // list is just the closing null.
  EXPECT_EQ(BuildNullSeparatedList({"a", "b"}).size(), 5);
  EXPECT_EQ(BuildNullSeparatedList({}), QString(QChar(0)));
}

// Case is ignored and a value may follow after "=", but the word inside another switch or value,
// or behind "@" instead of "-", does not count.
TEST(MRTCProcessTest, ServiceModeIsAWholeSwitch) {
  const struct {
    QStringList args;
    bool expected;
  } cases[] = {
      {{"prog", "-service"}, true},
      {{"prog", "-SERVICE"}, true},
      {{"prog", "-Service=1"}, true},
      {{"prog"}, false},
      {{"prog", "-description=my-service-desk"}, false},
      {{"prog", "-nonservice"}, false},
      {{"prog", "@-SERVICE"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsServiceMode(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(MRTCProcessTest, SessionSwitchDecidesRemoteSession) {
  const struct {
    QStringList args;
    bool expected;
  } cases[] = {
      {{"prog", "-Session=Remote"}, true}, {{"prog", "-session:remote"}, true},
      {{"prog", "-SESSION", "Remote"}, true}, {{"prog", "-Session=Local"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemoteSession(c.args), c.expected) << c.args.join(' ').toStdString();
  // With no switch given, the environment can decide, so this is checked only where the variable
  // is empty.
  if (qEnvironmentVariableIsEmpty("XRDP_SESSION")) {
    EXPECT_FALSE(IsRemoteSession(QStringList{"prog"}));
  }
}

TEST(MRTCProcessTest, FileInUseAndLockedThroughLocks) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/f.txt";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  EXPECT_FALSE(IsFileInUse(dir.path() + "/missing.txt"));
  // A missing file is not in use, yet it counts as locked because it cannot be opened for reading.
  EXPECT_TRUE(IsFileLocked(dir.path() + "/missing.txt"));
  EXPECT_FALSE(IsFileInUse(path));
  EXPECT_FALSE(IsFileLocked(path));

  // An flock lock belongs to the open file description, so this descriptor conflicts with a
  // separate open even within the same process.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_TRUE(IsFileInUse(path));   // someone reads it
  EXPECT_FALSE(IsFileLocked(path)); // but it can still be read
  ASSERT_EQ(::flock(fd, LOCK_UN), 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(path));
  EXPECT_TRUE(IsFileLocked(path));
  ::close(fd);
  // Closing the only descriptor drops the exclusive lock without an explicit unlock.
  EXPECT_FALSE(IsFileInUse(path));
}

TEST(MRTCProcessTest, OwnProcessIsFoundInItsSession) {
  EXPECT_EQ(GetAppWindowProcessId(), uint32_t(::getpid()));
  const QString name = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName();
  const int session = PlatformOS().currentSessionId();
  EXPECT_TRUE(IsProcessInSession(name, session)) << name.toStdString();
  EXPECT_TRUE(IsProcessInSession(name.toUpper(), session));
  // Name and session both have to match; the right name in another session is not enough.
  EXPECT_FALSE(IsProcessInSession(name, session + 1000));
  EXPECT_FALSE(IsProcessInSession("no-such-program-here", session));
  bool explorer = true;
  EXPECT_TRUE(CheckGUIActive(explorer) || IsRemoteSession());
}

TEST(MRTCProcessTest, WindowsOnlyHelpersAreHarmless) {
  EXPECT_EQ(FindWinlogonPidInSession(), 0u);
  EXPECT_FALSE(LoadWMsgAPI());
  // Called after a load that returned false, so freeing has to cope with nothing having been
  // loaded.
  FreeWMsgAPI();
  EXPECT_FALSE(IsWow64());
  EXPECT_FALSE(EnableTcbPrivilege());
  EnableAllTokenPrivileges();
  EXPECT_TRUE(SendSecureAttentionSequence(false));
}

}  // namespace
