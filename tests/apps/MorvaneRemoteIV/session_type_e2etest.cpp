// The multi-user mode's session-type watch of the real main program: it asks the login
// manager (loginctl, here a stand-in first on the program's PATH that answers what the test
// wrote) about its session every two seconds, and once the console session has become a
// remote one it restarts the program; while the session stays a console session it runs on.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace {

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xFF\xFE"))
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  return QString::fromUtf8(bytes);
}

// The processes whose environment names `home` (the program and what it started, detached
// or not).
QList<qint64> processesOf(const QString& home) {
  QList<qint64> pids;
  const QByteArray key = "MORVANE_HOME=" + QFile::encodeName(home);
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok || pid == ::getpid()) continue;
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (f.open(QIODevice::ReadOnly) && f.readAll().split('\0').contains(key)) pids << pid;
  }
  return pids;
}

class SessionTypeWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid() && tools.isValid());
    QFile script(tools.path() + "/loginctl");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat \"$(dirname \"$0\")/answer\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    answer("Remote=no\nType=x11\nActive=yes\n");
  }
  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
    // The restarted instance runs detached: it ends here.
    for (int round = 0; round < 50 && !processesOf(home.path()).isEmpty(); ++round) {
      for (qint64 pid : processesOf(home.path())) ::kill(pid_t(pid), round < 25 ? SIGTERM : SIGKILL);
      QThread::msleep(100);
    }
    EXPECT_TRUE(processesOf(home.path()).isEmpty());
  }
  void answer(const QByteArray& text) {
    QFile f(tools.path() + "/answer");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // The main logs of every instance (in multi-user mode each session logs in a folder of its own).
  QString mainLog() const {
    QString text;
    QDirIterator it(home.path() + "/programdata/MorvaneRemote/Logs", {"Morvane_remote*.log"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) text += readText(it.next());
    return text;
  }
  bool waitForLog(const QString& text, int limitMs = 60000) const {
    QElapsedTimer t;
    t.start();
    while (!mainLog().contains(text)) {
      if (t.elapsed() > limitMs) return false;
      QThread::msleep(100);
    }
    return true;
  }
  QTemporaryDir home;
  QTemporaryDir tools;
  QProcess program;
};

TEST_F(SessionTypeWatch, AConsoleSessionThatBecomesRemoteRestartsTheProgram) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MORVANE_HOME", home.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("MORVANE_SESSION_ID", QString::number(500 + ::getpid() % 500));
  env.insert("XDG_SESSION_ID", "c7");
  env.insert("PATH", tools.path() + ":" + env.value("PATH"));
  env.remove("DISPLAY");
  env.remove("XRDP_SESSION");
  env.remove("SSH_CONNECTION");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV", {"-MULTIUSER", "-DEBUGMODE"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const qint64 pid = program.processId();

  // The watch asks about the console session and the program runs on.
  ASSERT_TRUE(waitForLog("[TTHControlTypeSession] login session: Remote=no Type=x11 Active=yes"))
      << mainLog().right(4000).toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  EXPECT_FALSE(mainLog().contains("session changed"));

  // A remote-desktop login takes the session over: the program restarts.
  answer("Remote=yes\nType=x11\nActive=yes\n");
  ASSERT_TRUE(waitForLog("[TTHControlTypeSession.Execute] session changed :restart Morvane Remote"))
      << mainLog().right(4000).toStdString();
  ASSERT_TRUE(program.waitForFinished(60000)) << mainLog().right(4000).toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  // Another instance of the program took its place.
  QElapsedTimer t;
  t.start();
  bool replaced = false;
  while (!replaced && t.elapsed() < 60000) {
    for (qint64 other : processesOf(home.path()))
      if (other != pid && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(other)).endsWith("/MorvaneRemoteIV"))
        replaced = true;
    if (!replaced) QThread::msleep(100);
  }
  EXPECT_TRUE(replaced) << mainLog().right(4000).toStdString();
}

}  // namespace
