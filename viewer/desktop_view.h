#pragma once
// TDesktopView: the desktop viewer's one main window (one remote computer, one window, one
// process). It serves the pipe to the main program, waits for HELLO under the start-up
// watchdog, shows itself when HELLO has come and ends the session in order.
//
// Thread: the window and everything it calls run on the user-interface thread; the watchdog
// runs on its own and only ends the process. A close runs once: a DISEXT or a second close
// that arrives while a close waits for the main program's reply is logged and dropped.

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/core/viewer_status.h"
#include "engine/session/file_transfer.h"
#include "viewer/desktop_view_interface.h"

class QLabel;
class QTimer;
class TMRTCDesktopControl;
class TWebRtcClientVcl;
class TPipeServer;
class TTHControlCloseApp;
class TTHSendKeyboardCapsState;
class TX11KeyboardGrab;
class TViewerCapture;
class TMRTCFileTransfer;
class TViewerClipboard;
class TViewerDrops;
class TViewerPrinting;
class TViewerInfoPanel;

class TDesktopToolbar;
class TFileTrasferForm;
class TConnectionInfoBar;
class TTHAggiornaDurConDb;
class TAddressBookOffer;

class TDesktopView : public QWidget, public IRemoterdDesktopView {
 public:
  // endProcess ends the process at once with the exit code (the watchdog and a failed close
  // use it); tests pass a recorder.
  explicit TDesktopView(std::function<void(int)> endProcess = {}, QWidget* parent = nullptr);
  ~TDesktopView() override;

  // Where the window opens in a work area: all of it but 15 pixels left and right and 10 above
  // and below.
  static QRect InitialGeometry(const QRect& workArea);
  // The viewer opens at the host's own size (else fitted to the window) for this device and
  // the main program's wish.
  static bool OpensAtOriginalSize(const QString& device, bool fitToWindowAtConnection);

  TPipeServer* PipeServer() const { return pipe_.get(); }
  TDesktopToolbar* Toolbar() const { return toolbar_; }
  TViewerCapture* Capture() const { return capture_.get(); }
  TViewerClipboard* Clipboard() const { return clipboard_.get(); }
  TViewerDrops* Drops() const { return drops_; }
  TViewerPrinting* Printing() const { return printing_.get(); }
  TViewerInfoPanel* InfoPanel() const { return infoPanel_; }
  TMRTCFileTransfer* FileTransfer() const { return KovrFileTransfer.get(); }
  // Shows a folder to the user (screenshots, recordings); tests record it.
  std::function<void(const QString& folder)> OpenFolder;
  // The window is minimised: read from the window's real state, the viewer is paused meanwhile.
  bool WindowMinimized() const { return windowMinimized_; }
  // The question and notice boxes the toolbar shows; tests answer them.
  std::function<bool(const QString& title, const QString& text)> AskUser;
  std::function<void(const QString& title, const QString& text)> NotifyUser;
  bool Closing() const { return closing_; }

  // ---- IRemoterdDesktopView ----
  TMRTCWinViewer* Viewer() override { return viewer_.get(); }
  quint64 GetWindowHandle() override;
  void DoOnPeerMessage(const QByteArray& JsonTXT) override;
  void KOVR_SetVideoStreamingParameter(const QString& VideoQuality) override;
  void KOVR_SetIceServers(const QMap<QString, CT_IceServer>& IceServers) override;
  void ShowMainForm() override;
  bool AdviceToUpdateHost(int fullVersion) override;
  void CreateAndStartAllThread() override;
  TTHSendKeyboardCapsState* CapsStateThread() const { return capsThread_.get(); }
  // The window is the active window of the desktop (kept for the threads that ask).
  bool InForeground() const { return inForeground_.load(); }
  // While the window is active, shown and not minimised it holds the keyboard, so the keys
  // the window manager would act on (Super, Alt+Tab, its own bindings) go to the host; it
  // lets go as soon as any of the three stops holding, and when the window closes.
  void InstallKeyboardHook();
  void RemoveKeyboardHook();
  bool KeyboardHeld() const;
  void UpdateConnectionInfos() override;
  void InsertHistory(const THistoryValues& values) override;
  void UpdateRemoteBrowserLastDirectiory(const QString& dir) override;
  void UpdateBrowserLastDirectiory(const QString& dir) override;
  QString GetRemoteBrowserLastDirectiory() override;
  QString CreateConnectionInfo();
  QString CreateSessionDurationInfo(const QString& info_session);
  TTHAggiornaDurConDb* HistoryThread() const { return historyThread_.get(); }
  TConnectionInfoBar* InfoBar() const { return infoBar_; }
  bool AddNoteToSession(const QString& id_Session, const QString& note) override;
  void DisablePromptFotNoteAtTheEndOfsession() override;
  void SetRTCViewer() override;
  void InitializeWindow() override;
  bool SecureSendPackToPeer(TPackType SendType, const QString& msg_txt, const QByteArray& msg_data,
                            int MSTimeOut) override;
  bool SecureSendClipboardToPeer(const QByteArray& data, int MSTimeOut) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                              bool Clipboard) override;
  void AddToAddressBook(const QString& id_group, const QString& group_name) override;
  void CloseConnectionAndApp(bool notify, bool toRevertConnection, bool ForceNotes) override;
  void SetApplicationTitle() override;
  bool QueryCanPopulateGroups() override;
  void AssignCanPopulateGroups(bool Value) override;
  bool isAassignedForm_GroupPromptForAddAB() override;
  void GetGroupsPopupMenu() override;
  void PopulateGroupsPopupMenu() override;
  void ResetADDBList() override;
  void AddToADDBList(const QString& id, const QString& name) override;
  bool QueryADBListPopulated() override;
  void AssignADBListPopulated(bool Value) override;
  void StartPopulateGroupsPopMenu() override;
  // The address-book button of the toolbars.
  void butFVAddAddressBookClick();
  TAddressBookOffer* AddressBook() const { return addressBook_.get(); }
  void ActivateMultimonitorButtons(int NumMonitors, int ActiveMonitor) override;
  void BringAppToFront() override;
  void GetConnectionStats() override;

  // The host answered RHostInfo (the peer's id): the status image turns green while the link
  // is up.
  void RTCViewerHostInfoReceived(const QString& idPeer);
  // The engine client (tests read how it was set up).
  TWebRtcClientVcl* Client() const { return kovrClient_.get(); }

  // Sends WAKEUPME with the window handle.
  bool SendMakeMeForeground();
  void SetMainAppInForegroud();
  void NotifyControlDisconnectToHost(const QString& session_id, qint64 effective_time);
  void TerminateAllThreads();
  // One statistics entry of the engine (any thread).
  void KovrClientGetStats(const QString& id, qint64 ts, const QString& type, const QString& key,
                          const QString& value);

  // A line over the bottom of the window that goes by itself after a few seconds: it tells
  // without a box, so the window keeps taking clicks and keys while it shows.
  void ShowPassingNotice(const QString& text);
  QLabel* PassingNotice() const { return notice_; }
  static constexpr int kPassingNoticeMs = 6000;

  // The toolbar's "Transfer Files": opens the file-transfer window, made on first use.
  void butFVFileTrasferClick();
  void CreateFileViewer();
  TFileTrasferForm* FileTrasferForm() const { return fileTrasferForm_.get(); }
  // A transfer step of a clipboard or dropped file, reported to the main program.
  void ViewerTrasnferFileHostEvent(const QString& idFile, const QString& idHost, qint64 fileSize,
                                   const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                                   TMRTCFileTrasnferStatus FileStatus, qint64 TotalBytesSendedOfFile, TFT_Event Event,
                                   bool OnClipboard, bool DragAndDropFile);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void endProcess(int code);
  void ShowLinkState(ViewerStatus status);
  void wireClipboardDropsAndPrinting();
  void wireInfoPanel();
  void startHistoryThread();
  void stopHistoryThread();
  // Takes or lets go of the keyboard as the window's state wants it now.
  void followKeyboardGrab();

  std::function<void(int)> endProcess_;
  std::shared_ptr<TMRTCWinViewer> viewer_;
  std::unique_ptr<TWebRtcClientVcl> kovrClient_;
  std::unique_ptr<TMRTCFileTransfer> KovrFileTransfer;
  std::unique_ptr<TMRTCDesktopControl> deskControl_;
  // Peer messages that came before the engine was set up, replayed in order after it.
  QList<QByteArray> earlyPeerMessages_;
  bool engineReady_ = false;
  QLabel* title_ = nullptr;
  QLabel* notice_ = nullptr;
  QTimer* noticeTimer_ = nullptr;
  void placeNotice();
  std::unique_ptr<TPipeServer> pipe_;
  std::unique_ptr<TTHControlCloseApp> closeApp_;
  bool connected_ = false;
  bool hostAnswered_ = false;  // since the viewer last reached Connected
  bool closing_ = false;
  TDesktopToolbar* toolbar_ = nullptr;  // owned by the window
  bool windowMinimized_ = false;
  std::atomic<bool> inForeground_{false};
  std::unique_ptr<TTHSendKeyboardCapsState> capsThread_;
  std::unique_ptr<TX11KeyboardGrab> keyboardGrab_;
  // A grab refused while the window manager still holds the keyboard (the user switched to
  // this window with Alt+Tab and holds Alt) is tried again, bounded.
  QTimer* grabRetry_ = nullptr;  // owned by the window
  int grabRetriesLeft_ = 0;
  std::unique_ptr<TViewerCapture> capture_;
  // A window of its own, owned here so it goes before the session component it uses.
  std::unique_ptr<TFileTrasferForm> fileTrasferForm_;
  std::unique_ptr<TViewerClipboard> clipboard_;
  TViewerDrops* drops_ = nullptr;  // owned by the window
  std::unique_ptr<TViewerPrinting> printing_;
  TViewerInfoPanel* infoPanel_ = nullptr;  // owned by the window
  std::unique_ptr<TTHAggiornaDurConDb> historyThread_;
  TConnectionInfoBar* infoBar_ = nullptr;  // owned by the window
  QString textLabelSessionCounter_;
  std::unique_ptr<TAddressBookOffer> addressBook_;
};
