// The PAM account check against a real account. It creates a throw-away user, so it runs
// only as root in a disposable environment (CI, or a container); elsewhere it says why not.
#include "platform/os/pam_account.h"
#include "platform/os/platform_os_linux.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Checks the PAM service file in a temporary folder, the refusal for an ordinary user, and real
// logons against an account made for the test. The account tests need root and one of the marks
// tested here, because they change the machine's user database. The fixture creates the account
// through run(), notes what it has changed, and undoes just that in TearDown.
bool disposableMachine() {
  return !qEnvironmentVariableIsEmpty("CI") || QFile::exists("/.dockerenv") || QFile::exists("/run/.containerenv");
}

// Returns the program's exit code, or -1 when it does not start within 10 s or finish within 30 s.
// Closing the write channel gives the program an end of input, without which chpasswd would go on
// waiting for more lines.
int run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return -1;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(30000)) return -1;
  return process.exitCode();
}

TEST(PamAccount, ServiceFileIsWrittenOnceWithItsText) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(ensurePamServiceFile(folder.path()));
  QFile file(folder.path() + "/" + kPamServiceName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), pamServiceFileText());
  EXPECT_EQ(file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());
  file.close();
  // Replaces the content with other text, so that the second call would be caught if it wrote the
  // file again.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("# the administrator's own rules\n");
  file.close();
  ASSERT_TRUE(ensurePamServiceFile(folder.path()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("# the administrator's own rules\n")) << "an existing file is left alone";
}

TEST(PamAccount, OnlyRootChecksAnotherAccount) {
  if (geteuid() == 0) GTEST_SKIP() << "the refusal is the ordinary user's side; this run is root";
  EXPECT_EQ(pamCheckPassword("root", "anything"), PlatformLogonResult::NotPossible);
}

class PamThrowAwayUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "creating a throw-away account needs root";
    if (!disposableMachine())
      GTEST_SKIP() << "creates and deletes an account: runs only where CI is set or in a container";
    // The process number keeps names of parallel runs apart: process 4321 uses mrpam4321.
    user = QStringLiteral("mrpam%1").arg(getpid());
    ASSERT_EQ(run("useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", user}), 0);
    // Set before the password step, so TearDown deletes the account even if chpasswd fails.
    // TearDown also runs after a skip, when this is still false and nothing may be removed.
    created = true;
    ASSERT_EQ(run("chpasswd", {}, (user + ":Right-Pass-1\n").toUtf8()), 0);
    pamFileExisted = QFile::exists(QString(kPamServiceFolder) + kPamServiceName);
  }
  void TearDown() override {
    if (created) run("userdel", {user});
    if (created && !pamFileExisted) QFile::remove(QString(kPamServiceFolder) + kPamServiceName);
  }
  QString user;
  bool created = false;
  bool pamFileExisted = false;
};

TEST_F(PamThrowAwayUser, RightPasswordLogsOnAndAdminGroupCounts) {
  LinuxPlatformOS os;
  QString reason;
  EXPECT_EQ(pamCheckPassword(user, "Right-Pass-1", &reason), PlatformLogonResult::Valid) << reason.toStdString();
  EXPECT_EQ(pamCheckPassword(user, "wrong", &reason), PlatformLogonResult::Failed);
  EXPECT_EQ(os.checkAccountPassword(user, "Right-Pass-1"), PlatformLogonResult::Valid);
  bool ok = false;
  // The answer false alone could also mean that the lookup failed; ok being true shows that the
  // account was really looked up.
  EXPECT_FALSE(os.userIsAdmin(user, &ok));
  EXPECT_TRUE(ok);
  ASSERT_EQ(run("usermod", {"-aG", "sudo", user}), 0);
  EXPECT_TRUE(os.userIsAdmin(user, &ok));
  // A locked account does not log on, whatever the password.
  ASSERT_EQ(run("usermod", {"--lock", user}), 0);
  EXPECT_EQ(pamCheckPassword(user, "Right-Pass-1", &reason), PlatformLogonResult::Failed);
}

}  // namespace
