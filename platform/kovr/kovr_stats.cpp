// Statistics, reported under the standard names (W3C webrtc-stats): the
// values webrtcbin collects for media, translated from its own spelling
// ("bytes-sent" becomes "bytesSent"), and the entries the library makes
// itself, for media and data-only connections alike:
//
//   peer-connection   dataChannelsOpened, dataChannelsClosed
//   data-channel      label, state, messagesSent, bytesSent, messagesReceived,
//                     bytesReceived, bufferedAmount (one entry per channel)
//   local-candidate,  transportId, ip, address, port, protocol, candidateType,
//   remote-candidate  priority, url, relayProtocol (one per candidate)
//   candidate-pair    transportId, localCandidateId, remoteCandidateId, state,
//                     nominated (the selected pair)
//   transport         dtlsState, iceState, selectedCandidatePairId,
//                     selectedCandidatePairChanges
//
// The transport entry comes last and "selectedCandidatePairChanges" is the
// report's very last value: readers take it as the end of a report. Every
// value of one report carries the same timestamp, in microseconds since the
// epoch.

#include <algorithm>
#include <cstring>

#include "platform/kovr/kovr_internal.h"

#include <nice/agent.h>

namespace kovr {

namespace {

constexpr const char* kTransportId = "transport";

struct StatValue {
  std::string id, type, key, value;
};

// "bytes-sent" -> "bytesSent".
std::string CamelCase(const char* key) {
  std::string out;
  bool upper = false;
  for (const char* c = key; *c; ++c) {
    if (*c == '-' || *c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(g_ascii_toupper(*c)) : *c;
    upper = false;
  }
  return out;
}

std::string TypeName(GstWebRTCStatsType type) {
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
  GEnumValue* value = g_enum_get_value(klass, type);
  std::string name = value ? value->value_nick : "unknown";
  g_type_class_unref(klass);
  return name;
}

// The library reports these itself, for every kind of connection.
bool MadeByLibrary(const std::string& type) {
  return type == "peer-connection" || type == "data-channel" || type == "transport" || type == "candidate-pair" ||
         type == "local-candidate" || type == "remote-candidate";
}

gboolean CollectWebrtcbinEntry(GQuark field, const GValue* value, gpointer data) {
  auto* out = static_cast<std::vector<StatValue>*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
  if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
  const std::string typeName = TypeName(type);
  if (MadeByLibrary(typeName)) return TRUE;
  const std::string id = g_quark_to_string(field);
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const gchar* key = gst_structure_nth_field_name(s, i);
    if (std::strcmp(key, "type") == 0 || std::strcmp(key, "timestamp") == 0 || std::strcmp(key, "id") == 0) continue;
    const GValue* v = gst_structure_get_value(s, key);
    if (GST_VALUE_HOLDS_STRUCTURE(v)) continue;  // webrtcbin's raw extras
    gchar* text = G_VALUE_HOLDS_STRING(v) ? g_value_dup_string(v) : gst_value_serialize(v);
    out->push_back({id, typeName, CamelCase(key), Str(text)});
    g_free(text);
  }
  return TRUE;
}

const char* ChannelState(GstWebRTCDataChannel* dc) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  if (!dc) return "connecting";
  g_object_get(dc, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return "open";
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return "closing";
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return "closed";
    default:
      return "connecting";
  }
}

const char* DtlsStateName(GstWebRTCDTLSTransportState state) {
  switch (state) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
      return "closed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING:
      return "connecting";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
      return "connected";
    default:
      return "new";
  }
}

const char* IceStateName(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return "checking";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return "connected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return "completed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return "disconnected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return "closed";
    default:
      return "new";
  }
}

// One ICE candidate as the report shows it.
struct CandidateInfo {
  std::string ip, protocol, type;
  unsigned port = 0;
  uint32_t priority = 0;
};

CandidateInfo Describe(const NiceCandidate& c) {
  CandidateInfo info;
  gchar address[NICE_ADDRESS_STRING_LEN] = {0};
  nice_address_to_string(&c.addr, address);
  info.ip = address;
  info.port = nice_address_get_port(&c.addr);
  info.protocol = c.transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
  info.type = Str(nice_candidate_type_to_string(c.type));
  info.priority = c.priority;
  return info;
}

std::string CandidateId(const char* side, const CandidateInfo& c) {
  return std::string(side) + "-candidate:" + c.ip + ":" + std::to_string(c.port) + ":" + c.protocol + ":" + c.type;
}

void AddCandidate(std::vector<StatValue>& out, std::vector<std::string>& seen, const char* side,
                  const CandidateInfo& c) {
  const std::string id = CandidateId(side, c);
  if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
  seen.push_back(id);
  const std::string type = std::string(side) + "-candidate";
  auto add = [&](const char* key, const std::string& value) { out.push_back({id, type, key, value}); };
  add("transportId", kTransportId);
  add("ip", c.ip);
  add("address", c.ip);
  add("port", std::to_string(c.port));
  add("protocol", c.protocol);
  add("candidateType", c.type);
  add("priority", std::to_string(c.priority));
}

// Takes over a list of candidate copies from the agent.
std::vector<CandidateInfo> TakeCandidates(GSList* list) {
  std::vector<CandidateInfo> out;
  for (GSList* it = list; it; it = it->next) {
    auto* c = static_cast<NiceCandidate*>(it->data);
    out.push_back(Describe(*c));
    nice_candidate_free(c);
  }
  g_slist_free(list);
  return out;
}

// libnice's agent behind webrtcbin. Its candidates are read from it
// directly: webrtcbin 1.22's own candidate statistics crash on a relayed
// candidate (they ask a candidate copy for its TURN server, which the copy
// does not carry).
GRef<NiceAgent> AgentOf(GstElement* webrtc) {
  if (!webrtc) return {};
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  auto iceRef = GRef<GObject>::adopt(ice);
  if (!iceRef || !g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) return {};
  GObject* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  return GRef<NiceAgent>::adopt(agent);
}

// With one bundled transport the agent holds one stream; its id is the
// first that has a selected pair, else the first with local candidates.
constexpr guint kComponentRtp = 1;
constexpr guint kMaxStreamIds = 4;

// The library's own entries, read on the dispatcher thread.
void CollectOwnEntries(Peer& peer, std::vector<StatValue>& out) {
  out.push_back({"peer-connection", "peer-connection", "dataChannelsOpened", std::to_string(peer.channelsOpened_.load())});
  out.push_back({"peer-connection", "peer-connection", "dataChannelsClosed", std::to_string(peer.channelsClosed_.load())});

  std::vector<std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    channels = peer.channels_;
  }
  for (auto& c : channels) {
    const std::string id = "data-channel-" + std::to_string(c->handle());
    auto add = [&](const char* key, const std::string& value) { out.push_back({id, "data-channel", key, value}); };
    auto dc = c->dcRef();
    add("label", c->label_);
    add("state", ChannelState(dc.get()));
    add("messagesSent", std::to_string(c->messagesSent_.load()));
    add("bytesSent", std::to_string(c->bytesSent_.load()));
    add("messagesReceived", std::to_string(c->messagesReceived_.load()));
    add("bytesReceived", std::to_string(c->bytesReceived_.load()));
    add("bufferedAmount", std::to_string(c->bufferedAmount()));
  }

  GRef<GObject> ice, dtls;
  uint32_t changes = 0;
  {
    std::lock_guard<std::mutex> guard(peer.stateLock_);
    ice = peer.watchedIce_;
    dtls = peer.watchedDtls_;
    changes = peer.selectedPairChanges_;
  }
  std::string pairId;
  if (auto agent = AgentOf(peer.webrtc_.get())) {
    guint streamId = 0;
    bool selected = false;
    CandidateInfo local, remote;
    for (guint id = 1; id <= kMaxStreamIds && !selected; ++id) {
      NiceCandidate* l = nullptr;
      NiceCandidate* r = nullptr;
      // The pair's candidates belong to the agent: described at once.
      if (nice_agent_get_selected_pair(agent.get(), id, kComponentRtp, &l, &r) && l && r) {
        local = Describe(*l);
        remote = Describe(*r);
        streamId = id;
        selected = true;
      }
    }
    std::vector<CandidateInfo> locals, remotes;
    const guint first = selected ? streamId : 1, last = selected ? streamId : kMaxStreamIds;
    for (guint id = first; id <= last && locals.empty(); ++id) {
      locals = TakeCandidates(nice_agent_get_local_candidates(agent.get(), id, kComponentRtp));
      if (!locals.empty()) remotes = TakeCandidates(nice_agent_get_remote_candidates(agent.get(), id, kComponentRtp));
    }
    std::vector<std::string> seen;
    for (const auto& c : locals) AddCandidate(out, seen, "local", c);
    for (const auto& c : remotes) AddCandidate(out, seen, "remote", c);
    if (selected) {
      // A peer-reflexive remote may be missing from the remote list.
      AddCandidate(out, seen, "local", local);
      AddCandidate(out, seen, "remote", remote);
      pairId = "candidate-pair:" + CandidateId("local", local) + "|" + CandidateId("remote", remote);
      auto add = [&](const char* key, const std::string& value) { out.push_back({pairId, "candidate-pair", key, value}); };
      add("transportId", kTransportId);
      add("localCandidateId", CandidateId("local", local));
      add("remoteCandidateId", CandidateId("remote", remote));
      add("state", "succeeded");
      add("nominated", "true");
      // A pair chosen before the change signal was watched still counts.
      if (changes == 0) changes = 1;
    }
  }

  auto add = [&](const char* key, const std::string& value) { out.push_back({kTransportId, "transport", key, value}); };
  GstWebRTCDTLSTransportState dtlsState = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  if (dtls) g_object_get(dtls.get(), "state", &dtlsState, nullptr);
  GstWebRTCICEConnectionState iceState = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  if (ice) g_object_get(ice.get(), "state", &iceState, nullptr);
  add("dtlsState", DtlsStateName(dtlsState));
  add("iceState", IceStateName(iceState));
  if (!pairId.empty()) add("selectedCandidatePairId", pairId);
  add("selectedCandidatePairChanges", std::to_string(changes));
}

struct StatsRequest {
  std::weak_ptr<Peer> peer;
  StatsCallback cb{};
};

void OnStats(GstPromise* promise, gpointer data) {
  GuardedVoid("OnStats", [&] {
    const StatsRequest& request = GOwned<StatsRequest>::of(data);
    std::vector<StatValue> values;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      if (reply) gst_structure_foreach(reply, CollectWebrtcbinEntry, &values);
    }
    auto peer = request.peer.lock();
    if (!peer) return;
    // The rest is read off webrtcbin's thread, which holds its own lock now.
    const StatsCallback cb = request.cb;
    peer->post([cb, values = std::move(values)](Peer& p) mutable {
      CollectOwnEntries(p, values);
      const int64_t nowUs = g_get_real_time();
      for (const auto& v : values) {
        if (cb.get_stats)
          cb.get_stats(cb.arg, cb.pc, v.id.c_str(), nowUs, v.type.c_str(), v.key.c_str(), v.value.c_str());
      }
      if (cb.complete) cb.complete(cb.arg, cb.pc);
    });
  });
}

}  // namespace

void CollectStats(const std::shared_ptr<Peer>& peer, const StatsCallback& callback) {
  auto request = std::make_unique<StatsRequest>(StatsRequest{peer, callback});
  GstPromise* promise =
      gst_promise_new_with_change_func(OnStats, GOwned<StatsRequest>::give(std::move(request)), GOwned<StatsRequest>::free);
  g_signal_emit_by_name(peer->webrtc_.get(), "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

}  // namespace kovr
