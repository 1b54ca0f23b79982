#pragma once
// Small helpers the session component's own units share; nothing outside the component
// includes this.

#include "engine/core/peer.h"
#include "engine/session/session_worker.h"

#include <QString>
#include <memory>
#include <mutex>

// Shuts the engine's callbacks (and the transfer component's calls) into a component: a
// call enters before it touches the component and finds the gate closed once teardown
// began; close() waits for those inside (not for one on the closing thread itself).
struct TSessionCallbackGate {
  std::mutex lock;
  int active = 0;
  bool closed = false;
  static thread_local int ownEntries;

  bool enter() {
    std::lock_guard<std::mutex> g(lock);
    if (closed) return false;
    ++active;
    ++ownEntries;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> g(lock);
    --active;
    --ownEntries;
  }
  void close() {
    {
      std::lock_guard<std::mutex> g(lock);
      closed = true;
    }
    const int own = ownEntries;
    WaitDeliveringEvents([this, own] {
      std::lock_guard<std::mutex> g(lock);
      return active <= own;
    });
  }
};

class TGateEntry {
 public:
  explicit TGateEntry(const std::shared_ptr<TSessionCallbackGate>& gate) : gate_(gate), ok_(gate->enter()) {}
  ~TGateEntry() {
    if (ok_) gate_->leave();
  }
  TGateEntry(const TGateEntry&) = delete;
  TGateEntry& operator=(const TGateEntry&) = delete;
  bool ok() const { return ok_; }

 private:
  std::shared_ptr<TSessionCallbackGate> gate_;
  bool ok_;
};

namespace DesktopControlInternal {

inline QString peerIdOf(const TPeerRef& peer) { return peer ? peer->Id() : QString(); }

// The prefix of the dispatcher's log lines.
inline const QString& dispatcherLog() {
  static const QString text = QStringLiteral("[ClientWebRTCReceiveData]: ");
  return text;
}

}  // namespace DesktopControlInternal
