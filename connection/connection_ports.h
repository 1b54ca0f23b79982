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
#include "engine/core/peer.h"
#include "foundation/json_message.h"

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
class IViewerPipes {
 public:
  virtual ~IViewerPipes() = default;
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
  virtual QStringList ViewerIds() = 0;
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
  virtual void ShowOwnIdAndPassword() = 0;
  virtual void ResetOperatorInfo() = 0;
  virtual void TerminateAllThread() = 0;
  virtual void CloseAllConrtolConnection(CT_TReasonsToDisconnect reason) = 0;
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
  // Controllers connected to this host (the window's dictionary of connected controllers).
  virtual QStringList ConnectedControllerIds() = 0;
  virtual void DisconnectControl(const QString& id, CT_TReasonsToDisconnect reason) = 0;
  // Messages.
  virtual void ShowTrayBalloon(const QString& title, const QString& text, int icon) = 0;
  virtual void ShowWarning(const QString& text) = 0;
  virtual void ShowInformation(const QString& title, const QString& text, int closeAfterMs) = 0;
  // A notice on top that closes itself after closeAfterMs (counted as OK); `done` gets OK.
  virtual void ShowAutoCloseNotice(const QString& title, const QString& text, int closeAfterMs,
                                   std::function<void(bool ok)> done) = 0;
  // Commands of the gateway.
  virtual void RefreshPublishedVersion() = 0;  // the update check; the window takes the link
  virtual void RunAutoUpdate() = 0;
  virtual void SaveTemporaryHostPassword() = 0;
  virtual void StartUpdaterProgram() = 0;
  virtual void StopAndUninstallService() = 0;
  virtual void ClosePipeBridge() = 0;
  virtual void EndProcess(int exitCode) = 0;
  // Peer messages.
  virtual void BringAppToFront() = 0;
  virtual void WakeOnLan(const QStringList& macAddresses) = 0;
  virtual void RevertConnection(const QString& id, const QString& code) = 0;
  virtual void StoreSessionInvitation(const QString& from, const MorvaneJson::Json& payload) = 0;
};
