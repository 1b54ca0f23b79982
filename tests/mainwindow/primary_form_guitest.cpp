// The main window created and shown against an installation in a temporary folder: identity
// and its display, other instances at start, the first and later shows, the close in its
// states (with its background work running), modal flows that do not run into each other,
// the call-back interface from other threads, session and display events, the "@" alias,
// remote printing, controller tiles, the administrator restart and the rebranded layout.

#include <QFileInfo>
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <atomic>
#include <functional>
#include <thread>

#include "foundation/crypto_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/service_control.h"
#include "ipc/local_link.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/rebranding_info_frame.h"
#include "mainwindow/toggle_switch.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

QString logText() {
  if (!GV_Log) return {};
  GV_Log->Flush();
  QFile f(GV_Log->FileNameAt(QDateTime::currentDateTime()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

class PrimaryFormTest : public WindowTest {
 protected:
  // Another running instance of this installation (registered in its pid file), or another
  // program that runs under a process id the file still names.
  void addOtherInstance(qint64 pid, bool registered = true, const QString& program = "MorvaneRemoteIV.exe") {
    const QString exe = dir.path() + "/programfiles/MorvaneRemote/" + program;
    fake.addProcess(pid, exe, 1, fake.uid);
    PlatformExeVersion version;
    version.valid = true;
    version.strings.insert("OriginalFileName", program);
    fake.versions.insert(exe, version);
    if (registered) {
      const QString file = GF_State()->GV_ProgramDataPath + "ini_pid.ini";
      CreateUnicodeIniFile(file);
      WriteIniValue(file, "PIDS", "1", QString::number(pid), true);
    }
  }
};

TEST_F(PrimaryFormTest, ShowsTheOwnIdInThreesTheStateAndKeepsTheDeviceGuid) {
  startInstallation({"-DEBUGMODE"});
  GV_SystemDB->SetConfigValue("ID", "123456789", 123456789);
  TPrimaryForm& w = window();
  w.show();
  EXPECT_EQ(w.Lab_IDRemote->text(), QString("123 456 789"));
  // No custom password: the temporary one is shown with its refresh button.
  EXPECT_EQ(w.Lab_PasswordRemote->text(), GV_HostPassword());
  EXPECT_FALSE(w.Lab_PasswordRemote->text().isEmpty());
  EXPECT_TRUE(w.scGPCharGlyphButton_RefreshPswd->isVisible());
  EXPECT_FALSE(w.scGPLabel_ConnectionState->text().isEmpty());
  EXPECT_TRUE(gateway->calls.contains("connect"));
  const QString guid = readSystem("Device_GUID");
  EXPECT_EQ(guid.size(), 36);
  mwtest::screenshot(&w, "main_window_home_offscreen");
  // A second creation keeps the device GUID.
  form.reset();
  window();
  EXPECT_EQ(readSystem("Device_GUID"), guid);
}

TEST_F(PrimaryFormTest, CustomPasswordIsHiddenBehindStars) {
  startInstallation();
  GF_SaveHostPassword("Str0ng-pass", true);
  TPrimaryForm& w = window();
  w.show();
  EXPECT_EQ(w.Lab_PasswordRemote->text(), QString("*******"));
  EXPECT_FALSE(w.scGPCharGlyphButton_RefreshPswd->isVisible());
  EXPECT_EQ(session->password, QString("Str0ng-pass"));
}

// ---------------------------------------------------------------- other instances ---

struct InstanceCase {
  const char* name;
  bool registered;
  std::deque<int> answers;
  QStringList switches;
  bool asked;
  QList<qint64> terminated;
  QList<int> exits;
  const char* program = "MorvaneRemoteIV.exe";
};

class OtherInstances : public PrimaryFormTest, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(OtherInstances, StartAsksAndReplacesOrEnds) {
  const InstanceCase& c = GetParam();
  startInstallation(c.switches);
  addOtherInstance(5001, c.registered, c.program);
  prompt.yesNo = c.answers;
  window();
  EXPECT_EQ(prompt.kinds().contains("yesno"), c.asked);
  if (c.asked) {
    EXPECT_EQ(prompt.asked[0].timerMs, 20000);
  }
  EXPECT_EQ(terminated, c.terminated);
  EXPECT_EQ(exits, c.exits);
}

INSTANTIATE_TEST_SUITE_P(
    Start, OtherInstances,
    ::testing::Values(InstanceCase{"NoAnswerEndsThisInstance", true, {}, {}, true, {}, {0}},
                      InstanceCase{"YesTerminatesTheOtherAndGoesOn", true, {mrOk}, {}, true, {5001}, {}},
                      InstanceCase{"AnotherInstallationsInstanceIsNotOurs", false, {}, {}, false, {}, {}},
                      InstanceCase{"ARegisteredIdNowOfAnotherProgramIsNotOurs", true, {}, {}, false, {}, {}, "bash"},
                      InstanceCase{"MultiUserModeDoesNotLook", true, {}, {"-MULTIUSER"}, false, {}, {}},
                      InstanceCase{"ServiceStartAsksNobody", true, {}, {"-SERVICE"}, false, {}, {}}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return std::string(info.param.name); });

TEST_F(PrimaryFormTest, WithTheServiceInstalledTheServiceReplacesTheOtherInstance) {
  startInstallation();
  addOtherInstance(5001);
  fake.services.insert(kMorvaneServiceName, FakePlatformOS::FakeService{});
  QDir().mkpath(dir.path() + "/run");
  QFile::setPermissions(dir.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QLocalServer service;
  QString error;
  ASSERT_TRUE(ipcListen(&service, "remotepipeservice", &error)) << error.toStdString();
  QByteArray received;
  QObject::connect(&service, &QLocalServer::newConnection, [&]() {
    QLocalSocket* s = service.nextPendingConnection();
    QObject::connect(s, &QLocalSocket::readyRead, [&, s]() { received += s->readAll(); });
  });
  prompt.yesNo = {mrOk};
  window();
  ASSERT_TRUE(mwtest::waitUntil([&]() { return !received.isEmpty(); }, 5000));
  EXPECT_EQ(received, QByteArray(R"({"command":"STARTINSESSION","killpid":"5001","session":"1"})"));
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(PrimaryFormTest, MultiUserModeGivesTheWebRtcClientTheSession) {
  startInstallation({"-MULTIUSER"});
  window();
  EXPECT_EQ(rtc->session, int(GF_State()->GV_SessionId));
}

// ------------------------------------------------------------------------ showing ---

TEST_F(PrimaryFormTest, FirstShowWorkRunsOnceAndEveryShowRefreshes) {
  startInstallation({"-DEBUGMODE"});
  pipeBridgeWaitMs = 200;  // the bridge never announces itself here
  TPrimaryForm& w = window();
  int refreshes = 0;
  w.onRefreshLastHosts = [&]() { ++refreshes; };
  w.show();
  EXPECT_FALSE(w.FirstShow());
  EXPECT_EQ(w.scGPComboBox_Language->currentData().toString(), QString("English"));
  ASSERT_TRUE(mwtest::waitUntil([&]() { return logText().contains("[THBringToFront] BringAppToFront"); }));
  ASSERT_TRUE(mwtest::waitUntil([&]() { return refreshes == 1; }));
  w.hide();
  w.show();
  ASSERT_TRUE(mwtest::waitUntil([&]() { return refreshes == 2; }));
  EXPECT_EQ(logText().count("[TPrimaryForm.FormShow] first show"), 1);
  EXPECT_EQ(logText().count("[THBringToFront] id "), 1);
}

// A CONNECT made before the bridge answered opens a viewer; the first show's raise must not land
// on top of it.
TEST_F(PrimaryFormTest, FirstShowRaiseStaysAwayOnceAConnectionHasStarted) {
  startInstallation({"-DEBUGMODE"});
  pipeBridgeWaitMs = 200;
  TPrimaryForm& w = window();
  int connects = 0;
  w.onConnectButton = [&]() { ++connects; };
  w.show();
  w.ClickConnettiButton(nullptr);
  ASSERT_TRUE(mwtest::waitUntil([&]() { return logText().contains("[THBringToFront] a connection has started"); }));
  EXPECT_EQ(connects, 1);
  EXPECT_FALSE(logText().contains("[TPrimaryForm.BringAppToFront]"));
}

// ------------------------------------------------------------------------ closing ---

TEST_F(PrimaryFormTest, CloseOfAServiceStartedProgramOnlyHides) {
  startInstallation({"-SERVICE"});
  TPrimaryForm& w = window();
  w.show();
  EXPECT_FALSE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(quits.isEmpty());
  // Once the program is being ended, the close ends it.
  GV_Closing = true;
  w.show();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(quits, QList<int>{0});
}

// The tray's quit without a peer goes through the window's close query, which ends the program.
TEST_F(PrimaryFormTest, TrayQuitWithoutAPeerGoesThroughTheClose) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.CloseFromTaskBar();
  EXPECT_TRUE(mwtest::waitUntil([&] { return !quits.isEmpty(); }));
  EXPECT_EQ(quits, QList<int>{0});
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_TRUE(prompt.asked.empty());
}

// With a peer the window comes to the front and the program ends without the close query's
// question about active connections.
TEST_F(PrimaryFormTest, TrayQuitWithAPeerEndsWithoutTheQuestion) {
  startInstallation();
  TPrimaryForm& w = window();
  rtc->peers = 1;
  w.show();
  w.CloseFromTaskBar();
  EXPECT_TRUE(mwtest::waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_TRUE(quits.isEmpty());
  EXPECT_TRUE(prompt.asked.empty());
}

// The elevated start that installs the service gets the access password through a file only
// this account reads, never on its command line (other accounts can read command lines).
TEST_F(PrimaryFormTest, TheServiceInstallKeepsThePasswordOffTheCommandLine) {
  startInstallation();
  TPrimaryForm& w = window();
  GV_SetHostPassword("host-pw-7");
  prompt.yesNo = {1};
  fake.spawned.clear();
  w.RelaunchElevatedToInstallService();
  ASSERT_FALSE(fake.spawned.isEmpty());
  const QStringList arguments = fake.spawned.last().arguments;
  EXPECT_FALSE(arguments.join(' ').contains("host-pw-7")) << arguments.join(' ').toStdString();
  const qsizetype at = arguments.indexOf("-INSTALLSERVICE");
  ASSERT_GE(at, 0) << arguments.join(' ').toStdString();
  ASSERT_GT(arguments.size(), at + 1);
  QFile passwordFile(arguments.at(at + 1));
  ASSERT_TRUE(passwordFile.open(QIODevice::ReadOnly)) << arguments.at(at + 1).toStdString();
  EXPECT_EQ(passwordFile.readAll().trimmed(), QByteArray("host-pw-7"));
  EXPECT_EQ(passwordFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  passwordFile.remove();
}

TEST_F(PrimaryFormTest, CloseWithActiveConnectionsAsksAndNoKeepsTheWindow) {
  startInstallation();
  TPrimaryForm& w = window();
  rtc->peers = 1;
  w.show();
  prompt.yesNo = {mrAbort, mrOk};
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(quits.isEmpty());
  EXPECT_TRUE(w.close());
  EXPECT_EQ(prompt.asked.back().text, QString("There are active connections. Close the program anyway?"));
  EXPECT_TRUE(gateway->calls.contains("disconnect:" + QString::number(int(CT_TReasonsToDisconnect::toDisconnect))));
  EXPECT_EQ(quits, QList<int>{0});
  EXPECT_TRUE(GV_Closing);
}

TEST_F(PrimaryFormTest, CloseWaitsForARunningTaskAndEndsAtOnceWhenItStaysStuck) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.CloseFlow()._waitForCloseApp = true;
  w.close();
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_TRUE(quits.isEmpty());
}

TEST_F(PrimaryFormTest, CloseAskedDuringAFlowRunsWhenTheFlowHasEnded) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  // "Save all" with the account switch on and no account stops at its warning; the close
  // asked for while the warning is open must wait for "Save all" to finish.
  w.scGPToggleSwitch_UseMasterAccount->setChecked(true);
  bool closedDuringFlow = true;
  prompt.onAsk = [&](const mwtest::TAsked& a) {
    if (a.kind == "warning") closedDuringFlow = w.close();
  };
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  prompt.onAsk = nullptr;
  EXPECT_FALSE(closedDuringFlow);
  EXPECT_TRUE(quits.isEmpty());
  ASSERT_TRUE(mwtest::waitUntil([&]() { return !quits.isEmpty(); }));
  EXPECT_EQ(quits, QList<int>{0});
}

TEST_F(PrimaryFormTest, ASecondModalFlowIsRefusedWhileOneRuns) {
  startInstallation();
  GV_UserDB->SetConfigValue("CP", EncryptMachineBound("opensesame"), 0);
  TPrimaryForm& w = window();
  w.show();
  w.scGPToggleSwitch_UseMasterAccount->setChecked(true);
  prompt.onAsk = [&](const mwtest::TAsked& a) {
    if (a.kind != "warning") return;
    prompt.onAsk = nullptr;
    // Neither the options (which would ask for their password) nor a second save may start.
    w.scGPCharGlyphButton_OptionsClick();
    w.scGPCharGlyphButton_SaveAllSettingsClick();
  };
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_EQ(prompt.kinds(), QStringList{"warning"});
  EXPECT_FALSE(w.InModalFlow());
}

TEST_F(PrimaryFormTest, CloseWithTheBackgroundWorkStillRunningEndsPromptly) {
  startInstallation();
  pipeBridgeWaitMs = 60000;  // the first-show worker waits for a bridge that never comes
  TPrimaryForm& w = window();
  w.show();
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(w.close());
  form.reset();  // stops and joins the workers
  EXPECT_LT(clock.elapsed(), 5000);
}

// ---------------------------------------------------------- call-back interface ---

TEST_F(PrimaryFormTest, CallsFromAnotherThreadDoTheirWidgetWorkOnTheUserInterfaceThread) {
  startInstallation();
  TPrimaryForm& w = window();
  w.AddConnectedController({"111222333", "PC-1", "", "PC", TControllerShownState::SCConnected});
  std::atomic<bool> done{false};
  std::thread worker([&]() {
    w.ShowRemotePrinterWindow(1, 40, 1, 3);
    w.BringAppToFront();
    w.Seted_IDTargetHost("987 654 321");
    w.SetGroupIndex(4);
    done = true;
  });
  ASSERT_TRUE(mwtest::waitUntil([&]() { return done.load(); }));
  worker.join();
  ASSERT_TRUE(mwtest::waitUntil([&]() { return w.ed_IDTargetHost->text() == "987 654 321"; }));
  ASSERT_NE(w.RemotePrinterWindow(), nullptr);
  EXPECT_EQ(w.RemotePrinterWindow()->thread(), QCoreApplication::instance()->thread());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.GetGroupIndex(), 4);
}

TEST_F(PrimaryFormTest, PromptNoteOffIsStoredWithoutMarkingThePage) {
  startInstallation();
  GV_UserDB->SetConfigValue("PromptForNote", "1", 0);
  TPrimaryForm& w = window();
  w.show();
  ASSERT_TRUE(w.scGPToggleSwitch_PromptForNote->isChecked());
  std::thread worker([&]() { w.disablePromptFotNoteAtTheEndOfsession(); });
  worker.join();
  ASSERT_TRUE(mwtest::waitUntil([&]() { return !w.scGPToggleSwitch_PromptForNote->isChecked(); }));
  EXPECT_EQ(readUser("PromptForNote"), QString("0"));
  EXPECT_FALSE(MW_ProgramSettings().promptForNote);
  EXPECT_FALSE(w.Modified());
}

// --------------------------------------------------------------- window events ---

TEST_F(PrimaryFormTest, LogoffEndsTheProcessAndLockChangesNothing) {
  startInstallation();
  window();
  ASSERT_TRUE(events->handler);
  events->handler(WTS_SESSION_LOCK);
  EXPECT_TRUE(exits.isEmpty());
  events->handler(WTS_SESSION_LOGOFF);
  EXPECT_EQ(exits, QList<int>{0});
}

struct DisplayCase {
  const char* name;
  int controllers;
  int monitors;  // in the session's list
  QSize size;
  QStringList gateway;
  QStringList session;
};

class DisplayChanges : public PrimaryFormTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayChanges, GatewayAndControllersHearWhatChanged) {
  const DisplayCase& c = GetParam();
  startInstallation();
  TPrimaryForm& w = window();
  const QSize start(w.screenWidth_, w.screenHeight_);
  w.monitorCount_ = 1;
  session->controllers = c.controllers;
  for (int i = 0; i < c.monitors; ++i) {
    CT_Monitor m;
    m.id = i;
    m.Primary = i == c.monitors - 1;
    session->monitors << m;
  }
  gateway->calls.clear();
  w.DisplayChanged(c.size.isValid() ? c.size.width() : start.width(), c.size.isValid() ? c.size.height() : start.height());
  EXPECT_EQ(gateway->calls, c.gateway);
  EXPECT_EQ(session->sent, c.session);
}

INSTANTIATE_TEST_SUITE_P(
    Events, DisplayChanges,
    ::testing::Values(DisplayCase{"NothingChanged", 1, 1, QSize(), {}, {}},
                      DisplayCase{"NewSizeWithoutControllers", 0, 1, QSize(1920, 1080), {"displaysettings"}, {}},
                      DisplayCase{"NewSizeWithAController", 1, 1, QSize(1920, 1080), {"displaysettings"},
                                  {"resolution:1920x1080"}},
                      DisplayCase{"SecondMonitorWithAController", 1, 2, QSize(), {"displaysettings"}, {"monitors:1"}}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

TEST_F(PrimaryFormTest, AtSignAsksAnAliasAndFillsItsId) {
  startInstallation();
  GV_UserDB->InsertAlias("123456789", "Front desk");
  TPrimaryForm& w = window();
  w.show();
  prompt.texts = {QString("Unknown"), QString("Front desk")};
  w.AliasShortcut();
  EXPECT_TRUE(w.ed_IDTargetHost->text().isEmpty());
  w.AliasShortcut();
  EXPECT_EQ(w.ed_IDTargetHost->text(), QString("123 456 789"));
}

// ---------------------------------------------------------------- host helpers ---

TEST_F(PrimaryFormTest, PrintJobsOpenTheWindowOnlyForTheRemotePrinterAndOnlyWithControllers) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.JobPrinterNotification({"Office Laser", 1, jsNew});
  EXPECT_TRUE(prompt.asked.empty());
  w.JobPrinterNotification({"custom remote printer", 2, jsNew});
  w.JobPrinterNotification({"CUSTOM REMOTE PRINTER", 2, jsCompleted});
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].text, QString("There are no computers connected to which to send the document to print"));
  EXPECT_EQ(w.RemotePrinterWindow(), nullptr);
  // The job with nobody to receive it does not stay held on the queue; the other printer's
  // job is not touched.
  EXPECT_EQ(printerMonitor->cancelled, QList<int>{2});
  EXPECT_TRUE(printerMonitor->takes.empty());
  w.AddConnectedController({"111222333", "PC-1", "", "PC", TControllerShownState::SCConnected});
  w.JobPrinterNotification({"Custom Remote Printer", 3, jsNew});
  ASSERT_NE(w.RemotePrinterWindow(), nullptr);
  EXPECT_TRUE(w.RemotePrinterWindow()->isVisible());
  ASSERT_EQ(printerMonitor->takes.size(), 1u);
  EXPECT_EQ(printerMonitor->takes.front().job, 3);
  EXPECT_EQ(printerMonitor->cancelled, QList<int>{2});
  EXPECT_FALSE(w.IsSendFileControlPrinterStopped());
  w.StopRemotePrinter();
  EXPECT_TRUE(w.IsSendFileControlPrinterStopped());
}

// The document of a job on the remote printer is taken off the queue into the program's temp
// folder and handed to the session for the controller, unless the user stopped remote printing
// meanwhile (the copy goes) or the queue had no document. When the session finds no controller
// to give it to, the copy goes and the user is told.
TEST_F(PrimaryFormTest, RemotePrintJobsDocumentIsHandedToTheSessionOnceTaken) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.AddConnectedController({"111222333", "PC-1", "", "PC", TControllerShownState::SCConnected});
  struct Case {
    const char* name;
    bool taken;
    bool stopMeanwhile;
    bool accepted;
    bool sent;
    bool fileStays;
    bool warned;
  };
  const Case cases[] = {
      {"taken", true, false, true, true, true, false},
      {"stopped while taking", true, true, true, false, false, false},
      {"no document", false, false, true, false, false, false},
      {"no controller takes it", true, false, false, true, false, true},
  };
  int job = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sentToPrinter.clear();
    prompt.asked.clear();
    printerSendAccepted = c.accepted;
    w.JobPrinterNotification({"CUSTOM_REMOTE_PRINTER", ++job, jsNew});
    ASSERT_EQ(printerMonitor->takes.size(), 1u);
    const QString path = printerMonitor->takes.front().path;
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(GF_State()->GV_RemoteTempPath + "x").absolutePath());
    if (c.stopMeanwhile) w.StopRemotePrinter();
    printerMonitor->finishTake(c.taken ? std::optional<QByteArray>("%PDF-1.4 page") : std::nullopt);
    EXPECT_EQ(sentToPrinter, c.sent ? QStringList{path} : QStringList{});
    EXPECT_EQ(QFile::exists(path), c.fileStays);
    QCoreApplication::processEvents();
    if (c.warned) {
      ASSERT_EQ(prompt.asked.size(), 1u);
      EXPECT_EQ(prompt.asked[0].text, QString("The document to print could not be sent to a connected computer"));
      EXPECT_FALSE(w.RemotePrinterWindow()->isVisible());
    } else {
      EXPECT_TRUE(prompt.asked.empty());
    }
    w.CloseRemotePrinterWindow();
  }
  EXPECT_TRUE(printerMonitor->cancelled.isEmpty());
}

TEST_F(PrimaryFormTest, ControllerTilesAreAddedOnceWithOrganisationOrComputerName) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.AddConnectedController({"111222333", "PC-1", "Acme", "PC", TControllerShownState::SCConnected});
  w.AddConnectedController({"444555666", "PC-2", "", "ADR", TControllerShownState::SCConnected});
  QCoreApplication::processEvents();
  w.AddControlsToVisibleList();
  QWidget* box = w.scScrollBox_LastInboundConnList->widget();
  QStringList titles;
  for (QLabel* l : box->findChildren<QLabel*>("scGPLabel_IDAndName")) titles << l->text();
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"111 222 333 - Acme", "444 555 666 - PC-2"}));
  EXPECT_NE(box->findChild<QWidget*>("FR_LastConnControlItem_0"), nullptr);
  EXPECT_NE(box->findChild<QWidget*>("FR_LastConnControlItem_1"), nullptr);
  for (const auto& c : w.ConnectedControllers()) EXPECT_EQ(c._status_on_interface, TControllerShownState::SCDisplayed);
}

TEST_F(PrimaryFormTest, ControllersAddedFromManyThreadsWhileTheTilesAreBuilt) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&w, t]() {
      for (int i = 0; i < 50; ++i) {
        const QString id = QString::number(100000000 + t * 1000 + i);
        w.AddConnectedController({id, "PC", "", "PC", TControllerShownState::SCConnected});
        if (i % 3 == 0) w.RemoveConnectedController(id);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    w.AddControlsToVisibleList();
    QCoreApplication::processEvents();
  }
  for (auto& t : threads) t.join();
  QCoreApplication::processEvents();
  w.AddControlsToVisibleList();
  EXPECT_EQ(w.ConnectedControllers().size(), 4 * 33);
}

struct AdminCase {
  const char* name;
  std::deque<int> results;
  QStringList warnings;
  bool ends;
};

class AdminRestart : public PrimaryFormTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminRestart, ResultsAskAgainStopOrRestart) {
  const AdminCase& c = GetParam();
  startInstallation();
  TPrimaryForm& w = window();
  adminResults = c.results;
  w.scGPButton_ElevateClick();
  EXPECT_EQ(prompt.texts_(), c.warnings);
  EXPECT_EQ(!exits.isEmpty(), c.ends);
  if (c.ends) {
    EXPECT_TRUE(gateway->calls.contains("disconnect:" + QString::number(int(CT_TReasonsToDisconnect::toRestart))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Host, AdminRestart,
    ::testing::Values(AdminCase{"WrongCredentialsAskAgainThenCancel", {2, 1, 4},
                                {"The entered credentials are incorrect", "The entered user is not an administrator user"}, false},
                      AdminCase{"GenericErrorStops", {3}, {"Generic error"}, false},
                      AdminCase{"CannotStartStops", {5}, {"The program cannot be started as an administrator"}, false},
                      AdminCase{"StartedEndsThisProcess", {0}, {}, true}),
    [](const ::testing::TestParamInfo<AdminCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- rebranded layout ---

struct BrandCase {
  const char* name;
  QStringList options;  // key=plain value
  bool remoteControlShown;
  bool settingsShown;
  bool inviteShown;
  bool addressBookShown;
  bool frame;
};

class RebrandedLayout : public PrimaryFormTest, public ::testing::WithParamInterface<BrandCase> {
 protected:
  void TearDown() override {
    GF_LoadRebrandingFromText(QString());
    PrimaryFormTest::TearDown();
  }
};

TEST_P(RebrandedLayout, VisibilityByOption) {
  const BrandCase& c = GetParam();
  QString ini = "[REBR]\n";
  for (const QString& option : c.options) ini += GF_MakeRebrandingLine(option.section('=', 0, 0), option.section('=', 1)) + "\n";
  GF_LoadRebrandingFromText(c.options.isEmpty() ? QString() : ini);
  startInstallation();
  GF_UpdateState([&](TGlobalState& s) { s.GV_bIsRebranded = !c.options.isEmpty(); });
  TPrimaryForm& w = window();
  w.show();
  QCoreApplication::processEvents();
  w.populateRebrandedInfosInMainFormaControlPanel();
  EXPECT_EQ(w.scGPCharGlyphButton_ControlloRemoto->isVisible(), c.remoteControlShown);
  EXPECT_EQ(w.scGPCharGlyphButton_Options->isVisible(), c.settingsShown);
  EXPECT_EQ(w.scGPCharGlyphButton_MakeInvite->isVisible(), c.inviteShown);
  EXPECT_EQ(w.scGPCharGlyphButton_AddressBook->isVisible(), c.addressBookShown);
  EXPECT_EQ(w.RebrandingFrame() != nullptr, c.frame);
  if (c.frame) {
    EXPECT_EQ(w.RebrandingFrame()->scGPLabel_Factory->text(), QString("Acme Support"));
    EXPECT_EQ(w.RebrandingFrame()->scGPLabel_Website->text(), QString("https://acme.example"));
    EXPECT_EQ(w.RebrandingFrame()->scGPLabel_Phone->text(), QString("+1 555 0100"));
  }
  mwtest::screenshot(&w, QString("main_window_rebranded_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rebranding, RebrandedLayout,
    ::testing::Values(BrandCase{"NotRebranded", {}, true, true, true, true, false},
                      BrandCase{"EmptyCompanyKeepsTheStandardPanels", {"an=Acme Remote", "ci=|||"}, true, true, false, true, false},
                      BrandCase{"CompactWithoutControlButtonsShowsInvitations",
                                {"an=Acme Remote", "ci=Acme Support|https://acme.example|help@acme.example|+1 555 0100",
                                 "ro=x|1", "rs=x|0", "einv=x|1"},
                                false, false, true, false, true},
                      BrandCase{"FullWindowWithCompanyFrame",
                                {"an=Acme Remote", "ci=Acme Support|https://acme.example|help@acme.example|+1 555 0100"},
                                true, true, false, true, true}),
    [](const ::testing::TestParamInfo<BrandCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ------------------------------------------------------------------ busy and pages ---

// Where every visible field of the window lies, in window coordinates.
QMap<QString, QRect> fieldPlaces(QWidget& window) {
  QMap<QString, QRect> places;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->objectName().isEmpty()) continue;
    if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w)) continue;
    places.insert(w->objectName(), QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
  }
  return places;
}

// The busy bar and its message come and go over the window without moving a field: they
// once took a row of the layout, so every field below slid down and back while the user
// aimed at it, and clicks landed on the wrong one.
TEST_F(PrimaryFormTest, BusyBarLeavesEveryFieldWhereItIs) {
  startInstallation();
  TPrimaryForm& w = window();
  int refreshes = 0;
  w.onRefreshLastHosts = [&]() { ++refreshes; };
  w.resize(900, 640);
  w.show();
  // The show's own work fills labels of the top bar half a second later; measured after it.
  ASSERT_TRUE(mwtest::waitUntil([&]() { return refreshes >= 1; }));
  QCoreApplication::processEvents();
  for (QWidget* page : {w.Page_Home, w.Page_Opzioni}) {
    SCOPED_TRACE(page->objectName().toStdString());
    w.PGV_Main->setCurrentWidget(page);
    QCoreApplication::processEvents();
    const QMap<QString, QRect> before = fieldPlaces(w);
    ASSERT_GT(before.size(), 3);
    w.ShowThreadBar();
    QCoreApplication::processEvents();
    EXPECT_EQ(fieldPlaces(w), before) << "with the busy bar showing";
    EXPECT_TRUE(w.pnlProgressMsg->testAttribute(Qt::WA_TransparentForMouseEvents));
    if (page == w.Page_Home) mwtest::screenshot(&w, "main_busy_bar_home");
    w.HideThreadBar();
    QCoreApplication::processEvents();
    EXPECT_EQ(fieldPlaces(w), before) << "after the busy bar";
  }
}

// "Remote control" is the way back from the login form, which lives on the home page.
TEST_F(PrimaryFormTest, RemoteControlLeavesTheLoginForm) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.scGPCharGlyphButton_Anonymous->click();
  ASSERT_EQ(w.scGPPageViewer_Login->currentWidget(), w.scGPPageViewerPage_Login);
  w.scGPCharGlyphButton_ControlloRemoto->click();
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
  EXPECT_EQ(w.scGPPageViewer_Login->currentWidget(), w.scGPPageViewerPage_Anonymous);
}

// The outside pages open only where a browser is found; otherwise the user is told the
// address instead of a click that does nothing.
TEST_F(PrimaryFormTest, OutsidePagesWithoutABrowserTellTheAddress) {
  const struct {
    const char* name;
    std::function<void(TPrimaryForm&)> press;
    QString address;  // the start of the page's address
  } rows[] = {
      {"Administrative area", [](TPrimaryForm& w) { w.scGPCharGlyphButton_AdminArea->click(); },
       TOperatorLogin::AdminAreaStartUrl()},
      {"Forgot password", [](TPrimaryForm& w) { emit w.operatorLogin_->scGPLabel_ForgotPassword->linkActivated("#"); },
       TOperatorLogin::PasswordRecoveryUrl()},
      {"Get support", [](TPrimaryForm& w) { w.scGPCharGlyphButton_Support->click(); }, TOperatorLogin::SupportUrl()},
  };
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  for (const auto& row : rows)
    for (const bool browser : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (browser ? " with a browser" : " without a browser"));
      browserInstalled = browser;
      opened.clear();
      prompt.asked.clear();
      row.press(w);
      if (browser) {
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened[0].startsWith(row.address)) << opened[0].toStdString();
        EXPECT_TRUE(prompt.asked.empty());
      } else {
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].kind, "info");
        EXPECT_TRUE(prompt.asked[0].text.contains(row.address)) << prompt.asked[0].text.toStdString();
      }
    }
}

// "Save all" with nowhere to write says so instead of reporting a save.
TEST_F(PrimaryFormTest, SaveAllThatCannotWriteSaysSo) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  GV_UserDB->Disconnect();
  prompt.asked.clear();
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].kind, "error");
  EXPECT_EQ(prompt.asked[0].text, "The settings could not be saved");
  EXPECT_FALSE(w.InModalFlow());
}

}  // namespace
