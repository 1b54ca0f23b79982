/*
 * Puts the desktop-control component behind a port and carries its events over to the
 * user-interface side. Commands and queries go straight to component_ on the caller's thread, with
 * engine types turned into plain values. Events take the other direction: the handlers that Bind
 * installs copy their arguments on the thread that raised them and post a call to
 * THostSessionEvents through one shared gate. The gate stops the posting once the receiver is
 * being destroyed.
 */
#include "connection/desktop_control_port.h"

#include <memory>
#include <mutex>

#include "connection/host_session_events.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"

namespace {

// Copies the peer's values so that a handler running later on another thread does not touch the
// engine's object. A null peer gives a default TSessionPeer, which a receiver has to expect.
TSessionPeer sessionPeer(const TPeerRef& p) {
  TSessionPeer s;
  if (!p) return s;
  s.id = p->Id();
  s.fullVersion = p->FullversionRemote();
  s.device = p->Device();
  s.shareClipboard = p->ShareClipboard();
  s.shareFiles = p->ShareFiles();
  s.onlyViewing = p->OnlyWieving();
  return s;
}

// The receiver as the engine threads see it. Engine threads post while the user-interface
// thread may be deleting the receiver; a QPointer read on another thread cannot tell them
// apart from a receiver half destroyed. Posting and the receiver's end therefore take one
// lock: once the receiver began to go nothing is posted to it, and what was posted before
// goes with it, unread.
class TEventsGate {
 public:
  explicit TEventsGate(QObject* receiver) : receiver_(receiver) {}

  // Waits for a post that is under way, then makes later ones return at once. Calling it again
  // does no harm, since it only sets the pointer to null.
  void close() {
    std::lock_guard<std::mutex> lock(receiverLock_);
    receiver_ = nullptr;
  }

  template <typename Fn>
  void post(Fn fn) {
    std::lock_guard<std::mutex> lock(receiverLock_);
    if (!receiver_) return;
    // Queued: only a post happens under the lock, never the handler.
    QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
  }

 private:
  std::mutex receiverLock_;  // guards receiver_
  // Not owned. It may be null from the start, and then every post is dropped.
  QObject* receiver_ = nullptr;
};

using TEventsGateRef = std::shared_ptr<TEventsGate>;

// Runs fn on the thread of the gate's receiver unless the receiver is gone by then.
template <typename Fn>
void queued(const TEventsGateRef& context, Fn fn) {
  context->post(std::move(fn));
}

}  // namespace

bool TDesktopControlPort::Connected() const { return component_.Connected(); }
void TDesktopControlPort::Connect() { component_.Connect(); }
void TDesktopControlPort::Disconnect() { component_.Disconnect(); }
void TDesktopControlPort::SetID(const QString& id) { component_.SetID(id); }
int TDesktopControlPort::PeerCount() const { return component_.GetCountPeers(); }
int TDesktopControlPort::ActiveMonitor() const { return component_.ActiveMonitor(); }

bool TDesktopControlPort::AddPeer(const QString& id, int endpoint, bool isControl, int monitor,
                                  const TPeerValues& values) {
  return component_.AddPeer(id, endpoint, isControl, monitor, values) != nullptr;
}

bool TDesktopControlPort::SecureSendText(const QString& id, const QString& text, int timeoutMs) {
  return component_.SecureSendText(id, text, timeoutMs);
}

bool TDesktopControlPort::SecureSendPack(const QString& id, TPackType type, const QByteArray& data, int timeoutMs) {
  // The component's call takes more than this port offers: the text stays empty, the handle zero
  // and the flag false, and only type and data carry content.
  kovr_handle none = 0;
  return component_.SecureSendPackToPeer(id, type, QString(), none, false, data, timeoutMs);
}

bool TDesktopControlPort::SecureSendClipboardToPeer(const QString& id, const QByteArray& data, int timeoutMs) {
  return component_.SecureSendClipboardToPeer(id, data, timeoutMs);
}

void TDesktopControlPort::ReqCloseCall(const QString& id) { component_.ReqCloseCall(id); }

QList<TSessionPeer> TDesktopControlPort::Peers() const {
  QList<TSessionPeer> out;
  TWebRtcClientVcl* client = component_.ClientWebRTC();
  if (!client) return out;
  // A copy of the map is walked, so peers that come or go in the engine meanwhile do not disturb
  // the iterators. The result is a snapshot and can be out of date when the caller reads it.
  const QMap<QString, TPeerRef> peers = client->Peers();
  for (auto it = peers.cbegin(); it != peers.cend(); ++it)
    if (it.value()) out << sessionPeer(it.value());
  return out;
}

QString TDesktopControlPort::IDControlLastAction() const { return component_.IDControlLastAction(); }

bool TDesktopControlPort::SendFileToControlPrinter(const QString& id, const QString& file) {
  return component_.SendFileToControlPrinter(id, file);
}

bool TDesktopControlPort::MonitorSize(int index, int& width, int& height) const {
  // The list is fetched once, so the range check and the reading refer to the same monitors even
  // if one is unplugged in between. With two monitors, index 0 and 1 are valid; for 2 or -1 the
  // answer is false and width and height keep their old values.
  const QList<MRTCMonitor> monitors = component_.MonitorInfo();
  if (index < 0 || index >= monitors.size()) return false;
  width = monitors.at(index).wdith;
  height = monitors.at(index).height;
  return true;
}

int TDesktopControlPort::PrimaryMonitor() const {
  const QList<MRTCMonitor> monitors = component_.MonitorInfo();
  for (int i = 0; i < monitors.size(); ++i)
    if (monitors.at(i).Primary) return i;
  // Zero is also the answer when no monitor is marked as primary or the list is empty. In the
  // empty case MonitorSize(0) returns false, so its result still has to be checked.
  return 0;
}

// Each handler is assigned, so a second Bind replaces the ones set before on the same objects.
// Without a receiver the handlers are installed but their events go nowhere.
void TDesktopControlPort::Bind(TWebRtcClientVcl& client, THostSessionEvents& events, QObject* receiver) {
  // A plain pointer that the posted calls use later. The gate watches only the receiver, so events
  // must live at least as long as the receiver does.
  THostSessionEvents* e = &events;
  // One gate serves all handlers below. They share its ownership, so an engine thread can still
  // call a handler after the receiver has gone: it finds a closed gate, not a dangling pointer.
  const TEventsGateRef context = std::make_shared<TEventsGate>(receiver);
  // Direct: the gate closes inside the receiver's destructor, before Qt drops the events
  // still queued for it.
  if (receiver) QObject::connect(receiver, &QObject::destroyed, [context] { context->close(); });
  client.OnSdpCreateSuccess = [e, context](const TPeerRef& peer, const QString& type, const QString& sdp) {
    // The id is read here, while the engine still vouches for the peer, and only the text travels
    // on. A null peer becomes an empty id.
    const QString id = peer ? peer->Id() : QString();
    queued(context, [e, id, type, sdp] { e->rtcClientSdpCreateSuccess(id, type, sdp); });
  };
  client.OnIceCandidate = [e, context](const TPeerRef& peer, int label, const QString& mid, const QString& cand) {
    const QString id = peer ? peer->Id() : QString();
    queued(context, [e, id, label, mid, cand] { e->rtcClientIceCandidate(id, label, mid, cand); });
  };
  client.OnGetStats = [e, context](const TPeerRef& peer, const QString&, int64_t ts, const QString& type,
                                   const QString& key, const QString& value) {
    const QString id = peer ? peer->Id() : QString();
    queued(context, [e, id, ts, type, key, value] { e->rtcClientGetStats(id, ts, type, key, value); });
  };
  client.OnError = [e, context](void*, const QString& error) {
    queued(context, [e, error] { e->rtcClientError(error); });
  };
  // Qt delivers calls posted from one thread to one receiver in the order of posting, so an add
  // followed by a delete from the same engine thread is handled in that order.
  component_.OnAddControl = [e, context](const TControlConnected& c) {
    queued(context, [e, c] { e->RTCDesktopControlAddControl(c); });
  };
  component_.OnDeleteControl = [e, context](const QString& id) {
    queued(context, [e, id] { e->RTCDesktopControlDeleteControl(id); });
  };
  component_.OnPeerEvent = [e, context](const QString& id, TPerrEvent ev) {
    queued(context, [e, id, ev] { e->RTCDesktopControlPeerEvent(id, ev); });
  };
  component_.OnReceiveChatMessage = [e, context](const QString& id, const QString& msg) {
    queued(context, [e, id, msg] { e->RTCDesktopControlReceiveChatMessage(id, msg); });
  };
  component_.OnReceiveClipboard = [e, context](const TPeerRef& sender, const QString& format, const QString& values) {
    // Taken when the clipboard arrives, not when it is handled: if the peer's sharing settings
    // change while the call is queued, the handler still sees the values from the arrival.
    const TSessionPeer p = sessionPeer(sender);
    queued(context, [e, p, format, values] { e->RTCDesktopControlReceiveClipboard(p, format, values); });
  };
  component_.OnReceiveCMDAppMessage = [e, context](const QString& id, const QString& msg) {
    queued(context, [e, id, msg] { e->RTCDesktopControlReceiveCMDAppMessage(id, msg); });
  };
  component_.OnReceiveFileToPrint = [e, context](const QString& id, const QString& idFile, const QString& title,
                                                 TFileToPrintStatus status, const QByteArray& data) {
    // The data is captured by value and belongs to the queued call, since the engine's reference
    // ends when this handler returns. QByteArray shares its buffer, so the capture does not
    // duplicate the bytes.
    queued(context, [e, id, idFile, title, status, data] {
      e->RTCDesktopControlReceiveFileToPrint(id, idFile, title, status, data);
    });
  };
  component_.OnSendingfileToPrint = [e, context](const QString& id, const QString& idFile, TFileToPrintStatus status,
                                                 int progress, int toSend, int sending) {
    queued(context, [e, id, idFile, status, progress, toSend, sending] {
      e->RTCDesktopControlSendingfileToPrint(id, idFile, status, progress, toSend, sending);
    });
  };
  component_.OnActiveMonitorChange = [e, context](int m) {
    queued(context, [e, m] { e->RTCDesktopControlActiveMonitorChange(m); });
  };
  component_.OnStopStreaming = [e, context](int m) { queued(context, [e, m] { e->RTCDesktopControlStopStreaming(m); }); };
  // The host's own transfers are the files of a controller's clipboard fetched for a paste.
  if (TMRTCFileTransfer* transfer = component_.FileTransfer()) {
    // Wired only if the component already has its file transfer when Bind runs; one created later
    // would report nothing through here.
    transfer->OnTrasnferFileHostEvent = [e, context](const QString& idFile, const QString& idHost, int64_t fileSize,
                                                     const QString& name, const QString& dest, TTRansferType type,
                                                     TMRTCFileTrasnferStatus status, int64_t sent, int64_t sentOfFile,
                                                     TFT_Event event, bool onClipboard, bool dragAndDrop) {
      // The default capture copies each argument used in the body, including the pointer e, so
      // nothing refers to the engine's parameters once this handler has returned.
      queued(context, [=] {
        e->ViewerTrasnferFileHostEvent(idFile, idHost, fileSize, name, dest, type, status, sent, sentOfFile, event,
                                       onClipboard, dragAndDrop);
      });
    };
    transfer->OnStopReceiveClipboardFiles = [e, context] {
      queued(context, [e] { e->FileTransferOnStopReceiveClipboardFiles(); });
    };
  }
}
