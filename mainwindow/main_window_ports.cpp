#include "mainwindow/main_window_ports.h"

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "foundation/txt_file_log.h"

#include <mutex>

void TNullGateway::ConnectToGateway() {
  GF_Log(QStringLiteral("[TPrimaryForm.ConnectToGateway] the gateway link is not part of this build yet"), true);
}

bool TNullSessionEvents::Register(std::function<void(int)>, QString* error) {
  if (error) *error = QStringLiteral("no logon-session notifications on this system");
  return false;
}

namespace {

// The engine's WebRTC client as the window uses it. The engine (and its media framework) is
// loaded when a session first needs the client, not at start: an idle program stays small.
class TEngineRtcClient : public IRtcClientPort {
 public:
  int CountPeer() override {
    std::lock_guard<std::mutex> lock(clientLock_);
    return client_ ? client_->CountPeer() : 0;
  }
  bool GetPeer(const QString& PeerId, TPeerRef& Peer) override {
    std::lock_guard<std::mutex> lock(clientLock_);
    return client_ ? client_->GetPeer(PeerId, Peer) : false;
  }
  void SessionNumber(int sessionNumber) override {
    std::lock_guard<std::mutex> lock(clientLock_);
    sessionNumber_ = sessionNumber;
    if (client_) client_->SessionNumber(sessionNumber);
  }

 private:
  std::mutex clientLock_;  // guards client_ and sessionNumber_
  std::unique_ptr<TWebRtcClientVcl> client_;
  int sessionNumber_ = -1;
};

}  // namespace

std::unique_ptr<IRtcClientPort> MW_CreateEngineRtcClient(QString* error) {
  if (error) error->clear();
  return std::make_unique<TEngineRtcClient>();
}
