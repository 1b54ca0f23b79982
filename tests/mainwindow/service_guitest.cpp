// The background service from the main window, against the fake platform's service manager:
// installing it (password first, restart confirmation, elevation), removing it, the multi-user
// switch, the service state of the home page and the restart button.

#include <QAbstractButton>
#include <QFile>

#include "foundation/identity.h"
#include "foundation/service_control.h"
#include "mainwindow/toggle_switch.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Drives the service and multi-user switches, the service state reading and the restart button of
// a TPrimaryForm against a fake platform, a scripted prompt and a recording gateway. The tests
// call startInstallation first and window() after it; a service or setting that the window should
// show from the start is put in place between the two. InstallService runs one install scenario
// per row on top of the shared ServiceTest fixture. Results are read back from the fake's service
// table and call list, the stored settings, the restart counter and the questions the prompt
// recorded.
class ServiceTest : public WindowTest {
 protected:
  void TearDown() override {
    // The probe is set through a free function, not on the fixture, so without this reset a
    // pretended remote session would carry over into later tests.
    GF_SetRemoteSessionProbeForTesting(nullptr);
    WindowTest::TearDown();
  }
  // Writes straight into the fake's table, so serviceCalls gets no entry from the setup.
  void installRunningService() {
    FakePlatformOS::FakeService s;
    s.state = PlatformServiceState::Running;
    fake.services.insert(kMorvaneServiceName, s);
  }
  bool installed() const { return fake.services.contains(kMorvaneServiceName); }
};

// answers feeds the yes/no questions and texts the password dialog, each in order; asked is the
// full sequence of dialog kinds expected.
struct InstallCase {
  const char* name;
  bool hostPasswordStored;
  bool elevated;
  std::deque<int> answers;
  // nullopt is a dialog closed without an entry, which is not the same as an empty text.
  std::deque<std::optional<QString>> texts;
  QStringList asked;
  bool installs;
};

class InstallService : public ServiceTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallService, SwitchOnInstallsOnlyWithAPasswordAndAConfirmation) {
  const InstallCase& c = GetParam();
  startInstallation();
  if (c.hostPasswordStored) GF_SaveHostPassword("Serv1ce!", true);
  TPrimaryForm& w = window();
  w.show();
  fake.root_ = c.elevated;
  prompt.yesNo = c.answers;
  prompt.texts = c.texts;
  // The flow runs inside this call, so every answer has to be queued before it.
  w.scGPToggleSwitch_StartService->setChecked(true);
  EXPECT_EQ(prompt.kinds(), c.asked);
  EXPECT_EQ(installed(), c.installs);
  // A refused or cancelled install has to put the switch back by itself.
  EXPECT_EQ(w.scGPToggleSwitch_StartService->isChecked(), c.installs);
  if (c.installs) {
    EXPECT_TRUE(fake.serviceCalls.contains("start:MorvaneService")) << fake.serviceCalls.join(",").toStdString();
    QFile killBill(GF_State()->GV_ProgramDataPath + "killbill.ini");
    ASSERT_TRUE(killBill.open(QIODevice::ReadOnly));
    // The whole content is compared: the process id as bare digits, with no line end.
    EXPECT_EQ(killBill.readAll(), QByteArray::number(GF_State()->GV_ProcessId));
    EXPECT_TRUE(gateway->calls.contains("disconnect:" + QString::number(int(CT_TReasonsToDisconnect::toIstallService))));
    EXPECT_TRUE(GV_Closing);
    // The one installing row starts without a stored password, so what is found here was saved
    // during the flow.
    EXPECT_FALSE(GF_GetHostPassword(false).isEmpty());
  } else {
    EXPECT_TRUE(fake.serviceCalls.isEmpty()) << fake.serviceCalls.join(",").toStdString();
  }
}

// Third row traced: no password is stored, so the first mrOk agrees to set one, the dialog returns
// Serv1ce! and the second mrOk confirms the restart. With a password already stored the first
// question falls away, so the single yesno of RestartRefused is the restart confirmation.
INSTANTIATE_TEST_SUITE_P(
    Service, InstallService,
    ::testing::Values(
        InstallCase{"NoPasswordAndNoToSettingOne", false, true, {mrAbort}, {}, {"yesno"}, false},
        InstallCase{"PasswordDialogClosed", false, true, {mrOk}, {std::nullopt}, {"yesno", "custompassword"}, false},
        InstallCase{"PasswordChosenAndRestartConfirmed", false, true, {mrOk, mrOk}, {QString("Serv1ce!")},
                    {"yesno", "custompassword", "yesno"}, true},
        InstallCase{"RestartRefused", true, true, {mrAbort}, {}, {"yesno"}, false},
        InstallCase{"NoAdministratorRightsAndNoToElevating", true, false, {mrOk, mrAbort}, {}, {"yesno", "yesno"}, false}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, SwitchingOffInMultiUserModeWarnsAndStaysOn) {
  startInstallation({"-MULTIUSER"});
  installRunningService();
  TPrimaryForm& w = window();
  w.show();
  ASSERT_TRUE(w.scGPToggleSwitch_StartService->isChecked());
  w.scGPToggleSwitch_StartService->setChecked(false);
  EXPECT_EQ(prompt.texts_(), QStringList{"To uninstall the service you must deactivate multi-user mode."});
  EXPECT_TRUE(w.scGPToggleSwitch_StartService->isChecked());
  EXPECT_TRUE(installed());
}

TEST_F(ServiceTest, SwitchingOffRemovesTheServiceAndRestartsTheProgram) {
  startInstallation();
  installRunningService();
  // The file has to exist beforehand, or the check that it is gone would pass for nothing.
  QFile rebrName(GF_State()->GV_ProgramDataPath + "rebrname.ini");
  ASSERT_TRUE(rebrName.open(QIODevice::WriteOnly));
  rebrName.close();
  TPrimaryForm& w = window();
  w.show();
  w.scGPToggleSwitch_StartService->setChecked(false);
  EXPECT_FALSE(installed());
  EXPECT_TRUE(fake.serviceCalls.contains("stop:MorvaneService")) << fake.serviceCalls.join(",").toStdString();
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(QFile::exists(rebrName.fileName()));
  EXPECT_FALSE(w.pnlThreadBar->isVisible());
}

TEST_F(ServiceTest, MultiUserWithoutAServiceInstallsItWithoutTheRestartQuestion) {
  startInstallation();
  GF_SaveHostPassword("Serv1ce!", true);
  fake.root_ = true;
  TPrimaryForm& w = window();
  w.show();
  // One answer is enough: the stored password and root_ keep the password and elevation questions
  // away.
  prompt.yesNo = {mrOk};
  w.scGPToggleSwitch_MultiUser->setChecked(true);
  ASSERT_EQ(prompt.kinds(), QStringList{"yesno"});
  EXPECT_EQ(prompt.asked[0].text,
            QString("To activate multi-user mode you must activate unattended access. Are you sure you want to proceed?"));
  EXPECT_EQ(readSystem("MultiUser"), QString("1"));
  EXPECT_TRUE(installed());
  EXPECT_TRUE(w.scGPToggleSwitch_MultiUser->isChecked());
}

TEST_F(ServiceTest, MultiUserCannotBeTurnedOffFromARemoteSession) {
  startInstallation({"-MULTIUSER"});
  // Stored explicitly, so that the last check can tell an untouched "1" from a value that was
  // never there.
  GV_SystemDB->SetConfigValue("MultiUser", "1", 1);
  GF_SetRemoteSessionProbeForTesting([]() { return true; });
  TPrimaryForm& w = window();
  w.show();
  ASSERT_TRUE(w.scGPToggleSwitch_MultiUser->isChecked());
  w.scGPToggleSwitch_MultiUser->setChecked(false);
  EXPECT_EQ(prompt.texts_(), QStringList{"To deactivate multi-user you should run in a console session"});
  EXPECT_TRUE(w.scGPToggleSwitch_MultiUser->isChecked());
  EXPECT_EQ(readSystem("MultiUser"), QString("1"));
}

// ReadServiceState gives 0 without a service, 1 for one in the fake's initial state and 2 for a
// running one, and it moves the switch to match.
TEST_F(ServiceTest, ServiceStateOfTheHomePage) {
  startInstallation();
  TPrimaryForm& w = window();
  EXPECT_EQ(w.ReadServiceState(), 0);
  EXPECT_FALSE(w.scGPToggleSwitch_StartService->isChecked());
  fake.services.insert(kMorvaneServiceName, FakePlatformOS::FakeService{});
  EXPECT_EQ(w.ReadServiceState(), 1);
  EXPECT_TRUE(w.scGPToggleSwitch_StartService->isChecked());
  fake.services[kMorvaneServiceName].state = PlatformServiceState::Running;
  EXPECT_EQ(w.ReadServiceState(), 2);
  // Reading the state never starts the switch's own work.
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_TRUE(fake.serviceCalls.isEmpty());
}

TEST_F(ServiceTest, RestartButtonAsksFirst) {
  startInstallation();
  TPrimaryForm& w = window();
  // One answer per click: the first is refused and must leave restarts at 0.
  prompt.yesNo = {mrAbort, mrOk};
  w.scGPButton_rebootClick();
  EXPECT_EQ(restarts, 0);
  w.scGPButton_rebootClick();
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(gateway->calls.contains("disconnect:" + QString::number(int(CT_TReasonsToDisconnect::toRestart))));
}

}  // namespace
