#pragma once
// What the connection controller needs of its neighbours, each behind a small interface named
// after what it stands for: the session component (TMRTCDesktopControl), the WebRTC client
// (TWebRtcClientVcl), the incoming-connection prompt (TFMessageIncomingConnection), the desktop
// viewers' pipes (the viewer registry with TPipeViewer) and the main window (labels, dialogs and
// the operations of the window that other parts own). The real ones are wired by the main
// window; tests and the fuzz harness use fakes.
//
// Every call comes from the user-interface thread.

#include <QString>
#include <QStringList>
#include <functional>

#include "cloud/custom_types.h"
#include "engine/core/ice_servers.h"
#include "engine/core/peer.h"
#include "engine/session/control_connected.h"
#include "engine/session/mrtc_interfaces.h"
#include "foundation/json_message.h"

// What the connection controller reads of one peer of the session component: its program
// version and the rights its session was given.
struct TSessionPeer {
  QString id;
  int32_t fullVersion = 0;
  QString device;
  bool shareClipboard = false;
  bool shareFiles = false;
  bool onlyViewing = true;
};

// ---- the session component ----
class IMRTCDesktopControl {
 public:
  virtual ~IMRTCDesktopControl() = default;
  virtual bool Connected() const = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetID(const QString& id) = 0;
  // Controllers (and the viewer's host) the component holds.
  virtual int PeerCount() const = 0;
  // The monitor this host streams.
  virtual int ActiveMonitor() const = 0;
  // Adds a controller on an endpoint slot of the WebRTC client; false when it could not.
  virtual bool AddPeer(const QString& id, int endpoint, bool isControl, int monitor, const TPeerValues& values) = 0;
  // The guarded send of one text packet to a peer, waiting at most timeoutMs for its channel.
  virtual bool SecureSendText(const QString& id, const QString& text, int timeoutMs) = 0;
  // The guarded send of one typed packet of bytes.
  virtual bool SecureSendPack(const QString& id, TPackType type, const QByteArray& data, int timeoutMs) = 0;
  // A clipboard text in pieces (peers of full version 40504005 or later).
  virtual bool SecureSendClipboardToPeer(const QString& id, const QByteArray& data, int timeoutMs) = 0;
  // Ends the call with a controller; the component then drops it and reports the removal.
  virtual void ReqCloseCall(const QString& id) = 0;
  // The peers the component holds, with their versions and rights.
  virtual QList<TSessionPeer> Peers() const = 0;
  // The controller whose input arrived last; empty when none acted yet.
  virtual QString IDControlLastAction() const = 0;
  // Offers a spooled document to a controller's printer; false when it cannot.
  virtual bool SendFileToControlPrinter(const QString& id, const QString& file) = 0;
  // Size of monitor `index` of this host; false when there is no such monitor.
  virtual bool MonitorSize(int index, int& width, int& height) const = 0;
  // The primary monitor's index.
  virtual int PrimaryMonitor() const = 0;
};

// ---- the WebRTC client ----
class IRtcClient {
 public:
  virtual ~IRtcClient() = default;
  virtual bool Active() const = 0;
  virtual void SetActive(bool value) = 0;
  virtual int CountPeer() = 0;
  virtual bool ContainPeer(const QString& id) = 0;
  virtual bool CloseCall(const QString& id) = 0;
  // A free endpoint slot, or kEndPointCount (20) when all are taken.
  virtual int FindEndPoint() = 0;
  virtual void CreateOffer(const QString& id) = 0;
  virtual void CreateAnswer(const QString& id, const QString& sdpType, const QString& sdp) = 0;
  virtual void SetRemoteSDP(const QString& id, const QString& sdpType, const QString& sdp) = 0;
  virtual void AddIceCandidate(const QString& id, const QString& sdpMid, const QString& label,
                               const QString& candidate) = 0;
  // The settings of the next session: screen capture, no audio, the codec, the video
  // constraints and the ICE servers.
  virtual void ConfigureSession(TVideoCodec codec, const TVideoConstraints& video) = 0;
  virtual void SetIceServers(const TIceServers& servers) = 0;
  // Loads the engine now when it is not loaded yet: its start makes the certificate every
  // connection shows, so a session asked for loads it while its user decides and the offer
  // after Allow does not wait for it. Nothing when it cannot load (the session then fails
  // when it starts, as it would have).
  virtual void LoadEngine() = 0;
};

// ---- the incoming-connection prompt ----
struct TIncomingConnectionRequest {
  QString idIncomingConnection;
  QString pcNameIncomingConnection;
  QString ipIncomingConnection;
  bool allowFileSharing = true;
  bool allowOnlyVieving = false;
  bool shareClipboard = true;
};
struct TIncomingConnectionAnswer {
  bool aborted = true;  // refused, closed, or timed out
  bool allowFileSharing = false;
  bool allowOnlyVieving = false;
  bool shareClipboard = false;
  bool unanswered = false;  // aborted because the prompt ended by itself: nobody answered
};
class IIncomingConnectionPrompt {
 public:
  virtual ~IIncomingConnectionPrompt() = default;
  // Shows the prompt without blocking; `done` runs once, on the user-interface thread, when the
  // user answered or the prompt refused by itself after 30 s.
  virtual void Ask(const TIncomingConnectionRequest& request,
                   std::function<void(const TIncomingConnectionAnswer&)> done) = 0;
  // Closes every open prompt; their `done` runs as refused.
  virtual void CloseAll() = 0;
};

// ---- the desktop viewers' pipes ----
// What a desktop viewer started now is told about this computer: its HELLO (recording folder,
// public address) and the reports it makes to the cloud on this computer's behalf (the access
// password that proves the controller, its GUIDs).
struct TViewerContextFacts {
  QString publicIp;
  QString ownAccessPassword;
  QString deviceGuid;
  QString remoteGuid;
  QString customRecordingPath;  // empty: the default folder
  bool autoRecordingSession = false;
  bool useDefaultIce = false;  // the gateway in use is not the built-in one
  bool operator==(const TViewerContextFacts&) const = default;
};

class IViewerPipes {
 public:
  virtual ~IViewerPipes() = default;
  // Set before a viewer is started; the viewers started later read it.
  virtual void SetViewerContext(const TViewerContextFacts& facts) = 0;
  // A viewer pipe client is registered for the host.
  virtual bool HasViewer(const QString& hostId) = 0;
  virtual bool IsConnected(const QString& hostId) = 0;
  // Starts a desktop viewer for the host; its process ID, 0 when it could not be started.
  virtual qint64 StartViewer(const QString& hostId, const QString& device, bool asSystem, bool startedByService) = 0;
  // Creates and registers the pipe client of a started viewer.
  virtual void RegisterViewer(const QString& hostId, qint64 pid, const QString& hostGuid) = 0;
  // One connection try of the registered client (it says HELLO when it connects).
  virtual bool TryToConnect(const QString& hostId) = 0;
  // Writes one line to the connected viewer.
  virtual bool WriteLine(const QString& hostId, const QByteArray& text) = 0;
  virtual void SendDisconnectAndClose(const QString& hostId) = 0;  // DISEXT
  virtual void SendAddedToAddressBook(const QString& hostId) = 0;  // TABADD
  virtual void BringViewerForward(const QString& hostId) = 0;      // GOFOGRD
  virtual QStringList ViewerIds() = 0;
  // The session rights a viewer was given (clipboard, file sharing).
  virtual bool ViewerSharesClipboard(const QString& hostId) = 0;
  virtual bool ViewerSharesFiles(const QString& hostId) = 0;
};

// ---- the main window ----
// The state label as the window draws it.
struct TConnectionStateView {
  CT_TClientState state = CT_TClientState::Disconnected;
  QString labelText;
  quint32 colourRgb = 0;  // 0xRRGGBB
  int trayIcon = 0;
  bool showBalloon = false;
  QString balloonTitle;
  QString balloonText;
};
// The account check mark of the options page.
struct TAccountCheckMark {
  QString state;  // "OK", "KO", "VOID"
  QString text;
  int glyph = 13;
  quint32 colourRgb = 0;
  bool visible = false;
};

class IConnectionWindow {
 public:
  virtual ~IConnectionWindow() = default;
  // Link and state.
  virtual void ShowConnectionState(const TConnectionStateView& view) = 0;
  // The own ID and access password, as the window keeps them (the password only when generated).
  virtual void ShowOwnIdAndPassword() = 0;
  virtual void ResetOperatorInfo() = 0;
  virtual void TerminateAllThread() = 0;
  virtual void SimulateUserInput() = 0;
  virtual bool Closing() = 0;  // the window's action is ufClose
  // Login and account.
  virtual void SaveIDAndGuidRemote(const QString& id, const QString& guid) = 0;
  virtual bool IsVisible() = 0;
  virtual void PopulateAddressBookRelation() = 0;
  virtual void InitializeClientRTCConnection(bool activateRTCClient, bool defaultRCServers) = 0;
  virtual void LoadOperatorRecordingSettings() = 0;
  virtual void ClearModifiedSettings() = 0;
  virtual bool MasterAccountSwitchOn() = 0;
  virtual void ShowMasterAccountState(const TAccountCheckMark& mark) = 0;
  virtual void SetAllowDownloadMarketingMessageList() = 0;
  // Messages.
  virtual void ShowTrayBalloon(const QString& title, const QString& text, int icon) = 0;
  virtual void ShowWarning(const QString& text) = 0;
  // A warning box titled "Warning" that closes itself after closeAfterMs (0: never).
  virtual void ShowTimedWarning(const QString& text, int closeAfterMs) = 0;
  virtual void ShowInformation(const QString& title, const QString& text, int closeAfterMs) = 0;
  // A notice on top that closes itself after closeAfterMs (counted as OK); `done` gets OK.
  virtual void ShowAutoCloseNotice(const QString& title, const QString& text, int closeAfterMs,
                                   std::function<void(bool ok)> done) = 0;
  // A yes/no question; `done` gets true for yes. Never blocks.
  virtual void AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) = 0;
  // Commands of the gateway and of controllers.
  // The published version asked again; the window takes its link and checksum. Queued like
  // the run below, which comes after it.
  virtual void RefreshPublishedVersion() = 0;
  // Downloads, checks and unpacks the published package without showing anything; `done`
  // gets true once the updater is ready to start. Never blocks.
  virtual void RunAutoUpdate(std::function<void(bool ready)> done) = 0;
  virtual void SaveTemporaryHostPassword() = 0;
  virtual void StartUpdaterProgram() = 0;
  virtual void StopAndUninstallService() = 0;
  virtual void RebootMorvaneRemote() = 0;
  virtual void RebootPCinSafeMode() = 0;
  virtual void ClosePipeBridge() = 0;
  virtual void EndProcess(int exitCode) = 0;
  // Peer messages.
  virtual void BringAppToFront() = 0;
  virtual void WakeOnLan(const QStringList& macAddresses) = 0;

  // Outgoing connection: the ID box, the password box, the ID-error label, the prompts and the
  // "connection in progress" window.
  virtual bool CheckOperatorToken() = 0;  // false: the account's two-factor token is missing
  virtual QString TargetIdText() = 0;
  virtual void SetTargetIdText(const QString& id) = 0;
  virtual QString PasswordBoxText() = 0;
  virtual void ClearPasswordBox() = 0;
  virtual void ShowIdError(const QString& text) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // The password prompt; `done` gets the password, empty when cancelled.
  virtual void AskPassword(const QString& hostId, std::function<void(const QString& password)> done) = 0;
  // The one-time-code dialog; `done` gets ok and the code.
  virtual void AskOtpCode(bool previousCodeInvalid, std::function<void(bool ok, const QString& code)> done) = 0;
  // The "connection in progress" window: opened, its texts once a second, closed.
  virtual void ShowConnectionProgress(const QString& hostId, std::function<void()> abort) = 0;
  virtual void UpdateConnectionProgress(const QString& title, const QString& text) = 0;
  virtual void CloseConnectionProgress() = 0;
  // The connect button and the pending console connection.
  virtual void ClickConnectButton() = 0;

  // Host side: the tiles of connected controllers, the desktop background, the lock.
  virtual void ShowControllerTiles(const QList<TControlConnected>& controllers) = 0;
  virtual void RemoveControllerTile(const QString& id) = 0;
  virtual int ControllerTileCount() = 0;
  virtual void HideWallpaper() = 0;
  virtual void ShowWallpaper() = 0;
  virtual void LockWorkStation() = 0;
  // Remote printing windows and the print preview.
  virtual void ShowRemotePrinterWindow(bool withProgress, int progress, int fileNumber, int fileCount) = 0;
  virtual void CloseRemotePrinterWindow() = 0;
  virtual void StartPrintPreview(const QString& pdfPath, const QString& title) = 0;
  // Display settings changed (the gateway's "updatedisplaysettings" follows).
  virtual void SetStreamedScreen(int width, int height, int activeMonitor) = 0;

  // Background work.
  virtual bool DesktopUsable() = 0;  // the interactive desktop can be used
  virtual void ShowInviteBadge(int count, const QString& hint) = 0;
  virtual void ShowHistoryHostStates(const QStringList& nameValueLines) = 0;
  virtual void LoadAddressBook(const QString& sender) = 0;
  virtual void LoadComputersInGroup() = 0;
  virtual bool PromotionsSwitchOn() = 0;
  virtual bool IsMinimized() = 0;
  virtual void ShowMarketingMessage(const QString& url) = 0;

  // Main-window operations.
  virtual void SetTwoFactorSwitch(int state, bool enabled) = 0;
  virtual void SetTwoFactorSavedLoginSwitch(int state) = 0;
  virtual void HideThreadBar() = 0;
  virtual void CloseWindow() = 0;  // through the close query
  virtual void HideWindow() = 0;
};
