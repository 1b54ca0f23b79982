// The main program started for real with its own $MORVANE_HOME on Qt's offscreen platform:
// it writes its log in the main log's line format, opens both encrypted databases, writes
// its pid file, and ends cleanly with exit code 0 when told to (SIGTERM, SIGINT).

#include "tests/support/ordinary_user.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <ostream>
#include <unistd.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString programPath() { return qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV"; }

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xFF\xFE")) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  }
  return QString::fromUtf8(bytes);
}

class MainProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QFile::exists(programPath())) << programPath().toStdString();
  }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MORVANE_SESSION_ID", "3");
    env.remove("DISPLAY");
    return env;
  }
  void start(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(programPath(), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  // Starts the program as the ordinary user (nobody when the test runs as root).
  void startAsOrdinaryUser(QProcess& process, const testsupport::OrdinaryUser& user, const QStringList& arguments) {
    QProcessEnvironment env = environment();
    testsupport::adjustEnvironmentFor(env, user, home.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::startAs(process, user, programPath(), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  QString programData() const { return home.path() + "/programdata/MorvaneRemote/"; }
  // Waits (bounded) until the program has written its pid under its session.
  bool waitForPidFile(qint64 pid, int maxWaitMs = 60000) {
    for (int waited = 0; waited < maxWaitMs; waited += 100) {
      if (readText(programData() + "ini_pid.ini").contains("3=" + QString::number(pid))) return true;
      QThread::msleep(100);
    }
    return false;
  }
  QString mainLog() const {
    QString text;
    QDirIterator it(programData() + "Logs", {"Morvane_remote*.log"}, QDir::Files);
    while (it.hasNext()) text += readText(it.next());
    return text;
  }
  QTemporaryDir home;
};

struct EndCase {
  const char* name;
  int signal;
};

class MainProgramEndTest : public MainProgramTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MainProgramEndTest, StartsOpensDatabasesAndEndsCleanly) {
  QProcess program;
  start(program, {"-DEBUGMODE"});
  const qint64 pid = program.processId();
  ASSERT_TRUE(waitForPidFile(pid)) << program.readAll().toStdString();
  ::kill(pid_t(pid), GetParam().signal);
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();

  const QString log = mainLog();
  const QStringList lines = log.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  // "<PROGRAM> [pid|session|process user|session user]a.b.c.d - hh:nn.ss.zzz - text"
  const QRegularExpression format(R"(^\x{FEFF}?<PROGRAM> \[\d+\|3\|[^|]*\|[^\]]*\]\d+\.\d+\.\d+\.\d+ - \d\d:\d\d\.\d\d\.\d\d\d - )");
  for (const QString& line : lines) EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(log.contains("[GF_InitializeGlobalVariables]: Started by user "));
  EXPECT_TRUE(log.contains("[GF_StartAndConfigureIpWorksPipeServer] - Server pipe started. Pipename clientremotepipeipworks" +
                           QString::number(pid)));
  EXPECT_FALSE(log.contains("error to connect"));
  EXPECT_TRUE(log.contains("[MorvaneRemoteIV] ended"));

  // Both databases exist and are encrypted (no plain SQLite header).
  const QRegularExpression userDb(R"(\[GF_ConnectToDatabases\]: open user DB at (\S+))");
  const QRegularExpressionMatch m = userDb.match(log);
  ASSERT_TRUE(m.hasMatch());
  for (const QString& folder : {programData(), m.captured(1)}) {
    QFile db(folder + "morvane_remote_db.s3db");
    ASSERT_TRUE(db.open(QIODevice::ReadOnly)) << folder.toStdString();
    EXPECT_FALSE(db.read(16).startsWith("SQLite format 3")) << folder.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, MainProgramEndTest,
                         ::testing::Values(EndCase{"Terminate", SIGTERM}, EndCase{"Interrupt", SIGINT}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// An ordinary user's second start in the same session, with no pipe bridge to hand the start
// over through, meets the first instance when its window is created: it asks whether to
// replace it, and the question nobody answers ends the second start by itself; the first
// instance runs on and stays the session's registered one. From a root run both copies run as
// "nobody".
TEST_F(MainProgramTest, SecondStartThatCannotHandOverAsksAndEndsWhenNobodyAnswers) {
  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user) << "no ordinary account to run the programs as";
  ASSERT_TRUE(testsupport::giveTreeTo(home.path(), *user));
  QProcess first;
  startAsOrdinaryUser(first, *user, {});
  const qint64 firstPid = first.processId();
  ASSERT_TRUE(waitForPidFile(firstPid)) << first.readAll().toStdString();
  QProcess second;
  startAsOrdinaryUser(second, *user, {});
  const qint64 secondPid = second.processId();
  const bool secondEnded = second.waitForFinished(90000);
  if (!secondEnded) second.kill();
  const bool firstStillRuns = first.state() == QProcess::Running;
  const QString pids = readText(programData() + "ini_pid.ini");
  first.terminate();
  first.waitForFinished(60000);
  ASSERT_TRUE(secondEnded);
  EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
  EXPECT_TRUE(firstStillRuns);
  EXPECT_TRUE(pids.contains("3=" + QString::number(firstPid))) << pids.toStdString();
  EXPECT_FALSE(pids.contains("=" + QString::number(secondPid))) << pids.toStdString();
}

// As root nobody is logged on to the test's session: the second copy does not hand over to
// the first, it runs on until it is told to end.
TEST_F(MainProgramTest, SecondStartAsRootWithoutAUserSessionRunsOn) {
  if (!testsupport::runningAsRoot()) GTEST_SKIP() << "the root side needs a run as root (CI runs as root)";
  QProcess first;
  start(first, {});
  ASSERT_TRUE(waitForPidFile(first.processId())) << first.readAll().toStdString();
  QProcess second;
  start(second, {});
  // The second copy registers itself under the session in place of the first.
  EXPECT_TRUE(waitForPidFile(second.processId())) << second.readAll().toStdString();
  EXPECT_EQ(second.state(), QProcess::Running);
  second.terminate();
  first.terminate();
  EXPECT_TRUE(second.waitForFinished(60000));
  EXPECT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(mainLog().contains("another process takes over"));
}

TEST_F(MainProgramTest, OverrideFileInHomeSetsLocalEndpoints) {
  QFile conf(home.path() + "/SConf.ini");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[ServerWebSocket]\r\nURL=127.0.0.1\r\nport=9\r\n[RestAPI]\r\nURL=http://127.0.0.1\r\nport=9\r\n");
  conf.close();
  QProcess program;
  start(program, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(program.processId()));
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString log = mainLog();
  EXPECT_TRUE(log.contains("[GF_GetWebSocketPort]: WEBSocketHost=127.0.0.1 GV_RestApiURL=http://127.0.0.1 ")) << log.toStdString();
}

}  // namespace
