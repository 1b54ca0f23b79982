#pragma once
// What the desktop viewer's tests share: the run's application object, a bounded wait that
// keeps the event loop turning, a scripted main program on the viewer's pipe, and a window
// stand-in that records what the pipe server asks of the window.

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/session/win_viewer.h"
#include "foundation/line_framer.h"
#include "platform/os/local_pipe_peer.h"
#include "viewer/desktop_view_interface.h"
#include "viewer/viewer_globals.h"
#include "tests/support/wait_until.h"

namespace viewertest {

inline QApplication& guiApp() {
  static int argc = 1;
  static char name[] = "viewer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    return new QApplication(argc, argv);
  }();
  return *application;
}

// The viewer tests' name for the kit's wait (tests/support/wait_until.h).
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) { return testsupport::waitUntil(done, ms); }

// The globals of a viewer window under test: its data below `home`, host 987654321 asked for by
// this test process as the viewer's main program, the engine pinned to 127.0.0.1, and HELLO
// taken as received so the start-up watchdog does not end the run. Tests add their own values.
inline void setUpWindowGlobals(const QString& home) {
  qputenv("MORVANE_HOME", home.toUtf8());
  qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
  GV_Viewer() = TViewerGlobals{};
  GV_Viewer().GV_IdHost = "987654321";
  GV_Viewer().GV_MyID = "111222333";
  GV_Viewer().GV_FatherPID = QCoreApplication::applicationPid();
  GV_Viewer().GV_UserDataFolder = qEnvironmentVariable("MORVANE_BIN_DIR") + "/";
  GV_ViewerSession() = TViewerSessionValues{};
  GV_HelloReceived = true;
}

// The main program's end of the viewer pipe, driven line by line by the test.
class ScriptedMainProgram {
 public:
  bool connectTo(const QString& pipeName) {
    QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
      for (const QByteArray& l : framer.append(socket.readAll())) lines << l;
    });
    return connectToLocalPipe(&socket, pipeName, 3000);
  }
  void send(const QByteArray& line) {
    socket.write(line + "\r\n");
    socket.flush();
  }
  bool waitForLines(int count, int ms = 10000) {
    return pumpUntil([&] { return lines.size() >= count; }, ms);
  }
  // True when the server closed the connection.
  bool waitForClose(int ms = 10000) {
    return pumpUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, ms);
  }
  QLocalSocket socket;
  TLineFramer framer;
  QList<QByteArray> lines;
};

// Records the window operations the pipe server calls, in order.
class RecordingView : public IRemoterdDesktopView {
 public:
  RecordingView() : viewer((guiApp(), std::make_unique<TMRTCWinViewer>())) {}
  TMRTCWinViewer* Viewer() override { return viewer.get(); }
  quint64 GetWindowHandle() override { return 77; }
  void DoOnPeerMessage(const QByteArray& JsonTXT) override { calls << "DoOnPeerMessage:" + QString::fromUtf8(JsonTXT); }
  void KOVR_SetVideoStreamingParameter(const QString& q) override { calls << "VideoQuality:" + q; }
  void KOVR_SetIceServers(const QMap<QString, CT_IceServer>& servers) override {
    calls << "IceServers";
    ice = servers;
  }
  void ShowMainForm() override { calls << "ShowMainForm"; }
  bool AdviceToUpdateHost(int) override { return false; }
  void CreateAndStartAllThread() override { calls << "CreateAndStartAllThread"; }
  void UpdateConnectionInfos() override {}
  void InsertHistory(const THistoryValues& values) override {
    calls << "InsertHistory";
    history = values;
  }
  void UpdateRemoteBrowserLastDirectiory(const QString&) override {}
  void UpdateBrowserLastDirectiory(const QString&) override {}
  QString GetRemoteBrowserLastDirectiory() override { return {}; }
  bool AddNoteToSession(const QString&, const QString&) override { return false; }
  void DisablePromptFotNoteAtTheEndOfsession() override {}
  void SetRTCViewer() override { calls << "SetRTCViewer"; }
  void InitializeWindow() override { calls << "InitializeWindow"; }
  bool SecureSendPackToPeer(TPackType type, const QString&, const QByteArray& data, int) override {
    calls << QStringLiteral("SendPack:%1").arg(int(type));
    sentBytes = data;
    return true;
  }
  bool SecureSendClipboardToPeer(const QByteArray& data, int) override {
    calls << "SendClipboard";
    sentBytes = data;
    return true;
  }
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& files, const QString& idHost, const QString&,
                                              const QString& device, bool, bool clipboard) override {
    calls << "RequestFiles:" + files.join(',') + ":" + idHost + ":" + device + (clipboard ? ":clip" : "");
  }
  void AddToAddressBook(const QString&, const QString&) override {}
  void CloseConnectionAndApp(bool notify, bool revert, bool force) override {
    calls << QStringLiteral("Close:%1%2%3").arg(notify).arg(revert).arg(force);
    if (onClose) onClose();
  }
  void SetApplicationTitle() override { calls << "SetApplicationTitle"; }
  bool QueryCanPopulateGroups() override { return false; }
  void AssignCanPopulateGroups(bool) override {}
  bool isAassignedForm_GroupPromptForAddAB() override { return false; }
  void GetGroupsPopupMenu() override {}
  void PopulateGroupsPopupMenu() override {}
  void ResetADDBList() override { calls << "ResetADDBList"; }
  void AddToADDBList(const QString& id, const QString& name) override { calls << "AddGroup:" + id + "=" + name; }
  bool QueryADBListPopulated() override { return false; }
  void AssignADBListPopulated(bool v) override { calls << QStringLiteral("Populated:%1").arg(v); }
  void StartPopulateGroupsPopMenu() override { calls << "StartPopulateGroups"; }
  void ActivateMultimonitorButtons(int n, int active) override {
    calls << QStringLiteral("Monitors:%1:%2").arg(n).arg(active);
  }
  void BringAppToFront() override { calls << "BringAppToFront"; }
  void GetConnectionStats() override {}

  std::unique_ptr<TMRTCWinViewer> viewer;
  QStringList calls;
  QMap<QString, CT_IceServer> ice;
  THistoryValues history;
  QByteArray sentBytes;
  std::function<void()> onClose;
};

}  // namespace viewertest
