#pragma once
// Signalling between two WebRTC clients of one process: what one side creates (its offer
// or answer, its candidates) is queued and handed to the other side on the thread that
// calls run(), never on the engine's callback threads.

#include "engine/core/webrtc_client.h"

#include <deque>
#include <functional>
#include <mutex>

class SignallingRelay {
 public:
  // `from`'s signalling goes to `to`, which knows `from` by `fromId`.
  void wire(TWebRtcClientVcl& from, TWebRtcClientVcl& to, const QString& fromId) {
    TWebRtcClientVcl* target = &to;
    from.OnSdpCreateSuccess = [this, target, fromId](const TPeerRef&, const QString& type, const QString& sdp) {
      post([target, fromId, type, sdp] {
        if (type == "offer") target->CreateAnswer(fromId, type, sdp);
        else target->SetRemoteSDP(fromId, type, sdp);
      });
    };
    from.OnIceCandidate = [this, target, fromId](const TPeerRef&, int label, const QString& mid, const QString& cand) {
      post([target, fromId, label, mid, cand] { target->AddIceCandidate(fromId, mid, QString::number(label), cand); });
    };
  }
  // Hands over everything queued so far.
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(lock_);
      now.swap(pending_);
    }
    for (auto& fn : now) fn();
  }

 private:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(fn));
  }
  std::mutex lock_;
  std::deque<std::function<void()>> pending_;
};
