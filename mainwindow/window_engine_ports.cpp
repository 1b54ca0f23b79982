/*
 * Two wrappers put off building the WebRTC client and the session component until a call needs
 * them. Each has a private port() that builds once and keeps the result, while calls that can do
 * without the engine test the pointer first and give a false, zero or empty answer. The desktop
 * wrapper takes its client from the RTC wrapper, so building the component builds the client too.
 * Some entry points log a failed build; others let the exception reach their caller.
 */
#include "mainwindow/window_engine_ports.h"

#include "connection/desktop_control_port.h"
#include "connection/host_session_events.h"
#include "connection/webrtc_client_port.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/controller_host_session.h"

namespace {

// The handlers that call this catch std::exception only, so anything else thrown still leaves the
// method.
void logFailure(const char* where, const std::exception& e) {
  GF_Log(QStringLiteral("[") + QString::fromLatin1(where) + QStringLiteral("] EX ") + QString::fromLocal8Bit(e.what()),
         true);
}

}  // namespace

TLazyRtcClient::TLazyRtcClient(std::function<TWebRtcClientVcl&()> client) : make_(std::move(client)) {}
TLazyRtcClient::~TLazyRtcClient() = default;

// If the factory throws, port_ stays null and the next call tries again. The client is held by
// plain pointer and not owned here, so it must stay valid as long as this wrapper uses it.
TWebRtcClientPort& TLazyRtcClient::port() {
  if (!port_) {
    client_ = &make_();
    port_ = std::make_unique<TWebRtcClientPort>(*client_);
  }
  return *port_;
}

// port() is called for its side effect: it sets client_, or throws before the null pointer could
// be dereferenced.
TWebRtcClientVcl& TLazyRtcClient::Client() {
  port();
  return *client_;
}

bool TLazyRtcClient::Active() const { return port_ && port_->Active(); }
void TLazyRtcClient::SetActive(bool value) {
  // Switching off a client that was never built would otherwise load the engine just to stop it.
  if (!value && !port_) return;
  // Without the engine this computer takes no sessions, but it stays on the gateway with its ID.
  try {
    port().SetActive(value);
  } catch (const std::exception& e) {
    logFailure("TLazyRtcClient.SetActive", e);
  }
}
// Builds the client ahead of its first use. After a logged failure Made() still answers false, and
// a later call builds again.
void TLazyRtcClient::LoadEngine() {
  try {
    port();
  } catch (const std::exception& e) {
    logFailure("TLazyRtcClient.LoadEngine", e);
  }
}
int TLazyRtcClient::CountPeer() { return port_ ? port_->CountPeer() : 0; }
bool TLazyRtcClient::ContainPeer(const QString& id) { return port_ && port_->ContainPeer(id); }
bool TLazyRtcClient::CloseCall(const QString& id) { return port_ && port_->CloseCall(id); }
// From here to AddIceCandidate the calls build the client if need be and catch nothing, so the
// caller must expect an exception when the engine cannot load.
int TLazyRtcClient::FindEndPoint() { return port().FindEndPoint(); }
void TLazyRtcClient::CreateOffer(const QString& id) { port().CreateOffer(id); }
void TLazyRtcClient::CreateAnswer(const QString& id, const QString& sdpType, const QString& sdp) {
  port().CreateAnswer(id, sdpType, sdp);
}
void TLazyRtcClient::SetRemoteSDP(const QString& id, const QString& sdpType, const QString& sdp) {
  port().SetRemoteSDP(id, sdpType, sdp);
}
void TLazyRtcClient::AddIceCandidate(const QString& id, const QString& sdpMid, const QString& label,
                                     const QString& candidate) {
  port().AddIceCandidate(id, sdpMid, label, candidate);
}
// The session's settings may arrive from a cloud answer's callback: an engine that cannot
// load is logged here rather than thrown into the event loop.
void TLazyRtcClient::ConfigureSession(TVideoCodec codec, const TVideoConstraints& video) {
  try {
    port().ConfigureSession(codec, video);
  } catch (const std::exception& e) {
    logFailure("TLazyRtcClient.ConfigureSession", e);
  }
}
void TLazyRtcClient::SetIceServers(const TIceServers& servers) {
  try {
    port().SetIceServers(servers);
  } catch (const std::exception& e) {
    logFailure("TLazyRtcClient.SetIceServers", e);
  }
}

TLazyDesktopControl::TLazyDesktopControl(TLazyRtcClient& rtc, std::function<THostSessionEvents&()> events,
                                         QObject* receiver)
    : rtc_(rtc), events_(std::move(events)), receiver_(receiver) {}

// The slot is told first, while both objects still exist. Then the users go before what they use:
// the port refers to the component, and the component was given a plain pointer to the transfer.
TLazyDesktopControl::~TLazyDesktopControl() {
  if (slot_) slot_->Gone();
  port_.reset();
  component_.reset();
  transfer_.reset();
}

// Everything is built in locals and moved to the members only after Bind() returns. A throw on the
// way releases the locals and leaves the members null, so the next call starts over instead of
// finding half a component.
TDesktopControlPort& TLazyDesktopControl::port() const {
  if (!port_) {
    TWebRtcClientVcl& client = rtc_.Client();
    auto component = std::make_unique<TMRTCDesktopControl>();
    component->SetClientWebRTC(&client);
    // Replays an ID that SetID() received before the component existed.
    if (!id_.isEmpty()) component->SetID(id_);
    auto transfer = std::make_unique<TMRTCFileTransfer>();
    // Without a program state the transfer keeps its own defaults. With one, an empty log path
    // also turns its log off.
    if (const auto state = GF_State()) {
      transfer->SetTempPath(state->GV_RemoteTempPath);
      transfer->SetLogPath(state->GV_ProgramLogPath);
      transfer->SetLogActive(!state->GV_ProgramLogPath.isEmpty());
    }
    transfer->SetDebugOn(GV_DebugMode.load());
    component->SetFileTransfer(transfer.get());
    auto port = std::make_unique<TDesktopControlPort>(*component);
    port->Bind(client, events_(), receiver_.data());
    transfer_ = std::move(transfer);
    component_ = std::move(component);
    port_ = std::move(port);
    // Comes last because the slot receives references to the objects the members now own.
    if (slot_) slot_->Made(*component_, *transfer_);
  }
  return *port_;
}

void TLazyDesktopControl::SetSlot(std::shared_ptr<THostSessionSlot> slot) {
  slot_ = std::move(slot);
  // A slot set after the build would have missed the call in port(), so it is told at once.
  if (slot_ && component_) slot_->Made(*component_, *transfer_);
}

bool TLazyDesktopControl::Connected() const { return port_ && port_->Connected(); }
void TLazyDesktopControl::Connect() {
  try {
    port().Connect();
  } catch (const std::exception& e) {
    logFailure("TLazyDesktopControl.Connect", e);
  }
}
void TLazyDesktopControl::Disconnect() {
  if (port_) port_->Disconnect();
}
// The ID is kept even when no component exists, so setting it never loads the engine.
void TLazyDesktopControl::SetID(const QString& id) {
  id_ = id;
  if (port_) port_->SetID(id);
}
int TLazyDesktopControl::PeerCount() const { return port_ ? port_->PeerCount() : 0; }
int TLazyDesktopControl::ActiveMonitor() const { return port_ ? port_->ActiveMonitor() : 0; }
// A new peer needs the real component, so this builds it and passes a failed build on as an
// exception.
bool TLazyDesktopControl::AddPeer(const QString& id, int endpoint, bool isControl, int monitor,
                                  const TPeerValues& values) {
  return port().AddPeer(id, endpoint, isControl, monitor, values);
}
void TLazyDesktopControl::SendChatMessage(const QString& id, const QString& text) {
  if (component_) component_->SendChatMessage(id, text);
}
// False covers both a failed send and a component not yet made; this and the sends below never
// build one.
bool TLazyDesktopControl::SecureSendText(const QString& id, const QString& text, int timeoutMs) {
  return port_ && port_->SecureSendText(id, text, timeoutMs);
}
bool TLazyDesktopControl::SecureSendPack(const QString& id, TPackType type, const QByteArray& data, int timeoutMs) {
  return port_ && port_->SecureSendPack(id, type, data, timeoutMs);
}
bool TLazyDesktopControl::SecureSendClipboardToPeer(const QString& id, const QByteArray& data, int timeoutMs) {
  return port_ && port_->SecureSendClipboardToPeer(id, data, timeoutMs);
}
void TLazyDesktopControl::ReqCloseCall(const QString& id) {
  if (port_) port_->ReqCloseCall(id);
}
QList<TSessionPeer> TLazyDesktopControl::Peers() const { return port_ ? port_->Peers() : QList<TSessionPeer>(); }
QString TLazyDesktopControl::IDControlLastAction() const { return port_ ? port_->IDControlLastAction() : QString(); }
bool TLazyDesktopControl::SendFileToControlPrinter(const QString& id, const QString& file) {
  return port_ && port_->SendFileToControlPrinter(id, file);
}
// Unlike PrimaryMonitor(), which answers 0 before the build, this builds the component from a
// const method, which is why the owning members are mutable. It can throw.
bool TLazyDesktopControl::MonitorSize(int index, int& width, int& height) const {
  return port().MonitorSize(index, width, height);
}
int TLazyDesktopControl::PrimaryMonitor() const { return port_ ? port_->PrimaryMonitor() : 0; }
