// The multi-user mode's session-type watch of the real main program: it asks the login
// manager (loginctl, here a stand-in first on the program's PATH that answers what the test
// wrote) about its session every two seconds, and once the console session has become a
// remote one it restarts the program; while the session stays a console session it runs on.
// The restarted instance keeps the first one's output, which nobody reads once that one ended:
// the program and the companions it starts run on with such an output.

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <vector>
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
  QString mainLog() const { return logs({"Morvane_remote*.log"}); }
  QString companionLogs() const { return logs({"Morvane_chat*.log", "qxviewer*.log"}); }
  QString logs(const QStringList& names) const {
    QString text;
    QDirIterator it(home.path() + "/programdata/MorvaneRemote/Logs", names, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) text += readText(it.next());
    return text;
  }
  bool waitForLog(const QString& text, int limitMs = 60000) const {
    return waitFiles([&] { return mainLog().contains(text); }, limitMs);
  }
  // Waits on what files or /proc show: read every 100 ms.
  static bool waitFiles(const std::function<bool()>& done, int limitMs = 60000) {
    return testsupport::waitUntil(done, {.limit = std::chrono::milliseconds(limitMs), .poll = std::chrono::milliseconds(100)});
  }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MORVANE_SESSION_ID", QString::number(500 + ::getpid() % 500));
    env.insert("XDG_SESSION_ID", "c7");
    env.insert("PATH", tools.path() + ":" + env.value("PATH"));
    env.remove("DISPLAY");
    env.remove("XRDP_SESSION");
    env.remove("SSH_CONNECTION");
    return env;
  }
  QTemporaryDir home;
  QTemporaryDir tools;
  QProcess program;
};

TEST_F(SessionTypeWatch, AConsoleSessionThatBecomesRemoteRestartsTheProgram) {
  program.setProcessEnvironment(environment());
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
  const bool replaced = waitFiles([&] {
    for (qint64 other : processesOf(home.path()))
      if (other != pid && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(other)).endsWith("/MorvaneRemoteIV"))
        return true;
    return false;
  });
  EXPECT_TRUE(replaced) << mainLog().right(4000).toStdString();
}

TEST_F(SessionTypeWatch, AnInstanceWhoseOutputNobodyReadsRunsOnWithItsCompanions) {
  // What the restarted instance meets: its output is a pipe whose reader has gone. Qt's
  // warnings at start-up (no XDG_RUNTIME_DIR here) are written there at once.
  QProcessEnvironment env = environment();
  env.remove("XDG_RUNTIME_DIR");
  std::vector<std::string> envText;
  for (const QString& entry : env.toStringList()) envText.push_back(entry.toStdString());
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string path = (qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV").toStdString();
  std::string multiUser = "-MULTIUSER", debugMode = "-DEBUGMODE";
  char* argv[] = {const_cast<char*>(path.c_str()), multiUser.data(), debugMode.data(), nullptr};
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], 1);
    ::dup2(output[1], 2);
    ::signal(SIGPIPE, SIG_DFL);  // as a start from a program that keeps the default
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(output[1]);
  int status = 0;
  const auto running = [child, &status] { return ::waitpid(child, &status, WNOHANG) == 0; };

  // The program comes up, and so do the chat and the file-transfer viewer it starts.
  waitFiles([&] { return mainLog().contains("[MorvaneRemote] - Version Complete") || !running(); });
  const bool up = mainLog().contains("[MorvaneRemote] - Version Complete");
  EXPECT_TRUE(up) << (running() ? std::string("still running") : "ended, wait status " + std::to_string(status)) << "\n"
                  << mainLog().right(4000).toStdString();
  if (up)
    waitFiles([&] { return companionLogs().count("[TFMain.ConnectToMasterPipe] Connected") >= 2 || !running(); });
  EXPECT_EQ(companionLogs().count("[TFMain.ConnectToMasterPipe] Connected"), 2) << companionLogs().toStdString();
  EXPECT_TRUE(running());
  EXPECT_GE(processesOf(home.path()).size(), 3);
  ::kill(child, SIGTERM);
  if (!waitFiles([&] { return !running(); }, 10000)) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
