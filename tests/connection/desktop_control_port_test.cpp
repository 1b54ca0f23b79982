// The session component as the connection controller's port: what the controller hands it
// reaches the real component, and the component's events reach the host's handlers only while
// their receiver lives.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include "connection/desktop_control_port.h"
#include "connection/host_session_events.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "tests/connection/connection_fakes.h"

namespace {

QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "desktop_control_port_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

// A printed document goes to the component, which takes it while printing to controllers is
// on and refuses a file that is not there.
TEST(DesktopControlPort, PrintedDocumentReachesTheSessionComponent) {
  coreApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pdf = dir.filePath("job.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 page");
  }
  TMRTCDesktopControl component;
  TDesktopControlPort port(component);
  EXPECT_TRUE(port.SendFileToControlPrinter("900000001", pdf));
  EXPECT_FALSE(port.SendFileToControlPrinter("900000001", dir.filePath("missing.pdf")));
  component.StopSendFileToControlPrinter();
  EXPECT_FALSE(port.SendFileToControlPrinter("900000001", pdf));
  component.WaitForWorkers();
}

// The host's own file transfer fetches a controller's clipboard files for a paste here: its
// progress and end reach the file-transfer viewer (which then hands the file to the clipboard
// helper), and a paste the controller will not serve stops the helpers.
TEST(DesktopControlPort, TheHostsClipboardFilesReachTheFileTransferViewer) {
  coreApp();
  SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
  ConnectionFakes::Rig rig;
  rig.companions.pids.insert(int(TCompanion::FileTransferViewer), 4242);
  TWebRtcClientVcl client;
  TMRTCDesktopControl component;
  TMRTCFileTransfer transfer;
  component.SetFileTransfer(&transfer);
  TDesktopControlPort port(component);
  QObject receiver;
  port.Bind(client, rig.controller->HostEvents(), &receiver);

  ASSERT_TRUE(transfer.OnTrasnferFileHostEvent && transfer.OnStopReceiveClipboardFiles)
      << "the host's file transfer reports to nobody";
  transfer.OnTrasnferFileHostEvent("F1", "900000001", 1000, "C:\\a.txt", "\\", TTReceive, FTS_Transferring, 333, 333,
                                   TFT_Progress, true, false);
  transfer.OnTrasnferFileHostEvent("F1", "900000001", 1000, "C:\\a.txt", "\\", TTReceive, FTS_Completed, 1000, 1000,
                                   TFT_Complete, true, false);
  transfer.OnStopReceiveClipboardFiles();
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.journal.count("FILETRANS F1 RECEIVE TRANSFERING 33"), 1);
  EXPECT_EQ(rig.journal.count("FILETRANS F1 RECEIVE COMPLETED 100"), 1);
  EXPECT_EQ(rig.journal.count("STOCLIP"), 1);
  component.SetFileTransfer(nullptr);
  component.WaitForWorkers();
}

// The owner deletes the events' receiver before the handlers go: an event queued before, or
// raised by an engine thread while the receiver is being deleted, is never handled.
TEST(DesktopControlPort, NoSessionEventIsHandledOnceItsReceiverIsGone) {
  coreApp();
  SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
  ConnectionFakes::Rig rig;
  TWebRtcClientVcl client;
  TMRTCDesktopControl component;
  TDesktopControlPort port(component);
  auto receiver = std::make_unique<QObject>();
  port.Bind(client, rig.controller->HostEvents(), receiver.get());

  component.OnDeleteControl("900000001");
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.journal.count("CTRDISCONNECT 900000001"), 1) << "an event reaches the handlers while its receiver lives";

  component.OnDeleteControl("900000002");  // queued, never delivered
  std::atomic<int> raised{0};
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    for (int i = 0; i < 200000 && !stop.load(); ++i) {
      component.OnDeleteControl("900000003");
      ++raised;
    }
  });
  // The engine thread is raising events when the receiver goes.
  for (int i = 0; i < 1000000 && raised.load() < 100; ++i) std::this_thread::yield();
  receiver.reset();
  stop = true;
  engine.join();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_GE(raised.load(), 100);
  EXPECT_EQ(rig.journal.count("CTRDISCONNECT 900000002"), 0);
  EXPECT_EQ(rig.journal.count("CTRDISCONNECT 900000003"), 0);
  component.WaitForWorkers();
  SetEngineLibraryFolder(QString());
}

}  // namespace
