// This process's logon-session events from the login manager's signals: only lines about the
// own session count, and the monitor's output reaches the window's handler line by line.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "mainwindow/logind_session_events.h"
#include "tests/support/wait_until.h"

namespace {

TEST(LogindSessionEvents, OnlyTheOwnSessionsSignalsCount) {
  const QString own = TLogindSessionEvents::SessionObjectPath("c2");
  EXPECT_EQ(own, QString("/org/freedesktop/login1/session/c2"));
  EXPECT_EQ(TLogindSessionEvents::SessionObjectPath("3"), QString("/org/freedesktop/login1/session/_33"));
  const QString mgr = "/org/freedesktop/login1: org.freedesktop.login1.Manager.";
  struct Row {
    QString line;
    int event;
  };
  const Row rows[] = {
      {own + ": org.freedesktop.login1.Session.Lock ()", WTS_SESSION_LOCK},
      {own + ": org.freedesktop.login1.Session.Unlock ()", WTS_SESSION_UNLOCK},
      {mgr + "SessionRemoved ('c2', objectpath '" + own + "')", WTS_SESSION_LOGOFF},
      {mgr + "SessionNew ('c2', objectpath '" + own + "')", WTS_SESSION_LOGON},
      // Another user's session ending must not end this program.
      {mgr + "SessionRemoved ('c21', objectpath '/org/freedesktop/login1/session/c21')", WTS_NONE},
      {"/org/freedesktop/login1/session/c21: org.freedesktop.login1.Session.Lock ()", WTS_NONE},
      {mgr + "UserRemoved (uint32 1000, objectpath '/org/freedesktop/login1/user/_31000')", WTS_NONE},
      {"The name org.freedesktop.login1 is owned by :1.3", WTS_NONE},
      {"", WTS_NONE},
  };
  for (const Row& r : rows) EXPECT_EQ(TLogindSessionEvents::EventOfLine(r.line, "c2"), r.event) << r.line.toStdString();
  // Without a session of its own the process hears of none.
  EXPECT_EQ(TLogindSessionEvents::EventOfLine(rows[2].line, ""), WTS_NONE);
}

TEST(LogindSessionEvents, MonitorOutputReachesTheHandlerAndNoSessionIsReported) {
  int argc = 1;
  char name[] = "logind_session_events_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A stand-in for the monitor: prints a lock of session c2, an unrelated line, the end of c2.
  const QString script = dir.filePath("monitor");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n"
            "echo '/org/freedesktop/login1/session/c2: org.freedesktop.login1.Session.Lock ()'\n"
            "echo 'The name org.freedesktop.login1 is owned by :1.3'\n"
            "printf \"/org/freedesktop/login1: org.freedesktop.login1.Manager.SessionRemoved ('c2', \"\n"
            "sleep 0.2\n"
            "echo \"objectpath '/org/freedesktop/login1/session/c2')\"\n"
            "exec sleep 60\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  TLogindSessionEvents events("c2", script);
  QList<int> got;
  QString error;
  ASSERT_TRUE(events.Register([&](int e) { got << e; }, &error)) << error.toStdString();
  testsupport::waitUntil([&] { return got.size() >= 2; }, 20000);
  EXPECT_EQ(got, (QList<int>{WTS_SESSION_LOCK, WTS_SESSION_LOGOFF}));
  events.Unregister();

  qunsetenv("XDG_SESSION_ID");
  TLogindSessionEvents noSession(QString(), script);
  EXPECT_FALSE(noSession.Register([](int) {}, &error));
  EXPECT_FALSE(error.isEmpty());
  TLogindSessionEvents noProgram("c2", dir.filePath("absent"));
  EXPECT_FALSE(noProgram.Register([](int) {}, &error));
}

}  // namespace
