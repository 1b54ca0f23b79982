#pragma once
// Two engine clients of one process in a real call over the real engine library: the bottom
// layer of the two-peer rig (tests/support/session_rig.h holds the whole sides). ICE is pinned
// to 127.0.0.1 by whoever loads the library; what one client signals (its offer or answer, its
// candidates) is queued here and handed to the other client on the thread that calls run(),
// never on the engine's callback threads. The tests of the bare client and of the file
// transfer use it under stand-ins of their own.

#include "engine/core/kovr_binding.h"
#include "engine/core/peer.h"
#include "engine/core/webrtc_client.h"

#include <QFile>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace testsupport {

inline const QString kRigHostId = QStringLiteral("100000001");
inline const QString kRigControllerId = QStringLiteral("200000002");
// The version each side is told the other runs (this build's full number).
inline constexpr int32_t kRigPeerVersion = 40600001;

// Why the engine library cannot be loaded from the build's program folder; empty when it can.
// The build always makes the library: a test that finds it missing fails, it never skips.
inline QString EngineLibraryMissing() {
  const QString bin = qEnvironmentVariable("MORVANE_BIN_DIR");
  if (bin.isEmpty()) return QStringLiteral("MORVANE_BIN_DIR is not set");
  if (!QFile::exists(bin + "/libMorvaneKOVR.so")) return QStringLiteral("libMorvaneKOVR.so is not built in ") + bin;
  return QString();
}

// What each side is told about the other unless a test says more: a PC of this version.
inline TPeerValues RigPeerValues() {
  TPeerValues v;
  v.Device = QStringLiteral("PC");
  v.FullRemoteVersion = kRigPeerVersion;
  return v;
}

// A client set up for a remote-desktop call: no audio either way; with `screen`, its camera is
// its screen, streamed within those bounds.
inline void PrepareCallClient(TWebRtcClientVcl& client, const std::optional<TVideoConstraints>& screen = {}) {
  client.AudioCallEnabled = false;
  TPeerConnectionConstraints pcc;
  pcc.ReceiveAudio = false;
  client.SetPeerConnectionConstraints(pcc);
  if (!screen) return;
  client.CameraId = KOVR_CAMERA_SCREEN;
  client.SetVideoConstraints(*screen);
}

class SignallingRelay {
 public:
  // What went across, for a test that watches the signalling itself; called on the engine's
  // thread as the signal is made, before it is queued.
  struct Signal {
    enum Kind { Description, Candidate } kind = Description;
    QString fromId;
    QString type;  // "offer" / "answer" for a description
    QString text;  // the description or the candidate line
  };
  std::function<void(const Signal&)> onSignal;

  // `from`'s signalling goes to `to`, which knows `from` by `fromId`.
  void wire(TWebRtcClientVcl& from, TWebRtcClientVcl& to, const QString& fromId) {
    TWebRtcClientVcl* target = &to;
    wire(from, [target] { return target; }, fromId);
  }
  // The same towards a client that may be gone by the time its signalling is handed over:
  // `to` is asked then, and nothing is handed to a client it no longer returns.
  void wire(TWebRtcClientVcl& from, std::function<TWebRtcClientVcl*()> to, const QString& fromId) {
    from.OnSdpCreateSuccess = [this, to, fromId](const TPeerRef&, const QString& type, const QString& sdp) {
      observe({Signal::Description, fromId, type, sdp});
      post([to, fromId, type, sdp] {
        TWebRtcClientVcl* target = to();
        if (!target) return;
        if (type == QLatin1String("offer"))
          target->CreateAnswer(fromId, type, sdp);
        else
          target->SetRemoteSDP(fromId, type, sdp);
      });
    };
    from.OnIceCandidate = [this, to, fromId](const TPeerRef&, int label, const QString& mid, const QString& cand) {
      observe({Signal::Candidate, fromId, QString(), cand});
      post([to, fromId, label, mid, cand] {
        if (TWebRtcClientVcl* target = to()) target->AddIceCandidate(fromId, mid, QString::number(label), cand);
      });
    };
  }
  // Hands over everything queued so far, on the calling thread.
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(pendingLock_);
      now.swap(pending_);
    }
    for (auto& fn : now) fn();
  }
  // Whether signalling waits to be handed over.
  bool pending() const {
    std::lock_guard<std::mutex> g(pendingLock_);
    return !pending_.empty();
  }

 private:
  void observe(const Signal& s) {
    if (onSignal) onSignal(s);
  }
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(pendingLock_);
    pending_.push_back(std::move(fn));
  }
  mutable std::mutex pendingLock_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace testsupport
