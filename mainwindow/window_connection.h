#pragma once
// The main window joined to its connection controller: the window as the controller sees it
// (IConnectionWindow over TPrimaryForm), the controller as the window sees it (IGatewayPort),
// and the controller's real neighbours (the gateway socket, the program's environment, the
// cloud calls, the companion programs, the user database, the desktop viewers' pipes, the
// session component and the WebRTC client).
//
// The session component and the WebRTC client are made when a session first needs them, so
// an idle program joins the gateway without loading the engine.
//
// Everything here lives on the user-interface thread.

#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

#include "connection/connection_ports.h"
#include "mainwindow/connection_progress.h"
#include "mainwindow/main_window_ports.h"

class TPrimaryForm;
class TConnectionController;
class TIncomingConnectionPrompts;
class THostSessionSlot;

// The window's side of the controller.
class TWindowConnectionPort : public IConnectionWindow {
 public:
  explicit TWindowConnectionPort(TPrimaryForm& form) : form_(form) {}

  void ShowConnectionState(const TConnectionStateView& view) override;
  void ShowOwnIdAndPassword() override;
  void ResetOperatorInfo() override;
  void TerminateAllThread() override;
  void SimulateUserInput() override;
  bool Closing() override;
  void SaveIDAndGuidRemote(const QString& id, const QString& guid) override;
  bool IsVisible() override;
  void PopulateAddressBookRelation() override;
  void InitializeClientRTCConnection(bool activateRTCClient, bool defaultRCServers) override;
  void LoadOperatorRecordingSettings() override;
  void ClearModifiedSettings() override;
  bool MasterAccountSwitchOn() override;
  void ShowMasterAccountState(const TAccountCheckMark& mark) override;
  void SetAllowDownloadMarketingMessageList() override;
  void ShowTrayBalloon(const QString& title, const QString& text, int icon) override;
  void ShowWarning(const QString& text) override;
  void ShowTimedWarning(const QString& text, int closeAfterMs) override;
  void ShowInformation(const QString& title, const QString& text, int closeAfterMs) override;
  void ShowAutoCloseNotice(const QString& title, const QString& text, int closeAfterMs,
                           std::function<void(bool ok)> done) override;
  void AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) override;
  void RefreshPublishedVersion() override;
  void RunAutoUpdate(std::function<void(bool ready)> done) override;
  void SaveTemporaryHostPassword() override;
  void StartUpdaterProgram() override;
  void StopAndUninstallService() override;
  void RebootMorvaneRemote() override;
  void RebootPCinSafeMode() override;
  void ClosePipeBridge() override;
  void EndProcess(int exitCode) override;
  void BringAppToFront() override;
  void WakeOnLan(const QStringList& macAddresses) override;
  bool CheckOperatorToken() override;
  QString TargetIdText() override;
  void SetTargetIdText(const QString& id) override;
  QString PasswordBoxText() override;
  void ClearPasswordBox() override;
  void ShowIdError(const QString& text) override;
  void SetBusyCursor(bool busy) override;
  void AskPassword(const QString& hostId, std::function<void(const QString& password)> done) override;
  void AskOtpCode(bool previousCodeInvalid, std::function<void(bool ok, const QString& code)> done) override;
  void ShowConnectionProgress(const QString& hostId, std::function<void()> abort) override;
  void UpdateConnectionProgress(const QString& title, const QString& text) override;
  void CloseConnectionProgress() override;
  void ClickConnectButton() override;
  void ShowControllerTiles(const QList<TControlConnected>& controllers) override;
  void RemoveControllerTile(const QString& id) override;
  int ControllerTileCount() override;
  void HideWallpaper() override;
  void ShowWallpaper() override;
  void LockWorkStation() override;
  void ShowRemotePrinterWindow(bool withProgress, int progress, int fileNumber, int fileCount) override;
  void CloseRemotePrinterWindow() override;
  void StartPrintPreview(const QString& pdfPath, const QString& title) override;
  void SetStreamedScreen(int width, int height, int activeMonitor) override;
  bool DesktopUsable() override;
  void ShowInviteBadge(int count, const QString& hint) override;
  void ShowHistoryHostStates(const QStringList& nameValueLines) override;
  void LoadAddressBook(const QString& sender) override;
  void LoadComputersInGroup() override;
  bool PromotionsSwitchOn() override;
  bool IsMinimized() override;
  void ShowMarketingMessage(const QString& url) override;
  void SetTwoFactorSwitch(int state, bool enabled) override;
  void SetTwoFactorSavedLoginSwitch(int state) override;
  void HideThreadBar() override;
  void CloseWindow() override;
  void HideWindow() override;

  // Prepares the WebRTC client before a host's first peer (set by the gateway link, which
  // owns the client and the session's settings).
  std::function<void(bool activateRTCClient, bool defaultRCServers)> initializeClientRtc;
  // Lets the promotion job fetch its list (set by the gateway link, which owns the jobs).
  std::function<void()> allowPromotionFetch;

  // The link that owns this side is going: work queued by later() and not yet run is dropped
  // (it would reach the controller and this object while they are torn down), and the
  // progress window of an attempt goes with it.
  void Close();

  // The "connection in progress" window of the running attempt; null while none runs.
  TFMessageConnectionInProgress* ConnectionProgress() const { return progress_.data(); }

 private:
  // Runs `work` on a later turn of the event loop, while the window lives and this side is
  // open (the prompts block; the controller expects its answers later, never inside the call).
  void later(std::function<void()> work);
  // Runs the update's steps one after the other on a later turn: a step waits while events
  // run, and the next must not start inside that wait.
  void inOrder(std::function<void()> step);

  TPrimaryForm& form_;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);  // user-interface thread only
  QPointer<TFMessageConnectionInProgress> progress_;
  // The hourglass is one override of the application's cursor, however often it is asked
  // for, so that every outcome of an attempt restores the normal cursor.
  bool busyCursor_ = false;
  std::deque<std::function<void()>> updateSteps_;  // user-interface thread only
  bool updateStepsPosted_ = false;
};

// The gateway link as the window uses it: the connection controller and its real neighbours,
// owned here. Made by the window (it needs the window) through MW_ControllerGatewayFactory().
class TControllerGateway : public IGatewayPort {
 public:
  explicit TControllerGateway(TPrimaryForm& form);
  ~TControllerGateway() override;

  void ConnectToGateway() override;
  QString PublicAddress() override;
  bool DisconnectFromGateway(CT_TReasonsToDisconnect reason) override;
  CT_TClientState ClientStatus() override;
  bool Disconnected() override;
  bool UpdateLogin() override;
  bool UpdateDisplaySettings() override;
  void SendToSocketServer(const QString& msg) override;
  void Answer(const QString& id) override;
  void SetProxy(const TGatewayProxy& proxy) override;
  QString ProxyFailureLabel() override;
  bool AddHostToAddressBook(const QString& id_host, const QString& password_host, const QString& id_group) override;
  void RemoveHostFromAddressBook(const QString& addressBookId) override;
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password, const QString& sender,
                     const QString& AllowFileSharing, const QString& AllowOnlyVieving, const QString& ShareClipboard,
                     const QString& NeedApprovation) override;
  QString GetLastHostPwd(const QString& hostid) override;
  void SetLastHostPwd(const QString& hostid, const QString& password, const QString& hashed) override;
  void ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& prov) override;
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation) override;
  bool SendInviteToSession(const QStringList& ids, const QString& validity, const QString& note, bool AllowFileSharing,
                           bool AllowOnlyVieving, bool ShareClipboard, bool NeedApprovation) override;
  void AskAndSendInviteToConnect(const QString& id) override;
  bool SendInviteToConnect2(const QString& id) override;
  void WakeOnLan(const QString& ipPublic, const QString& ipLan, const QString& id, const QStringList& macs,
                 bool alwaysOverNetwork) override;
  bool AutoAddToBook(const QString& ma_username, const QString& id_host, const QString& password) override;
  void OpenInbox() override;
  // The rebranding account's "autoaddtobook", once the link is up (once per run).
  void RebrandingAddToBook();
  // The WebRTC client before a host's first peer: restarted, the video settings of the
  // session and the ICE servers given.
  void InitializeClientRTCConnection(bool activateRTCClient, bool defaultRCServers);

  TConnectionController& Controller() { return *controller_; }
  // The window as the controller sees it (its "connection in progress" window).
  TWindowConnectionPort& WindowPort();
  // The host's approval prompts (a test answers them through their onShown hook).
  TIncomingConnectionPrompts& Prompts();
  // The component and its transfer, as the window's host-side ports find them.
  void SetHostSessionSlot(std::shared_ptr<THostSessionSlot> slot);
  // Cleared when this link goes, so the window's thread hooks stop reaching it.
  std::shared_ptr<TControllerGateway*> self;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<TConnectionController> controller_;
  bool rebrandingAddDone_ = false;
};

// Sets the window's gateway link to the connection controller, its host-side ports (session
// component and file transfer) to the ones the controller makes, and the window's helper threads
// (state label, inbox, watchdogs, ...) to the controller's background jobs.
struct TPrimaryFormEnvironment;
void MW_WireConnectionController(TPrimaryFormEnvironment& environment);
