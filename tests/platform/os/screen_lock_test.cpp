// Locking the screen against a session bus of the test's own (a private dbus-daemon) with a
// stand-in screen saver that records its calls, and a stand-in loginctl found on PATH.
#include "platform/os/screen_lock.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "screen_lock_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *application;
}

// The desktop's screen saver: answers Lock and counts it; anything else is an error.
class StandInScreenSaver : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() == QLatin1String("org.freedesktop.ScreenSaver") &&
        message.member() == QLatin1String("Lock")) {
      ++locks;
      connection.send(message.createReply());
    } else {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    }
    return true;
  }
  QString introspect(const QString&) const override { return QString(); }
  std::atomic<int> locks{0};
};

class ScreenLock : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    savedPath = qgetenv("PATH");
    savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The bus of this test only.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir.path()});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    QByteArray out;
    testsupport::waitUntil(
        [&] {
          daemon.waitForReadyRead(200);
          out += daemon.readAllStandardOutput();
          return out.contains('\n');
        },
        20000);
    address = QString::fromUtf8(out).trimmed();
    ASSERT_FALSE(address.isEmpty()) << "the private bus did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    // A loginctl of the test's own first on PATH: records its arguments, answers as told.
    bin = dir.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    qputenv("PATH", (bin + ":").toUtf8() + savedPath);
  }
  void TearDown() override {
    if (service) {
      QDBusConnection bus(QStringLiteral("stand-in-saver"));
      bus.unregisterObject("/org/freedesktop/ScreenSaver");
      QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-saver"));
      serviceThread.quit();
      serviceThread.wait(10000);
    }
    qputenv("PATH", savedPath);
    if (savedBus.isEmpty())
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    daemon.terminate();
    if (!daemon.waitForFinished(10000)) daemon.kill();
  }

  // The screen saver on the private bus, served from a thread of its own (the lock call
  // blocks this one).
  void offerScreenSaver() {
    service = std::make_unique<StandInScreenSaver>();
    serviceThread.start();
    service->moveToThread(&serviceThread);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("stand-in-saver"));
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/ScreenSaver", service.get()));
  }

  void installLoginctl(int exitCode) {
    QFile f(bin + "/loginctl");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\necho 'no session' >&2\nexit %2\n")
                .arg(calls(), QString::number(exitCode))
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString calls() const { return dir.path() + "/loginctl-calls.txt"; }
  QString loginctlCalls() const {
    QFile f(calls());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir dir;
  QByteArray savedPath, savedBus;
  QProcess daemon;
  QString address, bin;
  QThread serviceThread;
  std::unique_ptr<StandInScreenSaver> service;
};

TEST_F(ScreenLock, TheScreenSaverLocksAndLogindIsLeftAlone) {
  offerScreenSaver();
  installLoginctl(0);
  const PlatformScreenLockResult result = platformLockScreen();
  EXPECT_TRUE(result.locked) << result.error.toStdString();
  EXPECT_EQ(result.how, "screensaver");
  EXPECT_EQ(service->locks.load(), 1);
  EXPECT_EQ(loginctlCalls(), "");
}

// Without a screen saver on the bus (or without a bus), logind locks the session; when that
// fails too the result says so with both reasons, never as locked.
TEST_F(ScreenLock, WithoutAScreenSaverLogindLocksOrTheFailureIsReported) {
  struct Case {
    const char* name;
    bool busReachable;
    int loginctlExit;
    bool locked;
  };
  const Case cases[] = {
      {"no saver on the bus", true, 0, true},
      {"no bus at all", false, 0, true},
      {"logind refuses", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(calls());
    installLoginctl(c.loginctlExit);
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            c.busReachable ? address.toUtf8() : ("unix:path=" + dir.path() + "/nobus").toUtf8());
    const PlatformScreenLockResult result = platformLockScreen();
    EXPECT_EQ(result.locked, c.locked) << result.error.toStdString();
    EXPECT_EQ(loginctlCalls(), "lock-session\n");
    if (c.locked) {
      EXPECT_EQ(result.how, "loginctl");
    } else {
      EXPECT_TRUE(result.error.contains("screen saver") || result.error.contains("no session bus"))
          << result.error.toStdString();
      EXPECT_TRUE(result.error.contains("loginctl: no session")) << result.error.toStdString();
    }
  }
}

}  // namespace
