#pragma once
// The session component and the WebRTC client as the connection controller reaches them from
// the main program: both are made on the first call that needs them (a query before that
// answers as an idle host would), so the engine and its media framework load only when a
// session begins.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "connection/connection_ports.h"

class TMRTCDesktopControl;
class TMRTCFileTransfer;
class TWebRtcClientVcl;
class THostSessionEvents;
class TDesktopControlPort;
class TWebRtcClientPort;
class THostSessionSlot;

class TLazyRtcClient : public IRtcClient {
 public:
  // `client` makes (or returns) the engine's client; it may throw when the engine cannot load.
  explicit TLazyRtcClient(std::function<TWebRtcClientVcl&()> client);
  ~TLazyRtcClient() override;
  bool Made() const { return port_ != nullptr; }
  TWebRtcClientVcl& Client();

  bool Active() const override;
  void SetActive(bool value) override;
  int CountPeer() override;
  bool ContainPeer(const QString& id) override;
  bool CloseCall(const QString& id) override;
  int FindEndPoint() override;
  void CreateOffer(const QString& id) override;
  void CreateAnswer(const QString& id, const QString& sdpType, const QString& sdp) override;
  void SetRemoteSDP(const QString& id, const QString& sdpType, const QString& sdp) override;
  void AddIceCandidate(const QString& id, const QString& sdpMid, const QString& label,
                       const QString& candidate) override;
  void ConfigureSession(TVideoCodec codec, const TVideoConstraints& video) override;
  void SetIceServers(const TIceServers& servers) override;
  void LoadEngine() override;

 private:
  TWebRtcClientPort& port();
  std::function<TWebRtcClientVcl&()> make_;
  TWebRtcClientVcl* client_ = nullptr;
  std::unique_ptr<TWebRtcClientPort> port_;
};

class TLazyDesktopControl : public IMRTCDesktopControl {
 public:
  // The component is bound to `rtc`'s client and raises its session events into `events()`
  // on the thread of `receiver`.
  TLazyDesktopControl(TLazyRtcClient& rtc, std::function<THostSessionEvents&()> events, QObject* receiver);
  ~TLazyDesktopControl() override;
  bool Made() const { return component_ != nullptr; }

  bool Connected() const override;
  void Connect() override;
  void Disconnect() override;
  void SetID(const QString& id) override;
  int PeerCount() const override;
  int ActiveMonitor() const override;
  bool AddPeer(const QString& id, int endpoint, bool isControl, int monitor, const TPeerValues& values) override;
  bool SecureSendText(const QString& id, const QString& text, int timeoutMs) override;
  bool SecureSendPack(const QString& id, TPackType type, const QByteArray& data, int timeoutMs) override;
  bool SecureSendClipboardToPeer(const QString& id, const QByteArray& data, int timeoutMs) override;
  void ReqCloseCall(const QString& id) override;
  QList<TSessionPeer> Peers() const override;
  QString IDControlLastAction() const override;
  bool SendFileToControlPrinter(const QString& id, const QString& file) override;
  bool MonitorSize(int index, int& width, int& height) const override;
  int PrimaryMonitor() const override;
  // A chat line of this computer's user to a connected peer; nothing while no session exists.
  void SendChatMessage(const QString& id, const QString& text);
  // Told of the component and its transfer when they are made, and before they go.
  void SetSlot(std::shared_ptr<THostSessionSlot> slot);

 private:
  // Makes the component on first use; queries that need a real answer (monitor sizes) make it too.
  TDesktopControlPort& port() const;
  TLazyRtcClient& rtc_;
  std::function<THostSessionEvents&()> events_;
  QPointer<QObject> receiver_;
  QString id_;  // the ID given before the component was made
  std::shared_ptr<THostSessionSlot> slot_;
  // The host's side of file transfers (a controller's uploads and downloads); made with the
  // component and going after it.
  mutable std::unique_ptr<TMRTCFileTransfer> transfer_;
  mutable std::unique_ptr<TMRTCDesktopControl> component_;
  mutable std::unique_ptr<TDesktopControlPort> port_;
};
