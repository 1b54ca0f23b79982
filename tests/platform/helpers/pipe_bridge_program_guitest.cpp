// The built mrfgpb started for real below a temporary MORVANE_HOME, against a master pipe
// scripted by this test (the test process is the main program its -pid names). It must join
// as the bridge, answer what it is asked, open web links through the desktop's opener (a
// recording stand-in for xdg-open here), answer COMMANDLINE on its own pipe, and end when the
// main program tells it to or goes away.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "platform/os/exe_version_record.h"
#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"
#include "tests/ipc/ipc_test_support.h"

namespace {


class PipeBridgeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    probe = home.path() + "/opened.txt";
    // The desktop's link opener, recording what it is given.
    const QString bin = home.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$MORVANE_PROBE_OUT\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", home.path());
    env.insert("MORVANE_PROBE_OUT", probe);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("http_proxy", "http://proxy.example:3128/");
    env.remove("https_proxy");
    env.remove("all_proxy");
    env.remove("no_proxy");
    bridge.setProcessEnvironment(env);
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  void TearDown() override {
    if (bridge.state() != QProcess::NotRunning) {
      bridge.kill();
      bridge.waitForFinished(5000);
    }
    qunsetenv("MORVANE_HOME");
  }

  QStringList argumentsFor(qint64 mainPid) const {
    return {"-version=4.6.0", "-pid=" + QString::number(mainPid), "-name=Morvane Remote", "-service=0",
            "-debug=1"};
  }

  // Serves this process's master pipe and starts the bridge naming this process.
  void startAgainstScriptedMain() {
    const qint64 own = QCoreApplication::applicationPid();
    server = std::make_unique<QLocalServer>();
    ASSERT_TRUE(listenOnLocalPipe(server.get(), "clientremotepipeipworks" + QString::number(own)));
    bridge.start(MRFGPB_PROGRAM, argumentsFor(own));
    ASSERT_TRUE(bridge.waitForStarted(10000));
    ASSERT_TRUE(ipctest::pumpUntil([this]() { return server->hasPendingConnections(); }));
    main = server->nextPendingConnection();
    QObject::connect(main, &QLocalSocket::readyRead, main, [this]() { received.append(main->readAll()); });
  }

  std::optional<QByteArray> nextLine(int limitMs = 10000) {
    auto arrived = [this]() {
      received.append(main->readAll());  // also what came before readyRead was watched
      return received.contains("\r\n");
    };
    if (!ipctest::pumpUntil(arrived, limitMs)) return std::nullopt;
    const qsizetype end = received.indexOf("\r\n") + 2;
    const QByteArray line = received.left(end);
    received.remove(0, end);
    return line;
  }

  void say(const QByteArray& json) {
    main->write(json + "\r\n");
    main->flush();
  }

  QString probeText() const {
    QFile f(probe);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  bool ended(int limitMs = 10000) {
    return ipctest::pumpUntil([this]() { return bridge.state() == QProcess::NotRunning; }, limitMs);
  }

  QTemporaryDir home;
  QString probe;
  QProcess bridge;
  std::unique_ptr<QLocalServer> server;
  QLocalSocket* main = nullptr;
  QByteArray received;
};

TEST_F(PipeBridgeProgram, JoinsAnswersAndEndsWhenAskedToClose) {
  startAgainstScriptedMain();
  const auto hello = nextLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, "{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n");

  // What the main program sends right after the announcement and at a start; no tray here.
  say(R"({"command":"RESTICHICON","labels":"4","label0":"Open user interface of Morvane Remote","status0":"1",)"
      R"("label1":"Disable unattended access","status1":"0","label2":"Logout","status2":"0",)"
      R"("label3":"Quit","status3":"1","pid":"1","MYHWND":"0"})");
  say(R"({"command":"DEBUGMODE","state":"1"})");
  say(R"({"command":"REQTISHOW","title":"Morvane Remote","text":"hello","icon":"bi_none","iconindex":"-1"})");

  // The session's proxy comes from the bridge's environment.
  say(R"({"command":"PROXYINFO"})");
  const auto proxy = nextLine();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(*proxy,
            "{\"command\":\"PROXYINFO\",\"found\":\"1\",\"proxy_host\":\"proxy.example\",\"proxy_port\":\"3128\"}\r\n");

  say(R"({"command":"OPENURL","url":"file:///etc/passwd"})");
  say(R"({"command":"OPENURL","url":"https://www.example.com/promo?a=1&b=2"})");
  // The link's whole line, however slowly the opener writes it; then a moment in which a
  // wrongly opened file link, started first, would show up too.
  ASSERT_TRUE(ipctest::pumpUntil([this]() { return probeText().endsWith("promo?a=1&b=2\n"); }));
  ipctest::pumpUntil([]() { return false; }, 200);
  EXPECT_EQ(probeText(), "https://www.example.com/promo?a=1&b=2\n");

  // Its own pipe answers with the command line the launcher gave it.
  QLocalSocket asker;
  QString error;
  ASSERT_TRUE(connectToLocalPipe(&asker, "MRFGPBpipeipworks" + QString::number(bridge.processId()), 5000, &error))
      << error.toStdString();
  asker.write("{\"command\":\"COMMANDLINE\"}\r\n");
  asker.flush();
  QByteArray answer;
  ASSERT_TRUE(ipctest::pumpUntil([&]() {
    answer.append(asker.readAll());
    return answer.endsWith("\r\n");
  }));
  const QByteArray golden = "{\"command\":\"COMMANDLINE\",\"cmdln\":\"" + QByteArray(MRFGPB_PROGRAM) +
                            " -version=4.6.0 -pid=" + QByteArray::number(QCoreApplication::applicationPid()) +
                            " -name=\\\"Morvane Remote\\\" -service=0 -debug=1\"}\r\n";
  EXPECT_EQ(answer, golden);

  say(R"({"command":"REQCPIPE"})");
  ASSERT_TRUE(ended());
  EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(bridge.exitCode(), 0);
  EXPECT_TRUE(received.isEmpty()) << received.toStdString();
}

// A main program that does not listen yet (it starts the bridge early) is tried again.
TEST_F(PipeBridgeProgram, WaitsForAMainProgramThatListensLater) {
  const qint64 own = QCoreApplication::applicationPid();
  bridge.start(MRFGPB_PROGRAM, argumentsFor(own));
  ASSERT_TRUE(bridge.waitForStarted(10000));
  ipctest::pumpUntil([]() { return false; }, 1500);
  ASSERT_EQ(bridge.state(), QProcess::Running);
  server = std::make_unique<QLocalServer>();
  ASSERT_TRUE(listenOnLocalPipe(server.get(), "clientremotepipeipworks" + QString::number(own)));
  ASSERT_TRUE(ipctest::pumpUntil([this]() { return server->hasPendingConnections(); }));
  main = server->nextPendingConnection();
  const auto hello = nextLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, "{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n");
  say(R"({"command":"REQCPIPE"})");
  ASSERT_TRUE(ended());
  EXPECT_EQ(bridge.exitCode(), 0);
}

TEST_F(PipeBridgeProgram, EndsWhenTheMainProgramClosesItsPipe) {
  startAgainstScriptedMain();
  ASSERT_TRUE(nextLine());
  main->disconnectFromServer();
  ASSERT_TRUE(ended());
  EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(bridge.exitCode(), 0);
}

// A main program that is killed leaves the bridge no reason to stay.
TEST_F(PipeBridgeProgram, EndsWhenItsMainProgramEnds) {
  QProcess scriptedMain;
  scriptedMain.start(SCRIPTED_MAIN_PROGRAM, {});
  ASSERT_TRUE(scriptedMain.waitForStarted(10000));
  QByteArray said;
  auto waitFor = [&](const QByteArray& text) {
    return ipctest::pumpUntil([&]() {
      scriptedMain.waitForReadyRead(20);
      said.append(scriptedMain.readAllStandardOutput());
      return said.contains(text);
    });
  };
  ASSERT_TRUE(waitFor("ready\r\n"));
  bridge.start(MRFGPB_PROGRAM, argumentsFor(scriptedMain.processId()));
  ASSERT_TRUE(bridge.waitForStarted(10000));
  ASSERT_TRUE(waitFor("{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n")) << said.toStdString();
  scriptedMain.kill();
  scriptedMain.waitForFinished(5000);
  ASSERT_TRUE(ended());
  EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(bridge.exitCode(), 0);
}

TEST_F(PipeBridgeProgram, EndsAtOnceWithoutAMainProgram) {
  QProcess finished;
  finished.start("true", {});
  ASSERT_TRUE(finished.waitForStarted(5000));
  const qint64 finishedPid = finished.processId();
  ASSERT_TRUE(finished.waitForFinished(5000));
  const struct {
    QStringList arguments;
    int exitCode;
  } cases[] = {
      {{"-version=4.6.0", "-name=Morvane Remote", "-service=0", "-debug=0"}, 2},
      {argumentsFor(finishedPid), 1},
  };
  for (const auto& c : cases) {
    bridge.start(MRFGPB_PROGRAM, c.arguments);
    ASSERT_TRUE(bridge.waitForStarted(10000));
    ASSERT_TRUE(ended(5000)) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
  }
}

// The main program finds the bridge of its session by the OriginalFileName of this record.
TEST(PipeBridgeProgramFile, CarriesTheVersionRecordTheInstanceSearchReads) {
  const PlatformExeVersion record = readExeVersionRecord(MRFGPB_PROGRAM);
  ASSERT_TRUE(record.valid);
  EXPECT_EQ(record.strings.value("OriginalFileName"), "mrfgpb.exe");
  EXPECT_GT(record.major + record.minor + record.release + record.build, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
