// The window's host-side ports over the real session component and file transfer: what the
// window sets before a session exists reaches the component when it is made, later settings go
// straight through, and with no session a send fails instead of passing for sent.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "mainwindow/controller_host_session.h"

namespace {

QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "controller_host_session_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

class HostSessionPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    coreApp();
    ASSERT_TRUE(dir.isValid());
  }
  THostSessionSettings settings() const {
    THostSessionSettings s;
    s.WinUserName = "alice";
    s.LogPath = dir.filePath("logs");
    s.LogActive = false;
    s.debugOn = false;
    s.TempPath = dir.filePath("tmp");
    s.TempClipPath = dir.filePath("clip");
    s.DesktopPath = dir.filePath("Desktop");
    return s;
  }
  void expectSettingsIn(const TMRTCDesktopControl& c, const TMRTCFileTransfer& t) const {
    EXPECT_EQ(c.WinUserName(), QString("alice"));
    EXPECT_EQ(c.LogPath(), dir.filePath("logs"));
    EXPECT_FALSE(c.LogActive());
    EXPECT_EQ(c.DesktopPath(), dir.filePath("Desktop"));
    EXPECT_EQ(c.TemporaryClipPath(), dir.filePath("clip"));
    EXPECT_EQ(c.Password(), QString("host-secret"));
    // Off in the settings, then on: the later word holds.
    EXPECT_TRUE(c.DebugOn());
    EXPECT_FALSE(c.AllowChangeResolution());
    EXPECT_EQ(t.LogPath(), dir.filePath("logs"));
    EXPECT_TRUE(t.DebugOn());
    EXPECT_EQ(QDir::cleanPath(t.TempPath()), QDir::cleanPath(dir.filePath("transfer")));
  }
  void configure(TControllerHostSession& session, TControllerFileTransfer& transfer) const {
    session.Configure(settings());
    session.SetPassword("host-secret");
    session.SetAllowChangeResolution(false);
    session.SetDebugOn(true);
    transfer.Configure(dir.filePath("logs"), true, false, dir.filePath("transfer"));
    transfer.SetDebugOn(true);
  }
  QTemporaryDir dir;
  std::shared_ptr<THostSessionSlot> slot = std::make_shared<THostSessionSlot>();
};

TEST_F(HostSessionPorts, SettingsGivenWhileIdleReachTheComponentWhenItIsMade) {
  TControllerHostSession session(slot);
  TControllerFileTransfer transfer(slot);
  configure(session, transfer);
  // The component's own defaults, which the idle window's settings must replace.
  TMRTCDesktopControl component;
  TMRTCFileTransfer files;
  ASSERT_TRUE(component.AllowChangeResolution());
  slot->Made(component, files);
  expectSettingsIn(component, files);
  slot->Gone();
}

TEST_F(HostSessionPorts, SettingsGivenDuringASessionGoStraightThrough) {
  TControllerHostSession session(slot);
  TControllerFileTransfer transfer(slot);
  TMRTCDesktopControl component;
  TMRTCFileTransfer files;
  slot->Made(component, files);
  configure(session, transfer);
  expectSettingsIn(component, files);
  session.SetAllowChangeResolution(true);
  EXPECT_TRUE(component.AllowChangeResolution());
  session.StopSendFileToControlPrinter();
  EXPECT_TRUE(component.SendFileControlPrinterStopped());
  EXPECT_TRUE(session.StopSendFileControlPrinter());
  session.StartSendFileToControlPrinter();
  EXPECT_FALSE(component.SendFileControlPrinterStopped());
  slot->Gone();
}

// Before the first session and after the component went, nothing is sent and nothing pretends
// it was; the adapters never reach a component that is gone.
TEST_F(HostSessionPorts, WithoutASessionSendsFailAndQueriesAnswerAsAnIdleHost) {
  TControllerHostSession session(slot);
  TControllerFileTransfer transfer(slot);
  auto check = [&](const char* when) {
    uint64_t channel = 7;
    EXPECT_FALSE(session.SecureSendPackToPeer("900000001", TPackType::PkT_TXT, "text", channel, false, "data", 100)) << when;
    EXPECT_EQ(session.ControllerCount(), 0) << when;
    EXPECT_TRUE(session.MonitorInfo().isEmpty()) << when;
    session.SendMonitorsUpdate(0);
    session.SendChangeResolution(800, 600);
    transfer.StopTransferFile("file-1", 'R', 'H');
    transfer.StopTransferDragAndDropFile("file-1");
    transfer.StartThreadPrepareToRequestRemoteFiles({"/a"}, "900000001", dir.path(), "PC", false, true);
  };
  check("before any session");
  // A print stop asked while idle still reads as stopped, and reaches a component made later.
  session.StopSendFileToControlPrinter();
  EXPECT_TRUE(session.StopSendFileControlPrinter());
  {
    TMRTCDesktopControl component;
    TMRTCFileTransfer files;
    slot->Made(component, files);
    EXPECT_TRUE(component.SendFileControlPrinterStopped());
    slot->Gone();
  }
  check("after the session component went");
}

// A slot the controller still holds may announce a component after the window's adapters are
// gone: nothing reaches the dead adapters.
TEST_F(HostSessionPorts, AComponentMadeAfterTheAdaptersWentIsLeftAlone) {
  {
    TControllerHostSession session(slot);
    TControllerFileTransfer transfer(slot);
    session.SetAllowChangeResolution(false);
  }
  TMRTCDesktopControl component;
  TMRTCFileTransfer files;
  slot->Made(component, files);
  EXPECT_TRUE(component.AllowChangeResolution());
  slot->Gone();
}

}  // namespace
