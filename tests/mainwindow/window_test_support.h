#pragma once
// What the main window's tests share: the widget application on Qt's offscreen (or an Xvfb)
// display, an installation in a temporary folder behind the fake platform (real encrypted
// databases, real logs), a scripted prompt, recording fakes of the window's neighbours, and
// the screenshots written into the build folder for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "foundation/command_line.h"
#include "tests/mainwindow/null_window_ports.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/main_window_ports.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/settings_table.h"
#include "mainwindow/window_connection.h"
#include "platform/os/platform_os_fake.h"
#include "tests/support/wait_until.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(" | ").toStdString() << ']'; }

namespace mwtest {

inline QApplication* app() {
  static int argc = 1;
  static char name[] = "mainwindow_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return a;
}

using testsupport::waitUntil;

// A PNG of a widget into <build>/screenshots/ for review.
inline void screenshot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(folder);
  widget->grab().save(folder + '/' + name + ".png");
}

// One question or notice as the scripted prompt received it.
struct TAsked {
  QString kind;   // "info", "yesno", "error", "warning", "notice", "password", "custompassword", "value"
  QString title;  // with its values filled in
  QString text;
  int timerMs = 0;
};

// Answers from a script; unscripted questions get "not confirmed" (3, a cancelled prompt).
class ScriptedPrompt : public IUserPrompt {
 public:
  std::vector<TAsked> asked;
  std::deque<int> yesNo;                     // results of AskYesNo / AutoCloseNotice
  std::deque<std::optional<QString>> texts;  // passwords and values; nullopt = cancelled
  // Called with every question as it is asked (to act while a flow waits for the answer).
  std::function<void(const TAsked&)> onAsk;

  static QString fill(const QString& text, const QStringList& values) { return LF_TradStrParams(text, values); }
  void ShowInformation(const QString& t, const QString& x, const QStringList& v, int ms) override {
    record({"info", fill(t, v), fill(x, v), ms});
  }
  int AskYesNo(const QString& t, const QString& x, const QStringList& v, int ms, bool, bool) override {
    record({"yesno", fill(t, v), fill(x, v), ms});
    return pop();
  }
  void ShowError(const QString& t, const QString& x, const QStringList& v, int ms) override {
    record({"error", fill(t, v), fill(x, v), ms});
  }
  void ShowWarning(const QString& t, const QString& x, const QStringList& v, int ms) override {
    record({"warning", fill(t, v), fill(x, v), ms});
  }
  int AutoCloseNotice(const QString& t, const QString& x, const QStringList& v, int ms, bool, bool, bool) override {
    record({"notice", fill(t, v), fill(x, v), ms});
    return pop();
  }
  TPasswordAnswer AskPassword(const QString& t, const QStringList& v, int ms) override {
    record({"password", fill(t, v), QString(), ms});
    const auto answer = popText();
    return answer ? TPasswordAnswer{true, *answer} : TPasswordAnswer{};
  }
  QString AskClientCustomPassword() override {
    record({"custompassword", {}, {}, 0});
    return popText().value_or(QString());
  }
  std::optional<QString> AskValue(const QString& t, const QString& k, const QString&, int) override {
    record({"value", t, k, 0});
    return popText();
  }
  QStringList kinds() const {
    QStringList l;
    for (const auto& a : asked) l << a.kind;
    return l;
  }
  QStringList texts_() const {
    QStringList l;
    for (const auto& a : asked) l << a.text;
    return l;
  }

 private:
  void record(const TAsked& a) {
    asked.push_back(a);
    if (onAsk) onAsk(a);
  }
  int pop() {
    if (yesNo.empty()) return mrAbort;
    const int r = yesNo.front();
    yesNo.pop_front();
    return r;
  }
  std::optional<QString> popText() {
    if (texts.empty()) return std::nullopt;
    auto r = texts.front();
    texts.pop_front();
    return r;
  }
};

// The gateway link, recorded.
class FakeGateway : public IGatewayPort {
 public:
  QStringList calls;
  CT_TClientState status = CT_TClientState::Disconnected;
  bool disconnected = true;
  TGatewayProxy proxy;
  void ConnectToGateway() override { calls << "connect"; }
  bool DisconnectFromGateway(CT_TReasonsToDisconnect reason) override {
    calls << "disconnect:" + QString::number(int(reason));
    status = CT_TClientState::Disconnected;
    disconnected = true;
    return true;
  }
  CT_TClientState ClientStatus() override { return status; }
  bool Disconnected() override { return disconnected; }
  bool UpdateLogin() override {
    calls << "updatelogin";
    return true;
  }
  bool UpdateDisplaySettings() override {
    calls << "displaysettings";
    return true;
  }
  void SendToSocketServer(const QString& msg) override { calls << "send:" + msg; }
  void Answer(const QString& id) override { calls << "answer:" + id; }
  void SetProxy(const TGatewayProxy& p) override { proxy = p; }
  QString PublicAddress() override { return publicAddress; }
  QString publicAddress;
  bool AddHostToAddressBook(const QString& id, const QString&, const QString& group) override {
    calls << "addtobook:" + id + ":" + group;
    return true;
  }
  void RemoveHostFromAddressBook(const QString& id) override { calls << "remfrombook:" + id; }
  // Connecting: each call as "connect:<id>|<password>|<hashed>|<sender>|<four flags>".
  void ConnectToHost(const QString& id, const QString& pwd, const QString& hashed, const QString& sender,
                     const QString& files, const QString& view, const QString& clip, const QString& approval) override {
    calls << "connect:" + QStringList{id, pwd, hashed, sender, files, view, clip, approval}.join('|');
  }
  QString GetLastHostPwd(const QString& id) override { return remembered.take(id); }
  void SetLastHostPwd(const QString& id, const QString& pwd, const QString& hashed) override {
    calls << "remember:" + id + "|" + pwd + "|" + hashed;
    remembered.insert(id, pwd);
  }
  void ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& prov) override {
    calls << "connectcode:" + code + "|" + hashed + "|" + prov;
  }
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed, const QString& files, const QString& view,
                                const QString& clip, const QString& approval) override {
    calls << "invitecode:" + QStringList{code, hashed, files, view, clip, approval}.join('|');
  }
  bool SendInviteToConnect2(const QString& id) override {
    calls << "invitetoconnect2:" + id;
    return true;
  }
  void OpenInbox() override { calls << "openinbox"; }
  bool AutoAddToBook(const QString& account, const QString& id, const QString&) override {
    calls << "autoaddtobook:" + account + ":" + id;
    return true;
  }
  bool SendInviteToSession(const QStringList& ids, const QString& validity, const QString& note, bool files,
                           bool view, bool clip, bool approval) override {
    calls << "invite:" + QStringList{ids.join(','), validity, note, QString::number(files), QString::number(view),
                                     QString::number(clip), QString::number(approval)}
                             .join('|');
    return true;
  }
  void AskAndSendInviteToConnect(const QString& id) override { calls << "invitetoconnect:" + id; }
  void WakeOnLan(const QString& pub, const QString& lan, const QString& id, const QStringList& macs,
                 bool always) override {
    calls << "wol:" + QStringList{pub, lan, id, macs.join(','), QString::number(always)}.join('|');
  }
  QMap<QString, QString> remembered;  // what GetLastHostPwd hands out (once)
};

// The session component of the host side, recorded.
class FakeSession : public TNullHostSession {
 public:
  int controllers = 0;
  QList<CT_Monitor> monitors;
  QStringList sent;
  QList<CT_Monitor> MonitorInfo() override { return monitors; }
  int ControllerCount() override { return controllers; }
  void SendMonitorsUpdate(int active) override { sent << "monitors:" + QString::number(active); }
  void SendChangeResolution(int w, int h) override { sent << QString("resolution:%1x%2").arg(w).arg(h); }
};

class FakeRtcClient : public TNullRtcClient {
 public:
  int peers = 0;
  int session = -1;
  int CountPeer() override { return peers; }
  void SessionNumber(int n) override { session = n; }
};

class FakeSessionEvents : public ISessionEventSource {
 public:
  std::function<void(int)> handler;
  bool Register(std::function<void(int)> h, QString*) override {
    handler = std::move(h);
    return true;
  }
  void Unregister() override { handler = nullptr; }
};

// Records what the window asks of the print system; a take is answered by the test with
// finishTake (the document written, or not).
class FakePrinterMonitor : public TNullPrinterMonitor {
 public:
  struct Take {
    int job = 0;
    QString path;
    std::function<void(bool, const QString&)> done;
  };
  void TakeJobDocument(const TPrinterJobEvent& job, const QString& path,
                       std::function<void(bool, const QString&)> done) override {
    takes.push_back({job.JobId, path, std::move(done)});
  }
  void CancelJob(const TPrinterJobEvent& job) override { cancelled << job.JobId; }
  // Ends the oldest take; with `content` the document is written first.
  void finishTake(const std::optional<QByteArray>& content) {
    Take t = std::move(takes.front());
    takes.pop_front();
    if (content) {
      QFile f(t.path);
      if (f.open(QIODevice::WriteOnly)) f.write(*content);
    }
    t.done(content.has_value(), content ? QString() : QStringLiteral("no document"));
  }
  std::deque<Take> takes;
  QList<int> cancelled;
};

// An installation in a temporary folder: the fake platform with its root there, the globals,
// the logs and both databases. Tests create the window with window() after setting up what
// the start should find.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    qputenv("MORVANE_HOME", dir.path().toUtf8());
    fake.root = dir.path() + "/";
    fake.exePath = dir.path() + "/programfiles/MorvaneRemote/MorvaneRemoteIV";
    fake.processTable.clear();
    fake.addProcess(fake.pid, fake.exePath, fake.session, fake.uid);
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GV_Closing = false;
    GV_SetUnlockedConfigPassword(QString());
    GV_SetUnlockedAddressBookPassword(QString());
    MW_SetProgramSettings(TProgramSettings{});
  }
  void TearDown() override {
    form.reset();
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GF_ShutdownLogs();
    setPlatformOSForTesting(nullptr);
    GF_ResetStateForTesting();
    GF_SetCommandLineArguments({});
    GV_DebugMode = false;
    GV_Closing = false;
    qunsetenv("MORVANE_HOME");
  }
  // The start-up up to the window: switches, globals, databases.
  void startInstallation(const QStringList& switches = {}) {
    GF_SetCommandLineArguments(QStringList{fake.exePath} + switches);
    GF_ReadCommandLineSwitches();
    GF_InitializeGlobalVariables();
    ASSERT_TRUE(GF_ConnectToDatabases());
  }
  // Creates the window (its creation runs) with the fakes of this test.
  TPrimaryForm& window() {
    TPrimaryFormEnvironment env;
    env.prompt = &prompt;
    if (realGateway) {
      MW_WireConnectionController(env);
    } else {
      auto g = std::make_unique<FakeGateway>();
      gateway = g.get();
      env.gateway = std::move(g);
    }
    auto s = std::make_unique<FakeSession>();
    session = s.get();
    env.session = std::move(s);
    if (!env.fileTransfer) env.fileTransfer = std::make_unique<TNullFileTransfer>();
    auto r = std::make_unique<FakeRtcClient>();
    rtc = r.get();
    env.rtcClient = std::move(r);
    auto pm = std::make_unique<FakePrinterMonitor>();
    printerMonitor = pm.get();
    env.printerMonitor = std::move(pm);
    if (!realGateway)
      env.sendFileToControlPrinter = [this](const QString& file) {
        sentToPrinter << file;
        return printerSendAccepted;
      };
    auto e = std::make_unique<FakeSessionEvents>();
    events = e.get();
    env.sessionEvents = std::move(e);
    GiveNullControllerHooks(env);
    env.exitProcess = [this](int code) { exits << code; };
    env.quitProgram = [this](int code) { quits << code; };
    env.restartProgram = [this]() { restarts++; };
    env.restartToAdministrativeUser = [this](int& lastError) {
      lastError = 5;
      const int r = adminResults.empty() ? 4 : adminResults.front();
      if (!adminResults.empty()) adminResults.pop_front();
      return r;
    };
    env.sendCloseToApp = [this](qint64 pid) {
      terminated << pid;
      return true;
    };
    env.openUrlInShell = [this](const QString& url) {
      opened << url;
      return true;
    };
    env.openFolder = [this](const QString& folder) {
      opened << folder;
      return true;
    };
    env.webBrowserAvailable = [this] { return browserInstalled; };
    env.chooseFolder = [this](const QString&, const QString&) { return chosenFolder; };
    env.sleepMs = [](int) {};
    env.pipeBridgeWaitMs = pipeBridgeWaitMs;
    env.closeWaitForTasksMs = 300;
    env.closeWaitForViewersMs = 300;
    form = std::make_unique<TPrimaryForm>(std::move(env));
    return *form;
  }
  QString readUser(const QString& key) { return GV_UserDB->GetConfigValueS(key); }
  QString readSystem(const QString& key) { return GV_SystemDB->GetConfigValueS(key); }

  QTemporaryDir dir;
  FakePlatformOS fake;
  ScriptedPrompt prompt;
  FakeGateway* gateway = nullptr;  // null when realGateway
  bool realGateway = false;        // the window's own connection controller instead of the fake
  FakeSession* session = nullptr;
  FakeRtcClient* rtc = nullptr;
  FakeSessionEvents* events = nullptr;
  FakePrinterMonitor* printerMonitor = nullptr;
  QStringList sentToPrinter;  // documents handed to the session for the controller's printer
  bool printerSendAccepted = true;  // whether the session found a controller for them
  QList<int> exits;
  QList<int> quits;
  int restarts = 0;
  std::deque<int> adminResults;
  QList<qint64> terminated;
  QStringList opened;
  bool browserInstalled = true;  // what the window finds when it looks for a web browser
  QString chosenFolder;
  int pipeBridgeWaitMs = 0;
  std::unique_ptr<TPrimaryForm> form;
};

}  // namespace mwtest
