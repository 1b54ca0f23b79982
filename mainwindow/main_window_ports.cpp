/*
 * Keeps the WebRTC client behind a mutex and builds it at the first Client() call; until then
 * CountPeer() gives 0 and GetPeer() gives false.
 */
#include "mainwindow/main_window_ports.h"

#include "engine/core/webrtc_client.h"
#include "foundation/txt_file_log.h"

// Defined here, where TWebRtcClientVcl is a complete type, which the unique_ptr needs to delete
// it.
TEngineRtcClient::TEngineRtcClient() = default;
TEngineRtcClient::~TEngineRtcClient() = default;

int TEngineRtcClient::CountPeer() {
  std::lock_guard<std::mutex> lock(clientLock_);
  return client_ ? client_->CountPeer() : 0;
}

bool TEngineRtcClient::GetPeer(const QString& PeerId, TPeerRef& Peer) {
  std::lock_guard<std::mutex> lock(clientLock_);
  return client_ ? client_->GetPeer(PeerId, Peer) : false;
}

void TEngineRtcClient::SessionNumber(int sessionNumber) {
  std::lock_guard<std::mutex> lock(clientLock_);
  sessionNumber_ = sessionNumber;
  if (client_) client_->SessionNumber(sessionNumber);
}

TWebRtcClientVcl& TEngineRtcClient::Client() {
  std::lock_guard<std::mutex> lock(clientLock_);
  if (!client_) {
    client_ = std::make_unique<TWebRtcClientVcl>();
    // Hands over a number set before the client existed; -1 means none was set.
    if (sessionNumber_ >= 0) client_->SessionNumber(sessionNumber_);
  }
  return *client_;
}

std::unique_ptr<IRtcClientPort> MW_CreateEngineRtcClient(QString* error) {
  if (error) error->clear();
  return std::make_unique<TEngineRtcClient>();
}
