// The local Caps Lock following the host's: the check flips the local lock once when the host
// reported a different state, only with the viewer in front and connected, clears the host's
// change mark, and the toggle flag is down again after every flip, failed ones included.
// A Caps Lock key that comes while the flip runs is not sent to the host.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <stdexcept>

#include "tests/engine/session/win_viewer_fixture.h"
#include "viewer/caps_lock_follower.h"

namespace {

struct CapsRig {
  CapsRig() {
    GF_SetCapsLockSource({[this]() -> std::optional<bool> { return local; },
                          [this](bool on) {
                            flagDuringSet = GF_CapsToggleActive();
                            if (failSet) throw std::runtime_error("no keyboard");
                            local = on;
                            ++flips;
                            return true;
                          }});
    viewer = std::shared_ptr<TMRTCWinViewer>(std::move(fixture.viewer));
  }
  ~CapsRig() { GF_SetCapsLockSource({}); }

  ViewerFixture fixture;
  std::shared_ptr<TMRTCWinViewer> viewer;
  bool local = false;
  bool foreground = true;
  bool failSet = false;
  bool flagDuringSet = false;
  int flips = 0;
};

TEST(CapsLockFollower, FlipsTheLocalLockOnceWhenTheHostDiffers) {
  const struct {
    const char* name;
    bool host, local, foreground, connected;
    int flips;
    bool markCleared;
  } rows[] = {
      {"host on, local off", true, false, true, true, 1, true},
      {"host off, local on", false, true, true, true, 1, true},
      {"already equal", true, true, true, true, 0, true},
      {"window in the background", true, false, false, true, 0, false},
      {"not connected", true, false, true, false, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CapsRig rig;
    rig.local = row.local;
    rig.foreground = row.foreground;
    // The host reports: a change from the control's default of "off" sets the mark.
    rig.viewer->SetCapsLockActive(!row.host);
    rig.viewer->SetCapsLockActive(row.host);
    ASSERT_TRUE(rig.viewer->StatusCapsLockChanged());
    rig.viewer->SetStatus(row.connected ? ViewerStatus::Connected : ViewerStatus::Connecting);
    TTHSendKeyboardCapsState thread(rig.viewer, [&] { return rig.foreground; });
    thread.Pass();
    thread.Pass();  // a second pass without a new report changes nothing
    EXPECT_EQ(rig.flips, row.flips);
    EXPECT_EQ(!rig.viewer->StatusCapsLockChanged(), row.markCleared);
    if (row.flips) EXPECT_EQ(rig.local, row.host);
    EXPECT_FALSE(GF_CapsToggleActive());
  }
}

TEST(CapsLockFollower, TheThreadFollowsAndAFailedFlipLowersTheFlag) {
  CapsRig rig;
  rig.viewer->SetStatus(ViewerStatus::Connected);
  rig.viewer->SetCapsLockActive(true);
  {
    TTHSendKeyboardCapsState thread(rig.viewer, [&] { return true; });
    thread.start();
    EXPECT_TRUE(eventually([&] { return !rig.viewer->StatusCapsLockChanged(); }));
  }
  EXPECT_TRUE(rig.local);
  EXPECT_TRUE(rig.flagDuringSet) << "the flip is marked while it runs";

  rig.failSet = true;
  EXPECT_FALSE(GF_ToggleCapsLock());
  EXPECT_FALSE(GF_CapsToggleActive());
  EXPECT_TRUE(rig.local);
}

// The viewer control with the filter the window gives it: a Caps Lock press and release
// arriving during the flip stay here, other keys during it and Caps Lock after it go on,
// for both key families.
TEST(CapsLockFollower, ACapsLockKeyDuringTheFlipIsNotForwarded) {
  const struct {
    const char* version;
    QStringList expected;
  } rows[] = {
      {"4.6.0.1",
       {"|KeySTD|Down|65|a|00000409", "|KeySTD|Up|65|a|00000409", "|KeySYS|Down|20|00000409",
        "|KeySYS|Up|20|00000409"}},
      {"4.0.7.9", {"|Key|Down|65|a|US|", "|Key|Up|65|a|US|", "|Key|Down|20||US|", "|Key|Up|20||US|"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    ViewerFixture f("PC", row.version);
    TCapsToggleKeyFilter filter;
    f.viewer->installEventFilter(&filter);
    f.connectPeer();
    auto key = [&](int qtKey, const QString& text) {
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(f.viewer.get(), &event);
      }
    };
    bool local = false;
    GF_SetCapsLockSource({[&]() -> std::optional<bool> { return local; },
                          [&](bool on) {
                            key(Qt::Key_CapsLock, QString());
                            key(Qt::Key_A, "a");
                            local = on;
                            return true;
                          }});
    EXPECT_TRUE(GF_ToggleCapsLock());
    key(Qt::Key_CapsLock, QString());
    GF_SetCapsLockSource({});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.sentInput(), row.expected);
  }
}

}  // namespace
