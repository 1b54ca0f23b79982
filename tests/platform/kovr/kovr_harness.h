/*
 * Drives calls through the library's C interface and records what comes back, so that a test can
 * wait for an outcome. Pair makes the factory and both connections and points each Side at the
 * other; an offer then travels through Side's static callbacks, which set, forward and answer
 * descriptions. The callbacks store their results under the side's lock and signal the condition
 * variable that waitFor sleeps on. Separate helpers gather a connection's statistics and check its
 * selected candidate pair.
 */
#pragma once
// Two connections of the engine library in one process, wired to each other
// the way the engine's signalling does it: descriptions and candidates are
// read out as text and fed to the other side. ICE is pinned to 127.0.0.1.
// Used by the tests and the benchmarks of the library.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kovr/MorvaneKOVR.h"

namespace kovrtest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The final 1 replaces a value already present in the environment. Pair::create calls this before
// it initialises the library.
inline void PinIceToLoopback() { setenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1", 1); }

// One end of a call. Its address is the argument of every callback, so it must stay in place and
// outlive the connection that reports to it.
struct Side {
  std::string name;
  kovr_handle pc = 0;
  Side* other = nullptr;
  PeerConnectionCallback pcCb{};
  SDPCallback sdpCb{};
  DCCallback dcCb{};
  VideoRendererCallback rendererCb{};

  // Guards the plain record fields below. The atomic counters are updated without it.
  std::mutex lock;
  std::condition_variable changed;
  // The whole history is kept, not just the latest state. After connected and then failed, both
  // connected() and lost() are true.
  std::vector<int> iceStates;
  int gatheringState = KOVR_GATHERING_NEW;
  std::vector<std::string> localCandidates;
  std::vector<kovr_handle> remoteChannels;
  // Filled only while onMessage is not set; otherwise messages go to that function and are not
  // stored here.
  std::vector<Bytes> received;
  std::vector<kovr_handle> remoteStreams;
  std::string sdpError;
  int frames = 0;
  std::vector<std::pair<int, int>> sizes;  // set_size calls
  int frameWidth = 0, frameHeight = 0;
  Bytes lastFrame;
  std::function<void(const uint8_t*, int, int)> onFrame;  // optional, on the frame thread
  std::function<void(const uint8_t*, uint32_t)> onMessage;  // optional, on the callback thread
  // Signalling towards a side in another process (used when `other` is none).
  std::function<void(const std::string& type, const std::string& sdp)> sendSdp;
  std::function<void(int mline, const std::string& mid, const std::string& candidate)> sendCandidate;
  int removedStreams = 0;

  bool autoObserve = true;  // observe remote channels as soon as they open
  // Set by Pair::close once rtc_close has returned, so a callback that starts after that point
  // counts as late.
  std::atomic<bool> closed{false};
  std::atomic<int> lateCallbacks{0};
  std::atomic<int64_t> bytesReceived{0};
  std::atomic<int> messagesReceived{0};

  void late() {
    if (closed.load()) lateCallbacks++;
  }
  // Callbacks of this side under way: what a close must have waited for when it returns.
  std::atomic<int> running{0};
  // Taken at the top of every callback: counts it as running until it returns, and as late
  // when the side was already closed.
  struct InCallback {
    explicit InCallback(Side& s) : side(s) {
      side.running++;
      side.late();
    }
    // Being a destructor, this also runs on the early returns in OnCandidate and OnSdp, so the
    // count cannot stay raised.
    ~InCallback() { side.running--; }
    // A copy would lower the count a second time for a single increment.
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
    Side& side;
  };

  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The predicate runs with the lock held, so it may read the record fields but must not take
    // the lock itself. It is tested before sleeping, so an event that came earlier is not missed.
    // The result is false if it still fails at the limit.
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [&] { return pred(); });
  }

  // Takes no lock, so call it inside a waitFor predicate, as Pair::waitConnected does.
  bool connected() {
    for (int s : iceStates)
      if (s == KOVR_ICE_CONNECTED || s == KOVR_ICE_COMPLETED) return true;
    return false;
  }

  // A state that tells the session its peer is gone.
  bool lost() {
    for (int s : iceStates)
      if (s == KOVR_ICE_FAILED || s == KOVR_ICE_DISCONNECTED || s == KOVR_ICE_CLOSED) return true;
    return false;
  }

  // --- callbacks ---
  static void OnAddStream(void* arg, kovr_handle stream) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    kovr_handle track = rtc_get_videotrack(stream, 0);
    // The renderer is attached before the stream is recorded, so a test woken by remoteStreams
    // finds it in place. A stream without a video track is still recorded.
    if (track) rtc_add_renderer(track, &s->rendererCb);
    std::lock_guard<std::mutex> g(s->lock);
    s->remoteStreams.push_back(stream);
    s->changed.notify_all();
  }
  static void OnRemoveStream(void* arg, kovr_handle) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    std::lock_guard<std::mutex> g(s->lock);
    s->removedStreams++;
    s->changed.notify_all();
  }
  static void OnOpenChannel(void* arg, kovr_handle channel) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    // Observing comes before the channel is published in remoteChannels. With autoObserve off, the
    // test has to observe the channel itself to get its messages.
    if (s->autoObserve) rtc_datachannel_observe(channel, &s->dcCb);
    std::lock_guard<std::mutex> g(s->lock);
    s->remoteChannels.push_back(channel);
    s->changed.notify_all();
  }
  static void OnIceState(void* arg, int32_t state) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    std::lock_guard<std::mutex> g(s->lock);
    s->iceStates.push_back(state);
    s->changed.notify_all();
  }
  static void OnGathering(void* arg, int32_t state) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    std::lock_guard<std::mutex> g(s->lock);
    s->gatheringState = state;
    s->changed.notify_all();
  }
  static void OnCandidate(void* arg, kovr_handle candidate) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    int32_t mline = -1;
    std::vector<char> mid(KOVR_TEXT_BUFFER_SIZE, 0), text(KOVR_TEXT_BUFFER_SIZE, 0);
    if (rtc_get_candidate(candidate, &mline, mid.data(), text.data()) != 0) return;
    {
      // The lock covers only the push. It is released before the candidate is handed on, so the
      // library and sendCandidate are not called with it held.
      std::lock_guard<std::mutex> g(s->lock);
      s->localCandidates.push_back(text.data());
    }
    // With a peer in this process that is already closed, the candidate is dropped; sendCandidate
    // is used only when there is no such peer.
    if (s->other && !s->other->closed.load()) {
      // The argument order differs from rtc_get_candidate: here mid comes before the line index.
      kovr_handle remote = rtc_create_candidate(mid.data(), mline, text.data());
      rtc_add_candidate(s->other->pc, remote);
    } else if (!s->other && s->sendCandidate) {
      s->sendCandidate(mline, mid.data(), text.data());
    }
  }
  // Serves offers and answers alike. A's offer is set locally on A, then remotely on B, and B is
  // asked for an answer. That answer comes back through this function with B as the side, is set
  // on B and then on A, and the exchange ends because its type is not "offer".
  static void OnSdp(void* arg, kovr_handle sdp, const char* error) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    if (error || !sdp) {
      std::lock_guard<std::mutex> g(s->lock);
      // A missing description without an error text still leaves a non-empty sdpError, so a
      // waiting test can see the failure.
      s->sdpError = error ? error : "no description";
      s->changed.notify_all();
      return;
    }
    rtc_set_sdp(s->pc, sdp, 1, &s->sdpCb);
    std::vector<char> type(KOVR_TEXT_BUFFER_SIZE, 0), text(KOVR_SDP_BUFFER_SIZE, 0);
    if (rtc_get_sdp(sdp, type.data(), text.data()) != 0) return;
    if (!s->other) {
      if (s->sendSdp) s->sendSdp(type.data(), text.data());
      return;
    }
    Side* o = s->other;
    kovr_handle remote = rtc_create_sdp(type.data(), text.data());
    rtc_set_sdp(o->pc, remote, 0, &o->sdpCb);
    if (std::strcmp(type.data(), "offer") == 0) rtc_create_answer(o->pc, &o->sdpCb, 0, 0, 0);
  }
  // Success leaves no trace; only a failure to apply a description is recorded and signalled.
  static void OnSdpSet(void* arg, const char* error) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    if (error) {
      std::lock_guard<std::mutex> g(s->lock);
      s->sdpError = error;
      s->changed.notify_all();
    }
  }
  static void OnMessage(void* arg, const uint8_t* data, uint32_t length) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    // Counted before onMessage runs, so that function already sees totals that include its own
    // message.
    s->bytesReceived += length;
    s->messagesReceived++;
    if (s->onMessage) {
      s->onMessage(data, length);
      // Nothing is stored here, but the lock still matters: the counters change outside it, and
      // without it the signal could fall between a waiter's test of them and its sleep, and be
      // lost.
      std::lock_guard<std::mutex> g(s->lock);
      s->changed.notify_all();
      return;
    }
    std::lock_guard<std::mutex> g(s->lock);
    s->received.emplace_back(data, data + length);
    s->changed.notify_all();
  }
  static void OnSetSize(void* arg, int32_t width, int32_t height) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    std::lock_guard<std::mutex> g(s->lock);
    s->sizes.emplace_back(width, height);
  }
  static void OnFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height) {
    auto* s = static_cast<Side*>(arg);
    const InCallback scope(*s);
    // Runs before the lock is taken, so the function may take the lock itself, and the frame is
    // counted only after it has returned.
    if (s->onFrame) s->onFrame(frame, width, height);
    std::lock_guard<std::mutex> g(s->lock);
    s->frames++;
    s->frameWidth = width;
    s->frameHeight = height;
    // Four bytes per pixel, so 640 by 480 copies 1228800 bytes. The cast makes the whole product
    // size_t, so it is not computed in int.
    s->lastFrame.assign(frame, frame + size_t(width) * height * 4);
    s->changed.notify_all();
  }

  // Must run before the connection is created, since the library is given these structs by
  // address. The functions are listed in the field order of each struct, with OnCandidate ahead of
  // OnGathering.
  void fillCallbacks() {
    pcCb = {this, OnAddStream, OnRemoveStream, OnOpenChannel, OnIceState, OnCandidate, OnGathering};
    sdpCb = {this, OnSdp, OnSdpSet};
    dcCb = {this, OnMessage};
    rendererCb = {this, OnSetSize, OnFrame};
  }
};

// Two sides, A offers, B answers.
struct Pair {
  kovr_handle factory = 0;
  kovr_handle ice = 0;
  Side a, b;

  // `servers`: url, user, password of each ICE server. `onlyARelays`: A's connection uses
  // relayed candidates only (B's is unrestricted), so the call must go through the relay.
  bool create(const std::vector<std::array<std::string, 3>>& servers = {}, bool onlyARelays = false) {
    PinIceToLoopback();
    rtc_init();
    factory = rtc_create_factory(0);
    ice = rtc_create_iceservers();
    for (auto& s : servers) rtc_add_iceserver(ice, s[0].c_str(), s[1].c_str(), s[2].c_str());
    a.name = "A";
    b.name = "B";
    // Both sides are wired before either connection exists, so no callback can find its peer
    // pointer or function table unset.
    a.other = &b;
    b.other = &a;
    a.fillCallbacks();
    b.fillCallbacks();
    // The policy is read when a connection is made.
    if (onlyARelays) setenv("MORVANE_ICE_TRANSPORT_POLICY", "relay", 1);
    a.pc = rtc_create_peerconnection(factory, ice, &a.pcCb);
    // Removed before B's connection is made; otherwise B would be limited to relayed candidates
    // too.
    if (onlyARelays) unsetenv("MORVANE_ICE_TRANSPORT_POLICY");
    b.pc = rtc_create_peerconnection(factory, ice, &b.pcCb);
    return a.pc && b.pc;
  }

  // True means only that the request was accepted. The description, or its error, arrives later in
  // OnSdp.
  bool offer(int startBps = 0, int minBps = 0, int maxBps = 0) {
    return rtc_create_offer(a.pc, &a.sdpCb, startBps, minBps, maxBps) == 0;
  }

  // The limit applies to each side in turn, so with the default the wait can last up to 60
  // seconds.
  bool waitConnected(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return a.waitFor([&] { return a.connected(); }, limit) && b.waitFor([&] { return b.connected(); }, limit);
  }

  void close() {
    if (a.pc) {
      // The flag is raised only after rtc_close returns, so callbacks that run during the close
      // are not counted as late. Clearing the handle lets close() be called again, as the
      // destructor does after an explicit call.
      rtc_close(a.pc);
      a.closed = true;
      a.pc = 0;
    }
    if (b.pc) {
      rtc_close(b.pc);
      b.closed = true;
      b.pc = 0;
    }
    // Released after both connections, which were created from these two handles.
    if (ice) rtc_destroy_iceservers(ice);
    if (factory) rtc_destroy_factory(factory);
    ice = factory = 0;
  }

  // The body runs before the members are destroyed, so both connections are closed while the sides
  // their callbacks point to still exist.
  ~Pair() { close(); }
};

// One statistics report, gathered in full.
struct StatEntry {
  std::string id, type, key, value;
};

// Turns the callback-driven report into a plain list: the first function adds one entry per value,
// in order of arrival, and the second marks the end and wakes the wait. A request that is refused
// gives an empty list.
inline std::vector<StatEntry> CollectReport(kovr_handle pc, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  struct Sink {
    std::mutex lock;
    std::condition_variable done;
    bool complete = false;
    std::vector<StatEntry> entries;
  } sink;
  StatsCallback cb{&sink, nullptr,
                   [](void* arg, void*, const char* id, int64_t, const char* type, const char* key, const char* value) {
                     auto* s = static_cast<Sink*>(arg);
                     std::lock_guard<std::mutex> g(s->lock);
                     s->entries.push_back({id, type, key, value});
                   },
                   [](void* arg, void*) {
                     auto* s = static_cast<Sink*>(arg);
                     std::lock_guard<std::mutex> g(s->lock);
                     s->complete = true;
                     s->done.notify_all();
                   }};
  if (rtc_get_stats(pc, &cb) != 0) return {};
  std::unique_lock<std::mutex> g(sink.lock);
  sink.done.wait_for(g, limit, [&] { return sink.complete; });
  return sink.entries;
}

// What the viewer makes of a report: the selected pair named by the first
// "selectedCandidatePairId", its two candidate ids, and each candidate's
// type, address and protocol.
struct ConnectionKind {
  bool found = false;
  std::string remoteType, remoteIp, remoteProtocol, localType, localIp, localProtocol;
};

// Uses three passes, because a pair or candidate may be listed before the entry that names it:
// first the pair's id, then its two candidate ids, then the fields of those candidates.
inline ConnectionKind ReadAsTheViewerDoes(const std::vector<StatEntry>& report) {
  ConnectionKind kind;
  std::string pair, local, remote;
  for (const auto& e : report)
    if (e.key == "selectedCandidatePairId") {
      pair = e.value;
      break;
    }
  if (pair.empty()) return kind;
  for (const auto& e : report) {
    if (e.id != pair) continue;
    if (e.key == "localCandidateId") local = e.value;
    if (e.key == "remoteCandidateId") remote = e.value;
  }
  for (const auto& e : report) {
    auto fill = [&](std::string& type, std::string& ip, std::string& protocol) {
      if (e.key == "candidateType") type = e.value;
      if (e.key == "ip") ip = e.value;
      if (e.key == "protocol") protocol = e.value;
    };
    if (!remote.empty() && e.id == remote) fill(kind.remoteType, kind.remoteIp, kind.remoteProtocol);
    if (!local.empty() && e.id == local) fill(kind.localType, kind.localIp, kind.localProtocol);
  }
  // Only the remote candidate's type decides this; the local fields may still be empty.
  kind.found = !kind.remoteType.empty();
  return kind;
}

// Empty when the report ends as the session expects it to and both
// candidates of the selected pair have `type`, 127.0.0.1 and udp; else what
// differs.
inline std::string CheckSelectedPair(const std::vector<StatEntry>& report, const std::string& type) {
  // The checks run from the broadest to the most detailed, and the first that fails gives the text
  // returned.
  if (report.empty()) return "no report";
  if (report.back().type != "transport" || report.back().key != "selectedCandidatePairChanges")
    return "last value is " + report.back().type + " " + report.back().key;
  // Text that is not a number reads as 0 and is therefore reported here as well.
  if (std::atoi(report.back().value.c_str()) < 1) return "no pair change counted";
  const ConnectionKind kind = ReadAsTheViewerDoes(report);
  if (!kind.found) return "no selected pair";
  const std::string seen = kind.localType + " " + kind.localIp + " " + kind.localProtocol + " / " +
                           kind.remoteType + " " + kind.remoteIp + " " + kind.remoteProtocol;
  const std::string wanted = type + " 127.0.0.1 udp / " + type + " 127.0.0.1 udp";
  return seen == wanted ? std::string() : "pair is " + seen;
}

// The bytes depend only on size and seed, so a receiver can rebuild what it should have got.
// Pattern(3, 5) gives 5, 136 and 11, the last being 267 cut to eight bits. The sequence repeats
// every 256 bytes.
inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed) & 0xFF);
  return out;
}

}  // namespace kovrtest
