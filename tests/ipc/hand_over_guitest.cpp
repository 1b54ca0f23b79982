// Hand-over: the lines a second start writes to the running instance's master pipe, the
// bridge's command line through its own pipe, and the bounded waits on what does not answer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "foundation/globals.h"
#include "ipc/hand_over.h"
#include "ipc/pipe_server.h"
#include "platform/os/platform_os.h"
#include "tests/ipc/recording_main_form.h"
#include "tests/ipc/ipc_test_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GF_ResetStateForTesting();
  }
  void TearDown() override {
    GV_PipeServer.reset();
    qunsetenv("MORVANE_HOME");
    GF_ResetStateForTesting();
  }
  QTemporaryDir home;
};

TEST_F(HandOver, WakeUpAndConnectReachTheRunningInstance) {
  RecordingMainForm form;
  const qint64 pid = QCoreApplication::applicationPid();
  QString error;
  ASSERT_TRUE(GF_CreateMasterPipeServer(QStringLiteral("clientremotepipeipworks%1").arg(pid), &error));
  GV_PipeServer->SetPrimaryForm(&form);
  EXPECT_TRUE(GF_SendWakeUpNeo(pid));
  EXPECT_TRUE(GF_SendAutoConnectToHost(pid, "123456789", "pw"));
  ASSERT_TRUE(pumpUntil([&] { return form.calls().size() == 3; }));
  EXPECT_EQ(form.calls(), (QStringList{"BringAppToFront()", "Seted_IDTargetHost(123456789)", "ClickConnettiButton()"}));
  int terminations = 0;
  GV_PipeServer->OnTerminate = [&] { ++terminations; };
  EXPECT_TRUE(GF_SendCloseToApp(pid));
  EXPECT_TRUE(pumpUntil([&] { return terminations == 1; }));
}

TEST_F(HandOver, InstanceWithoutPipeIsNotTakenForAHandOver) {
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(GF_SendCloseToApp(999999));
  EXPECT_FALSE(GF_SendWakeUpNeo(999999));
  EXPECT_FALSE(GF_SendCloseToApp(0));
  EXPECT_LT(t.elapsed(), 3000);
}

// Runs only in the copy of this test program that StartThatEndsAtOnceIsStillHeard starts: a
// second start that wakes the instance named by MORVANE_TEST_WAKE_PID and ends right away.
TEST(HandOverWriter, WakesTheNamedInstanceAndEnds) {
  const qint64 pid = qEnvironmentVariableIntValue("MORVANE_TEST_WAKE_PID");
  if (pid <= 0) GTEST_SKIP() << "the writer of HandOver.StartThatEndsAtOnceIsStillHeard";
  ipctest::coreApp();
  EXPECT_TRUE(GF_SendWakeUpNeo(pid));
}

// The instance hears the hand-over lines only from a copy of its own program, and it looks at
// the writer when it gets round to the connection. A busy instance gets there late; the second
// start, which ends as soon as it is done, must still be heard.
TEST_F(HandOver, StartThatEndsAtOnceIsStillHeard) {
  RecordingMainForm form;
  const qint64 pid = QCoreApplication::applicationPid();
  QString error;
  ASSERT_TRUE(GF_CreateMasterPipeServer(QStringLiteral("clientremotepipeipworks%1").arg(pid), &error))
      << error.toStdString();
  GV_PipeServer->SetPrimaryForm(&form);
  QProcess writer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MORVANE_TEST_WAKE_PID"), QString::number(pid));
  writer.setProcessEnvironment(env);
  writer.setProcessChannelMode(QProcess::MergedChannels);
  writer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=HandOverWriter.WakesTheNamedInstanceAndEnds")});
  ASSERT_TRUE(writer.waitForStarted(10000));
  // Busy: this instance's event loop does not turn for a while.
  writer.waitForFinished(2000);
  ASSERT_TRUE(pumpUntil([&] { return writer.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(writer.exitCode(), 0) << writer.readAll().toStdString();
  pumpUntil([&] { return !form.calls().isEmpty(); }, 2000);
  EXPECT_EQ(form.calls(), QStringList{QStringLiteral("BringAppToFront()")});
}

struct PidCase {
  const char* name;
  const char* commandLine;
  qint64 pid;
  bool throws;
};

class BridgePid : public ::testing::TestWithParam<PidCase> {};

TEST_P(BridgePid, ReadFromTheLastPidSwitch) {
  const PidCase& c = GetParam();
  if (c.throws) {
    EXPECT_THROW(GF_PidFromBridgeCommandLine(c.commandLine), std::invalid_argument);
  } else {
    EXPECT_EQ(GF_PidFromBridgeCommandLine(c.commandLine), c.pid);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgePid,
    ::testing::Values(PidCase{"Plain", "/opt/m/mrfgpb -version=4.6.0 -pid=4242 -debug=0", 4242, false},
                      PidCase{"LastWins", "mrfgpb -pid=1 -pid=77", 77, false},
                      PidCase{"None", "mrfgpb -version=4", -1, false},
                      PidCase{"Zero", "mrfgpb -pid=0", 0, false},
                      PidCase{"Letters", "mrfgpb -pid=abc", 0, true}),
    [](const ::testing::TestParamInfo<PidCase>& info) { return std::string(info.param.name); });

// A bridge on its own thread: answers COMMANDLINE with `answer`, cut in two pieces `delayMs`
// apart, after `firstDelayMs`.
class ScriptedBridge {
 public:
  ScriptedBridge(qint64 pid, QByteArray answer, int firstDelayMs, int pieceDelayMs) {
    const QByteArray path = QFile::encodeName(PlatformOS().localPipePath(QStringLiteral("MRFGPBpipeipworks%1").arg(pid)));
    ::unlink(path.constData());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ok = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    thread_ = std::thread([this, answer, firstDelayMs, pieceDelayMs]() {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[256];
      [[maybe_unused]] const ssize_t got = ::read(client, buffer, sizeof buffer);
      ::usleep(useconds_t(firstDelayMs) * 1000);
      const qsizetype half = answer.size() / 2;
      [[maybe_unused]] ssize_t n = ::write(client, answer.constData(), size_t(half));
      ::usleep(useconds_t(pieceDelayMs) * 1000);
      n = ::write(client, answer.constData() + half, size_t(answer.size() - half));
      ::usleep(300000);
      ::close(client);
    });
  }
  ~ScriptedBridge() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool ok = false;

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(HandOver, BridgeCommandLineArrivesInPieces) {
  ScriptedBridge bridge(4001, "{\"command\":\"COMMANDLINE\",\"cmdln\":\"/opt/m/mrfgpb -pid=4242\"}\r\n", 0, 100);
  ASSERT_TRUE(bridge.ok);
  EXPECT_EQ(GF_GetMrfgpbCommandLine(4001), "/opt/m/mrfgpb -pid=4242");
}

// The answer's member names may come in any case; its word must be exactly COMMANDLINE.
TEST_F(HandOver, BridgeAnswerIsReadWhateverTheMemberNamesCase) {
  const struct {
    qint64 pid;
    QByteArray answer;
    const char* commandLine;
  } cases[] = {
      {4011, "{\"COMMAND\":\"COMMANDLINE\",\"CMDLN\":\"/opt/m/mrfgpb -pid=4242\"}\r\n", "/opt/m/mrfgpb -pid=4242"},
      {4012, "{\"Command\":\"COMMANDLINE\",\"CmdLn\":\"/opt/m/mrfgpb -pid=7\"}\r\n", "/opt/m/mrfgpb -pid=7"},
      {4013, "{\"command\":\"commandline\",\"cmdln\":\"/opt/m/mrfgpb -pid=8\"}\r\n", ""},
  };
  for (const auto& c : cases) {
    ScriptedBridge bridge(c.pid, c.answer, 0, 0);
    ASSERT_TRUE(bridge.ok);
    EXPECT_EQ(GF_GetMrfgpbCommandLine(c.pid, 500), c.commandLine) << c.answer.toStdString();
  }
}

TEST_F(HandOver, BridgeThatAnswersTooLateGivesNothing) {
  ScriptedBridge bridge(4002, "{\"command\":\"COMMANDLINE\",\"cmdln\":\"x -pid=1\"}\r\n", 400, 0);
  ASSERT_TRUE(bridge.ok);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(GF_GetMrfgpbCommandLine(4002, 200), "");
  EXPECT_LT(t.elapsed(), 1500);
}

TEST_F(HandOver, EmptyCommandLineIsNoAnswer) {
  ScriptedBridge bridge(4003, "{\"command\":\"COMMANDLINE\",\"cmdln\":\"\"}\r\n", 0, 0);
  ASSERT_TRUE(bridge.ok);
  EXPECT_EQ(GF_GetMrfgpbCommandLine(4003, 300), "");
}

}  // namespace
