/*
 * Lets the peer code run against recorded calls and made-up handles instead of a real connection.
 * The constructor publishes the instance and installs a static function table, whose entries find
 * the instance through E() and store what they were given. Outgoing messages end up in sent;
 * incoming ones start at deliver or openRemoteChannel, which call the callbacks saved when a
 * channel or connection was created or observed. One recursive lock guards the records and is
 * released before those callbacks run. The instance must exist before the first table call and
 * outlive the last one.
 */
#pragma once
// An in-process stand-in for the engine library: every export records its call and
// hands out handles; channels keep the callback record they were given so a test can
// deliver messages through the same C boundary the real library uses. One instance is
// installed at a time (the exports are plain C functions).

#include "engine/core/kovr_binding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeKovrEngine {
 public:
  // Entries stay in the map after a close, which only sets a flag, so a test can still look at a
  // closed channel.
  struct Channel {
    kovr_handle pc = 0;
    std::string label;
    // Empty for a channel opened by the remote side until rtc_datachannel_observe stores a record;
    // deliver needs that record.
    DCCallback callback{};
    int ordered = 0;
    // Stays -1 for a channel that did not come from rtc_create_datachannel.
    int priority = -1;
    bool closed = false;
    bool remoteOpened = false;
  };
  struct Connection {
    // Copied by value at creation, so the caller's struct need not outlive the call, but what its
    // arg points to must.
    PeerConnectionCallback callback{};
    kovr_handle factory = 0;
    kovr_handle iceServers = 0;
    bool closed = false;
    std::vector<kovr_handle> streams;
  };
  // One accepted message; refused ones leave no entry.
  struct Sent {
    kovr_handle channel = 0;
    // Tells which function took the message: true for rtc_send_dataByte, false for rtc_send_data.
    bool binary = false;
    QByteArray bytes;
  };
  struct Source {
    int width = 0, height = 0, fps = 0, cameraId = 0;
    bool virtualSource = false;
  };

  FakeKovrEngine() {
    // Set before the table is installed, so no table function can run while E() has nothing to
    // return. The destructor undoes the two steps in reverse order.
    current() = this;
    SetEngineFunctionsForTesting(&table());
  }
  ~FakeKovrEngine() {
    SetEngineFunctionsForTesting(nullptr);
    current() = nullptr;
  }

  // Everything recorded, guarded by `lock`.
  std::recursive_mutex lock;
  // One counter serves channels, connections, streams and the rest, so the handles it gives do not
  // collide across kinds, and 0 stays free to mean none.
  kovr_handle nextHandle = 100;
  std::map<kovr_handle, Channel> channels;
  std::map<kovr_handle, Connection> connections;
  std::vector<Sent> sent;
  // Log of calls in order, with some arguments joined on by colons, as in rtc_set_sdp:1. Not every
  // table function writes here.
  QStringList calls;
  std::vector<Source> sources;
  std::vector<std::vector<std::string>> iceServers;         // url, user, password
  std::vector<std::vector<std::string>> options;            // set handle, key, value
  std::map<kovr_handle, int> optionSetMandatory;            // option set -> 1/0
  std::map<kovr_handle, std::pair<std::string, std::string>> descriptions;  // type, text
  std::vector<std::pair<kovr_handle, kovr_handle>> appliedSdp;  // pc, description
  std::vector<std::vector<std::string>> candidatesAdded;     // mid, index, text
  // Replaced as a whole by each offer or answer.
  std::vector<int> bitrates;                                 // start, min, max of the last offer/answer
  std::vector<kovr_handle> destroyedStreams;
  int capturerCount = 0;
  // While false, both send functions return 0 and record nothing.
  bool sendAccepts = true;
  // What rtc_set_monitor returns, whichever monitor is asked for.
  int monitorResult = 0;
  // What a channel reports as queued and as its send-queue capacity; unset: nothing queued,
  // no capacity. Called without the lock held.
  std::function<int64_t(kovr_handle)> bufferedAmount;
  int64_t sendQueueCapacity = 0;

  void record(const QString& call) {
    std::lock_guard<std::recursive_mutex> g(lock);
    calls.append(call);
  }
  kovr_handle newHandle() {
    // Also called by functions that already hold the lock, such as rtc_create_candidate, which is
    // why the mutex has to be recursive.
    std::lock_guard<std::recursive_mutex> g(lock);
    return nextHandle++;
  }
  // The channel whose label starts with `prefix` (0 when none).
  kovr_handle channelByLabel(const std::string& label) {
    std::lock_guard<std::recursive_mutex> g(lock);
    // Compares the whole label. If two channels share one, the older wins: the map is ordered by
    // handle and handles only grow.
    for (auto& [h, c] : channels)
      if (c.label == label) return h;
    return 0;
  }
  // Delivers bytes as the library does: through the channel's callback record.
  void deliver(kovr_handle channel, const QByteArray& bytes) {
    // The record is copied under the lock and called after its release. The receiver may then wait
    // for another thread that uses the engine without a deadlock.
    DCCallback cb;
    {
      std::lock_guard<std::recursive_mutex> g(lock);
      // at() throws for an unknown handle, where operator[] would add an empty channel and go on
      // with its empty callback.
      cb = channels.at(channel).callback;
    }
    cb.receive_message(cb.arg, reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
  }
  PeerConnectionCallback connectionCallback(kovr_handle pc) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return connections.at(pc).callback;
  }
  // A channel the remote side opened on pc (not yet observed).
  kovr_handle openRemoteChannel(kovr_handle pc, const std::string& label) {
    // The channel is registered before it is announced, because the handler may observe it at once
    // and rtc_datachannel_observe looks it up by handle.
    const kovr_handle h = newHandle();
    {
      std::lock_guard<std::recursive_mutex> g(lock);
      Channel c;
      c.pc = pc;
      c.label = label;
      c.remoteOpened = true;
      channels[h] = c;
    }
    const PeerConnectionCallback cb = connectionCallback(pc);
    // Runs the handler on the calling thread, so it has finished by the time the test gets the
    // handle back.
    cb.open_datachannel(cb.arg, h);
    return h;
  }
  // Returns copies in sending order, so the result stays valid when sent is cleared or grows.
  std::vector<Sent> sentOn(kovr_handle channel) {
    std::lock_guard<std::recursive_mutex> g(lock);
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.channel == channel) out.push_back(s);
    return out;
  }

  // The static inside the function gives all users of this header the same pointer without a
  // separate source file to define it.
  static FakeKovrEngine*& current() {
    static FakeKovrEngine* instance = nullptr;
    return instance;
  }
  // Needs a live instance, since the pointer is dereferenced as it is.
  static FakeKovrEngine& E() { return *current(); }

  static const TKOVRFunctions& table() {
    // Built once, on first use, and shared by successive instances; this works because its entries
    // hold no instance of their own.
    static const TKOVRFunctions t = makeTable();
    return t;
  }

 private:
  // The entries are plain C function pointers, and a lambda converts to one only if it captures
  // nothing. That is why each reaches the state through E().
  static TKOVRFunctions makeTable() {
    TKOVRFunctions t;
    t.rtc_init = [] { E().record("rtc_init"); };
    t.rtc_set_debug_level = [](int32_t level) { E().record(QString("rtc_set_debug_level:%1").arg(level)); };
    t.rtc_create_audio_module = [] { return E().newHandle(); };
    t.rtc_destroy_audio_module = [](kovr_handle) {};
    t.rtc_set_audio_source = [](kovr_handle, int32_t i) { E().record(QString("rtc_set_audio_source:%1").arg(i)); return 0; };
    t.rtc_create_factory = [](kovr_handle) { E().record("rtc_create_factory"); return E().newHandle(); };
    t.rtc_destroy_factory = [](kovr_handle) { E().record("rtc_destroy_factory"); };
    t.rtc_create_iceservers = [] { E().record("rtc_create_iceservers"); return E().newHandle(); };
    t.rtc_add_iceserver = [](kovr_handle, const char* u, const char* n, const char* p) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      // The strings are copied, so the caller's pointers need to last only for the call.
      E().iceServers.push_back({u, n, p});
      return 0;
    };
    t.rtc_destroy_iceservers = [](kovr_handle) { E().record("rtc_destroy_iceservers"); };
    t.rtc_create_constraints = [] { E().record("rtc_create_constraints"); return E().newHandle(); };
    t.rtc_destroy_constraints = [](kovr_handle) { E().record("rtc_destroy_constraints"); };
    t.rtc_get_options = [](kovr_handle, int32_t mandatory) {
      const kovr_handle h = E().newHandle();
      std::lock_guard<std::recursive_mutex> g(E().lock);
      // Remembers the kind of this set, so that rtc_add_option can label the options added to it
      // later.
      E().optionSetMandatory[h] = mandatory;
      return h;
    };
    t.rtc_add_option = [](kovr_handle set, const char* k, const char* v) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      // The first field is the word mandatory or optional, looked up from the handle, not the
      // handle itself.
      E().options.push_back({E().optionSetMandatory[set] ? "mandatory" : "optional", k, v});
      return 0;
    };
    t.rtc_create_peerconnection = [](kovr_handle factory, kovr_handle ice, const PeerConnectionCallback* cb) {
      const kovr_handle h = E().newHandle();
      std::lock_guard<std::recursive_mutex> g(E().lock);
      Connection c;
      c.callback = *cb;
      c.factory = factory;
      c.iceServers = ice;
      E().connections[h] = c;
      E().calls.append("rtc_create_peerconnection");
      return h;
    };
    t.rtc_close = [](kovr_handle pc) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().connections[pc].closed = true;
      // Closing a connection closes its channels too, so later sends on them are refused. No
      // callback is called; a test that needs a state change has to raise it through
      // connectionCallback.
      for (auto& [h, c] : E().channels)
        if (c.pc == pc) c.closed = true;
      E().calls.append("rtc_close");
      return 0;
    };
    t.rtc_create_datachannel = [](kovr_handle pc, const char* label, const DCCallback* cb, int32_t ordered,
                                  int32_t priority) {
      const kovr_handle h = E().newHandle();
      std::lock_guard<std::recursive_mutex> g(E().lock);
      Channel c;
      c.pc = pc;
      c.label = label;
      c.callback = *cb;
      c.ordered = ordered;
      c.priority = priority;
      E().channels[h] = c;
      E().calls.append(QString("rtc_create_datachannel:%1:%2").arg(label).arg(priority));
      return h;
    };
    t.rtc_close_datachannel = [](kovr_handle ch) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().channels[ch].closed = true;
      return 0;
    };
    // Replaces any earlier record, so messages delivered from now on go to the new receiver.
    t.rtc_datachannel_observe = [](kovr_handle ch, const DCCallback* cb) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().channels[ch].callback = *cb;
      return 0;
    };
    t.rtc_send_data = [](kovr_handle ch, const char* d, uint32_t n) -> int32_t {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      // Here 1 means accepted and 0 refused, unlike the functions around it that return 0 for
      // success. The count test comes before the operator[], which would otherwise add an entry
      // for an unknown handle.
      if (!E().sendAccepts || !E().channels.count(ch) || E().channels[ch].closed) return 0;
      // Copies exactly n bytes, so zeros inside the message are kept.
      E().sent.push_back({ch, false, QByteArray(d, n)});
      return 1;
    };
    t.rtc_send_dataByte = [](kovr_handle ch, const uint8_t* d, uint32_t n) -> int32_t {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      if (!E().sendAccepts || !E().channels.count(ch) || E().channels[ch].closed) return 0;
      E().sent.push_back({ch, true, QByteArray(reinterpret_cast<const char*>(d), n)});
      return 1;
    };
    t.rtc_get_buffered_amount = [](kovr_handle ch) -> int64_t {
      {
        std::lock_guard<std::recursive_mutex> g(E().lock);
        // An unknown channel gives -2, which sets it apart from an empty queue.
        if (!E().channels.count(ch)) return -2;
      }
      return E().bufferedAmount ? E().bufferedAmount(ch) : 0;
    };
    t.rtc_get_dc_statistics = [](kovr_handle ch, int64_t* q, uint32_t* ms, uint32_t* mr, int64_t* bs,
                                 int64_t* br) -> int32_t {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      if (!E().channels.count(ch)) return 0;
      uint32_t count = 0;
      int64_t bytes = 0;
      // The totals are worked out from sent, so clearing that log also resets the statistics:
      // after two messages of 3 and 5 bytes they read 2 and 8.
      for (const Sent& s : E().sent)
        if (s.channel == ch) ++count, bytes += s.bytes.size();
      // Each output pointer may be null when the caller does not want that value.
      if (q) *q = E().sendQueueCapacity;
      if (ms) *ms = count;
      if (mr) *mr = 0;
      if (bs) *bs = bytes;
      if (br) *br = 0;
      return 1;
    };
    // Only records: the callback is not used, so no description follows and a test has to supply
    // one itself. The same holds for rtc_create_answer.
    t.rtc_create_offer = [](kovr_handle, const SDPCallback*, int32_t s, int32_t mi, int32_t ma) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().bitrates = {s, mi, ma};
      E().calls.append("rtc_create_offer");
      return 0;
    };
    t.rtc_create_answer = [](kovr_handle, const SDPCallback*, int32_t s, int32_t mi, int32_t ma) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().bitrates = {s, mi, ma};
      E().calls.append("rtc_create_answer");
      return 0;
    };
    t.rtc_create_sdp = [](const char* type, const char* text) {
      const kovr_handle h = E().newHandle();
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().descriptions[h] = {type, text};
      return h;
    };
    t.rtc_set_sdp = [](kovr_handle pc, kovr_handle sdp, int32_t local, const SDPCallback*) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      // Keeps the pair of handles; the text can be looked up in descriptions by the second one.
      E().appliedSdp.push_back({pc, sdp});
      E().calls.append(QString("rtc_set_sdp:%1").arg(local));
      return 0;
    };
    t.rtc_get_sdp = [](kovr_handle sdp, char* type, char* text) -> int32_t {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      if (!E().descriptions.count(sdp)) return -1;
      const auto& [ty, tx] = E().descriptions[sdp];
      // Both sizes are checked before anything is copied, so a failure leaves the caller's buffers
      // untouched. The test is >= because the closing zero needs a byte: the longest text that
      // fits is one less than the buffer size.
      if (ty.size() >= KOVR_TEXT_BUFFER_SIZE || tx.size() >= KOVR_SDP_BUFFER_SIZE) return -1;
      memcpy(type, ty.c_str(), ty.size() + 1);
      memcpy(text, tx.c_str(), tx.size() + 1);
      return 0;
    };
    t.rtc_get_pc_sdp = [](kovr_handle, int32_t, char*, char*) -> int32_t { return -1; };
    t.rtc_create_candidate = [](const char* mid, int32_t index, const char* text) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().candidatesAdded.push_back({mid, std::to_string(index), text});
      return E().newHandle();
    };
    t.rtc_add_candidate = [](kovr_handle, kovr_handle) { return 0; };
    // Gives the same loopback candidate for any handle.
    t.rtc_get_candidate = [](kovr_handle, int32_t* index, char* mid, char* text) -> int32_t {
      *index = 0;
      strcpy(mid, "0");
      strcpy(text, "candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ host");
      return 0;
    };
    t.rtc_get_stats = [](kovr_handle, const StatsCallback* cb) {
      // Reports a single fixed value, before the function returns.
      cb->get_stats(cb->arg, cb->pc, "T01", 1234, "transport", "bytes-sent", "42");
      return 0;
    };
    t.rtc_create_stream = [](kovr_handle, const char* label) { E().record(QString("rtc_create_stream:%1").arg(label)); return E().newHandle(); };
    t.rtc_destroy_stream = [](kovr_handle stream) {
      E().record("rtc_destroy_stream");
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().destroyedStreams.push_back(stream);
      return 0;
    };
    t.rtc_add_stream = [](kovr_handle, kovr_handle) { E().record("rtc_add_stream"); return 0; };
    t.rtc_capturer_count = [] { return E().capturerCount; };
    auto addSource = [](int w, int h, int fps, int cam, bool virt) {
      std::lock_guard<std::recursive_mutex> g(E().lock);
      E().sources.push_back({w, h, fps, cam, virt});
      return E().newHandle();
    };
    // The static copy can be named by the lambdas below without a capture; with the local variable
    // they would need one and could no longer become function pointers.
    static decltype(addSource) addSourceFn = addSource;
    t.rtc_create_source = [](int32_t w, int32_t h, int32_t f, int32_t cam, kovr_handle, int32_t) {
      return addSourceFn(w, h, f, cam, false);
    };
    t.rtc_create_source_exclude_form = [](int32_t w, int32_t h, int32_t f, int32_t cam, kovr_handle, uint64_t) {
      return addSourceFn(w, h, f, cam, false);
    };
    // Told apart from a camera by the id 1000 and the virtual flag. The callback is not kept, so
    // no frame is requested from it.
    t.rtc_create_virtual_source = [](int32_t w, int32_t h, int32_t f, const VirtualCaptureCallback*) {
      return addSourceFn(w, h, f, 1000, true);
    };
    t.rtc_destroy_source = [](kovr_handle) { return 0; };
    t.rtc_destroy_video_source = [](kovr_handle) { E().record("rtc_destroy_video_source"); return 0; };
    t.rtc_stop_streaming = [](kovr_handle) { return 0; };
    t.rtc_enum_video_source = [](char*, int32_t) { return 0; };
    t.rtc_create_videotrack = [](kovr_handle, kovr_handle, const char* label) {
      E().record(QString("rtc_create_videotrack:%1").arg(label));
      return E().newHandle();
    };
    t.rtc_create_audiotrack = [](kovr_handle, const char* label) {
      E().record(QString("rtc_create_audiotrack:%1").arg(label));
      return E().newHandle();
    };
    t.rtc_add_videotrack = [](kovr_handle, kovr_handle) { return 0; };
    t.rtc_remove_videotrack = [](kovr_handle, kovr_handle) { return 0; };
    t.rtc_add_audiotrack = [](kovr_handle, kovr_handle) { return 0; };
    t.rtc_remove_audiotrack = [](kovr_handle, kovr_handle) { return 0; };
    t.rtc_track_setstate = [](kovr_handle, int32_t) { return 0; };
    t.rtc_add_renderer = [](kovr_handle, const VideoRendererCallback*) { E().record("rtc_add_renderer"); return 0; };
    // Kind 0 gives a fixed handle that does not come from newHandle; other kinds give 0, meaning
    // no track.
    t.rtc_get_videotrack = [](kovr_handle, int32_t kind) -> kovr_handle { return kind == 0 ? 7777 : 0; };
    t.rtc_audio_source_count = [](kovr_handle) { return 0; };
    t.rtc_create_file_audio_module = [](const char*) -> kovr_handle { return 0; };
    t.rtc_audio_source_name = [](kovr_handle, int32_t, char*) { return -1; };
    // Fails even when a test raises capturerCount, so code under test sees capturers that have no
    // name.
    t.rtc_capturer_name = [](int32_t, char*) { return -1; };
    t.rtc_capturer_profile_count = [](int32_t) { return 0; };
    t.rtc_capturer_profile = [](int32_t, int32_t, int32_t*, int32_t*, int32_t*) { return -1; };
    t.rtc_set_monitor = [](kovr_handle, int32_t) { return E().monitorResult; };
    t.rtc_set_fps = [](kovr_handle, int32_t) { return 0; };
    t.SetSessionNumber = [](int32_t) {};
    return t;
  }
};
