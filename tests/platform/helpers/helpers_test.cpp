// The background service answering on its pipe and the system helper acting on its
// argument list, both run as real programs below a temporary MORVANE_HOME.
#include "platform/helpers/helper_protocol.h"
#include "platform/os/platform_os.h"
#include "tests/platform/os/eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

using namespace HelperProtocol;

using platformtest::eventually;

// Bytes this side wrote that the other side of a local socket has not read yet.
int unreadByService(QLocalSocket& socket) {
  // The count starts at -1 and a failed query also returns -1, so neither can pass for the 0 that
  // callers wait for. Bytes still in Qt's own write buffer are not counted, as they have not
  // reached the socket.
  int unread = -1;
  if (::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &unread) != 0) return -1;
  return unread;
}

// Each row feeds its chunks one by one into a single buffer and checks both the objects cut out
// and the bytes left over. A brace counts only outside strings: in the third row the "}" that
// opens the second chunk belongs to the value "x}", so the object ends at the brace after it. The
// fourth row does the same with an escaped quote before a "{".
TEST(HelperProtocol, JsonObjectsAreCutFromAStreamWithoutTerminators) {
  const struct {
    QList<QByteArray> chunks;
    QList<QByteArray> objects;
    // What must stay in the buffer for a later chunk. In the last row "noise" before the first
    // brace is dropped, while the unfinished {"b" is kept.
    QByteArray rest;
  } cases[] = {
      {{"{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}"}, {"{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}"}, ""},
      {{"{\"a\":\"1\"}{\"b\":\"2\"}"}, {"{\"a\":\"1\"}", "{\"b\":\"2\"}"}, ""},
      {{"{\"a\":\"x", "}\"}"}, {"{\"a\":\"x}\"}"}, ""},
      {{"{\"a\":\"\\\"{\"", "}"}, {"{\"a\":\"\\\"{\"}"}, ""},
      {{"{\"a\":{\"b\":\"c\"}", "}"}, {"{\"a\":{\"b\":\"c\"}}"}, ""},
      {{"noise{\"a\":\"1\"}{\"b\""}, {"{\"a\":\"1\"}"}, "{\"b\""},
  };
  for (const auto& c : cases) {
    QByteArray buffer;
    QList<QByteArray> got;
    for (const QByteArray& chunk : c.chunks) {
      buffer.append(chunk);
      // takeJsonObjects removes what it returns from the buffer, so adding up the results of all
      // chunks gives no object twice.
      got += takeJsonObjects(buffer);
    }
    EXPECT_EQ(got, c.objects) << c.chunks.join("|").toStdString();
    EXPECT_EQ(buffer, c.rest);
  }
}

TEST(HelperProtocol, SystemHelperArgumentsParse) {
  // The double space, the quoted program path with a space in it and the colon with single quotes
  // before the parameters are all part of the accepted form. The quotes are stripped, and the
  // spaces inside them stay.
  const SystemHelperArguments a = parseSystemHelperArguments(
      QStringLiteral("+Caller=RPA  +ProgramName=\"/opt/Morvane Remote/MorvaneRemoteIV\" +Session=1 "
                     "+PidToKill=812 +Parameters:'-SYSNAE -TOELEVATE -TOKILL=812'"));
  ASSERT_TRUE(a.valid) << a.error.toStdString();
  EXPECT_EQ(a.caller, "RPA");
  EXPECT_EQ(a.programName, "/opt/Morvane Remote/MorvaneRemoteIV");
  EXPECT_EQ(a.session, 1);
  EXPECT_EQ(a.pidToKill, 812);
  EXPECT_FALSE(a.debugMode);
  EXPECT_EQ(a.parameters, "-SYSNAE -TOELEVATE -TOKILL=812");

  const SystemHelperArguments debug = parseSystemHelperArguments(
      QStringLiteral("+Caller=RPA +ProgramName=\"/p/x\" +Session=2 +DebugMode=1 +Parameters:'-SYSNAE -DEBUGMODE'"));
  ASSERT_TRUE(debug.valid);
  EXPECT_TRUE(debug.debugMode);
  // A list without +PidToKill is still valid and gives 0, which stands for no process to end.
  EXPECT_EQ(debug.pidToKill, 0);
  EXPECT_EQ(debug.parameters, "-SYSNAE -DEBUGMODE");

  // In turn these lack the program name, the session and the closing quote of the parameters; each
  // alone makes the list invalid.
  for (const char* broken : {"+Caller=RPA +Session=1 +Parameters:'-SYSNAE'",
                             "+Caller=RPA +ProgramName=\"/p/x\" +Parameters:'-SYSNAE'",
                             "+Caller=RPA +ProgramName=\"/p/x\" +Session=1 +Parameters:'-SYSNAE"}) {
    EXPECT_FALSE(parseSystemHelperArguments(QString::fromLatin1(broken)).valid) << broken;
  }
}

// Runs the real programs with a fresh home for each test. The fake main program reports its
// session and arguments by appending a line to probeOut, which is how a test sees what was
// started.
class HelperPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    probeOut = home.path() + "/started.txt";
    // Both variables must be set before any program is started, because children take their
    // environment from this process.
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    qputenv("MORVANE_PROBE_OUT", probeOut.toLocal8Bit());
  }
  void TearDown() override {
    for (qint64 pid : cleanup) PlatformOS().killProcess(pid, nullptr);
    if (service.state() != QProcess::NotRunning) {
      service.kill();
      service.waitForFinished(5000);
    }
    qunsetenv("MORVANE_HOME");
    qunsetenv("MORVANE_PROBE_OUT");
  }
  // The pid goes on the cleanup list at once, so the process is ended even when a later assertion
  // stops the test.
  qint64 startFakeMain() {
    PlatformSpawnRequest request;
    request.program = FAKE_MAIN_PROGRAM;
    const PlatformSpawnResult started = PlatformOS().spawn(request);
    if (started.ok()) cleanup << started.pid;
    return started.pid;
  }
  // Gives an empty text while the file does not exist, so tests can poll it before anything has
  // been started.
  QString probeText() {
    QFile f(probeOut);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool startService(QLocalSocket& client) {
    service.start(SERVICE_PROGRAM, {QStringLiteral("-program=") + FAKE_MAIN_PROGRAM});
    if (!service.waitForStarted(10000)) return false;
    const QString path = PlatformOS().localPipePath(kServicePipeName);
    // A started process need not be listening yet, so connecting is tried again until it succeeds
    // or eventually gives up.
    return eventually([&] {
      client.connectToServer(path);
      return client.waitForConnected(200);
    });
  }

  QTemporaryDir home;
  QString probeOut;
  QProcess service;
  QList<qint64> cleanup;
};

TEST_F(HelperPrograms, ServiceAnswersCloseRequestWithDone) {
  // QCoreApplication keeps a reference to argc, so the variable is declared first and outlives the
  // application object.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QLocalSocket client;
  ASSERT_TRUE(startService(client));
  // One request in two writes: the service must wait for the whole object.
  client.write("{\"command\":\"CLOSEAREMOTE\",");
  client.flush();
  // The second half goes only once the service has read the first: nothing of it is left
  // in the socket for the service to take.
  ASSERT_TRUE(client.waitForBytesWritten(5000) || client.bytesToWrite() == 0);
  // This wait means something only after Qt's buffer has been emptied above; before that, 0 could
  // also mean that nothing had been sent.
  ASSERT_TRUE(eventually([&] { return unreadByService(client) == 0; }));
  client.write("\"pid\":\"1\"}");
  client.flush();
  QByteArray reply;
  ASSERT_TRUE(eventually([&] {
    if (client.waitForReadyRead(100)) reply += client.readAll();
    // The expected reply is 21 bytes long. Comparing the whole text afterwards also catches extra
    // bytes that came with it.
    return reply.size() >= 21;
  }));
  EXPECT_EQ(reply, QByteArray("{\"command\":\"ACTDONE\"}"));
}

// Member names are read whatever their case, as every pipe reader reads them; the command
// word itself counts only as it is written: a word in another case gets no answer, and the
// next request on the same connection is still served.
TEST_F(HelperPrograms, ServiceReadsMemberNamesInAnyCaseAndWordsOnlyAsWritten) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QLocalSocket client;
  ASSERT_TRUE(startService(client));
  const struct {
    const char* request;
    bool answered;
  } cases[] = {
      {R"({"COMMAND":"CLOSEAREMOTE","PID":"1"})", true},
      {R"({"Command":"MUTLIUSER","State":"1"})", true},
      {R"({"command":"closearemote","pid":"1"})", false},
      {R"({"COMMAND":7})", false},
  };
  // waitForReadyRead watches only the current read channel, and the log lines awaited below come
  // on standard error.
  service.setReadChannel(QProcess::StandardError);
  QByteArray serviceLog;
  // Raised before each use, so the cases get 901 to 904. The log text is kept across cases, and a
  // repeated number would match an earlier case's line.
  int marker = 900;
  for (const auto& c : cases) {
    client.write(c.request);
    // A close request with a pid of its own follows: the service answers it and then logs it,
    // so once its line is in the log every answer to this case is on the socket.
    const QByteArray markerLine = "CLOSEAREMOTE from " + QByteArray::number(++marker);
    client.write(R"({"command":"CLOSEAREMOTE","pid":")" + QByteArray::number(marker) + R"("})");
    client.flush();
    ASSERT_TRUE(eventually([&] {
      service.waitForReadyRead(20);
      serviceLog += service.readAllStandardError();
      return serviceLog.contains(markerLine);
    })) << c.request;
    QByteArray reply;
    const QByteArray done = "{\"command\":\"ACTDONE\"}";
    // The marker request always brings one ACTDONE, and an answered case adds its own: 2 for the
    // first two rows, 1 for the last two.
    const int expected = c.answered ? 2 : 1;
    ASSERT_TRUE(eventually([&] {
      client.waitForReadyRead(20);
      reply += client.readAll();
      return reply.count(done) >= expected;
    })) << c.request;
    EXPECT_EQ(reply.count(done), expected) << c.request;
  }
}

TEST_F(HelperPrograms, ServiceStartsInSessionAfterEndingTheOtherInstance) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  const qint64 other = startFakeMain();
  ASSERT_GT(other, 0);
  QLocalSocket client;
  ASSERT_TRUE(startService(client));
  client.write(QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"%1\",\"session\":\"7\"}")
                   .arg(other)
                   .toUtf8());
  client.flush();
  // The 7 is the session asked for, as the fake program found it in its environment. The instance
  // started above had no arguments, so its own line cannot match.
  ASSERT_TRUE(eventually([&] { return probeText().contains("7 -SERVICE"); }));
  EXPECT_TRUE(eventually([&] { return !PlatformOS().processExists(other); }));
  // The started copy belongs to the service; a close request ends it.
  client.write("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}");
  client.flush();
  QByteArray reply;
  ASSERT_TRUE(eventually([&] {
    if (client.waitForReadyRead(100)) reply += client.readAll();
    return reply.contains("ACTDONE");
  }));
  const QString fakeMain = QFileInfo(FAKE_MAIN_PROGRAM).canonicalFilePath();
  // The test never learns the new copy's pid, so it looks for the executable by its resolved path.
  // Zombies are skipped: they have ended and only wait to be reaped.
  EXPECT_TRUE(eventually([&] {
    for (const PlatformProcessInfo& p : PlatformOS().processes())
      if (!p.zombie && p.exePath == fakeMain) return false;
    return true;
  })) << "the copy the service started still runs";
}

TEST_F(HelperPrograms, ServiceLeavesAProcessThatIsNotTheMainProgram) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  PlatformSpawnRequest request;
  // A live process whose executable differs from the one given to the service with -program;
  // naming its pid in killpid must not end it.
  request.program = "/bin/sleep";
  request.arguments = {"30"};
  const qint64 bystander = PlatformOS().spawn(request).pid;
  ASSERT_GT(bystander, 0);
  cleanup << bystander;
  QLocalSocket client;
  ASSERT_TRUE(startService(client));
  client.write(QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"%1\",\"session\":\"3\"}")
                   .arg(bystander)
                   .toUtf8());
  client.flush();
  // A later close request is answered only after the earlier request was handled.
  client.write("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}");
  client.flush();
  QByteArray reply;
  ASSERT_TRUE(eventually([&] {
    if (client.waitForReadyRead(100)) reply += client.readAll();
    return reply.contains("ACTDONE");
  }));
  EXPECT_TRUE(PlatformOS().processExists(bystander));
  // No line from the fake program means the refused request started nothing either.
  EXPECT_TRUE(probeText().isEmpty()) << probeText().toStdString();
}

TEST_F(HelperPrograms, SystemHelperEndsTheOldCopyAndStartsTheProgramInTheSession) {
  const qint64 old = startFakeMain();
  ASSERT_GT(old, 0);
  QProcess helper;
  // The quoted parameters arrive split over three arguments, so the helper has to join its
  // argument list before parsing it. The 812 is only text passed on; the process to end is the one
  // in +PidToKill.
  helper.start(SYSTEM_HELPER_PROGRAM,
               {"+Caller=RPA", QStringLiteral("+ProgramName=") + FAKE_MAIN_PROGRAM, "+Session=3",
                QStringLiteral("+PidToKill=%1").arg(old), "+Parameters:'-SYSNAE", "-TOELEVATE", "-TOKILL=812'"});
  ASSERT_TRUE(helper.waitForFinished(10000));
  EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  // The helper prints the new process's pid on standard output. Text that is no number converts to
  // 0 and fails the next check.
  const qint64 started = helper.readAllStandardOutput().trimmed().toLongLong();
  ASSERT_GT(started, 0);
  cleanup << started;
  EXPECT_TRUE(eventually([&] { return probeText().contains("3 -SYSNAE -TOELEVATE -TOKILL=812"); }))
      << probeText().toStdString();
  EXPECT_TRUE(eventually([&] { return !PlatformOS().processExists(old); }));
}

TEST_F(HelperPrograms, SystemHelperRefusesBrokenArguments) {
  QProcess helper;
  // Program name and parameters are both absent, so the helper must exit with 1 and start nothing.
  helper.start(SYSTEM_HELPER_PROGRAM, {"+Caller=RPA", "+Session=3"});
  ASSERT_TRUE(helper.waitForFinished(10000));
  EXPECT_EQ(helper.exitCode(), 1);
  EXPECT_TRUE(probeText().isEmpty());
}

}  // namespace
