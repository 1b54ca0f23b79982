// The viewer window's toolbar over a real viewer control registered with a controller-side
// session component on the fake engine: each button sends the host request it stands for
// (and only after a Yes where it asks), the toolbar of the device type is the one that slides
// in, the scale buttons switch the viewer's 1:1 mode, and chat reaches the main program.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QToolButton>

#include "tests/engine/session/win_viewer_fixture.h"
#include "viewer/desktop_toolbar.h"
#include "viewer/viewer_globals.h"

namespace {

struct ToolbarRig {
  explicit ToolbarRig(const QString& device) : fixture(device) {
    GV_Viewer().GV_IdHost = ViewerFixture::kHostId;
    GV_Viewer().GV_Device = device;
    form.resize(800, 500);
    TDesktopToolbar::TWindowHooks hooks;
    hooks.viewer = [this] { return fixture.viewer.get(); };
    hooks.toMainProgram = [this](const QByteArray& line) { toMain << line; };
    hooks.ask = [this](const QString& title, const QString&) {
      asked << title;
      return answer;
    };
    hooks.notice = [this](const QString& title, const QString& text) { notices << title + ": " + text; };
    hooks.closeAndRevert = [this] { ++reverts; };
    hooks.deviceType = [] { return GV_Viewer().GV_Device; };
    toolbar = new TDesktopToolbar(&form, std::move(hooks));
    fixture.connectPeer();
  }
  void click(const QString& name) {
    QWidget* w = toolbar->Control(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
  }
  QStringList sent() { return fixture.sentTexts() + fixture.sentInput(); }

  ViewerFixture fixture;
  QWidget form;
  TDesktopToolbar* toolbar = nullptr;
  bool answer = true;
  QStringList asked, notices;
  QList<QByteArray> toMain;
  int reverts = 0;
};

TEST(DesktopToolbar, EachButtonSendsItsHostRequest) {
  struct Row {
    const char* device;
    const char* button;
    bool answer;
    QStringList host;      // what reaches the host
    QStringList asked;     // question boxes shown
  };
  const Row rows[] = {
      {"PC", "butFVMenuSendCTRL", true, {"|SpecialKey|CTRLATLCANC|"}, {}},
      {"PC", "scGPButton_Reboot", true, {"|Exec|CReboot|"}, {"Confirm"}},
      {"PC", "scGPButton_Reboot", false, {}, {"Confirm"}},
      {"PC", "scGPButton_Update", true, {"|Exec|CAutoUpdate|"}, {"Remote client update"}},
      {"PC", "scGPButton_Update", false, {}, {"Remote client update"}},
      {"ADR", "butFBack_C", true, {"|backdc|"}, {}},
      {"ADR", "butFHome_C", true, {"|homedc|"}, {}},
      {"ADR", "butFLockUnLock_C", true, {"|lockdc|"}, {}},
      {"ADR", "butFPowerOFF_C", true, {"|powerdc|"}, {}},
      {"ADR", "butFQuickSettings_C", true, {"|settingsdc|"}, {}},
      {"ADR", "butFRecents_C", true, {"|recentsdc|"}, {}},
      {"ADR", "butFRotate_C", true, {"|rotate|"}, {}},
      {"ADR", "butFVolumeUp_C", true, {"|volumeupdc|"}, {}},
      {"ADR", "butFVolumeDown_C", true, {"|volumedowndc|"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.button) + (row.answer ? " yes" : " no"));
    ToolbarRig rig(row.device);
    rig.answer = row.answer;
    const QStringList before = rig.sent();
    rig.click(row.button);
    EXPECT_EQ(rig.sent().mid(before.size()), row.host);
    EXPECT_EQ(rig.asked, row.asked);
  }
}

TEST(DesktopToolbar, TheDeviceTypePicksTheToolbarThatSlidesIn) {
  const struct {
    const char* device;
    const char* toolbar;  // nullptr: none
  } rows[] = {{"PC", "scGPPanel_RightMenu"},
              {"MAC", "scGPPanel_RightMenu"},
              {"ADR", "scGPPanel_RightMenu_C"},
              {"IOS", "scGPPanel_RightMenu_iOS"},
              {"LINUXBOX", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    ToolbarRig rig(row.device);
    rig.form.show();
    ASSERT_TRUE(rig.toolbar->CollapsedMenu());
    rig.toolbar->FullViewMenuButtonClick();
    QFrame* bar = rig.toolbar->ToolbarFor(row.device);
    if (!row.toolbar) {
      EXPECT_EQ(bar, nullptr);
      EXPECT_TRUE(rig.toolbar->CollapsedMenu()) << "an unknown device type toggles nothing";
      continue;
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), row.toolbar);
    EXPECT_FALSE(rig.toolbar->CollapsedMenu());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(bar->geometry().right(), rig.form.width()) << "expanded inside the window";
    if (QString(row.device) == "PC") saveScreenshot(&rig.form, "viewer_toolbar");
    // A click on the remote screen collapses it again; the window's resize too.
    rig.toolbar->RTCViewerClick();
    EXPECT_TRUE(rig.toolbar->CollapsedMenu());
    EXPECT_GT(bar->x(), rig.form.width() - 1) << "collapsed outside the window";
  }
}

TEST(DesktopToolbar, ScaleChatAndSwitchingSides) {
  ToolbarRig rig("PC");
  rig.click("scGPButton_OriginalSize");
  EXPECT_TRUE(rig.fixture.viewer->Lock1To1MAX());
  EXPECT_TRUE(rig.toolbar->Control("scGPButton_OriginalSize")->font().bold());
  EXPECT_FALSE(rig.toolbar->Control("scGPButton_FitToWindow")->font().bold());
  rig.click("scGPButton_FitToWindow");
  EXPECT_FALSE(rig.fixture.viewer->Lock1To1MAX());
  EXPECT_TRUE(rig.toolbar->Control("scGPButton_FitToWindow")->font().bold());

  rig.click("scGPCharGlyphButton_Chat");
  EXPECT_EQ(rig.toMain, QList<QByteArray>{R"({"command":"OPENCHAT","id":"123456789"})"});

  // Switching sides only while connected, after a Yes, and only with a PC host.
  rig.fixture.viewer->SetStatus(ViewerStatus::Connected);
  rig.answer = false;
  rig.click("scGPCharGlyphButton_SNFeature");
  EXPECT_EQ(rig.reverts, 0);
  rig.answer = true;
  rig.click("scGPCharGlyphButton_SNFeature");
  EXPECT_EQ(rig.reverts, 1);
  rig.fixture.viewer->HostPC().setDevice("MAC");
  rig.click("scGPCharGlyphButton_SNFeature");
  EXPECT_EQ(rig.reverts, 1);
  ASSERT_EQ(rig.notices.size(), 1);
  EXPECT_TRUE(rig.notices.first().contains(TDesktopToolbar::kSupportMail)) << rig.notices.first().toStdString();
}

// While recording, the recording buttons' image is red (the iOS one keeps its look) and
// their hint offers the stop; afterwards the image is the plain one again.
TEST(DesktopToolbar, RecordingTurnsTheRecordingImageRed) {
  ToolbarRig rig("ADR");
  // Counts the drawn pixels of a button's image and how many of them are pure red.
  auto redShare = [&](const char* name) {
    auto* b = qobject_cast<QToolButton*>(rig.toolbar->Control(name));
    EXPECT_NE(b, nullptr) << name;
    if (!b) return -1.0;
    const QImage face = b->icon().pixmap(b->iconSize()).toImage();
    int drawn = 0, red = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) {
        const QColor c = face.pixelColor(x, y);
        if (c.alpha() < 128) continue;
        ++drawn;
        red += (c.red() > 200 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
      }
    return drawn ? double(red) / drawn : -1.0;
  };
  const char* const recording[] = {"scGPCharGlyphButton_SessionRec", "scGPCharGlyphButton_SessionRec_C"};
  rig.toolbar->SetRecordingLook(true);
  for (const char* name : recording) {
    SCOPED_TRACE(name);
    EXPECT_GT(redShare(name), 0.9);
    EXPECT_EQ(rig.toolbar->Control(name)->toolTip(), "Stop session recording");
  }
  EXPECT_LT(redShare("scGPCharGlyphButton_SessionRec_iOS"), 0.9);
  rig.toolbar->SetRecordingLook(false);
  for (const char* name : recording) {
    SCOPED_TRACE(name);
    EXPECT_LT(redShare(name), 0.9);
    EXPECT_EQ(rig.toolbar->Control(name)->toolTip(), "Start session recording");
  }
}

}  // namespace
