// The main program started for real with its own $MORVANE_HOME on Qt's offscreen platform:
// it writes its log in the main log's line format, opens both encrypted databases, writes
// its pid file, and ends cleanly with exit code 0 when told to (SIGTERM, SIGINT). A second
// start in the same session hands over to the first instance, as the user through the
// session's pipe bridge and as root by the program file, and goes on when nothing took over.
// Its data files are its account's alone, a killed instance's socket is gone at the next
// start, and an endless line on its master pipe drops that connection instead of filling its
// memory.

#include "tests/support/console_link.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/builtin_secrets.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString programPath() { return qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteIV"; }

// The session the programs run in. Sessions are the machine's, seen by every installation, so
// each run of this test takes one of its own: another run at the same time (another build
// tree, a repeated run) must not look like a user logged on to it.
QString testSession() {
  static const QString session = QString::number(500 + ::getpid() % 500);
  return session;
}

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
    env.insert("MORVANE_SESSION_ID", testSession());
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
    return testsupport::waitUntil(
        [&] { return readText(programData() + "ini_pid.ini").contains(testSession() + "=" + QString::number(pid)); },
        fileWait(maxWaitMs));
  }
  QString pipePath(qint64 pid) const { return home.path() + "/run/clientremotepipeipworks" + QString::number(pid); }
  QString mainLog() const {
    QString text;
    QDirIterator it(programData() + "Logs", {"Morvane_remote*.log"}, QDir::Files);
    while (it.hasNext()) text += readText(it.next());
    return text;
  }
  // The main log's lines of one process.
  QString logOf(qint64 pid) const {
    QStringList lines;
    const QString tag = "[" + QString::number(pid) + "|";
    for (const QString& line : mainLog().split("\r\n"))
      if (line.contains(tag)) lines << line;
    return lines.join("\n");
  }
  // Waits (bounded) until a process has logged text.
  bool waitForLog(qint64 pid, const QString& text, int maxWaitMs = 30000) const {
    return testsupport::waitUntil([&] { return logOf(pid).contains(text); }, fileWait(maxWaitMs));
  }
  // Files the programs write are read whole: looked at every 100 ms, not more often.
  static testsupport::WaitOptions fileWait(int limitMs) {
    return {.limit = std::chrono::milliseconds(limitMs), .poll = std::chrono::milliseconds(100)};
  }
  // What a second start with a console link did while the first instance ran: it is started
  // by startSecond, then the first instance is ended once it connected (or after the bound).
  struct HandOverRun {
    bool secondEnded = false;
    int secondExitCode = -1;
    qint64 secondPid = 0;
    bool firstConnected = false;
    std::string secondOutput;
  };
  HandOverRun runSecondStart(QProcess& first, qint64 firstPid,
                             const std::function<void(QProcess&, const QStringList&)>& startSecond);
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
  const QRegularExpression format(R"(^\x{FEFF}?<PROGRAM> \[\d+\|)" + testSession() +
                                  R"(\|[^|]*\|[^\]]*\]\d+\.\d+\.\d+\.\d+ - \d\d:\d\d\.\d\d\.\d\d\d - )");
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

// ---- hand-over between two instances of one installation (one MORVANE_HOME) ----

// A console link valid for an hour that asks for 123456789 with "pw".
QString consoleLink() {
  const QString validUntil = QDateTime::currentDateTimeUtc().addSecs(3600).toString("yyyyMMddHHmmss");
  return testsupport::makeConsoleLink(validUntil + "123456789" + "pw", MorvaneSecrets::consoleCommandKey());
}

MainProgramTest::HandOverRun MainProgramTest::runSecondStart(
    QProcess& first, qint64 firstPid, const std::function<void(QProcess&, const QStringList&)>& startSecond) {
  HandOverRun run;
  QProcess second;
  startSecond(second, {consoleLink()});
  run.secondPid = second.processId();
  run.secondEnded = second.waitForFinished(60000);
  if (!run.secondEnded) second.kill();
  run.firstConnected = waitForLog(firstPid, "[TPrimaryForm.ClickConnettiButton] connect to 123456789");
  run.secondExitCode = second.exitCode();
  run.secondOutput = second.readAll().toStdString();
  first.terminate();
  first.waitForFinished(60000);
  return run;
}

// Starts the session's pipe bridge naming `instancePid` as its main program and waits until it
// listens.
void startBridge(QProcess& bridge, const QProcessEnvironment& env, const testsupport::OrdinaryUser& user,
                 qint64 instancePid) {
  bridge.setProcessEnvironment(env);
  testsupport::startAs(bridge, user, FAKE_PIPE_BRIDGE, {"-version=4.6.0", "-pid=" + QString::number(instancePid)});
  ASSERT_TRUE(bridge.waitForStarted(10000));
  ASSERT_TRUE(bridge.waitForReadyRead(30000)) << bridge.readAllStandardError().toStdString();
  ASSERT_EQ(bridge.readLine().trimmed(), "ready");
}

// An ordinary user's second start asks the session's bridge which instance it belongs to,
// wakes that instance, passes on its console link and ends; the first instance comes to the
// front and connects. From a root run every process runs as "nobody".
TEST_F(MainProgramTest, SecondStartAsTheUserHandsOverThroughTheBridgeAndEnds) {
  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user) << "no ordinary account to run the programs as";
  ASSERT_TRUE(testsupport::giveTreeTo(home.path(), *user));
  QProcess first;
  startAsOrdinaryUser(first, *user, {});
  const qint64 firstPid = first.processId();  // QProcess forgets it once the process ended
  ASSERT_TRUE(waitForPidFile(firstPid)) << first.readAll().toStdString();
  QProcessEnvironment env = environment();
  testsupport::adjustEnvironmentFor(env, *user, home.path());
  QProcess bridge;
  ASSERT_NO_FATAL_FAILURE(startBridge(bridge, env, *user, firstPid));
  const HandOverRun run = runSecondStart(first, firstPid, [&](QProcess& second, const QStringList& arguments) {
    startAsOrdinaryUser(second, *user, arguments);
  });
  bridge.kill();
  bridge.waitForFinished(10000);
  ASSERT_TRUE(run.secondEnded) << run.secondOutput << mainLog().toStdString();
  EXPECT_EQ(run.secondExitCode, 0) << run.secondOutput;
  EXPECT_TRUE(logOf(run.secondPid).contains("another process takes over"));
  EXPECT_TRUE(logOf(firstPid).contains("[TPrimaryForm.BringAppToFront]"));
  EXPECT_TRUE(run.firstConnected) << mainLog().toStdString();
}

// A bridge that names a process without a master pipe: nothing took over, so the second
// start goes on as an ordinary instance instead of ending.
TEST_F(MainProgramTest, HandOverThatReachesNoInstanceLetsTheStartGoOn) {
  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user) << "no ordinary account to run the programs as";
  ASSERT_TRUE(testsupport::giveTreeTo(home.path(), *user));
  QProcessEnvironment env = environment();
  testsupport::adjustEnvironmentFor(env, *user, home.path());
  QProcess bridge;
  ASSERT_NO_FATAL_FAILURE(startBridge(bridge, env, *user, 1));
  QProcess second;
  startAsOrdinaryUser(second, *user, {});
  const qint64 secondPid = second.processId();
  const bool running = waitForPidFile(secondPid);
  second.terminate();
  second.waitForFinished(60000);
  bridge.kill();
  bridge.waitForFinished(10000);
  EXPECT_TRUE(running) << second.readAll().toStdString();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(logOf(secondPid).contains("[GF_SendWakeUpNeo]PipeClient EX "));
  EXPECT_FALSE(logOf(secondPid).contains("another process takes over"));
}

// As root with a user logged on to the session: the second root start finds the first
// instance of the session by its program file, wakes it, passes the console link on and ends.
TEST_F(MainProgramTest, SecondStartAsRootHandsOverToTheInstanceOfTheSession) {
  if (!testsupport::runningAsRoot()) GTEST_SKIP() << "the root side needs a run as root (CI runs as root)";
  const auto user = testsupport::ordinaryUser();
  ASSERT_TRUE(user);
  // The logged-on user: any process of an ordinary account in the test's session.
  QProcess sessionUser;
  QProcessEnvironment userEnv = environment();
  testsupport::adjustEnvironmentFor(userEnv, *user, home.path());
  sessionUser.setProcessEnvironment(userEnv);
  testsupport::startAs(sessionUser, *user, "sleep", {"120"});
  ASSERT_TRUE(sessionUser.waitForStarted(10000));
  QProcess first;
  start(first, {});
  const qint64 firstPid = first.processId();  // QProcess forgets it once the process ended
  ASSERT_TRUE(waitForPidFile(firstPid)) << first.readAll().toStdString();
  const HandOverRun run = runSecondStart(
      first, firstPid, [&](QProcess& second, const QStringList& arguments) { start(second, arguments); });
  sessionUser.kill();
  sessionUser.waitForFinished(10000);
  ASSERT_TRUE(run.secondEnded) << run.secondOutput << mainLog().toStdString();
  EXPECT_EQ(run.secondExitCode, 0) << run.secondOutput;
  EXPECT_TRUE(logOf(run.secondPid)
                  .contains("[MorvaneRemote] - PF_ProcessIsIncurrentSessionUser: " + QString::number(firstPid)));
  EXPECT_TRUE(logOf(firstPid).contains("[TPrimaryForm.BringAppToFront]"));
  EXPECT_TRUE(run.firstConnected) << mainLog().toStdString();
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

// Mode bits of a path without following a link; -1 when it is missing.
int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

// A value of /proc/<pid>/status in kB ("VmHWM").
qint64 statusKb(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(QByteArray(key) + ':')) return line.mid(qsizetype(strlen(key)) + 1).trimmed().split(' ').first().toLongLong();
  return -1;
}

// A connected Unix socket to path; -1 when it cannot connect.
int connectUnix(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  if (fd < 0 || size_t(native.size()) >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, native.constData(), size_t(native.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

TEST_F(MainProgramTest, FirstStartMakesItsDataFilesItsOwnAlone) {
  QProcess program;
  start(program, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(program.processId())) << program.readAll().toStdString();
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  QStringList files{programData() + "ini_pid.ini", programData() + "morvane_remote_db.s3db"};
  QDirIterator logs(programData() + "Logs", QDir::Files, QDirIterator::Subdirectories);
  while (logs.hasNext()) files << logs.next();
  for (const char* side : {"-wal", "-shm", "-journal"})
    if (QFile::exists(programData() + "morvane_remote_db.s3db" + side)) files << programData() + "morvane_remote_db.s3db" + side;
  ASSERT_GE(files.size(), 3) << "no log file";
  for (const QString& file : files) {
    const int mode = modeOf(file);
    ASSERT_GE(mode, 0) << file.toStdString();
    EXPECT_EQ(mode & 077, 0) << file.toStdString() << " has mode " << std::oct << mode;
  }
}

// The console's links open this program: its start registers it as their handler for the
// user (here below its own home), with its absolute path.
TEST_F(MainProgramTest, StartRegistersTheProgramForTheConsoleLinks) {
  QProcess program;
  start(program, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(program.processId())) << program.readAll().toStdString();
  const QString entry = home.path() + "/share/applications/morvaneremote-url-handler.desktop";
  const QString mimeApps = home.path() + "/config/mimeapps.list";
  for (int waited = 0; waited < 30000 && !readText(mimeApps).contains("morvaneremote-url-handler.desktop"); waited += 100)
    QThread::msleep(100);
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString text = readText(entry);
  const QString exec = "Exec=\"" + QFileInfo(programPath()).canonicalFilePath() + "\" %u";
  EXPECT_TRUE(text.split('\n').contains(exec)) << text.toStdString() << "\n" << mainLog().toStdString();
  EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/morvaneremote;"));
  EXPECT_TRUE(readText(mimeApps).contains("x-scheme-handler/morvaneremote=morvaneremote-url-handler.desktop"))
      << readText(mimeApps).toStdString();
}

// The desktop viewer the program starts loads the engine library from the user's data
// folder and the recorder from the program-data folder: the program writes both at its start.
TEST_F(MainProgramTest, StartWritesTheLibrariesTheViewerLoads) {
  QProcess program;
  start(program, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(program.processId())) << program.readAll().toStdString();
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  const QRegularExpressionMatch m = QRegularExpression(R"(\[GF_ConnectToDatabases\]: open user DB at (\S+))").match(mainLog());
  ASSERT_TRUE(m.hasMatch()) << mainLog().toStdString();
  for (const QString& library : {m.captured(1) + "libMorvaneKOVR.so", programData() + "libKOVRVideoRec.so"}) {
    QFile f(library);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << library.toStdString() << " was not written\n" << mainLog().toStdString();
    EXPECT_TRUE(f.read(4) == QByteArray("\x7F" "ELF")) << library.toStdString() << " is no library";
  }
}

TEST_F(MainProgramTest, AKilledInstancesSocketIsGoneAtTheNextStart) {
  QProcess first;
  start(first, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(first.processId())) << first.readAll().toStdString();
  const QString stale = pipePath(first.processId());
  ASSERT_TRUE(QFileInfo::exists(stale));
  first.kill();
  ASSERT_TRUE(first.waitForFinished(60000));
  ASSERT_TRUE(QFileInfo::exists(stale));  // a killed program cannot clean up after itself

  QProcess second;
  start(second, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(second.processId())) << second.readAll().toStdString();
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_TRUE(QFileInfo::exists(pipePath(second.processId())));
  second.terminate();
  EXPECT_TRUE(second.waitForFinished(60000));
}

// A peer that never ends its line: the connection is dropped at the line bound, long before all
// it would send, and the program's memory grows by no more than that bound allows.
TEST_F(MainProgramTest, EndlessLineOnTheMasterPipeDropsTheConnection) {
  QProcess program;
  start(program, {"-DEBUGMODE"});
  const qint64 pid = program.processId();
  ASSERT_TRUE(waitForPidFile(pid)) << program.readAll().toStdString();
  const qint64 before = statusKb(pid, "VmHWM");
  const int fd = connectUnix(pipePath(pid));
  ASSERT_GE(fd, 0);
  const QByteArray piece(1024 * 1024, 'a');
  qint64 sent = 0;
  constexpr qint64 kWouldSend = 300LL * 1024 * 1024;
  while (sent < kWouldSend) {
    const ssize_t n = ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += n;
  }
  char byte = 0;
  const ssize_t end = ::recv(fd, &byte, 1, 0);
  const int why = errno;
  ::close(fd);
  EXPECT_LT(sent, kWouldSend);
  // Closed by the program, not merely silent.
  EXPECT_TRUE(end == 0 || (end < 0 && why != EAGAIN && why != EWOULDBLOCK)) << "recv " << end << " errno " << why;
  const qint64 peak = statusKb(pid, "VmHWM");
  EXPECT_LT(peak - before, 160 * 1024) << "peak grew from " << before << " kB to " << peak << " kB";

  // The program goes on serving its pipe.
  const int again = connectUnix(pipePath(pid));
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
  EXPECT_EQ(program.state(), QProcess::Running);
  bool logged = false;
  for (int waited = 0; waited < 20000 && !logged; waited += 100) {
    logged = mainLog().contains("line too long; connection");
    if (!logged) QThread::msleep(100);
  }
  EXPECT_TRUE(logged);
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(60000));
}

TEST_F(MainProgramTest, OverrideFileInHomeSetsLocalEndpoints) {
  QFile conf(home.path() + "/SConf.ini");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[ServerWebSocket]\r\nURL=127.0.0.1\r\nport=9\r\n[RestAPI]\r\nURL=http://127.0.0.1\r\nport=9\r\n");
  conf.close();
  QProcess program;
  start(program, {"-DEBUGMODE"});
  ASSERT_TRUE(waitForPidFile(program.processId())) << mainLog().right(6000).toStdString();
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString log = mainLog();
  EXPECT_TRUE(log.contains("[GF_GetWebSocketPort]: WEBSocketHost=127.0.0.1 GV_RestApiURL=http://127.0.0.1 ")) << log.toStdString();
}

}  // namespace
