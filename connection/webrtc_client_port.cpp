/*
 * Forwards the controller's calls to the engine client, which is held by reference and must
 * outlive this port. Only ConfigureSession does more than pass its arguments on: it fixes the
 * settings of a screen-sharing session and takes just the codec and the video constraints from the
 * caller.
 */
#include "connection/webrtc_client_port.h"

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"

bool TWebRtcClientPort::Active() const { return client_.Active(); }
void TWebRtcClientPort::SetActive(bool value) { client_.SetActive(value); }
int TWebRtcClientPort::CountPeer() { return client_.CountPeer(); }
bool TWebRtcClientPort::ContainPeer(const QString& id) { return client_.ContainPeer(id); }
bool TWebRtcClientPort::CloseCall(const QString& id) { return client_.CloseCall(id); }
int TWebRtcClientPort::FindEndPoint() { return client_.FindEndPoint(); }
void TWebRtcClientPort::CreateOffer(const QString& id) { client_.CreateOffer(id); }
void TWebRtcClientPort::CreateAnswer(const QString& id, const QString& sdpType, const QString& sdp) {
  client_.CreateAnswer(id, sdpType, sdp);
}
void TWebRtcClientPort::SetRemoteSDP(const QString& id, const QString& sdpType, const QString& sdp) {
  client_.SetRemoteSDP(id, sdpType, sdp);
}
void TWebRtcClientPort::AddIceCandidate(const QString& id, const QString& sdpMid, const QString& label,
                                        const QString& candidate) {
  client_.AddIceCandidate(id, sdpMid, label, candidate);
}

// Sets up a session that shows the screen and carries no audio, whatever the client was set to
// before.
void TWebRtcClientPort::ConfigureSession(TVideoCodec codec, const TVideoConstraints& video) {
  client_.CameraId = KOVR_CAMERA_SCREEN;
  client_.VideoCallEnabled = true;
  client_.AudioCallEnabled = false;
  // The constraints are read, changed and set back, so those other than ReceiveAudio keep their
  // values.
  TPeerConnectionConstraints pcc = client_.PeerConnectionConstraints();
  pcc.ReceiveAudio = false;
  client_.SetPeerConnectionConstraints(pcc);
  // Hardware VP8 is switched off whichever codec is chosen below.
  client_.Vp8HardwareAcceleration = false;
  client_.VideoCodec = codec;
  client_.SetVideoConstraints(video);
}

void TWebRtcClientPort::SetIceServers(const TIceServers& servers) { client_.SetIceServers(servers); }
