// The console agent's part of the main program against the real agent helper (MorvaneCAsvc)
// on a free loopback port: the state written for it is what it reads after the call, only a
// loopback address is ever taken from the override file, and a call the agent refuses is a
// failed call.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "connection/console_agent.h"
#include "foundation/crypto_helpers.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/own_ini_file.h"
#include "ipc/web_console_http_thread.h"

namespace {

// The statics outlive each test because QCoreApplication keeps references to argc and argv for its
// whole life. The instance is built on the first call, shared by later ones and never deleted, so
// no destructor runs at process exit.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "console_agent_e2etest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Listening on port 0 makes the system choose the port. The probe closes when it goes out of
// scope, which frees the number for the caller to use; 0 means that listening failed.
quint16 freePort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

class ConsoleAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(home.isValid());
    // Set before the agent starts, since QProcess passes this process's environment on to its
    // child.
    qputenv("MORVANE_HOME", home.path().toUtf8());
    data = home.path() + "/programdata/MorvaneRemote/";
    ASSERT_TRUE(QDir().mkpath(data));
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_MrchIniFile = data + "mrch.ini";
      s.GV_AppFileName = "/opt/morvane/MorvaneRemoteIV";
      s.GV_WebSocketHost = "gw.example.test";
      s.GV_WebSocketPort = 443;
      s.GV_StartedByService = false;
      s.GV_ProgramVersion[0] = 4;
      s.GV_ProgramVersion[1] = 6;
      s.GV_ProgramVersion[2] = 0;
      s.GV_ProgramVersion[3] = 1;
    });
    GV_SetIDRemote("123 456 789");
    GV_SetHostPassword("Host-Pass-1");
  }
  // Ends the agent before the fixture's temporary directory, which holds its record file, is
  // removed. It gets five seconds to stop by itself before it is killed.
  void TearDown() override {
    if (agent.state() != QProcess::NotRunning) {
      agent.terminate();
      if (!agent.waitForFinished(5000)) agent.kill();
    }
    qunsetenv("MORVANE_HOME");
  }
  // Replaces the whole file, so a row of the address table never sees the section written for the
  // row before. The file is flushed and closed on return, before anything reads it.
  void writeOverride(const QString& sections) {
    QFile f(home.path() + "/SConf.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(sections.toUtf8());
  }
  // Starts the agent on a free port; its address.
  QUrl startAgent() {
    const quint16 port = freePort();
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start(qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneCAsvc",
                {QStringLiteral("-port=%1").arg(port), "-record=" + record()});
    // The agent's first output, on either channel, is taken as the sign that it is up. An empty
    // URL reports failure, so callers check isValid() before they go on.
    if (!agent.waitForStarted(10000) || !agent.waitForReadyRead(10000)) return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1/MorvaneHS/service/").arg(port));
  }
  QString record() const { return home.path() + "/record.txt"; }
  // Each non-empty line of the record is one call, and its "CH" object is returned. A missing file
  // gives an empty list, the same as no calls; a line that does not parse still counts, as an
  // empty object.
  QList<QJsonObject> calls() const {
    QList<QJsonObject> out;
    QFile f(record());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object().value("CH").toObject();
    return out;
  }
  QTemporaryDir home;
  QString data;
  QProcess agent;
};

TEST_F(ConsoleAgentTest, OnlyALoopbackAddressIsTakenFromTheOverrideFile) {
  const QString standard = "http://127.0.0.1:9600/MorvaneHS/service/";
  EXPECT_EQ(GF_ConsoleAgentUrl().toString(), standard);
  const struct {
    const char* url;
    // Null means that the address is turned down and the standard one stays. The refused rows vary
    // the host, the scheme, the missing port or the whole form.
    const char* taken;
  } rows[] = {
      {"http://127.0.0.1:40123/MorvaneHS/service/", "http://127.0.0.1:40123/MorvaneHS/service/"},
      {"http://192.0.2.7:9600/MorvaneHS/service/", nullptr},
      {"http://agent.example.test:9600/MorvaneHS/service/", nullptr},
      {"https://127.0.0.1:9600/MorvaneHS/service/", nullptr},
      {"http://127.0.0.1/MorvaneHS/service/", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& r : rows) {
    writeOverride(QStringLiteral("[ConsoleAgent]\nURL=%1\n").arg(r.url));
    EXPECT_EQ(GF_ConsoleAgentUrl().toString(), r.taken ? QString(r.taken) : standard) << r.url;
  }
}

TEST_F(ConsoleAgentTest, TheAgentReadsTheStateWrittenBeforeItsCall) {
  const QUrl url = startAgent();
  ASSERT_TRUE(url.isValid()) << agent.readAll().toStdString();
  GF_WriteConsoleAgentState(true);
  TWEB_CONSOLE_HTTP_THREAD call(false, false, url);
  call.WaitFor();
  EXPECT_EQ(call.ResultTXT(), "OK") << call.ResultMessage().toStdString();
  // Stops the test here if nothing was recorded, because first() must not be called on an empty
  // list.
  ASSERT_EQ(calls().size(), 1);
  const QJsonObject ch = calls().first();
  EXPECT_EQ(ch.value("SHORTID").toString(), "123456789");
  EXPECT_EQ(ch.value("CHCO").toString(), "1");
  EXPECT_EQ(ch.value("CHBS").toString(), "0");
  EXPECT_EQ(ch.value("CHFP").toString(), "/opt/morvane/MorvaneRemoteIV");
  EXPECT_EQ(ch.value("CHPV").toString(), "4.6.0.1");
  EXPECT_EQ(ch.value("CHGA").toString(), "gw.example.test:443");
  EXPECT_EQ(ch.value("CHPI").toString(), QString::number(QCoreApplication::applicationPid()));
  EXPECT_EQ(ch.value("CHKA").toString().size(), 14);
  // The ID with the password's digest (or "-0" without console access), enciphered for this
  // machine: the password itself is never in the file.
  const QString access = DecryptMachineBound(ch.value("CHLN").toString());
  EXPECT_TRUE(access == "123456789-" + SHA256Hex("Host-Pass-1") || access == "123456789-0") << access.toStdString();
  QFile file(data + "mrch.ini");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // Searched twice, since a byte search misses text stored as two bytes per character. Halving the
  // size turns bytes into 16-bit units: the 11 characters of the password would fill 22 bytes.
  EXPECT_FALSE(bytes.contains("Host-Pass-1") || QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                                                    bytes.size() / 2)
                                                     .contains("Host-Pass-1"));

  // The close: the state says "not connected".
  GF_WriteConsoleAgentState(false);
  TWEB_CONSOLE_HTTP_THREAD closing(false, false, url);
  closing.WaitFor();
  // The record grows by one line per call, so the closing call is the second and last entry.
  ASSERT_EQ(calls().size(), 2);
  EXPECT_EQ(calls().last().value("CHCO").toString(), "0");
}

// What the agent refuses is no call: a wrong path, or no agent at all, fails the call and the
// agent records nothing.
TEST_F(ConsoleAgentTest, ACallTheAgentRefusesFails) {
  const QUrl url = startAgent();
  ASSERT_TRUE(url.isValid());
  QUrl wrongPath = url;
  wrongPath.setPath("/other/");
  // Nothing listens here, as the probe that found the port has already closed.
  QUrl nobody("http://127.0.0.1:" + QString::number(freePort()) + "/MorvaneHS/service/");
  for (const QUrl& target : {wrongPath, nobody}) {
    TWEB_CONSOLE_HTTP_THREAD call(false, false, target);
    call.WaitFor();
    // A failed call leaves the result text empty and puts its reason in the message, where a
    // successful one gives "OK".
    EXPECT_TRUE(call.ResultTXT().isEmpty()) << target.toString().toStdString();
    EXPECT_FALSE(call.ResultMessage().isEmpty()) << target.toString().toStdString();
  }
  EXPECT_TRUE(calls().isEmpty());
}

}  // namespace
