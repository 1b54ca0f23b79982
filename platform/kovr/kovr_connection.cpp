// Peer connections: creation and the ICE agent's settings, descriptions and
// candidates, the ICE state reported to the caller, the liveness of the
// other side, and close.
//
// A peer that goes away is noticed three ways, each with what the stack
// offers first:
// - a clean close (rtc_close on the other side) sends DTLS close_notify
//   before the connection is torn down; the other side's DTLS transport
//   closes and it reports KOVR_ICE_CLOSED at once;
// - a silent loss (process killed, traffic cut) is noticed by the liveness
//   pings both ends send every 2 s on a pre-agreed channel: 15 s without a
//   word from the peer once that channel is open reports KOVR_ICE_FAILED
//   (libnice's own keep-alive checks, on as well, would take up to 50 s);
// A final state (failed, closed) also removes the remote stream, so that the
// caller drops the session's media; nothing is reported after it.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "platform/kovr/kovr_internal.h"

namespace kovr {

namespace {

constexpr unsigned kJitterLatencyMs = 30;
constexpr const char* kIceLocalAddressEnv = "MORVANE_ICE_LOCAL_ADDRESS";
constexpr const char* kIceTransportPolicyEnv = "MORVANE_ICE_TRANSPORT_POLICY";
constexpr int64_t kSilenceLimitUs = 15 * 1000 * 1000;
// The kernel caps it at net.core.rmem_max / wmem_max.
constexpr gint kSocketBufferBytes = 4 * 1024 * 1024;
// How long a close waits for its close_notify to leave.
constexpr int64_t kGoodbyeWaitUs = 250 * 1000;
constexpr int64_t kGoodbyeQuietUs = 10 * 1000;
// How long the close lets the SCTP packets already made (a close word sent just before) reach
// dtlsenc, and the quiet on its input that says they have. sctpenc hands its packets on from
// a thread of its own, which a busy machine can keep off the processor for tens of
// milliseconds: a shorter quiet let the goodbye overtake the close word there.
constexpr int64_t kGoodbyeDrainWaitUs = 1000 * 1000;
constexpr int64_t kGoodbyeDrainQuietUs = 120 * 1000;

bool IsFinal(int32_t code) { return code == KOVR_ICE_FAILED || code == KOVR_ICE_CLOSED; }

void RemoveRemoteStream(const std::shared_ptr<Peer>& peer) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock_);
    stream = std::move(peer->remoteStream_);
  }
  if (!stream) return;
  const uint64_t h = stream->handle();
  peer->post([h](Peer& p) {
    if (p.cb_.remove_stream) p.cb_.remove_stream(p.cb_.arg, h);
  });
}

// ---- signals of webrtcbin -----------------------------------------------

void OnIceCandidate(GstElement* webrtc, guint mline, gchar* text, gpointer data) {
  GuardedVoid("OnIceCandidate", [&] {
    auto peer = Target<Peer>(data);
    if (!peer || !text || !*text) return;
    auto cand = std::make_shared<Candidate>();
    cand->mlineIndex_ = static_cast<int32_t>(mline);
    cand->text_ = text;
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (local) {
      if (mline < gst_sdp_message_medias_len(local->sdp)) {
        const GstSDPMedia* media = gst_sdp_message_get_media(local->sdp, mline);
        cand->mid_ = Str(gst_sdp_media_get_attribute_val(media, "mid"));
      }
      gst_webrtc_session_description_free(local);
    }
    if (cand->mid_.empty()) cand->mid_ = std::to_string(mline);
    const uint64_t h = ObjectTable::instance().add(cand, peer->handle());
    peer->post([h](Peer& p) {
      if (p.cb_.generate_icecandidate) p.cb_.generate_icecandidate(p.cb_.arg, h);
    });
  });
}

void OnIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  GuardedVoid("OnIceStateNotify", [&] {
    auto peer = Target<Peer>(data);
    if (!peer) return;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_CONNECTION_STATE_NEW) {
      std::lock_guard<std::mutex> guard(peer->stateLock_);
      peer->webrtcbinReportsIce_ = true;
    }
    ReportIceState(peer, static_cast<int32_t>(state));
  });
}

// webrtcbin derives its ICE connection state from media transceivers only, so
// a connection that carries nothing but data channels never leaves "new".
// Until webrtcbin's own state moves, the bundle transport's ICE state is
// reported instead.
void OnTransportIceStateNotify(GObject* transport, GParamSpec*, gpointer data) {
  GuardedVoid("OnTransportIceStateNotify", [&] {
    auto peer = Target<Peer>(data);
    if (!peer) return;
    {
      std::lock_guard<std::mutex> guard(peer->stateLock_);
      if (peer->webrtcbinReportsIce_) return;
    }
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    ReportIceState(peer, static_cast<int32_t>(state));
  });
}

void OnSelectedPairChange(GObject*, gpointer data) {
  GuardedVoid("OnSelectedPairChange", [&] {
    auto peer = Target<Peer>(data);
    if (!peer) return;
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    peer->selectedPairChanges_++;
  });
}

// The other side's close_notify closes our DTLS transport: a clean close.
void OnDtlsStateNotify(GObject* transport, GParamSpec*, gpointer data) {
  GuardedVoid("OnDtlsStateNotify", [&] {
    auto peer = Target<Peer>(data);
    if (!peer || peer->gate_.closed()) return;  // closing here: our own close_notify
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    bool wasConnected = false;
    {
      std::lock_guard<std::mutex> guard(peer->stateLock_);
      wasConnected = peer->dtlsConnected_;
      if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) peer->dtlsConnected_ = true;
    }
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED && !wasConnected) {
      NoteHeard(*peer);
      // Media can flow from now on: a keyframe at once saves the receiver
      // asking for one.
      peer->post([](Peer& p) { StartMedia(p, true); });
    } else if (wasConnected && state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED) {
      Trace("connection " + std::to_string(peer->handle()) + " closed by the other side");
      ReportIceState(peer, KOVR_ICE_CLOSED);
    } else if (wasConnected && state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) {
      ReportIceState(peer, KOVR_ICE_FAILED);
    }
  });
}

void OnGatheringNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  GuardedVoid("OnGatheringNotify", [&] {
    auto peer = Target<Peer>(data);
    if (!peer) return;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    const int32_t code = static_cast<int32_t>(state);
    peer->post([code](Peer& p) {
      if (p.cb_.icegathering_changed) p.cb_.icegathering_changed(p.cb_.arg, code);
    });
  });
}

void OnDataChannel(GstElement*, GstWebRTCDataChannel* dc, gpointer data) {
  GuardedVoid("OnDataChannel", [&] {
    auto peer = Target<Peer>(data);
    if (!peer || !dc) return;
    auto channel = WrapRemoteChannel(peer, dc);
    const uint64_t h = channel->handle();
    peer->post([h](Peer& p) {
      if (p.cb_.open_datachannel) p.cb_.open_datachannel(p.cb_.arg, h);
    });
  });
}

void WatchTransports(const std::shared_ptr<Peer>& peer);

// The bundle's transports exist from now on.
void OnSctpTransportNotify(GstElement*, GParamSpec*, gpointer data) {
  GuardedVoid("OnSctpTransportNotify", [&] {
    if (auto peer = Target<Peer>(data)) peer->post([](Peer& p) { WatchTransports(p.shared_from_this()); });
  });
}

void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  GuardedVoid("OnPadAdded", [&] {
    auto peer = Target<Peer>(data);
    if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || peer->gate_.closed()) return;
    // The pipeline from webrtcbin itself: the connection may be closing on another thread.
    auto parent = GRef<GstBin>::adopt(gst_object_get_parent(GST_OBJECT(webrtc)));
    if (parent) BuildReceiveBranch(peer, parent.get(), pad);
  });
}

void OnPadRemoved(GstElement*, GstPad* pad, gpointer data) {
  GuardedVoid("OnPadRemoved", [&] {
    auto peer = Target<Peer>(data);
    if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    RemoveRemoteStream(peer);
  });
}

const std::initializer_list<gpointer>& WebrtcHandlers() {
  static const std::initializer_list<gpointer> handlers = {
      reinterpret_cast<gpointer>(OnIceCandidate),    reinterpret_cast<gpointer>(OnIceStateNotify),
      reinterpret_cast<gpointer>(OnGatheringNotify), reinterpret_cast<gpointer>(OnDataChannel),
      reinterpret_cast<gpointer>(OnPadAdded),        reinterpret_cast<gpointer>(OnPadRemoved),
      reinterpret_cast<gpointer>(OnSctpTransportNotify)};
  return handlers;
}

// Watches the bundle's DTLS and ICE transports once negotiation has made
// them. Runs on the dispatcher thread (reading webrtcbin's properties from
// its own callbacks would take its lock twice).
void WatchTransports(const std::shared_ptr<Peer>& peer) {
  GstElement* webrtc = peer->webrtc_.get();
  if (!webrtc) return;
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    if (peer->watchedDtls_) return;
  }
  GRef<GObject> sctp;
  {
    GObject* raw = nullptr;
    g_object_get(webrtc, "sctp-transport", &raw, nullptr);
    sctp = GRef<GObject>::adopt(raw);
  }
  if (!sctp) return;
  GRef<GObject> dtls;
  {
    GObject* raw = nullptr;
    g_object_get(sctp.get(), "transport", &raw, nullptr);
    dtls = GRef<GObject>::adopt(raw);
  }
  if (!dtls) return;
  GRef<GObject> ice;
  {
    GObject* raw = nullptr;
    g_object_get(dtls.get(), "transport", &raw, nullptr);
    ice = GRef<GObject>::adopt(raw);
  }
  if (!ice) return;
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    if (peer->watchedDtls_) return;
    peer->watchedDtls_ = dtls;
    peer->watchedIce_ = ice;
  }
  // Socket buffers of the size the association's window needs: with the
  // system's default a burst overflows the receiving socket, the dropped
  // packets halve the association's window and the data rate with it.
  for (const char* property : {"receive-buffer-size", "send-buffer-size"})
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), property))
      g_object_set(ice.get(), property, kSocketBufferBytes, nullptr);
  ConnectWeak(ice.get(), "notify::state", G_CALLBACK(OnTransportIceStateNotify), peer);
  ConnectWeak(ice.get(), "on-selected-candidate-pair-change", G_CALLBACK(OnSelectedPairChange), peer);
  ConnectWeak(dtls.get(), "notify::state", G_CALLBACK(OnDtlsStateNotify), peer);
  // States reached before we listened.
  auto box = std::make_unique<std::weak_ptr<Peer>>(peer);
  OnTransportIceStateNotify(ice.get(), nullptr, box.get());
  OnDtlsStateNotify(dtls.get(), nullptr, box.get());
}

// Once a second, on a thread no callback of the caller can hold up: ping,
// and notice a silent peer. Both ends run this library, so once the
// liveness channel is open the other side pings too.
void LivenessCheck(const std::shared_ptr<Peer>& peer) {
  WatchTransports(peer);
  if (SendPing(*peer) && !peer->peerPings_.exchange(true)) NoteHeard(*peer);
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    if (peer->ended_) return;
  }
  if (!peer->peerPings_) return;  // the liveness channel is not open yet
  const int64_t silentUs = MonotonicUs() - peer->lastHeardUs_.load();
  if (silentUs > kSilenceLimitUs) {
    Trace("connection " + std::to_string(peer->handle()) + ": nothing heard for " +
          std::to_string(silentUs / 1000) + " ms");
    ReportIceState(peer, KOVR_ICE_FAILED);
  }
}

GRef<GstElement> FindElement(GstElement* pipeline, const char* factoryName, std::vector<GRef<GstElement>>* all) {
  GRef<GstElement> first;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), factoryName) == 0) {
      if (!first) first = GRef<GstElement>::share(element);
      if (all) all->push_back(GRef<GstElement>::share(element));
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return first;
}

std::vector<GRef<GstPad>> Pads(GstElement* element, bool sink) {
  std::vector<GRef<GstPad>> pads;
  GstIterator* it = sink ? gst_element_iterate_sink_pads(element) : gst_element_iterate_src_pads(element);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    pads.push_back(GRef<GstPad>::share(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return pads;
}

// What the goodbye watches: the last DTLS record dtlsenc pushed and whether
// the network sink has sent it on.
struct GoodbyeWatch {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  int recordsAfterEos = 0;
  const GstBuffer* lastRecord = nullptr;  // identity only, never dereferenced
  const GstBuffer* lastSent = nullptr;
  int64_t lastRecordUs = 0;
  int64_t lastInputUs = 0;  // the last SCTP packet that reached dtlsenc
};
using GoodbyeBox = std::shared_ptr<GoodbyeWatch>;

GstPadProbeReturn OnDtlsRecord(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& watch = *GOwned<GoodbyeBox>::of(data);
  std::lock_guard<std::mutex> guard(watch.lock);
  watch.lastRecord = GST_PAD_PROBE_INFO_BUFFER(info);
  watch.lastRecordUs = MonotonicUs();
  if (watch.armed) watch.recordsAfterEos++;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnDtlsInput(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& watch = *GOwned<GoodbyeBox>::of(data);
  {
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.lastInputUs = MonotonicUs();
  }
  watch.changed.notify_all();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnNetworkSend(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& watch = *GOwned<GoodbyeBox>::of(data);
  {
    std::lock_guard<std::mutex> guard(watch.lock);
    if (GST_PAD_PROBE_INFO_BUFFER(info) != watch.lastRecord) return GST_PAD_PROBE_OK;
    watch.lastSent = watch.lastRecord;
  }
  watch.changed.notify_all();
  return GST_PAD_PROBE_OK;
}

// Tells the other side that this connection ends: DTLS close_notify, the
// end the stack itself offers. dtlsenc writes it when its application-data
// input ends; the close first lets the data already on its way reach dtlsenc,
// then waits (briefly) until the network sink has sent it, since the teardown
// that follows drops whatever is still queued.
void SayGoodbye(Peer& peer) {
  GstElement* pipeline = peer.pipeline_.get();
  if (!pipeline) return;
  auto dtlsenc = FindElement(pipeline, "dtlsenc", nullptr);
  auto nicesink = FindElement(pipeline, "nicesink", nullptr);
  if (!dtlsenc || !nicesink) return;
  auto inputs = Pads(dtlsenc.get(), true);
  if (inputs.empty()) return;  // no application data ever flowed: nothing to end
  auto watch = std::make_shared<GoodbyeWatch>();
  struct Probe {
    GRef<GstPad> pad;
    gulong id;
  };
  std::vector<Probe> probes;
  for (auto& pad : Pads(dtlsenc.get(), false)) {
    const gulong id = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnDtlsRecord,
                                        GOwned<GoodbyeBox>::give(std::make_unique<GoodbyeBox>(watch)),
                                        GOwned<GoodbyeBox>::free);
    probes.push_back({pad, id});
  }
  for (auto& pad : Pads(nicesink.get(), true)) {
    const gulong id = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnNetworkSend,
                                        GOwned<GoodbyeBox>::give(std::make_unique<GoodbyeBox>(watch)),
                                        GOwned<GoodbyeBox>::free);
    probes.push_back({pad, id});
  }
  for (auto& pad : inputs) {
    const gulong id = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnDtlsInput,
                                        GOwned<GoodbyeBox>::give(std::make_unique<GoodbyeBox>(watch)),
                                        GOwned<GoodbyeBox>::free);
    probes.push_back({pad, id});
  }
  // The end of stream goes straight to dtlsenc's input and would overtake SCTP packets still
  // queued inside sctpenc (a close word the caller sent a moment ago, already out of the
  // channel's buffer): it waits until that input has been quiet for a moment, bounded.
  {
    const int64_t start = MonotonicUs();
    std::unique_lock<std::mutex> guard(watch->lock);
    watch->lastInputUs = start;
    for (;;) {
      const int64_t now = MonotonicUs();
      if (now - watch->lastInputUs >= kGoodbyeDrainQuietUs || now - start >= kGoodbyeDrainWaitUs) break;
      watch->changed.wait_for(guard, std::chrono::milliseconds(5));
    }
    watch->armed = true;
  }
  for (auto& pad : inputs) gst_pad_send_event(pad.get(), gst_event_new_eos());
  const int64_t deadline = MonotonicUs() + kGoodbyeWaitUs;
  {
    std::unique_lock<std::mutex> guard(watch->lock);
    for (;;) {
      const int64_t now = MonotonicUs();
      const bool sent = watch->recordsAfterEos > 0 && watch->lastSent == watch->lastRecord &&
                        now - watch->lastRecordUs >= kGoodbyeQuietUs;
      if (sent || now >= deadline) break;
      watch->changed.wait_for(guard, std::chrono::milliseconds(5));
    }
  }
  for (auto& probe : probes) gst_pad_remove_probe(probe.pad.get(), probe.id);
}

// sctpenc waits, inside its streaming thread, for room in the association's
// send buffer; when the other side is gone that room never comes, and the
// state change to NULL then waits for that thread for ever. A flush wakes it.
void UnblockDataSender(GstElement* pipeline) {
  std::vector<GRef<GstElement>> encoders;
  FindElement(pipeline, "sctpenc", &encoders);
  for (auto& enc : encoders)
    for (auto& pad : Pads(enc.get(), true)) gst_pad_send_event(pad.get(), gst_event_new_flush_start());
}

// Teardown of a connection after its callbacks are shut.
void FinishPeer(const std::shared_ptr<Peer>& peer, bool goodbye) {
  peer->gate_.close();
  bool connected = false;
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    connected = peer->dtlsConnected_ && !peer->ended_;
  }
  if (goodbye && connected) SayGoodbye(*peer);
  std::vector<std::shared_ptr<Channel>> channels;
  GRef<GstWebRTCDataChannel> liveness;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock_);
    channels.swap(peer->channels_);
    peer->pendingChannels_.clear();
    peer->remoteStream_.reset();
    liveness = std::move(peer->liveness_);
  }
  for (auto& c : channels) FinishChannel(c);
  FinishLivenessChannel(liveness.get());
  peer->dispatcher_.stop();
  ReleasePeerMedia(*peer);
  GRef<GObject> ice, dtls;
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    ice = std::move(peer->watchedIce_);
    dtls = std::move(peer->watchedDtls_);
  }
  DisconnectHandlers(ice.get(), {reinterpret_cast<gpointer>(OnTransportIceStateNotify),
                                 reinterpret_cast<gpointer>(OnSelectedPairChange)});
  DisconnectHandlers(dtls.get(), {reinterpret_cast<gpointer>(OnDtlsStateNotify)});
  DisconnectHandlers(peer->webrtc_.get(), WebrtcHandlers());
  peer->webrtc_.reset();
  // Our references to the channels go once the pipeline is down: webrtcbin
  // keeps its own until then.
  std::vector<GRef<GstWebRTCDataChannel>> dcs;
  for (auto& c : channels) dcs.push_back(c->detach());
  StopPipeline(std::move(peer->pipeline_), UnblockDataSender);
}

// ---- descriptions --------------------------------------------------------

struct SdpRequest {
  std::weak_ptr<Peer> peer;
  SDPCallback cb{};
  bool offer = true;    // creating: an offer (else an answer); applying: the description is an offer
  bool remote = false;  // applying a remote description
};

void OnSdpCreated(GstPromise* promise, gpointer data) {
  GuardedVoid("OnSdpCreated", [&] {
    const SdpRequest& request = GOwned<SdpRequest>::of(data);
    auto peer = request.peer.lock();
    if (!peer) return;
    std::string error;
    uint64_t handle = 0;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      GstWebRTCSessionDescription* desc = nullptr;
      GError* gerror = nullptr;
      if (reply) {
        gst_structure_get(reply, request.offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc,
                          nullptr);
        if (!desc) gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
      }
      if (desc) {
        auto sdp = std::make_shared<Sdp>();
        sdp->type_ = gst_webrtc_sdp_type_to_string(desc->type);
        gchar* text = gst_sdp_message_as_text(desc->sdp);
        sdp->text_ = Str(text);
        g_free(text);
        gst_webrtc_session_description_free(desc);
        handle = ObjectTable::instance().add(sdp, peer->handle());
        Trace("description created: " + sdp->type_);
      } else {
        error = gerror ? gerror->message : "no description created";
        Trace("description not created: " + error);
      }
      if (gerror) g_error_free(gerror);
    } else {
      error = "description creation interrupted";
    }
    const SDPCallback cb = request.cb;
    peer->post([cb, handle, error](Peer&) {
      if (!cb.create_sdp) return;
      cb.create_sdp(cb.arg, handle, handle ? nullptr : error.c_str());
    });
  });
}

void OnSdpSet(GstPromise* promise, gpointer data) {
  GuardedVoid("OnSdpSet", [&] {
    const SdpRequest& request = GOwned<SdpRequest>::of(data);
    std::string error;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      GError* gerror = nullptr;
      if (reply && gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        error = gerror ? gerror->message : "description refused";
        Trace("description refused: " + error);
        if (gerror) g_error_free(gerror);
      }
    } else {
      error = "description not applied";
    }
    auto peer = request.peer.lock();
    if (!peer) return;
    // Off webrtcbin's thread: this callback runs while webrtcbin holds its own
    // lock, which reading its properties or creating a channel takes again.
    const bool remoteOffer = request.remote && request.offer && error.empty();
    peer->post([remoteOffer](Peer& p) {
      if (remoteOffer) MaterializeChannels(p);
      WatchTransports(p.shared_from_this());
    });
    const SDPCallback cb = request.cb;
    peer->post([cb, error](Peer&) {
      if (cb.set_sdp) cb.set_sdp(cb.arg, error.empty() ? nullptr : error.c_str());
    });
  });
}

int32_t CreateDescription(kovr_handle pc, const SDPCallback* callback, int32_t start, int32_t min, int32_t max,
                          bool offer) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  if (!peer || !callback) return -1;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock_);
    peer->bitrateBps_ = ChooseBitrate(start, min, max);
  }
  ApplyBitrate(*peer);
  Trace(std::string("creating ") + (offer ? "offer" : "answer"));
  // An offer carries the channels made so far; an answerer makes its own once
  // the remote offer is applied (OnSdpSet).
  if (offer) MaterializeChannels(*peer);
  auto request = std::make_unique<SdpRequest>(SdpRequest{peer, *callback, offer, false});
  GstPromise* promise = gst_promise_new_with_change_func(OnSdpCreated, GOwned<SdpRequest>::give(std::move(request)),
                                                         GOwned<SdpRequest>::free);
  g_signal_emit_by_name(peer->webrtc_.get(), offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
  return 0;
}

int32_t CopyDescription(const std::string& type, const std::string& text, char* typeBuffer, char* textBuffer) {
  const bool typeOk = CopyOut(type, typeBuffer, KOVR_TEXT_BUFFER_SIZE);
  const bool textOk = CopyOut(text, textBuffer, KOVR_SDP_BUFFER_SIZE);
  if (!typeOk || !textOk) {
    if (typeBuffer) typeBuffer[0] = '\0';
    if (textBuffer) textBuffer[0] = '\0';
    return -1;
  }
  return 0;
}

// UPnP port mapping off (a session opens nothing on a user's router and
// sends no discovery), keep-alive checks that fail a dead path, and the
// pinned local address when one is asked for. False when the pinning is
// asked for and not possible.
bool ConfigureIceAgent(GstElement* webrtc) {
  auto ice = GRef<GObject>::adopt([&] {
    GObject* raw = nullptr;
    g_object_get(webrtc, "ice-agent", &raw, nullptr);
    return raw;
  }());
  if (!ice) return false;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
    GObject* raw = nullptr;
    g_object_get(ice.get(), "agent", &raw, nullptr);
    auto agent = GRef<GObject>::adopt(raw);
    if (agent) g_object_set(agent.get(), "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
  }
  if (const char* local = std::getenv(kIceLocalAddressEnv); local && *local) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice.get(), "add-local-ip-address", local, &ok);
    if (!ok) {
      // Gathering on every address would break the caller's pinning.
      Trace(std::string("cannot pin ICE to ") + local);
      return false;
    }
  }
  return true;
}

void ConfigureIceServers(GstElement* webrtc, kovr_handle iceservers) {
  auto servers = ObjectTable::instance().get<IceServers>(iceservers, Kind::IceServers);
  if (!servers) return;
  std::lock_guard<std::mutex> guard(servers->listLock_);
  bool stunSet = false;
  for (const auto& server : servers->servers_) {
    std::string uri;
    bool isTurn = false;
    if (!IceServerUri(server, uri, isTurn)) continue;
    if (isTurn) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &ok);
    } else if (!stunSet) {
      g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
      stunSet = true;
    }
  }
}

}  // namespace

void Peer::post(std::function<void(Peer&)> fn) {
  std::weak_ptr<Peer> weak = weak_from_this();
  dispatcher_.post([weak, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self) return;
    GateEntry entry(self->gate_);
    if (!entry.ok()) return;
    fn(*self);
  });
}

void NoteHeard(Peer& peer) { peer.lastHeardUs_ = MonotonicUs(); }

void ReportIceState(const std::shared_ptr<Peer>& peer, int32_t code) {
  {
    std::lock_guard<std::mutex> guard(peer->stateLock_);
    if (peer->ended_ || peer->lastIceState_ == code) return;
    peer->lastIceState_ = code;
    peer->ended_ = IsFinal(code);
  }
  Trace("connection " + std::to_string(peer->handle()) + ": ice state " + std::to_string(code));
  if (code == KOVR_ICE_CONNECTED || code == KOVR_ICE_COMPLETED) {
    StartMedia(*peer, false);
    // The DTLS handshake starts now: watch it from its start.
    peer->post([](Peer& p) { WatchTransports(p.shared_from_this()); });
  }
  peer->post([code](Peer& p) {
    if (p.cb_.icestate_changed) p.cb_.icestate_changed(p.cb_.arg, code);
  });
  if (IsFinal(code)) RemoveRemoteStream(peer);
}

}  // namespace kovr

using namespace kovr;

extern "C" {

kovr_handle rtc_create_peerconnection(kovr_handle factory, kovr_handle iceservers,
                                      const PeerConnectionCallback* callback) {
  return Guarded("rtc_create_peerconnection", kovr_handle(0), [&]() -> kovr_handle {
    EnsureInit();
    if (!ObjectTable::instance().find(factory, Kind::Factory) || !callback) return 0;
    auto peer = std::make_shared<Peer>();
    peer->cb_ = *callback;
    auto pipeline = GRef<GstElement>::adopt(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
      if (webrtc) gst_object_unref(gst_object_ref_sink(webrtc));
      return 0;
    }
    peer->webrtc_ = GRef<GstElement>::share(webrtc);
    gst_bin_add(GST_BIN(pipeline.get()), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kJitterLatencyMs, nullptr);
    ConfigureIceServers(webrtc, iceservers);
    if (const char* policy = std::getenv(kIceTransportPolicyEnv); policy && std::strcmp(policy, "relay") == 0)
      g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    if (!ConfigureIceAgent(webrtc)) return 0;
    peer->pipeline_ = std::move(pipeline);
    const uint64_t handle = ObjectTable::instance().add(peer);
    ConnectWeak(webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), peer);
    ConnectWeak(webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceStateNotify), peer);
    ConnectWeak(webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringNotify), peer);
    ConnectWeak(webrtc, "on-data-channel", G_CALLBACK(OnDataChannel), peer);
    ConnectWeak(webrtc, "pad-added", G_CALLBACK(OnPadAdded), peer);
    ConnectWeak(webrtc, "pad-removed", G_CALLBACK(OnPadRemoved), peer);
    ConnectWeak(webrtc, "notify::sctp-transport", G_CALLBACK(OnSctpTransportNotify), peer);
    std::weak_ptr<Peer> weak = peer;
    PeriodicChecks::instance().add([weak] {
      auto self = weak.lock();
      if (!self) return false;
      GateEntry entry(self->gate_);
      if (!entry.ok()) return false;
      LivenessCheck(self);
      return true;
    });
    if (gst_element_set_state(peer->pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      ObjectTable::instance().remove(handle);
      FinishPeer(peer, false);
      return 0;
    }
    Trace("connection " + std::to_string(handle) + " created");
    return handle;
  });
}

int32_t rtc_create_answer(kovr_handle pc, const SDPCallback* callback, int32_t start_bitrate, int32_t min_bitrate,
                          int32_t max_bitrate) {
  return Guarded("rtc_create_answer", int32_t(-1), [&] {
    return CreateDescription(pc, callback, start_bitrate, min_bitrate, max_bitrate, false);
  });
}

int32_t rtc_create_offer(kovr_handle pc, const SDPCallback* callback, int32_t start_bitrate, int32_t min_bitrate,
                         int32_t max_bitrate) {
  return Guarded("rtc_create_offer", int32_t(-1), [&] {
    return CreateDescription(pc, callback, start_bitrate, min_bitrate, max_bitrate, true);
  });
}

kovr_handle rtc_create_sdp(const char* type, const char* sdp) {
  return Guarded("rtc_create_sdp", kovr_handle(0), [&]() -> kovr_handle {
    EnsureInit();
    if (!type || !sdp) return 0;
    std::string t = type;
    std::transform(t.begin(), t.end(), t.begin(), ::tolower);
    if (t != "offer" && t != "answer" && t != "pranswer") return 0;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp, &message) != GST_SDP_OK || !message) return 0;
    gst_sdp_message_free(message);
    auto d = std::make_shared<Sdp>();
    d->type_ = t;
    d->text_ = sdp;
    return ObjectTable::instance().add(d);
  });
}

int32_t rtc_set_sdp(kovr_handle pc, kovr_handle sdp, int32_t local, const SDPCallback* callback) {
  return Guarded("rtc_set_sdp", int32_t(-1), [&]() -> int32_t {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    auto d = ObjectTable::instance().get<Sdp>(sdp, Kind::Sdp);
    if (!peer || !d) return -1;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(d->text_.c_str(), &message) != GST_SDP_OK || !message) return -1;
    GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
    if (d->type_ == "answer")
      type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (d->type_ == "pranswer")
      type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
    ObjectTable::instance().adopt(sdp, pc);
    SDPCallback cb{};
    if (callback) cb = *callback;
    auto request = std::make_unique<SdpRequest>(SdpRequest{peer, cb, type == GST_WEBRTC_SDP_TYPE_OFFER, local == 0});
    GstPromise* promise = gst_promise_new_with_change_func(OnSdpSet, GOwned<SdpRequest>::give(std::move(request)),
                                                           GOwned<SdpRequest>::free);
    g_signal_emit_by_name(peer->webrtc_.get(), local ? "set-local-description" : "set-remote-description", desc,
                          promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(desc);
    return 0;
  });
}

int32_t rtc_get_sdp(kovr_handle sdp, char* type, char* text) {
  return Guarded("rtc_get_sdp", int32_t(-1), [&]() -> int32_t {
    auto d = ObjectTable::instance().get<Sdp>(sdp, Kind::Sdp);
    if (!d) {
      if (type) type[0] = '\0';
      if (text) text[0] = '\0';
      return -1;
    }
    return CopyDescription(d->type_, d->text_, type, text);
  });
}

int32_t rtc_get_pc_sdp(kovr_handle pc, int32_t local, char* type, char* text) {
  return Guarded("rtc_get_pc_sdp", int32_t(-1), [&]() -> int32_t {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    GstWebRTCSessionDescription* desc = nullptr;
    if (peer && peer->webrtc_)
      g_object_get(peer->webrtc_.get(), local ? "local-description" : "remote-description", &desc, nullptr);
    if (!desc) {
      if (type) type[0] = '\0';
      if (text) text[0] = '\0';
      return -1;
    }
    gchar* sdpText = gst_sdp_message_as_text(desc->sdp);
    const int32_t result = CopyDescription(gst_webrtc_sdp_type_to_string(desc->type), Str(sdpText), type, text);
    g_free(sdpText);
    gst_webrtc_session_description_free(desc);
    return result;
  });
}

kovr_handle rtc_create_candidate(const char* mid, int32_t mline_index, const char* candidate) {
  return Guarded("rtc_create_candidate", kovr_handle(0), [&]() -> kovr_handle {
    if (!candidate || mline_index < 0) return 0;
    auto c = std::make_shared<Candidate>();
    c->mid_ = Str(mid);
    c->mlineIndex_ = mline_index;
    std::string text = candidate;
    if (text.rfind("a=", 0) == 0) text.erase(0, 2);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return 0;
    c->text_ = text;
    return ObjectTable::instance().add(c);
  });
}

int32_t rtc_add_candidate(kovr_handle pc, kovr_handle candidate) {
  return Guarded("rtc_add_candidate", int32_t(-1), [&]() -> int32_t {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    auto c = ObjectTable::instance().get<Candidate>(candidate, Kind::Candidate);
    if (!peer || !c || !peer->webrtc_) return -1;
    ObjectTable::instance().adopt(candidate, pc);
    g_signal_emit_by_name(peer->webrtc_.get(), "add-ice-candidate", static_cast<guint>(c->mlineIndex_),
                          c->text_.c_str());
    return 0;
  });
}

int32_t rtc_get_candidate(kovr_handle candidate, int32_t* mline_index, char* mid, char* candidate_text) {
  return Guarded("rtc_get_candidate", int32_t(-1), [&]() -> int32_t {
    auto c = ObjectTable::instance().get<Candidate>(candidate, Kind::Candidate);
    if (!c) return -1;
    if (mline_index) *mline_index = c->mlineIndex_;
    const bool midOk = CopyOut(c->mid_, mid, KOVR_TEXT_BUFFER_SIZE);
    const bool textOk = CopyOut(c->text_, candidate_text, KOVR_TEXT_BUFFER_SIZE);
    if (!midOk || !textOk) {
      if (mid) mid[0] = '\0';
      if (candidate_text) candidate_text[0] = '\0';
      return -1;
    }
    return 0;
  });
}

int32_t rtc_close(kovr_handle pc) {
  return Guarded("rtc_close", int32_t(-1), [&]() -> int32_t {
    auto object = ObjectTable::instance().find(pc, Kind::Peer);
    if (!object) return -1;
    ObjectTable::instance().remove(pc);
    ObjectTable::instance().removeOwnedBy(pc);
    FinishPeer(std::static_pointer_cast<Peer>(object), true);
    Trace("connection " + std::to_string(pc) + " closed");
    return 0;
  });
}

int32_t rtc_get_stats(kovr_handle pc, const StatsCallback* callback) {
  return Guarded("rtc_get_stats", int32_t(-1), [&]() -> int32_t {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    if (!peer || !callback || !peer->webrtc_) return -1;
    CollectStats(peer, *callback);
    return 0;
  });
}

}  // extern "C"
