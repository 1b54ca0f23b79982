// The viewer window's information panel over a real viewer control registered with a
// controller-side session component on the fake engine: each choice (monitor button,
// resolution, video quality, the update question) sends the host request it stands for, and
// lists filled by code or choices out of range send nothing. A PNG of the panel with its
// monitor buttons and open lists goes into build/screenshots/.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/engine/session/win_viewer_fixture.h"
#include "viewer/viewer_info_panel.h"

namespace {

// Puts a TViewerInfoPanel on a connected viewer control and compares the texts that reach the host
// with what each choice should send. A PanelRig is built per case: it connects the fixture, wires
// the panel's hooks to its own fields and then empties the list of sent texts, so only what the
// case does is counted. Tests feed the panel as the host would, act on its widgets, and read back
// either the sent texts or the state of buttons, lists and labels.
struct PanelRig {
  // The default version is the one for which a PC host gets the quality list; 40701001 gives the
  // plain label instead.
  explicit PanelRig(int version = 40701002, const QString& device = "PC") : fixture(device) {
    fixture.peer->SetFullversionRemote(version);
    fixture.connectPeer();
    fixture.viewer->SetStatus(ViewerStatus::Connected);
    // This size decides which entry a received resolution list selects: with 1280x720 in the list,
    // that entry becomes current.
    fixture.viewer->SetDesktop(1280, 720);
    form.resize(900, 80);
    new QVBoxLayout(&form);
    TViewerInfoPanel::THooks hooks;
    // The hooks capture the rig's address, so a rig must stay where it was built. They read its
    // fields when called, which lets a test change `answer` after construction.
    hooks.viewer = [this] { return fixture.viewer.get(); };
    // Captured by copy, because the constructor's parameter may be gone when the panel calls the
    // hook.
    hooks.deviceType = [device] { return device; };
    hooks.sessionQuality = [this] { return quality; };
    hooks.remoteId = [] { return ViewerFixture::kHostId; };
    hooks.ask = [this](const QString& title, const QString&) {
      asked << title;
      return answer;
    };
    panel = new TViewerInfoPanel(&form, std::move(hooks));
    // Needs the layout created above, which installed itself on the form through its parent
    // argument.
    form.layout()->addWidget(panel->Container());
    fixture.session.clearSent();
  }
  // Finds a button by object name and gives null if it was never made. Numbers start at 1 while
  // the host's monitor indices start at 0, so button 2 stands for index 1.
  QToolButton* monitorButton(int n) {
    return panel->MonitorPanel()->findChild<QToolButton*>("scGPCharGlyphButton_Monitor" + QString::number(n));
  }
  QStringList sent() { return fixture.sentTexts(); }

  // Declared before the form, so it is destroyed after it: the widgets go while the viewer behind
  // the hooks still exists.
  ViewerFixture fixture;
  QWidget form;
  TViewerInfoPanel* panel = nullptr;
  // Qualities count from 1 and list rows from 0, so 2 selects row 1. Choosing row 0 or row 2 is
  // then a real change, which a combo box needs before it signals.
  int quality = 2;
  bool answer = true;
  QStringList asked;
};

TEST(ViewerInfoPanel, EachChoiceSendsItsHostRequest) {
  const TMRTCScreenResolutions modes = {{"0", "1920x1080"}, {"1", "bad"}, {"2", "1280x720"}};
  const struct {
    const char* name;
    std::function<void(PanelRig&)> act;
    // An empty list means that nothing at all may be sent.
    QStringList host;  // what reaches the host
  } rows[] = {
      {"monitor button 2 of 3", [](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorsInfo(3, 0);
         r.monitorButton(2)->click();
       }, {"|ChangeActiveMonitor|1|"}},
      {"the active monitor's own button", [](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorsInfo(3, 0);
         r.monitorButton(1)->click();
       }, {}},
      {"a button beyond a count that dropped", [](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorsInfo(3, 0);
         r.panel->RTCViewerReceiveMonitorsInfo(2, 0);
         // Button 3 is hidden after the drop to two but still exists, so the lookup finds it.
         // Passing it straight to the handler checks that its number is held against the current
         // count.
         r.panel->ChangMonitorWithButton(r.monitorButton(3));
       }, {}},
      {"a resolution", [&](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorResolution(modes);
         // The list starts on 1280x720, its second row, so choosing row 0 changes the index and
         // signals.
         r.panel->Resolutions()->setCurrentIndex(0);
       }, {"|CHSRes|0|1920 x 1080|0|"}},
      {"a resolution list filled by code", [&](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorResolution(modes);
         r.panel->RTCViewerChangeMonitorResolution(1920, 1080);
       }, {}},
      {"a resolution while not connected", [&](PanelRig& r) {
         r.panel->RTCViewerReceiveMonitorResolution(modes);
         // The status changes after the list is filled, so the row tests the state at the moment
         // of choosing.
         r.fixture.viewer->SetStatus(ViewerStatus::Connecting);
         r.panel->Resolutions()->setCurrentIndex(0);
       }, {}},
      {"quality 1", [](PanelRig& r) {
         r.panel->SetupQualityChoice();
         r.panel->Quality()->setCurrentIndex(0);
       }, {"|CVQuality|VQ_Lower|"}},
      {"quality 3", [](PanelRig& r) {
         r.panel->SetupQualityChoice();
         r.panel->Quality()->setCurrentIndex(2);
       }, {"|CVQuality|VQ_Highest|"}},
      {"update advice answered yes, then shown again", [](PanelRig& r) {
         r.fixture.viewer->SetAdviceToUpdateHost(true);
         // Two calls with the advice still set must give a single Exec, so the second call may not
         // repeat the request.
         r.panel->UpdateHostInterface();
         r.panel->UpdateHostInterface();
       }, {"|Exec|CAutoUpdate|"}},
      {"update advice answered no", [](PanelRig& r) {
         r.answer = false;
         r.fixture.viewer->SetAdviceToUpdateHost(true);
         r.panel->UpdateHostInterface();
       }, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh rig for each row keeps sent texts, the selection and the answered question from
    // carrying over.
    PanelRig rig;
    row.act(rig);
    EXPECT_EQ(rig.sent(), row.host);
  }
}

TEST(ViewerInfoPanel, MonitorButtonsFollowTheHostsCount) {
  PanelRig rig;
  // Children of a hidden window report themselves invisible, so the visibility checks below need
  // the form shown.
  rig.form.show();
  rig.panel->RTCViewerReceiveMonitorsInfo(1, 0);
  EXPECT_EQ(rig.panel->MonitorPanel()->width(), TViewerInfoPanel::kSingleMonitorPanelWidth);
  EXPECT_EQ(rig.monitorButton(1), nullptr);

  // Growing from two to three makes the third button join an existing row, which the order checks
  // below rely on.
  rig.panel->RTCViewerReceiveMonitorsInfo(2, 0);
  rig.panel->RTCViewerReceiveMonitorsInfo(3, 0);
  EXPECT_EQ(rig.fixture.viewer->HostPC().getNumMonitor(), 3);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_NE(rig.monitorButton(n), nullptr) << n;
    EXPECT_EQ(rig.monitorButton(n)->text(), QString::number(n));
    EXPECT_EQ(rig.monitorButton(n)->property("active").toBool(), n == 1) << n;
  }
  EXPECT_LT(rig.monitorButton(1)->x(), rig.monitorButton(2)->x()) << "numbered from the left";
  EXPECT_LT(rig.monitorButton(2)->x(), rig.monitorButton(3)->x()) << "a button added later goes right";
  EXPECT_EQ(rig.panel->MonitorPanel()->width(), (rig.monitorButton(1)->width() + 12) * 3);

  // The host switched to its third monitor; later it has two.
  rig.panel->RTCViewerReceiveMonitorsInfo(3, 2);
  EXPECT_TRUE(rig.monitorButton(3)->property("active").toBool());
  EXPECT_FALSE(rig.monitorButton(1)->property("active").toBool());
  rig.panel->RTCViewerReceiveMonitorsInfo(2, 0);
  // The surplus button is hidden rather than deleted; the lookup must still return it here.
  EXPECT_FALSE(rig.monitorButton(3)->isVisible()) << "a monitor the host no longer has";
  EXPECT_TRUE(rig.monitorButton(2)->isVisible());
}

// A host may announce any monitor count. Through the real controller-side session component
// and viewer control, wired to the panel as the window wires them, the panel makes at most
// the buttons one row of an X window holds, at once, in number order; the last of them
// still switches the host's monitor.
TEST(ViewerInfoPanel, AHostilyLargeMonitorCountGivesOneRowOfButtons) {
  // The two assertions together pin kMax as the largest count that fits: kMax buttons with their
  // gaps stay within the window limit and one more would not.
  constexpr int kMax = TViewerInfoPanel::kMaxMonitorButtons;
  static_assert((TViewerInfoPanel::kMonitorButtonWidth + TViewerInfoPanel::kMonitorButtonGap) * kMax <=
                TViewerInfoPanel::kMaxWindowWidth);
  static_assert((TViewerInfoPanel::kMonitorButtonWidth + TViewerInfoPanel::kMonitorButtonGap) * (kMax + 1) >
                TViewerInfoPanel::kMaxWindowWidth);
  const struct {
    const char* text;
    bool changingScreen;  // the host's screen report counts only while the viewer waits for it
    // The host's index plus one: 0 gives button 1 and 5 gives button 6, while 2147483646 lies far
    // past the last button and gives 0.
    int activeButton;     // 0: none of the buttons is the host's active monitor
  } rows[] = {
      {"|MonCHA|8000|0|", false, 1},
      {"|MonCHA|2147483647|0|", false, 1},
      {"|MonCHA|2147483647|2147483646|", false, 0},
      {"|Info|Screen|1920|1080|1|5|2147483647|", true, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    PanelRig rig;
    TViewerInfoPanel* panel = rig.panel;
    rig.fixture.viewer->OnReceiveMonitorsInfo = [panel](TMRTCWinViewer*, int count, int active) {
      panel->RTCViewerReceiveMonitorsInfo(count, active);
    };
    rig.form.show();
    if (row.changingScreen) rig.fixture.viewer->SetChangingScreen(true);
    rig.fixture.session.receiveText(ViewerFixture::kHostId, QString::fromLatin1(row.text));
    ASSERT_TRUE(eventually([&] { return rig.monitorButton(kMax) != nullptr; }, 60000));

    // Counted by type, not by name, so a surplus button under an unexpected name would show as
    // well.
    const QList<QToolButton*> buttons =
        rig.panel->MonitorPanel()->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(buttons.size(), kMax);
    EXPECT_EQ(rig.monitorButton(kMax + 1), nullptr);
    EXPECT_EQ(rig.panel->MonitorPanel()->width(),
              (TViewerInfoPanel::kMonitorButtonWidth + TViewerInfoPanel::kMonitorButtonGap) * kMax);
    // The condition is never true, so this only lets events run for 20 ms; the result is ignored
    // on purpose.
    eventually([] { return false; }, 20);  // the layout places the buttons
    int active = 0;
    for (int n = 1; n <= kMax; ++n) {
      QToolButton* b = rig.monitorButton(n);
      ASSERT_NE(b, nullptr) << n;
      if (n > 1) ASSERT_LT(rig.monitorButton(n - 1)->x(), b->x()) << n;
      if (b->property("active").toBool()) active = n;
    }
    EXPECT_EQ(active, row.activeButton);
    rig.monitorButton(kMax)->click();
    // Being the only text sent, it also shows that receiving the huge count sent nothing by
    // itself.
    EXPECT_EQ(rig.sent(), QStringList{QStringLiteral("|ChangeActiveMonitor|%1|").arg(kMax - 1)});
  }
}

TEST(ViewerInfoPanel, ResolutionListFromTheHost) {
  PanelRig rig;
  rig.panel->RTCViewerReceiveMonitorResolution({{"0", "1920x1080"}, {"1", "bad"}, {"2", "1280x720"}});
  QComboBox* list = rig.panel->Resolutions();
  // Three modes arrive, but "bad" has no width and height and is left out.
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->itemText(0), "1920 x 1080");
  // The height is padded to four characters, hence the two spaces before 720.
  EXPECT_EQ(list->itemText(1), "1280 x  720");
  EXPECT_EQ(list->currentIndex(), 1) << "the host's current resolution is selected";
  // Set before the list arrives again, since the selection is expected to follow the desktop size
  // known at that time.
  rig.fixture.viewer->SetDesktop(800, 600);
  rig.panel->RTCViewerReceiveMonitorResolution({{"0", "1920x1080"}});
  EXPECT_EQ(list->currentIndex(), -1) << "a current resolution not in the list selects none";
}

TEST(ViewerInfoPanel, QualityChoiceByHostVersionAndDevice) {

  const struct {
    int version;
    const char* device;
    // The first two rows sit on either side of the version boundary for a PC; the ADR device shows
    // neither widget even at the newer version.
    bool list, label;
  } quality[] = {{40701002, "PC", true, false}, {40701001, "PC", false, true}, {40701002, "ADR", false, false}};
  for (const auto& row : quality) {
    SCOPED_TRACE(std::to_string(row.version) + row.device);
    PanelRig r(row.version, row.device);
    r.form.show();
    r.panel->SetupQualityChoice();
    EXPECT_EQ(r.panel->Quality()->isVisible(), row.list);
    EXPECT_EQ(r.panel->SpeedType()->isVisible(), row.label);
    if (row.list) {
      EXPECT_EQ(r.panel->Quality()->currentIndex(), 1) << "the session's quality 2";
      EXPECT_EQ(r.panel->Quality()->count(), 3);
    }
    if (row.label) EXPECT_EQ(r.panel->SpeedType()->text(), "Balanced between frame rate and quality");
  }
}

TEST(ViewerInfoPanel, HostVersionAndUpdateAdvice) {
  PanelRig rig;

  rig.fixture.viewer->HostPC().setVersionRemote("4.7.1.2");
  rig.fixture.viewer->SetAdviceToUpdateHost(true);
  rig.panel->UpdateHostInterface();
  EXPECT_TRUE(rig.panel->VersionLabel()->text().endsWith(" 4.7.1.2"));
  EXPECT_TRUE(rig.panel->AdviceLabel()->text().startsWith("Please update "));
  // The title is recorded once, when the advice is first shown.
  EXPECT_EQ(rig.asked, QStringList{"Remote client update"});
  rig.fixture.viewer->SetAdviceToUpdateHost(false);
  rig.panel->UpdateHostInterface();
  // Withdrawing the advice must clear the text left by the earlier call.
  EXPECT_TRUE(rig.panel->AdviceLabel()->text().isEmpty());

  // The boundary for a PC: 40301001 is still advised to update and 40301002 no longer is. Version
  // 0 counts as old, and a MAC host gets no advice even at the old version.
  EXPECT_TRUE(TViewerInfoPanel::AdviceToUpdateHost("PC", 40301001));
  EXPECT_TRUE(TViewerInfoPanel::AdviceToUpdateHost("PC", 0));
  EXPECT_FALSE(TViewerInfoPanel::AdviceToUpdateHost("PC", 40301002));
  EXPECT_FALSE(TViewerInfoPanel::AdviceToUpdateHost("MAC", 40301001));
}

TEST(ViewerInfoPanel, Screenshot) {
  PanelRig rig;
  rig.form.resize(900, 60);
  rig.form.show();
  // Active index 1 marks button 2 in the picture.
  rig.panel->RTCViewerReceiveMonitorsInfo(3, 1);
  rig.panel->RTCViewerReceiveMonitorResolution({{"0", "1920x1080"}, {"1", "1600x900"}, {"2", "1280x720"}});
  rig.panel->SetupQualityChoice();
  rig.fixture.viewer->HostPC().setVersionRemote("4.7.1.2");
  rig.panel->UpdateHostInterface();
  // Runs events for 50 ms so that layout and painting can settle before the picture is taken.
  eventually([] { return false; }, 50);
  saveScreenshot(&rig.form, "viewer_info_panel");
  EXPECT_TRUE(rig.panel->Container()->isVisible());
}

}  // namespace
