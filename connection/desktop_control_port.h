#pragma once
// The engine's session component (TMRTCDesktopControl) as the connection controller's port,
// and the binding of its events and its WebRTC client's events to the host's handlers.
//
// The component and its client raise events on engine threads; Bind() queues every one to the
// user-interface thread (the thread of `receiver`), where THostSessionEvents runs. `receiver`
// stands for the events' lifetime: an event raised or still queued once it is deleted is
// dropped, so the owner deletes it before the events go.

#include <QObject>
#include <QPointer>

#include "connection/connection_ports.h"

class TMRTCDesktopControl;
class THostSessionEvents;
class TWebRtcClientVcl;

class TDesktopControlPort : public IMRTCDesktopControl {
 public:
  explicit TDesktopControlPort(TMRTCDesktopControl& component) : component_(component) {}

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

  // Routes the component's and the client's events to `events` on the thread of `receiver`,
  // as long as `receiver` exists.
  void Bind(TWebRtcClientVcl& client, THostSessionEvents& events, QObject* receiver);

 private:
  TMRTCDesktopControl& component_;
};
