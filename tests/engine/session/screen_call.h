#pragma once
// Two engine clients of one process set up for a screen call: no audio either way, the
// host's camera is its screen, streamed within `video`.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"

inline void PrepareScreenCall(TWebRtcClientVcl& host, TWebRtcClientVcl& controller, const TVideoConstraints& video) {
  for (TWebRtcClientVcl* c : {&host, &controller}) {
    c->AudioCallEnabled = false;
    TPeerConnectionConstraints pcc;
    pcc.ReceiveAudio = false;
    c->SetPeerConnectionConstraints(pcc);
  }
  host.CameraId = KOVR_CAMERA_SCREEN;
  host.SetVideoConstraints(video);
}
