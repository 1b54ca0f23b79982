#pragma once
// The WebRTC client as the connection controller drives it, over the engine's
// TWebRtcClientVcl (which the main window owns).

#include "connection/connection_ports.h"

class TWebRtcClientVcl;

class TWebRtcClientPort : public IRtcClient {
 public:
  explicit TWebRtcClientPort(TWebRtcClientVcl& client) : client_(client) {}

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
  void LoadEngine() override {}  // the client, and with it the engine, exists already

 private:
  TWebRtcClientVcl& client_;
};
