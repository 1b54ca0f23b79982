// The main program started for real (as an ordinary user, headless, with its own
// MORVANE_HOME) writes the pipe bridge it carries, starts it, and the bridge joins its master
// pipe, answers COMMANDLINE with the main program's pid, and ends with the main program.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <signal.h>

#include "foundation/json_message.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/platform_os.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/wait_until.h"

namespace {

QString programPath() { return qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV"; }

// Another process writes what these tests wait for: no need to look more often than this.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
  return testsupport::waitUntil(done, testsupport::WaitOptions{.limit = std::chrono::milliseconds(limitMs), .poll = std::chrono::milliseconds(100)});
}

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(PipeBridgeWithMainProgram, StartedJoinedAskedAndEndedWithItsMainProgram) {
  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user) << "no ordinary account to run the main program as";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(testsupport::giveTreeTo(home.path(), *user));

  // The main program carries the bridge, record and all, and is still known as itself.
  EXPECT_EQ(readExeVersionRecord(programPath()).strings.value("OriginalFileName"), "MorvaneRemoteIV.exe");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MORVANE_HOME", home.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("MORVANE_SESSION_ID", "3");
  env.remove("DISPLAY");
  testsupport::adjustEnvironmentFor(env, *user, home.path());
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  testsupport::startAs(program, *user, programPath(), {"-DEBUGMODE"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const qint64 mainPid = program.processId();

  // The bridge serves "MRFGPBpipeipworks" + its pid in the installation's pipe folder.
  const QString runFolder = home.path() + "/run/";
  qint64 bridgePid = 0;
  ASSERT_TRUE(waitUntil(
      [&]() {
        for (const QString& name : QDir(runFolder).entryList({"MRFGPBpipeipworks*"}, QDir::System | QDir::Files))
          bridgePid = name.mid(int(qstrlen("MRFGPBpipeipworks"))).toLongLong();
        return bridgePid > 0;
      },
      60000))
      << program.readAll().toStdString();

  // It is the copy the main program wrote from what it carries, recognisable by its record.
  const QString image = QFileInfo(QStringLiteral("/proc/%1/exe").arg(bridgePid)).symLinkTarget();
  EXPECT_TRUE(image.contains("/MorvaneRemoteBridge/")) << image.toStdString();
  EXPECT_EQ(readExeVersionRecord(image).strings.value("OriginalFileName"), "mrfgpb.exe");

  // The main program registered it as the bridge.
  const QString logs = home.path() + "/programdata/MorvaneRemote/Logs";
  auto mainLog = [&]() {
    QString text;
    QDirIterator it(logs, {"Morvane_remote*.log"}, QDir::Files);
    while (it.hasNext()) text += readText(it.next());
    return text;
  };
  EXPECT_TRUE(waitUntil([&]() { return mainLog().contains("AddClient PIPE"); }, 30000));

  // COMMANDLINE names the main program as the launcher gave it.
  QLocalSocket asker;
  asker.connectToServer(runFolder + "MRFGPBpipeipworks" + QString::number(bridgePid));
  ASSERT_TRUE(asker.waitForConnected(5000)) << asker.errorString().toStdString();
  asker.write("{\"command\":\"COMMANDLINE\"}\r\n");
  asker.flush();
  QByteArray answer;
  ASSERT_TRUE(waitUntil(
      [&]() {
        asker.waitForReadyRead(100);
        answer.append(asker.readAll());
        return answer.endsWith("\r\n");
      },
      10000));
  const auto parsed = MorvaneJson::parseObject(answer.trimmed());
  ASSERT_TRUE(parsed) << answer.toStdString();
  EXPECT_EQ(MorvaneJson::text(*parsed, "command"), "COMMANDLINE");
  const QStringList words = MorvaneJson::text(*parsed, "cmdln").split(u' ');
  EXPECT_TRUE(words.contains("-pid=" + QString::number(mainPid))) << answer.toStdString();
  EXPECT_TRUE(words.contains("-service=0")) << answer.toStdString();
  asker.abort();

  ::kill(pid_t(mainPid), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_TRUE(waitUntil([&]() { return !PlatformOS().processExists(bridgePid); }, 15000))
      << "the bridge outlived its main program";
}

}  // namespace
