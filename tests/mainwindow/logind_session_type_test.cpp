// Whether this login session is a remote one, as the login manager's `loginctl show-session`
// says: the "Remote" property decides, the last answer is kept between questions, and a
// login manager that cannot answer leaves the process's own environment to decide.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "mainwindow/logind_session_type.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "logind_session_type_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

TEST(LogindSessionType, TheRemotePropertyDecides) {
  const struct {
    const char* output;
    bool fallback;
    bool remote;
  } rows[] = {
      {"Remote=yes\nType=x11\nActive=yes\n", false, true},
      {"Type=x11\nRemote=no\nActive=no\n", true, false},
      {"Remote=yes", false, true},
      {"Remote=\n", true, false},  // an empty property is not a remote session
      {"Type=tty\nActive=yes\n", true, true},  // no Remote line: nothing known
      {"", false, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TLogindSessionType::RemoteOfOutput(r.output, r.fallback), r.remote) << r.output;
}

// A stand-in for loginctl that answers what the test wrote into a file, and writes its
// arguments beside it.
class FakeLoginctl : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    program = dir.path() + "/loginctl";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                 "cat \"$(dirname \"$0\")/answer\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    answer("Remote=no\nType=x11\nActive=yes\n");
  }
  void answer(const QByteArray& text) {
    QFile f(dir.path() + "/answer");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QString arguments() {
    QFile f(dir.path() + "/arguments");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }
  QTemporaryDir dir;
  QString program;
};

TEST_F(FakeLoginctl, TheLastAnswerIsKeptAndARefreshBringsTheNextOne) {
  TLogindSessionType probe(QStringLiteral("c7"), program);
  EXPECT_FALSE(probe.QueryNow());
  EXPECT_EQ(arguments(), "show-session c7 -p Remote -p Type -p Active");
  // The console session became a remote one: the next answer says so, not the one asked for.
  answer("Remote=yes\nType=x11\nActive=yes\n");
  EXPECT_FALSE(probe.IsRemoteSession());
  probe.Refresh();
  QElapsedTimer t;
  t.start();
  while (!probe.IsRemoteSession() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(probe.IsRemoteSession());
  // Without a session ID of its own the process asks about the caller's session.
  qunsetenv("XDG_SESSION_ID");
  TLogindSessionType own(QString(), program);
  EXPECT_TRUE(own.QueryNow());
  EXPECT_EQ(arguments(), "show-session self -p Remote -p Type -p Active");
}

TEST_F(FakeLoginctl, WithoutALoginManagerTheEnvironmentDecides) {
  qunsetenv("XRDP_SESSION");
  qunsetenv("SSH_CONNECTION");
  // No such program, and a login manager that fails: a console session as at start.
  TLogindSessionType missing(QStringLiteral("c7"), dir.path() + "/none");
  EXPECT_FALSE(missing.QueryNow());
  answer("Remote=yes\n");
  QFile(program).remove();
  QFile script(program);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho 'Remote=yes'\nexit 1\n");
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  TLogindSessionType failing(QStringLiteral("c7"), program);
  EXPECT_FALSE(failing.QueryNow());
}

}  // namespace
