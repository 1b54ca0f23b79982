// The built desktop viewer started as the main program starts it, driven by a scripted main
// program on its pipe: HELLO shows and announces the window, a second client is refused, and
// a DISEXT that arrives while the close waits for its reply ends the session once.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "foundation/pipe_protocol.h"
#include "tests/viewer/viewer_test_support.h"

inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using viewertest::ScriptedMainProgram;

class ViewerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    viewertest::guiApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    // The main program extracts the engine library into the user data folder; the viewer loads it there.
    const QString userData = home.path() + "/userdata/MorvaneRemote";
    QDir().mkpath(userData);
    QFile::copy(qEnvironmentVariable("MORVANE_BIN_DIR") + "/libMorvaneKOVR.so", userData + "/libMorvaneKOVR.so");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    viewer.start(qEnvironmentVariable("MORVANE_BIN_DIR") + "/mrdeskopviewer",
                 {"-id=111222333", QStringLiteral("-idhost=987654321"), "-language=English",
                  QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()), "-name=\"Office\"",
                  "-device=\"PC\"", "-debug=1", "-multiuser=0"});
    ASSERT_TRUE(viewer.waitForStarted(10000));
  }
  void TearDown() override {
    if (viewer.state() != QProcess::NotRunning) {
      viewer.kill();
      viewer.waitForFinished(5000);
    }
    qunsetenv("MORVANE_HOME");
  }
  QString pipeName() const {
    return QString::fromLatin1(PipeProtocol::kViewerPipePrefix) + QString::number(viewer.processId());
  }
  // The viewer listens shortly after start: try until it does.
  bool connect(ScriptedMainProgram& main) {
    return pumpUntil([&] { return main.socket.state() == QLocalSocket::ConnectedState || main.connectTo(pipeName()); },
                     20000);
  }
  bool ended(int ms = 20000) {
    return pumpUntil([&] { return viewer.state() == QProcess::NotRunning; }, ms);
  }

  QTemporaryDir home;
  QProcess viewer;
};

TEST_F(ViewerProgram, HelloShowsTheWindowAndDisextDuringTheCloseEndsItOnce) {
  ScriptedMainProgram main;
  ASSERT_TRUE(connect(main));
  main.send(R"({"command":"HELLO","THUMBNAIL_WIDTH":"164","THUMBNAIL_HEIGHT":"110","PromptForNote":"0","Videoquality":"VQ_Medium"})");
  ASSERT_TRUE(main.waitForLines(1, 20000));
  EXPECT_TRUE(main.lines.first().startsWith(R"({"command":"WAKEUPME","handle":")")) << main.lines.first().toStdString();

  ScriptedMainProgram intruder;  // a second connection while the main program holds the pipe
  intruder.connectTo(pipeName());
  EXPECT_TRUE(intruder.waitForClose(20000));

  main.send(R"({"command":"DISEXT"})");
  ASSERT_TRUE(main.waitForLines(2, 20000));
  EXPECT_EQ(main.lines[1], R"({"command":"DISTOHOST","target_host_id":"987654321","effective_time":"0","session_id":""})");
  main.send(R"({"command":"DISEXT"})");  // arrives while the close waits for its reply
  main.send(R"({"command":"ACTDONE"})");
  ASSERT_TRUE(ended());
  EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer.exitCode(), 0);
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(main.lines.mid(2), QList<QByteArray>{R"({"command":"GOFOGRD"})"});
}

TEST_F(ViewerProgram, AClientThatIsNotItsMainProgramIsRefused) {
  viewer.kill();
  viewer.waitForFinished(5000);
  // Started with another pid as its main program, the viewer takes no client from this process.
  viewer.start(qEnvironmentVariable("MORVANE_BIN_DIR") + "/mrdeskopviewer", {"-idhost=1", "-pid=1"});
  ASSERT_TRUE(viewer.waitForStarted(10000));
  ScriptedMainProgram stranger;
  ASSERT_TRUE(connect(stranger));
  stranger.send(R"({"command":"HELLO"})");
  EXPECT_TRUE(stranger.waitForClose(20000));
  EXPECT_TRUE(stranger.lines.isEmpty());
}

}  // namespace
