// The exported C interface of the engine library, over GStreamer webrtcbin.
//
// Threads: webrtcbin and GStreamer streaming threads only copy what they get
// and queue it on the connection's Dispatcher, which makes the callbacks in
// order. Decoded remote frames and captured local frames are handed to
// renderers directly on the streaming thread that produced them. Every
// callback passes a CallbackGate, which rtc_close (or the close of a channel
// or source) shuts before it tears anything down.

#include "platform/kovr/MorvaneKOVR.h"

#define GST_USE_UNSTABLE_API 1

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kovr/kovr_framing.h"
#include "platform/kovr/kovr_objects.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace kovr;

namespace {

constexpr int kDefaultBitrateBps = 2000000;
constexpr unsigned kJitterLatencyMs = 30;
constexpr const char* kIceLocalAddressEnv = "MORVANE_ICE_LOCAL_ADDRESS";
constexpr const char* kIceTransportPolicyEnv = "MORVANE_ICE_TRANSPORT_POLICY";

// Set while a GStreamer streaming thread runs one of our frame callbacks: a
// pipeline cannot be stopped from its own streaming thread, so a close asked
// for there leaves the stopping to a thread of its own.
thread_local bool tlsInStreamingCallback = false;

struct StreamingCallbackScope {
  StreamingCallbackScope() : previous(tlsInStreamingCallback) { tlsInStreamingCallback = true; }
  ~StreamingCallbackScope() { tlsInStreamingCallback = previous; }
  bool previous;
};

// Stops and releases a pipeline, from another thread when this one may be
// one of its streaming threads. Callbacks are already shut by then.
void StopPipeline(GstElement* pipeline, std::function<void(GstElement*)> beforeStop = {}) {
  auto stop = [pipeline, beforeStop] {
    if (beforeStop) beforeStop(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  };
  if (tlsInStreamingCallback)
    std::thread(stop).detach();
  else
    stop();
}

std::once_flag gInitOnce;
void EnsureInit() {
  std::call_once(gInitOnce, [] { gst_init(nullptr, nullptr); });
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// Copies text into a fixed caller buffer; false (and an empty buffer) when
// it does not fit, so a caller never reads a cut description as whole.
bool CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer) return false;
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// ---- objects ---------------------------------------------------------------

struct Factory : Object {
  Factory() : Object(Kind::Factory) {}
};

struct AudioModule : Object {
  AudioModule() : Object(Kind::AudioModule) {}
};

struct IceServer {
  std::string url, user, password;
};

struct IceServers : Object {
  IceServers() : Object(Kind::IceServers) {}
  std::mutex listLock;
  std::vector<IceServer> servers;
};

struct Options : Object {
  Options() : Object(Kind::Options) {}
  std::mutex optionsLock;
  std::vector<std::pair<std::string, std::string>> values;
};

struct Constraints : Object {
  Constraints() : Object(Kind::Constraints) {}
  uint64_t mandatory = 0;
  uint64_t optional = 0;
};

struct Sdp : Object {
  Sdp() : Object(Kind::Sdp) {}
  std::string type;
  std::string text;
};

struct Candidate : Object {
  Candidate() : Object(Kind::Candidate) {}
  std::string mid;
  int32_t mlineIndex = 0;
  std::string text;
};

struct Source;
struct Peer;

// A renderer with the size it last reported through set_size.
struct Renderer {
  VideoRendererCallback cb{};
  int lastWidth = 0;
  int lastHeight = 0;
};

void DeliverFrame(std::vector<Renderer>& renderers, const uint8_t* data, int width, int height) {
  for (auto& r : renderers) {
    if (r.cb.set_size && (r.lastWidth != width || r.lastHeight != height)) {
      r.cb.set_size(r.cb.arg, width, height);
    }
    r.lastWidth = width;
    r.lastHeight = height;
    if (r.cb.render_frame) r.cb.render_frame(r.cb.arg, data, width, height);
  }
}

struct Track : Object {
  Track() : Object(Kind::Track) {}
  bool video = true;
  bool remote = false;
  std::weak_ptr<Source> source;
  std::weak_ptr<Peer> peer;  // remote tracks
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::mutex renderersLock;
  std::vector<Renderer> renderers;
};

struct Stream : Object {
  Stream() : Object(Kind::Stream) {}
  std::string label;
  std::mutex tracksLock;
  std::vector<std::shared_ptr<Track>> tracks;
};

// A capture source: the X11 screen (ximagesrc) or frames asked from the
// caller's VirtualCaptureCallback on a thread of its own. Captured BGRA
// frames go to every connection that sends it (their appsrc) and to the
// renderers of its local tracks.
struct Source : Object {
  Source() : Object(Kind::Source) {}
  ~Source() override { stopCapture(); }

  bool isVirtual = false;
  int width = 640, height = 480, fps = 30, monitor = 0;
  VirtualCaptureCallback virtualCb{};

  std::mutex pipelineLock;  // the capture pipeline or thread
  GstElement* pipeline = nullptr;
  std::thread virtualThread;
  std::shared_ptr<std::atomic<bool>> virtualStop;

  struct Subscriber {
    GstElement* appsrc = nullptr;  // one reference held
    std::shared_ptr<std::atomic<bool>> enabled;
  };
  std::mutex subscribersLock;  // subscribers and renderers
  std::vector<Subscriber> subscribers;
  std::vector<Renderer> renderers;
  CallbackGate gate;

  void distribute(GstBuffer* buffer);  // takes no ownership
  bool startCapture();
  void stopCapture();
  void subscribe(GstElement* appsrc, std::shared_ptr<std::atomic<bool>> enabled);
  void unsubscribe(GstElement* appsrc);
  void dropSubscribers();
};

struct Channel : Object {
  Channel() : Object(Kind::Channel) {}
  std::weak_ptr<Peer> peer;
  // webrtcbin's channel, one reference held; none while the channel waits for
  // negotiation to start (see Peer::pendingChannels).
  std::mutex dcLock;
  GstWebRTCDataChannel* dc = nullptr;
  std::string label;
  bool ordered = true;
  int priority = KOVR_DC_PRIORITY_HIGH;
  CallbackGate gate;

  // Touched only on the connection's dispatcher thread after creation.
  DCCallback cb{};
  bool observed = false;
  std::vector<std::vector<uint8_t>> waiting;  // received before observe

  std::mutex assembleLock;  // assembler (receive thread of webrtcbin)
  TPieceAssembler assembler;

  std::mutex sendLock;  // keeps the pieces of one message together
  bool openSeen = false;
  std::vector<std::vector<uint8_t>> unsent;  // pieces sent before the channel opened
  size_t unsentBytes = 0;

  std::atomic<uint32_t> messagesSent{0}, messagesReceived{0};
  std::atomic<int64_t> bytesSent{0}, bytesReceived{0}, maxSendQueue{0};

  // webrtcbin's channel with a reference for the caller, or none.
  GstWebRTCDataChannel* dcRef() {
    std::lock_guard<std::mutex> guard(dcLock);
    return dc ? GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc)) : nullptr;
  }

  static int64_t queuedIn(GstWebRTCDataChannel* channel) {
    guint64 amount = 0;
    if (channel) g_object_get(channel, "buffered-amount", &amount, nullptr);
    return static_cast<int64_t>(amount);
  }

  // Lock order: sendLock before dcLock; this takes them one after the other.
  int64_t bufferedAmount() {
    GstWebRTCDataChannel* ref = dcRef();
    const int64_t queued = queuedIn(ref);
    if (ref) g_object_unref(ref);
    std::lock_guard<std::mutex> guard(sendLock);
    return queued + static_cast<int64_t>(unsentBytes);
  }
};

struct Peer : Object, std::enable_shared_from_this<Peer> {
  Peer() : Object(Kind::Peer) {}
  PeerConnectionCallback cb{};
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  CallbackGate gate;
  Dispatcher dispatcher;

  std::mutex mediaLock;  // encoders, bit rate, subscriptions, channels, remote stream
  std::vector<GstElement*> encoders;  // references held
  int bitrateBps = 0;
  std::vector<std::pair<std::weak_ptr<Source>, GstElement*>> subscriptions;
  std::vector<uint64_t> sentTracks;  // local tracks already sent on this connection
  std::vector<std::shared_ptr<Channel>> channels;
  std::shared_ptr<Stream> remoteStream;
  // webrtcbin 1.22 cannot answer once the answering side has created a data
  // channel of its own before the offer arrived (it never gathers). Channels
  // created before negotiation therefore wait here and are made in webrtcbin
  // just before our offer, or just after the remote offer has been applied.
  bool negotiationStarted = false;
  std::vector<std::shared_ptr<Channel>> pendingChannels;

  std::mutex iceStateLock;  // the last ICE state reported, and the data transport watched
  int lastIceState = -1;
  bool webrtcbinReportsIce = false;  // webrtcbin's own state moved: it is the one to follow
  GObject* watchedIceTransport = nullptr;  // reference held

  // Runs fn on the dispatcher thread, unless the connection was closed.
  void post(std::function<void(Peer&)> fn) {
    std::weak_ptr<Peer> weak = weak_from_this();
    dispatcher.post([weak, fn = std::move(fn)] {
      auto self = weak.lock();
      if (!self) return;
      GateEntry entry(self->gate);
      if (!entry.ok()) return;
      fn(*self);
    });
  }
};

// ---- GLib signal plumbing --------------------------------------------------

template <class T>
struct WeakBox {
  std::weak_ptr<T> weak;
};

template <class T>
gpointer NewBox(const std::shared_ptr<T>& p) {
  return new WeakBox<T>{p};
}

template <class T>
void FreeBox(gpointer data, GClosure*) {
  delete static_cast<WeakBox<T>*>(data);
}

template <class T>
void FreeBoxNotify(gpointer data) {
  delete static_cast<WeakBox<T>*>(data);
}

template <class T>
std::shared_ptr<T> Unbox(gpointer data) {
  return static_cast<WeakBox<T>*>(data)->weak.lock();
}

// ---- capture ---------------------------------------------------------------

// The rectangle of monitor `index` on the default X display; the whole screen
// when the display reports no monitors.
bool MonitorRect(int index, int& x, int& y, int& w, int& h) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool ok = false;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (monitors && count > 0) {
    if (index >= 0 && index < count) {
      x = monitors[index].x;
      y = monitors[index].y;
      w = monitors[index].width;
      h = monitors[index].height;
      ok = true;
    }
  } else if (index == 0) {
    x = 0;
    y = 0;
    w = DisplayWidth(display, DefaultScreen(display));
    h = DisplayHeight(display, DefaultScreen(display));
    ok = true;
  }
  if (monitors) XRRFreeMonitors(monitors);
  XCloseDisplay(display);
  return ok;
}

GstFlowReturn OnCaptureSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (auto source = Unbox<Source>(data)) {
    StreamingCallbackScope scope;
    source->distribute(gst_sample_get_buffer(sample));
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void Source::distribute(GstBuffer* buffer) {
  if (!buffer) return;
  std::vector<Renderer> local;
  {
    std::lock_guard<std::mutex> guard(subscribersLock);
    for (auto& s : subscribers) {
      if (s.enabled && s.enabled->load())
        gst_app_src_push_buffer(GST_APP_SRC(s.appsrc), gst_buffer_ref(buffer));
    }
    local = renderers;
  }
  if (local.empty()) return;
  GateEntry entry(gate);
  if (!entry.ok()) return;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  if (map.size >= static_cast<size_t>(width) * height * 4) DeliverFrame(local, map.data, width, height);
  gst_buffer_unmap(buffer, &map);
  std::lock_guard<std::mutex> guard(subscribersLock);
  for (size_t i = 0; i < local.size() && i < renderers.size(); ++i) {
    renderers[i].lastWidth = local[i].lastWidth;
    renderers[i].lastHeight = local[i].lastHeight;
  }
}

bool Source::startCapture() {
  std::lock_guard<std::mutex> guard(pipelineLock);
  if (pipeline || virtualThread.joinable()) return true;
  if (isVirtual) {
    virtualStop = std::make_shared<std::atomic<bool>>(false);
    auto stop = virtualStop;
    std::weak_ptr<Source> weak = std::static_pointer_cast<Source>(
        ObjectTable::instance().find(handle, Kind::Source));
    const int w = width, h = height, rate = std::max(1, fps);
    const VirtualCaptureCallback cbCopy = virtualCb;
    virtualThread = std::thread([weak, stop, w, h, rate, cbCopy] {
      const size_t size = static_cast<size_t>(w) * h * 4;
      GstBuffer* last = nullptr;
      auto next = std::chrono::steady_clock::now();
      std::mutex sleepLock;
      while (!stop->load()) {
        auto self = weak.lock();
        if (!self) break;
        GstBuffer* fresh = gst_buffer_new_allocate(nullptr, size, nullptr);
        bool filled = false;
        {
          GateEntry entry(self->gate);
          if (!entry.ok()) {
            gst_buffer_unref(fresh);
            break;
          }
          GstMapInfo map;
          if (cbCopy.capture_frame && gst_buffer_map(fresh, &map, GST_MAP_WRITE)) {
            filled = cbCopy.capture_frame(cbCopy.arg, map.data, w, h, w * 4) != 0;
            gst_buffer_unmap(fresh, &map);
          }
        }
        if (filled) {
          if (last) gst_buffer_unref(last);
          last = fresh;
        } else {
          gst_buffer_unref(fresh);
        }
        if (last) self->distribute(last);
        self.reset();
        next += std::chrono::microseconds(1000000 / rate);
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        // Sleep in slices so that stop is noticed soon.
        while (!stop->load() && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
      }
      if (last) gst_buffer_unref(last);
    });
    return true;
  }
  int x = 0, y = 0, w = 0, h = 0;
  if (!MonitorRect(monitor, x, y, w, h)) {
    Trace("no X display or monitor for capture");
    return false;
  }
  std::string desc = "ximagesrc name=src use-damage=false show-pointer=true startx=" +
                     std::to_string(x) + " starty=" + std::to_string(y) +
                     " endx=" + std::to_string(x + w - 1) + " endy=" + std::to_string(y + h - 1) +
                     " ! videorate ! video/x-raw,framerate=" + std::to_string(fps) +
                     "/1 ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=" +
                     std::to_string(width) + ",height=" + std::to_string(height) +
                     ",pixel-aspect-ratio=1/1 ! appsink name=sink max-buffers=1 drop=true sync=false";
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(desc.c_str(), &error);
  if (!p) {
    Trace(std::string("capture pipeline: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    return false;
  }
  if (error) g_error_free(error);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnCaptureSample;
  auto self = std::static_pointer_cast<Source>(ObjectTable::instance().find(handle, Kind::Source));
  if (!self) {
    gst_object_unref(sink);
    gst_object_unref(p);
    return false;
  }
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, NewBox(self), FreeBoxNotify<Source>);
  gst_object_unref(sink);
  if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return false;
  }
  pipeline = p;
  return true;
}

void Source::stopCapture() {
  GstElement* p = nullptr;
  std::thread t;
  {
    std::lock_guard<std::mutex> guard(pipelineLock);
    p = pipeline;
    pipeline = nullptr;
    if (virtualStop) virtualStop->store(true);
    t = std::move(virtualThread);
  }
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  if (p) StopPipeline(p);
}

void Source::subscribe(GstElement* appsrc, std::shared_ptr<std::atomic<bool>> enabled) {
  std::lock_guard<std::mutex> guard(subscribersLock);
  subscribers.push_back({GST_ELEMENT(gst_object_ref(appsrc)), std::move(enabled)});
}

void Source::unsubscribe(GstElement* appsrc) {
  GstElement* dropped = nullptr;
  {
    std::lock_guard<std::mutex> guard(subscribersLock);
    for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
      if (it->appsrc == appsrc) {
        dropped = it->appsrc;
        subscribers.erase(it);
        break;
      }
    }
  }
  if (dropped) gst_object_unref(dropped);
}

void Source::dropSubscribers() {
  std::vector<Subscriber> dropped;
  {
    std::lock_guard<std::mutex> guard(subscribersLock);
    dropped.swap(subscribers);
    renderers.clear();
  }
  for (auto& s : dropped) gst_object_unref(s.appsrc);
}

// ---- data channels ---------------------------------------------------------

void DeliverMessage(Peer& peer, const std::shared_ptr<Channel>& channel, std::vector<uint8_t> message) {
  (void)peer;
  GateEntry entry(channel->gate);
  if (!entry.ok()) return;
  if (!channel->observed) {
    channel->waiting.push_back(std::move(message));
    return;
  }
  if (channel->cb.receive_message)
    channel->cb.receive_message(channel->cb.arg, message.data(), static_cast<uint32_t>(message.size()));
}

void OnChannelBytes(const std::shared_ptr<Channel>& channel, const uint8_t* data, size_t size,
                    bool isText) {
  auto peer = channel->peer.lock();
  if (!peer) return;
  std::vector<uint8_t> whole;
  if (channel->ordered && !isText) {
    std::lock_guard<std::mutex> guard(channel->assembleLock);
    if (channel->assembler.feed(data, size) != TPieceAssembler::Result::Complete) return;
    whole = channel->assembler.takeMessage();
  } else {
    whole.assign(data, data + size);
  }
  channel->messagesReceived++;
  channel->bytesReceived += static_cast<int64_t>(whole.size());
  std::weak_ptr<Channel> weak = channel;
  peer->post([weak, msg = std::move(whole)](Peer& p) mutable {
    if (auto c = weak.lock()) DeliverMessage(p, c, std::move(msg));
  });
}

void OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto channel = Unbox<Channel>(data);
  if (!channel) return;
  gsize size = 0;
  const uint8_t* raw = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  static const uint8_t kEmpty = 0;
  OnChannelBytes(channel, raw ? raw : &kEmpty, raw ? size : 0, false);
}

void OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto channel = Unbox<Channel>(data);
  if (!channel) return;
  const char* t = text ? text : "";
  OnChannelBytes(channel, reinterpret_cast<const uint8_t*>(t), std::strlen(t), true);
}

bool SendPieceNow(Channel& channel, GstWebRTCDataChannel* dc, const std::vector<uint8_t>& piece,
                  bool asText) {
  GError* error = nullptr;
  gboolean ok;
  if (asText) {
    std::string text(piece.begin(), piece.end());
    ok = gst_webrtc_data_channel_send_string_full(dc, text.c_str(), &error);
  } else {
    GBytes* bytes = g_bytes_new(piece.data(), piece.size());
    ok = gst_webrtc_data_channel_send_data_full(dc, bytes, &error);
    g_bytes_unref(bytes);
  }
  if (!ok) {
    Trace("send on '" + channel.label + "' failed: " + (error ? error->message : "?"));
  }
  if (error) g_error_free(error);
  return ok;
}

void OnChannelOpenNow(const std::shared_ptr<Channel>& channel) {
  GstWebRTCDataChannel* dc = channel->dcRef();
  if (!dc) return;
  std::lock_guard<std::mutex> guard(channel->sendLock);
  channel->openSeen = true;
  for (auto& piece : channel->unsent) SendPieceNow(*channel, dc, piece, false);
  g_object_unref(dc);
  channel->unsent.clear();
  channel->unsentBytes = 0;
}

void OnChannelOpen(GstWebRTCDataChannel*, gpointer data) {
  if (auto channel = Unbox<Channel>(data)) OnChannelOpenNow(channel);
}

bool ChannelIsOpen(Channel& channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  std::lock_guard<std::mutex> guard(channel.dcLock);
  if (!channel.dc) return false;
  g_object_get(channel.dc, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

// Not open yet, but on its way (before negotiation webrtcbin reports 0).
bool ChannelIsConnecting(Channel& channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  std::lock_guard<std::mutex> guard(channel.dcLock);
  if (!channel.dc) return !channel.gate.closed();  // waiting for negotiation
  g_object_get(channel.dc, "ready-state", &state, nullptr);
  return state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING && state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
}

int32_t SendMessage(uint64_t handle, const uint8_t* data, uint32_t length, bool isText) {
  auto channel = ObjectTable::instance().get<Channel>(handle, Kind::Channel);
  if (!channel || channel->gate.closed()) return 0;
  if (length > 0 && !data) return 0;
  std::vector<std::vector<uint8_t>> pieces;
  bool asText = false;
  if (channel->ordered) {
    pieces = CutIntoPieces(data, length);
    if (pieces.empty()) {
      Trace("message of " + std::to_string(length) + " bytes is too large for '" + channel->label + "'");
      return 0;
    }
  } else {
    if (length > KOVR_MAX_UNORDERED_MESSAGE) {
      Trace("message of " + std::to_string(length) + " bytes is too large for unordered '" +
            channel->label + "'");
      return 0;
    }
    // A text with a NUL inside cannot go as a string: send its bytes.
    asText = isText && std::memchr(data, 0, length) == nullptr;
    pieces.emplace_back(data, data + length);
  }
  GstWebRTCDataChannel* dc = channel->dcRef();
  std::unique_ptr<GstWebRTCDataChannel, void (*)(GstWebRTCDataChannel*)> dcHold(
      dc, [](GstWebRTCDataChannel* d) {
        if (d) g_object_unref(d);
      });
  std::lock_guard<std::mutex> guard(channel->sendLock);
  if (!dc || (!channel->openSeen && !ChannelIsOpen(*channel))) {
    if (!ChannelIsConnecting(*channel)) return 0;
    // Not open yet: keep the message and send it when the channel opens.
    size_t total = 0;
    for (auto& p : pieces) total += p.size();
    if (channel->unsentBytes + total > kMaxMessageBytes) return 0;
    for (auto& p : pieces) channel->unsent.push_back(std::move(p));
    channel->unsentBytes += total;
  } else {
    for (auto& piece : pieces) {
      if (!SendPieceNow(*channel, dc, piece, asText)) return 0;
    }
  }
  channel->messagesSent++;
  channel->bytesSent += length;
  int64_t queued = Channel::queuedIn(dc) + static_cast<int64_t>(channel->unsentBytes);
  int64_t seen = channel->maxSendQueue.load();
  while (queued > seen && !channel->maxSendQueue.compare_exchange_weak(seen, queued)) {
  }
  return 1;
}

void AttachChannel(const std::shared_ptr<Channel>& channel, GstWebRTCDataChannel* dc) {
  {
    std::lock_guard<std::mutex> guard(channel->dcLock);
    channel->dc = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc));
  }
  g_signal_connect_data(dc, "on-message-data", G_CALLBACK(OnMessageData), NewBox(channel),
                        FreeBox<Channel>, GConnectFlags(0));
  g_signal_connect_data(dc, "on-message-string", G_CALLBACK(OnMessageString), NewBox(channel),
                        FreeBox<Channel>, GConnectFlags(0));
  g_signal_connect_data(dc, "on-open", G_CALLBACK(OnChannelOpen), NewBox(channel),
                        FreeBox<Channel>, GConnectFlags(0));
  // Opened before we listened: send what waited.
  if (ChannelIsOpen(*channel)) OnChannelOpenNow(channel);
}

std::shared_ptr<Channel> WrapChannel(const std::shared_ptr<Peer>& peer, GstWebRTCDataChannel* dc) {
  auto channel = std::make_shared<Channel>();
  channel->peer = peer;
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  g_object_get(dc, "label", &label, "ordered", &ordered, nullptr);
  channel->label = Str(label);
  g_free(label);
  channel->ordered = ordered;
  ObjectTable::instance().add(channel, peer->handle);
  AttachChannel(channel, dc);
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->channels.push_back(channel);
  }
  return channel;
}

// Creates the channel in webrtcbin.
bool MakeChannel(Peer& peer, const std::shared_ptr<Channel>& channel) {
  if (!peer.webrtc || channel->gate.closed()) return false;
  const int prio = channel->priority + 1;  // very low .. high in webrtcbin's numbering
  GstStructure* options = gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN,
                                            channel->ordered ? TRUE : FALSE, "priority",
                                            GST_TYPE_WEBRTC_PRIORITY_TYPE, prio, nullptr);
  GstWebRTCDataChannel* dc = nullptr;
  g_signal_emit_by_name(peer.webrtc, "create-data-channel", channel->label.c_str(), options, &dc);
  gst_structure_free(options);
  if (!dc) {
    Trace("data channel '" + channel->label + "' not created");
    return false;
  }
  AttachChannel(channel, dc);
  g_object_unref(dc);
  return true;
}

// Negotiation starts: channels that waited for it are made now.
void MaterializeChannels(Peer& peer) {
  std::vector<std::shared_ptr<Channel>> pending;
  {
    std::lock_guard<std::mutex> guard(peer.mediaLock);
    peer.negotiationStarted = true;
    pending.swap(peer.pendingChannels);
  }
  for (auto& c : pending) MakeChannel(peer, c);
}

void FinishChannel(const std::shared_ptr<Channel>& channel) {
  channel->gate.close();
  GstWebRTCDataChannel* dc = channel->dcRef();
  if (dc) {
    g_signal_handlers_disconnect_matched(dc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnMessageData), nullptr);
    g_signal_handlers_disconnect_matched(dc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnMessageString), nullptr);
    g_signal_handlers_disconnect_matched(dc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnChannelOpen), nullptr);
    g_object_unref(dc);
  }
}

// ---- peer connection signals ----------------------------------------------

void OnIceCandidate(GstElement* webrtc, guint mline, gchar* text, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer || !text || !*text) return;
  auto cand = std::make_shared<Candidate>();
  cand->mlineIndex = static_cast<int32_t>(mline);
  cand->text = text;
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc, "local-description", &local, nullptr);
  if (local) {
    if (mline < gst_sdp_message_medias_len(local->sdp)) {
      const GstSDPMedia* media = gst_sdp_message_get_media(local->sdp, mline);
      cand->mid = Str(gst_sdp_media_get_attribute_val(media, "mid"));
    }
    gst_webrtc_session_description_free(local);
  }
  if (cand->mid.empty()) cand->mid = std::to_string(mline);
  const uint64_t h = ObjectTable::instance().add(cand, peer->handle);
  peer->post([h](Peer& p) {
    if (p.cb.generate_icecandidate) p.cb.generate_icecandidate(p.cb.arg, h);
  });
}

void ReportIceState(const std::shared_ptr<Peer>& peer, int32_t code) {
  {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    if (peer->lastIceState == code) return;
    peer->lastIceState = code;
  }
  Trace("ice state " + std::to_string(code));
  peer->post([code](Peer& p) {
    if (p.cb.icestate_changed) p.cb.icestate_changed(p.cb.arg, code);
  });
}

void OnIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer) return;
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_CONNECTION_STATE_NEW) {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    peer->webrtcbinReportsIce = true;
  }
  ReportIceState(peer, static_cast<int32_t>(state));
}

// webrtcbin derives its ICE connection state from media transceivers only, so
// a connection that carries nothing but data channels never leaves "new".
// Until webrtcbin's own state moves, the data transport's ICE state is
// reported instead.
void OnDataIceStateNotify(GObject* transport, GParamSpec*, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer) return;
  {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    if (peer->webrtcbinReportsIce) return;
  }
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(transport, "state", &state, nullptr);
  ReportIceState(peer, static_cast<int32_t>(state));
}

// Runs on the dispatcher thread.
void WatchDataTransport(const std::shared_ptr<Peer>& peer) {
  GstElement* webrtc = peer->webrtc;
  if (!webrtc) return;
  {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    if (peer->watchedIceTransport) return;
  }
  GObject* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (!sctp) return;
  GObject* dtls = nullptr;
  g_object_get(sctp, "transport", &dtls, nullptr);
  g_object_unref(sctp);
  if (!dtls) return;
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  g_object_unref(dtls);
  if (!ice) return;
  {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    if (peer->watchedIceTransport) {
      g_object_unref(ice);
      return;
    }
    peer->watchedIceTransport = ice;
  }
  g_signal_connect_data(ice, "notify::state", G_CALLBACK(OnDataIceStateNotify), NewBox(peer), FreeBox<Peer>,
                        GConnectFlags(0));
  WeakBox<Peer> now{peer};
  OnDataIceStateNotify(ice, nullptr, &now);
}

void OnGatheringNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer) return;
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  const int32_t code = static_cast<int32_t>(state);
  peer->post([code](Peer& p) {
    if (p.cb.icegathering_changed) p.cb.icegathering_changed(p.cb.arg, code);
  });
}

void OnDataChannel(GstElement*, GstWebRTCDataChannel* dc, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer || !dc) return;
  auto channel = WrapChannel(peer, dc);
  {
    std::lock_guard<std::mutex> guard(channel->sendLock);
    channel->openSeen = true;  // a channel the remote side opened is open already
  }
  const uint64_t h = channel->handle;
  peer->post([h](Peer& p) {
    if (p.cb.open_datachannel) p.cb.open_datachannel(p.cb.arg, h);
  });
}

struct RemoteSinkContext {
  std::weak_ptr<Peer> peer;
  std::weak_ptr<Track> track;
};

GstFlowReturn OnRemoteSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  auto* ctx = static_cast<RemoteSinkContext*>(data);
  StreamingCallbackScope scope;
  auto peer = ctx->peer.lock();
  auto track = ctx->track.lock();
  if (peer && track) {
    GateEntry entry(peer->gate);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    int width = 0, height = 0;
    if (entry.ok() && caps && buffer) {
      GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "width", &width);
      gst_structure_get_int(s, "height", &height);
      std::vector<Renderer> renderers;
      {
        std::lock_guard<std::mutex> guard(track->renderersLock);
        renderers = track->renderers;
      }
      GstMapInfo map;
      if (!renderers.empty() && width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= static_cast<size_t>(width) * height * 4)
          DeliverFrame(renderers, map.data, width, height);
        gst_buffer_unmap(buffer, &map);
        std::lock_guard<std::mutex> guard(track->renderersLock);
        for (size_t i = 0; i < renderers.size() && i < track->renderers.size(); ++i) {
          track->renderers[i].lastWidth = renderers[i].lastWidth;
          track->renderers[i].lastHeight = renderers[i].lastHeight;
        }
      }
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void BuildReceiveBranch(const std::shared_ptr<Peer>& peer, GstBin* pipeline, GstPad* pad);

void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || peer->gate.closed()) return;
  // The pipeline from webrtcbin itself: the connection may be closing on another thread.
  GstObject* parent = gst_object_get_parent(GST_OBJECT(webrtc));
  if (!parent) return;
  BuildReceiveBranch(peer, GST_BIN(parent), pad);
  gst_object_unref(parent);
}

void BuildReceiveBranch(const std::shared_ptr<Peer>& peer, GstBin* pipeline, GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  bool isVideo = false;
  if (caps && gst_caps_get_size(caps) > 0) {
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(s, "media");
    const gchar* encoding = gst_structure_get_string(s, "encoding-name");
    isVideo = media && std::strcmp(media, "video") == 0 && encoding &&
              g_ascii_strcasecmp(encoding, "VP8") == 0;
  }
  if (caps) gst_caps_unref(caps);
  if (!isVideo) {
    // Nothing else is negotiated by this library; drain whatever comes.
    GstElement* fake = gst_element_factory_make("fakesink", nullptr);
    g_object_set(fake, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(pipeline, fake);
    gst_element_sync_state_with_parent(fake);
    GstPad* sinkPad = gst_element_get_static_pad(fake, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    return;
  }
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* depay = gst_element_factory_make("rtpvp8depay", nullptr);
  GstElement* dec = gst_element_factory_make("vp8dec", nullptr);
  GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!queue || !depay || !dec || !conv || !filter || !sink) return;
  GstCaps* bgra = gst_caps_from_string("video/x-raw,format=BGRA");
  g_object_set(filter, "caps", bgra, nullptr);
  gst_caps_unref(bgra);
  g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "async", FALSE, nullptr);
  gst_bin_add_many(pipeline, queue, depay, dec, conv, filter, sink, nullptr);
  gst_element_link_many(queue, depay, dec, conv, filter, sink, nullptr);

  auto stream = std::make_shared<Stream>();
  stream->label = "remote";
  auto track = std::make_shared<Track>();
  track->remote = true;
  track->peer = peer;
  ObjectTable::instance().add(track, peer->handle);
  stream->tracks.push_back(track);
  const uint64_t streamHandle = ObjectTable::instance().add(stream, peer->handle);
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->remoteStream = stream;
  }

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnRemoteSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new RemoteSinkContext{peer, track},
                             [](gpointer d) { delete static_cast<RemoteSinkContext*>(d); });
  for (GstElement* e : {sink, filter, conv, dec, depay, queue}) gst_element_sync_state_with_parent(e);
  GstPad* queuePad = gst_element_get_static_pad(queue, "sink");
  gst_pad_link(pad, queuePad);
  gst_object_unref(queuePad);

  peer->post([streamHandle](Peer& p) {
    if (p.cb.add_stream) p.cb.add_stream(p.cb.arg, streamHandle);
  });
}

void OnPadRemoved(GstElement*, GstPad* pad, gpointer data) {
  auto peer = Unbox<Peer>(data);
  if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    stream = std::move(peer->remoteStream);
  }
  if (!stream) return;
  const uint64_t h = stream->handle;
  peer->post([h](Peer& p) {
    if (p.cb.remove_stream) p.cb.remove_stream(p.cb.arg, h);
  });
}

// Converts an ICE server of the engine's list into webrtcbin's URI form.
// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" with
// user and password -> "turn://user:password@host:port?transport=udp".
bool IceServerUri(const IceServer& server, std::string& uri, bool& isTurn) {
  std::string url = server.url;
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  if (rest.empty()) return false;
  if (scheme == "stun" || scheme == "stuns") {
    auto q = rest.find('?');
    if (q != std::string::npos) rest = rest.substr(0, q);
    uri = "stun://" + rest;
    isTurn = false;
    return true;
  }
  if (scheme == "turn" || scheme == "turns") {
    gchar* user = g_uri_escape_string(server.user.c_str(), nullptr, FALSE);
    gchar* pass = g_uri_escape_string(server.password.c_str(), nullptr, FALSE);
    uri = scheme + "://" + std::string(user) + ":" + std::string(pass) + "@" + rest;
    g_free(user);
    g_free(pass);
    isTurn = true;
    return true;
  }
  return false;
}

void ApplyBitrate(Peer& peer) {
  std::lock_guard<std::mutex> guard(peer.mediaLock);
  const int bps = peer.bitrateBps > 0 ? peer.bitrateBps : kDefaultBitrateBps;
  for (GstElement* enc : peer.encoders) g_object_set(enc, "target-bitrate", bps, nullptr);
}

int ChooseBitrate(int start, int min, int max) {
  int bps = start > 0 ? start : (max > 0 ? max : kDefaultBitrateBps);
  if (min > 0) bps = std::max(bps, min);
  if (max > 0) bps = std::min(bps, max);
  return bps;
}

struct SdpRequest {
  std::weak_ptr<Peer> peer;
  SDPCallback cb{};
  bool offer = true;   // creating: an offer (else an answer); applying: the description is an offer
  bool remote = false;  // applying a remote description
};

void OnSdpCreated(GstPromise* promise, gpointer data) {
  std::unique_ptr<SdpRequest> request(static_cast<SdpRequest*>(data));
  auto peer = request->peer.lock();
  if (!peer) {
    gst_promise_unref(promise);
    return;
  }
  std::string error;
  uint64_t handle = 0;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* desc = nullptr;
    GError* gerror = nullptr;
    if (reply) {
      gst_structure_get(reply, request->offer ? "offer" : "answer",
                        GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
      if (!desc) gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
    }
    if (desc) {
      auto sdp = std::make_shared<Sdp>();
      sdp->type = gst_webrtc_sdp_type_to_string(desc->type);
      gchar* text = gst_sdp_message_as_text(desc->sdp);
      sdp->text = Str(text);
      g_free(text);
      gst_webrtc_session_description_free(desc);
      handle = ObjectTable::instance().add(sdp, peer->handle);
      Trace("description created: " + sdp->type);
    } else {
      error = gerror ? gerror->message : "no description created";
      Trace("description not created: " + error);
    }
    if (gerror) g_error_free(gerror);
  } else {
    error = "description creation interrupted";
  }
  gst_promise_unref(promise);
  const SDPCallback cb = request->cb;
  peer->post([cb, handle, error](Peer&) {
    if (!cb.create_sdp) return;
    cb.create_sdp(cb.arg, handle, handle ? nullptr : error.c_str());
  });
}

void OnSdpSet(GstPromise* promise, gpointer data) {
  std::unique_ptr<SdpRequest> request(static_cast<SdpRequest*>(data));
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
  gst_promise_unref(promise);
  auto peer = request->peer.lock();
  if (!peer) return;
  // Off webrtcbin's thread: this callback runs while webrtcbin holds its own
  // lock, which reading its properties or creating a channel takes again.
  const bool remoteOffer = request->remote && request->offer && error.empty();
  peer->post([remoteOffer](Peer& p) {
    if (remoteOffer) MaterializeChannels(p);
    WatchDataTransport(p.shared_from_this());
  });
  const SDPCallback cb = request->cb;
  peer->post([cb, error](Peer&) {
    if (cb.set_sdp) cb.set_sdp(cb.arg, error.empty() ? nullptr : error.c_str());
  });
}

int32_t CreateDescription(kovr_handle pc, const SDPCallback* callback, int32_t start, int32_t min,
                          int32_t max, bool offer) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  if (!peer || !callback) return -1;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->bitrateBps = ChooseBitrate(start, min, max);
  }
  ApplyBitrate(*peer);
  Trace(std::string("creating ") + (offer ? "offer" : "answer"));
  // An offer carries the channels made so far; an answerer makes its own once
  // the remote offer is applied (OnSdpSet).
  if (offer) MaterializeChannels(*peer);
  auto* request = new SdpRequest{peer, *callback, offer};
  GstPromise* promise = gst_promise_new_with_change_func(OnSdpCreated, request, nullptr);
  g_signal_emit_by_name(peer->webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
  return 0;
}

// sctpenc waits, inside its streaming thread, for room in the association's
// send buffer; when the other side is gone that room never comes, and the
// state change to NULL then waits for that thread for ever. A flush wakes it.
void UnblockDataSender(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  std::vector<GstElement*> encoders;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "sctpenc") == 0)
      encoders.push_back(GST_ELEMENT(gst_object_ref(element)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  for (GstElement* enc : encoders) {
    GstIterator* pads = gst_element_iterate_sink_pads(enc);
    GValue padItem = G_VALUE_INIT;
    while (gst_iterator_next(pads, &padItem) == GST_ITERATOR_OK) {
      gst_pad_send_event(GST_PAD(g_value_get_object(&padItem)), gst_event_new_flush_start());
      g_value_reset(&padItem);
    }
    g_value_unset(&padItem);
    gst_iterator_free(pads);
    gst_object_unref(enc);
  }
}

// Teardown of a connection's media after its callbacks are shut.
void FinishPeer(const std::shared_ptr<Peer>& peer) {
  peer->gate.close();
  std::vector<std::shared_ptr<Channel>> channels;
  std::vector<std::pair<std::weak_ptr<Source>, GstElement*>> subscriptions;
  std::vector<GstElement*> encoders;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    channels.swap(peer->channels);
    subscriptions.swap(peer->subscriptions);
    encoders.swap(peer->encoders);
    peer->remoteStream.reset();
  }
  for (auto& c : channels) FinishChannel(c);
  peer->dispatcher.stop();
  for (auto& [weakSource, appsrc] : subscriptions) {
    if (auto source = weakSource.lock()) source->unsubscribe(appsrc);
    gst_object_unref(appsrc);
  }
  for (GstElement* e : encoders) gst_object_unref(e);
  GObject* ice = nullptr;
  {
    std::lock_guard<std::mutex> guard(peer->iceStateLock);
    ice = peer->watchedIceTransport;
    peer->watchedIceTransport = nullptr;
  }
  if (ice) {
    g_signal_handlers_disconnect_matched(ice, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnDataIceStateNotify), nullptr);
    g_object_unref(ice);
  }
  GstElement* pipeline = peer->pipeline;
  GstElement* webrtc = peer->webrtc;
  peer->pipeline = nullptr;
  peer->webrtc = nullptr;
  if (webrtc) {
    for (gpointer handler : {reinterpret_cast<gpointer>(OnIceCandidate), reinterpret_cast<gpointer>(OnIceStateNotify),
                             reinterpret_cast<gpointer>(OnGatheringNotify), reinterpret_cast<gpointer>(OnDataChannel),
                             reinterpret_cast<gpointer>(OnPadAdded), reinterpret_cast<gpointer>(OnPadRemoved)}) {
      g_signal_handlers_disconnect_matched(webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr);
    }
    gst_object_unref(webrtc);
  }
  std::vector<GstWebRTCDataChannel*> dcs;
  for (auto& c : channels) {
    std::lock_guard<std::mutex> guard(c->dcLock);
    if (c->dc) dcs.push_back(c->dc);
    c->dc = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->pendingChannels.clear();
  }
  if (pipeline) StopPipeline(pipeline, UnblockDataSender);
  // Only our references: webrtcbin keeps its own until the pipeline goes.
  for (auto* dc : dcs) g_object_unref(dc);
}

const char* StatsTypeName(GstWebRTCStatsType type) {
  GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
  GEnumValue* value = g_enum_get_value(klass, type);
  const char* name = value ? value->value_nick : "unknown";
  g_type_class_unref(klass);
  return name;
}

struct StatValue {
  std::string id, type, key, value;
  int64_t timestampUs = 0;
};

struct StatsRequest {
  std::weak_ptr<Peer> peer;
  StatsCallback cb{};
};

gboolean CollectStatField(GQuark field, const GValue* value, gpointer data) {
  auto* out = static_cast<std::vector<StatValue>*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  StatValue base;
  base.id = g_quark_to_string(field);
  GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
  if (gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
    base.type = StatsTypeName(type);
  double ts = 0;
  if (gst_structure_get_double(s, "timestamp", &ts)) base.timestampUs = static_cast<int64_t>(ts * 1000.0);
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const gchar* key = gst_structure_nth_field_name(s, i);
    if (std::strcmp(key, "type") == 0 || std::strcmp(key, "timestamp") == 0 || std::strcmp(key, "id") == 0)
      continue;
    const GValue* v = gst_structure_get_value(s, key);
    if (GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    gchar* text = G_VALUE_HOLDS_STRING(v) ? g_value_dup_string(v) : gst_value_serialize(v);
    StatValue item = base;
    item.key = key;
    item.value = Str(text);
    g_free(text);
    out->push_back(std::move(item));
  }
  return TRUE;
}

void OnStats(GstPromise* promise, gpointer data) {
  std::unique_ptr<StatsRequest> request(static_cast<StatsRequest*>(data));
  std::vector<StatValue> values;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply) gst_structure_foreach(reply, CollectStatField, &values);
  }
  gst_promise_unref(promise);
  auto peer = request->peer.lock();
  if (!peer) return;
  // The library's own per-channel counters.
  const int64_t nowUs = g_get_real_time();
  std::vector<std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    channels = peer->channels;
  }
  for (auto& c : channels) {
    const std::string id = "data-channel-" + std::to_string(c->handle);
    auto add = [&](const char* key, const std::string& value) {
      values.push_back({id, "data-channel", key, value, nowUs});
    };
    add("label", c->label);
    add("messages-sent", std::to_string(c->messagesSent.load()));
    add("messages-received", std::to_string(c->messagesReceived.load()));
    add("bytes-sent", std::to_string(c->bytesSent.load()));
    add("bytes-received", std::to_string(c->bytesReceived.load()));
    add("buffered-amount", std::to_string(c->bufferedAmount()));
  }
  const StatsCallback cb = request->cb;
  peer->post([cb, values = std::move(values)](Peer&) {
    for (const auto& v : values) {
      if (cb.get_stats)
        cb.get_stats(cb.arg, cb.pc, v.id.c_str(), v.timestampUs, v.type.c_str(), v.key.c_str(),
                     v.value.c_str());
    }
    if (cb.complete) cb.complete(cb.arg, cb.pc);
  });
}

std::shared_ptr<Source> NewSource(int32_t width, int32_t height, int32_t fps, bool isVirtual) {
  auto source = std::make_shared<Source>();
  source->width = width > 0 ? width : 640;
  source->height = height > 0 ? height : 480;
  source->fps = (fps > 0 && fps <= 120) ? fps : 30;
  source->isVirtual = isVirtual;
  return source;
}

kovr_handle StartSource(const std::shared_ptr<Source>& source) {
  const uint64_t h = ObjectTable::instance().add(source);
  if (!source->startCapture()) {
    ObjectTable::instance().remove(h);
    source->gate.close();
    source->stopCapture();
    return 0;
  }
  return h;
}

int32_t DestroySource(kovr_handle handle) {
  auto object = ObjectTable::instance().find(handle, Kind::Source);
  if (!object) return -1;
  ObjectTable::instance().remove(handle);
  auto source = std::static_pointer_cast<Source>(object);
  source->gate.close();
  source->stopCapture();
  source->dropSubscribers();
  return 0;
}

// Restarts a screen capture with new settings (monitor or rate); the
// connections that send it keep their appsrc and simply get the new frames.
int32_t RestartSource(const std::shared_ptr<Source>& source) {
  source->stopCapture();
  return source->startCapture() ? 0 : -1;
}

}  // namespace

// ============================================================================
// Exports
// ============================================================================

extern "C" {

void rtc_init(void) { EnsureInit(); }

kovr_handle rtc_create_factory(kovr_handle) {
  EnsureInit();
  return ObjectTable::instance().add(std::make_shared<Factory>());
}

void rtc_destroy_factory(kovr_handle factory) {
  if (ObjectTable::instance().find(factory, Kind::Factory)) ObjectTable::instance().remove(factory);
}

kovr_handle rtc_create_iceservers(void) { return ObjectTable::instance().add(std::make_shared<IceServers>()); }

int32_t rtc_add_iceserver(kovr_handle list, const char* url, const char* username, const char* password) {
  auto servers = ObjectTable::instance().get<IceServers>(list, Kind::IceServers);
  if (!servers || !url) return -1;
  IceServer server{url, Str(username), Str(password)};
  std::string uri;
  bool isTurn = false;
  if (!IceServerUri(server, uri, isTurn)) return -1;
  std::lock_guard<std::mutex> guard(servers->listLock);
  servers->servers.push_back(std::move(server));
  return 0;
}

void rtc_destroy_iceservers(kovr_handle list) {
  if (ObjectTable::instance().find(list, Kind::IceServers)) ObjectTable::instance().remove(list);
}

kovr_handle rtc_get_options(kovr_handle constraints, int32_t mandatory) {
  auto c = ObjectTable::instance().get<Constraints>(constraints, Kind::Constraints);
  if (!c) return 0;
  return mandatory ? c->mandatory : c->optional;
}

int32_t rtc_add_option(kovr_handle options, const char* key, const char* value) {
  auto o = ObjectTable::instance().get<Options>(options, Kind::Options);
  if (!o || !key) return -1;
  std::lock_guard<std::mutex> guard(o->optionsLock);
  for (auto& kv : o->values) {
    if (kv.first == key) {
      kv.second = Str(value);
      return 0;
    }
  }
  o->values.emplace_back(key, Str(value));
  return 0;
}

kovr_handle rtc_create_stream(kovr_handle factory, const char* label) {
  if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
  auto stream = std::make_shared<Stream>();
  stream->label = Str(label);
  return ObjectTable::instance().add(stream);
}

int32_t rtc_destroy_stream(kovr_handle stream) {
  auto object = ObjectTable::instance().find(stream, Kind::Stream);
  if (!object) return -1;
  // A remote stream belongs to its connection and leaves with it.
  if (object->owner == 0) ObjectTable::instance().remove(stream);
  return 0;
}

int32_t rtc_capturer_count(void) { return 0; }

int32_t rtc_destroy_source(kovr_handle source) { return DestroySource(source); }

int32_t rtc_destroy_video_source(kovr_handle source) { return DestroySource(source); }

int32_t rtc_stop_streaming(kovr_handle source) {
  auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
  if (!s) return -1;
  s->stopCapture();
  return 0;
}

int32_t rtc_enum_video_source(char* buffer, int32_t buffer_size) {
  if (buffer && buffer_size > 0) buffer[0] = '\0';
  return 0;
}

kovr_handle rtc_create_source(int32_t width, int32_t height, int32_t fps, int32_t camera_id,
                              kovr_handle, int32_t) {
  EnsureInit();
  if (camera_id == KOVR_CAMERA_VIRTUAL) return 0;  // needs rtc_create_virtual_source
  return StartSource(NewSource(width, height, fps, false));
}

kovr_handle rtc_create_source_exclude_form(int32_t width, int32_t height, int32_t fps,
                                           int32_t camera_id, kovr_handle constraints, uint64_t) {
  return rtc_create_source(width, height, fps, camera_id, constraints, 0);
}

kovr_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps,
                                      const VirtualCaptureCallback* callback) {
  EnsureInit();
  if (!callback || !callback->capture_frame) return 0;
  auto source = NewSource(width, height, fps, true);
  source->virtualCb = *callback;
  return StartSource(source);
}

kovr_handle rtc_create_videotrack(kovr_handle factory, kovr_handle source, const char*) {
  if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
  auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
  if (!s) return 0;
  auto track = std::make_shared<Track>();
  track->source = s;
  return ObjectTable::instance().add(track);
}

kovr_handle rtc_create_audiotrack(kovr_handle factory, const char*) {
  if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
  auto track = std::make_shared<Track>();
  track->video = false;
  return ObjectTable::instance().add(track);
}

static int32_t AddTrackToStream(kovr_handle stream, kovr_handle track, bool video) {
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!s || !t || t->video != video) return -1;
  std::lock_guard<std::mutex> guard(s->tracksLock);
  if (std::find(s->tracks.begin(), s->tracks.end(), t) == s->tracks.end()) s->tracks.push_back(t);
  return 0;
}

static int32_t RemoveTrackFromStream(kovr_handle stream, kovr_handle track) {
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!s || !t) return -1;
  std::lock_guard<std::mutex> guard(s->tracksLock);
  s->tracks.erase(std::remove(s->tracks.begin(), s->tracks.end(), t), s->tracks.end());
  return 0;
}

int32_t rtc_add_videotrack(kovr_handle stream, kovr_handle track) { return AddTrackToStream(stream, track, true); }

int32_t rtc_remove_videotrack(kovr_handle stream, kovr_handle track) { return RemoveTrackFromStream(stream, track); }

kovr_handle rtc_create_candidate(const char* mid, int32_t mline_index, const char* candidate) {
  if (!candidate || mline_index < 0) return 0;
  auto c = std::make_shared<Candidate>();
  c->mid = Str(mid);
  c->mlineIndex = mline_index;
  std::string text = candidate;
  if (text.rfind("a=", 0) == 0) text.erase(0, 2);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return 0;
  c->text = text;
  return ObjectTable::instance().add(c);
}

kovr_handle rtc_create_sdp(const char* type, const char* sdp) {
  EnsureInit();
  if (!type || !sdp) return 0;
  std::string t = type;
  std::transform(t.begin(), t.end(), t.begin(), ::tolower);
  if (t != "offer" && t != "answer" && t != "pranswer") return 0;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp, &message) != GST_SDP_OK || !message) return 0;
  gst_sdp_message_free(message);
  auto d = std::make_shared<Sdp>();
  d->type = t;
  d->text = sdp;
  return ObjectTable::instance().add(d);
}

int32_t rtc_add_candidate(kovr_handle pc, kovr_handle candidate) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  auto c = ObjectTable::instance().get<Candidate>(candidate, Kind::Candidate);
  if (!peer || !c) return -1;
  ObjectTable::instance().adopt(candidate, pc);
  g_signal_emit_by_name(peer->webrtc, "add-ice-candidate", static_cast<guint>(c->mlineIndex), c->text.c_str());
  return 0;
}

kovr_handle rtc_create_constraints(void) {
  auto c = std::make_shared<Constraints>();
  const uint64_t h = ObjectTable::instance().add(c);
  c->mandatory = ObjectTable::instance().add(std::make_shared<Options>(), h);
  c->optional = ObjectTable::instance().add(std::make_shared<Options>(), h);
  return h;
}

void rtc_destroy_constraints(kovr_handle constraints) {
  if (!ObjectTable::instance().find(constraints, Kind::Constraints)) return;
  ObjectTable::instance().remove(constraints);
  ObjectTable::instance().removeOwnedBy(constraints);
}

void rtc_set_debug_level(int32_t level) { SetTraceLevel(level); }

int32_t rtc_add_audiotrack(kovr_handle stream, kovr_handle track) { return AddTrackToStream(stream, track, false); }

int32_t rtc_remove_audiotrack(kovr_handle stream, kovr_handle track) { return RemoveTrackFromStream(stream, track); }

int32_t rtc_track_setstate(kovr_handle track, int32_t enabled) {
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!t) return -1;
  t->enabled->store(enabled != 0);
  return 0;
}

int32_t rtc_add_renderer(kovr_handle track, const VideoRendererCallback* callback) {
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!t || !callback || !t->video) return -1;
  Renderer r;
  r.cb = *callback;
  if (t->remote) {
    std::lock_guard<std::mutex> guard(t->renderersLock);
    t->renderers.push_back(r);
    return 0;
  }
  auto source = t->source.lock();
  if (!source) return -1;
  std::lock_guard<std::mutex> guard(source->subscribersLock);
  source->renderers.push_back(r);
  return 0;
}

kovr_handle rtc_create_peerconnection(kovr_handle factory, kovr_handle iceservers,
                                      const PeerConnectionCallback* callback) {
  EnsureInit();
  if (!ObjectTable::instance().find(factory, Kind::Factory) || !callback) return 0;
  auto peer = std::make_shared<Peer>();
  peer->cb = *callback;
  peer->pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!peer->pipeline || !webrtc) {
    if (webrtc) gst_object_unref(webrtc);
    if (peer->pipeline) gst_object_unref(peer->pipeline);
    peer->pipeline = nullptr;
    return 0;
  }
  peer->webrtc = GST_ELEMENT(gst_object_ref(webrtc));
  gst_bin_add(GST_BIN(peer->pipeline), webrtc);
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
               kJitterLatencyMs, nullptr);

  if (auto servers = ObjectTable::instance().get<IceServers>(iceservers, Kind::IceServers)) {
    std::lock_guard<std::mutex> guard(servers->listLock);
    bool stunSet = false;
    for (const auto& server : servers->servers) {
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
  if (const char* policy = std::getenv(kIceTransportPolicyEnv)) {
    if (std::strcmp(policy, "relay") == 0)
      g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
  if (const char* local = std::getenv(kIceLocalAddressEnv)) {
    if (*local) {
      GstWebRTCICE* ice = nullptr;
      g_object_get(webrtc, "ice-agent", &ice, nullptr);
      gboolean ok = FALSE;
      if (ice) {
        g_signal_emit_by_name(ice, "add-local-ip-address", local, &ok);
        gst_object_unref(ice);
      }
      if (!ok) {
        // Gathering on every address would break the caller's pinning.
        Trace(std::string("cannot pin ICE to ") + local);
        gst_object_unref(peer->webrtc);
        gst_object_unref(peer->pipeline);
        peer->webrtc = nullptr;
        peer->pipeline = nullptr;
        return 0;
      }
    }
  }
  const uint64_t handle = ObjectTable::instance().add(peer);
  g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), NewBox(peer), FreeBox<Peer>,
                        GConnectFlags(0));
  g_signal_connect_data(webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceStateNotify), NewBox(peer),
                        FreeBox<Peer>, GConnectFlags(0));
  g_signal_connect_data(webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringNotify), NewBox(peer),
                        FreeBox<Peer>, GConnectFlags(0));
  g_signal_connect_data(webrtc, "on-data-channel", G_CALLBACK(OnDataChannel), NewBox(peer), FreeBox<Peer>,
                        GConnectFlags(0));
  g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(OnPadAdded), NewBox(peer), FreeBox<Peer>,
                        GConnectFlags(0));
  g_signal_connect_data(webrtc, "pad-removed", G_CALLBACK(OnPadRemoved), NewBox(peer), FreeBox<Peer>,
                        GConnectFlags(0));
  if (gst_element_set_state(peer->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    ObjectTable::instance().remove(handle);
    FinishPeer(peer);
    return 0;
  }
  Trace("connection " + std::to_string(handle) + " created");
  return handle;
}

int32_t rtc_add_stream(kovr_handle pc, kovr_handle stream) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  if (!peer || !s) return -1;
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard<std::mutex> guard(s->tracksLock);
    tracks = s->tracks;
  }
  for (auto& track : tracks) {
    auto source = track->source.lock();
    if (!track->video || track->remote || !source) continue;
    {
      std::lock_guard<std::mutex> guard(peer->mediaLock);
      if (std::find(peer->sentTracks.begin(), peer->sentTracks.end(), track->handle) != peer->sentTracks.end())
        continue;  // a second rtc_add_stream must not send the track twice
      peer->sentTracks.push_back(track->handle);
    }
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* enc = gst_element_factory_make("vp8enc", nullptr);
    GstElement* pay = gst_element_factory_make("rtpvp8pay", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    if (!appsrc || !conv || !queue || !enc || !pay || !filter) return -1;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                                        source->width, "height", G_TYPE_INT, source->height, "framerate",
                                        GST_TYPE_FRACTION, source->fps, 1, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "leaky-type", 2 /* downstream: drop the oldest */, "max-buffers", guint64(2), nullptr);
    gst_caps_unref(caps);
    g_object_set(queue, "max-size-buffers", 2u, "leaky", 2 /* downstream */, nullptr);
    g_object_set(enc, "deadline", gint64(1), "cpu-used", 8, "end-usage", 1 /* cbr */, "threads", 2,
                 "keyframe-max-dist", 60, "error-resilient", 1, "lag-in-frames", 0, nullptr);
    g_object_set(pay, "pt", 96u, nullptr);
    GstCaps* rtp = gst_caps_from_string("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
    g_object_set(filter, "caps", rtp, nullptr);
    gst_caps_unref(rtp);
    gst_bin_add_many(GST_BIN(peer->pipeline), appsrc, conv, queue, enc, pay, filter, nullptr);
    if (!gst_element_link_many(appsrc, conv, queue, enc, pay, filter, nullptr)) return -1;
    GstPad* src = gst_element_get_static_pad(filter, "src");
    GstPad* sink = gst_element_request_pad_simple(peer->webrtc, "sink_%u");
    const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (sink) gst_object_unref(sink);
    if (!linked) return -1;
    for (GstElement* e : {filter, pay, enc, queue, conv, appsrc}) gst_element_sync_state_with_parent(e);
    {
      std::lock_guard<std::mutex> guard(peer->mediaLock);
      peer->encoders.push_back(GST_ELEMENT(gst_object_ref(enc)));
      peer->subscriptions.emplace_back(source, GST_ELEMENT(gst_object_ref(appsrc)));
    }
    source->subscribe(appsrc, track->enabled);
  }
  ApplyBitrate(*peer);
  return 0;
}

int32_t rtc_create_answer(kovr_handle pc, const SDPCallback* callback, int32_t start_bitrate,
                          int32_t min_bitrate, int32_t max_bitrate) {
  return CreateDescription(pc, callback, start_bitrate, min_bitrate, max_bitrate, false);
}

int32_t rtc_create_offer(kovr_handle pc, const SDPCallback* callback, int32_t start_bitrate,
                         int32_t min_bitrate, int32_t max_bitrate) {
  return CreateDescription(pc, callback, start_bitrate, min_bitrate, max_bitrate, true);
}

int32_t rtc_set_sdp(kovr_handle pc, kovr_handle sdp, int32_t local, const SDPCallback* callback) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  auto d = ObjectTable::instance().get<Sdp>(sdp, Kind::Sdp);
  if (!peer || !d) return -1;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(d->text.c_str(), &message) != GST_SDP_OK || !message) return -1;
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (d->type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (d->type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
  ObjectTable::instance().adopt(sdp, pc);
  SDPCallback cb{};
  if (callback) cb = *callback;
  auto* request = new SdpRequest{peer, cb, type == GST_WEBRTC_SDP_TYPE_OFFER, local == 0};
  GstPromise* promise = gst_promise_new_with_change_func(OnSdpSet, request, nullptr);
  g_signal_emit_by_name(peer->webrtc, local ? "set-local-description" : "set-remote-description", desc, promise);
  gst_webrtc_session_description_free(desc);
  return 0;
}

kovr_handle rtc_get_videotrack(kovr_handle stream, int32_t kind) {
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  if (!s) return 0;
  std::lock_guard<std::mutex> guard(s->tracksLock);
  for (auto& t : s->tracks) {
    if (t->video == (kind == 0)) return t->handle;
  }
  return 0;
}

int32_t rtc_get_candidate(kovr_handle candidate, int32_t* mline_index, char* mid, char* candidate_text) {
  auto c = ObjectTable::instance().get<Candidate>(candidate, Kind::Candidate);
  if (!c) return -1;
  if (mline_index) *mline_index = c->mlineIndex;
  const bool midOk = CopyOut(c->mid, mid, KOVR_TEXT_BUFFER_SIZE);
  const bool textOk = CopyOut(c->text, candidate_text, KOVR_TEXT_BUFFER_SIZE);
  if (!midOk || !textOk) {
    if (mid) mid[0] = '\0';
    if (candidate_text) candidate_text[0] = '\0';
    return -1;
  }
  return 0;
}

static int32_t CopyDescription(const std::string& type, const std::string& text, char* typeBuffer,
                               char* textBuffer) {
  const bool typeOk = CopyOut(type, typeBuffer, KOVR_TEXT_BUFFER_SIZE);
  const bool textOk = CopyOut(text, textBuffer, KOVR_SDP_BUFFER_SIZE);
  if (!typeOk || !textOk) {
    if (typeBuffer) typeBuffer[0] = '\0';
    if (textBuffer) textBuffer[0] = '\0';
    return -1;
  }
  return 0;
}

int32_t rtc_get_sdp(kovr_handle sdp, char* type, char* text) {
  auto d = ObjectTable::instance().get<Sdp>(sdp, Kind::Sdp);
  if (!d) {
    if (type) type[0] = '\0';
    if (text) text[0] = '\0';
    return -1;
  }
  return CopyDescription(d->type, d->text, type, text);
}

int32_t rtc_get_pc_sdp(kovr_handle pc, int32_t local, char* type, char* text) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  GstWebRTCSessionDescription* desc = nullptr;
  if (peer) g_object_get(peer->webrtc, local ? "local-description" : "remote-description", &desc, nullptr);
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
}

int32_t rtc_close(kovr_handle pc) {
  auto object = ObjectTable::instance().find(pc, Kind::Peer);
  if (!object) return -1;
  ObjectTable::instance().remove(pc);
  ObjectTable::instance().removeOwnedBy(pc);
  FinishPeer(std::static_pointer_cast<Peer>(object));
  Trace("connection " + std::to_string(pc) + " closed");
  return 0;
}

int32_t rtc_get_stats(kovr_handle pc, const StatsCallback* callback) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  if (!peer || !callback) return -1;
  auto* request = new StatsRequest{peer, *callback};
  GstPromise* promise = gst_promise_new_with_change_func(OnStats, request, nullptr);
  g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, promise);
  return 0;
}

kovr_handle rtc_create_datachannel(kovr_handle pc, const char* label, const DCCallback* callback,
                                   int32_t ordered, int32_t priority) {
  auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
  if (!peer || !label) return 0;
  auto channel = std::make_shared<Channel>();
  channel->peer = peer;
  channel->label = label;
  channel->ordered = ordered != 0;
  channel->priority = std::clamp(priority, 0, 3);
  if (callback) channel->cb = *callback;
  channel->observed = true;
  bool now = false;
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    now = peer->negotiationStarted;
    if (!now) peer->pendingChannels.push_back(channel);
    peer->channels.push_back(channel);
  }
  ObjectTable::instance().add(channel, pc);
  if (now && !MakeChannel(*peer, channel)) {
    ObjectTable::instance().remove(channel->handle);
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->channels.erase(std::remove(peer->channels.begin(), peer->channels.end(), channel), peer->channels.end());
    return 0;
  }
  return channel->handle;
}

int32_t rtc_close_datachannel(kovr_handle channel) {
  auto object = ObjectTable::instance().find(channel, Kind::Channel);
  if (!object) return -1;
  ObjectTable::instance().remove(channel);
  auto c = std::static_pointer_cast<Channel>(object);
  FinishChannel(c);
  if (GstWebRTCDataChannel* dc = c->dcRef()) {
    gst_webrtc_data_channel_close(dc);
    g_object_unref(dc);
  }
  if (auto peer = c->peer.lock()) {
    std::lock_guard<std::mutex> guard(peer->mediaLock);
    peer->pendingChannels.erase(std::remove(peer->pendingChannels.begin(), peer->pendingChannels.end(), c),
                                peer->pendingChannels.end());
    // Keep the object with the connection (webrtcbin may still report on it)
    // but it no longer counts as one of its channels.
    peer->channels.erase(std::remove(peer->channels.begin(), peer->channels.end(), c), peer->channels.end());
  }
  return 0;
}

int32_t rtc_send_data(kovr_handle channel, const char* data, uint32_t length) {
  return SendMessage(channel, reinterpret_cast<const uint8_t*>(data), length, true);
}

int32_t rtc_send_dataByte(kovr_handle channel, const uint8_t* data, uint32_t length) {
  return SendMessage(channel, data, length, false);
}

int32_t rtc_datachannel_observe(kovr_handle channel, const DCCallback* callback) {
  auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
  if (!c || !callback) return -1;
  auto peer = c->peer.lock();
  if (!peer) return -1;
  const DCCallback cb = *callback;
  std::weak_ptr<Channel> weak = c;
  auto apply = [weak, cb](Peer& p) {
    auto ch = weak.lock();
    if (!ch) return;
    ch->cb = cb;
    ch->observed = true;
    auto waiting = std::move(ch->waiting);
    ch->waiting.clear();
    for (auto& m : waiting) DeliverMessage(p, ch, std::move(m));
  };
  // Receivers are switched on the dispatcher thread so that messages stay in order.
  if (peer->dispatcher.onWorker())
    apply(*peer);
  else
    peer->post(apply);
  return 0;
}

kovr_handle rtc_create_audio_module(void) { return ObjectTable::instance().add(std::make_shared<AudioModule>()); }

void rtc_destroy_audio_module(kovr_handle audio_module) {
  if (ObjectTable::instance().find(audio_module, Kind::AudioModule)) ObjectTable::instance().remove(audio_module);
}

int32_t rtc_audio_source_count(kovr_handle) { return 0; }

kovr_handle rtc_create_file_audio_module(const char*) { return rtc_create_audio_module(); }

int32_t rtc_audio_source_name(kovr_handle, int32_t, char* name) {
  if (name) name[0] = '\0';
  return -1;
}

int32_t rtc_set_audio_source(kovr_handle, int32_t) { return 0; }

int32_t rtc_capturer_name(int32_t, char* name) {
  if (name) name[0] = '\0';
  return -1;
}

int32_t rtc_capturer_profile_count(int32_t) { return 0; }

int32_t rtc_capturer_profile(int32_t, int32_t, int32_t* width, int32_t* height, int32_t* fps) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (fps) *fps = 0;
  return -1;
}

int32_t rtc_set_monitor(kovr_handle source, int32_t monitor) {
  auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
  if (!s || monitor < 0) return -1;
  if (s->isVirtual) return monitor == 0 ? 0 : -1;
  int x, y, w, h;
  if (!MonitorRect(monitor, x, y, w, h)) return -1;
  s->monitor = monitor;
  return RestartSource(s);
}

int64_t rtc_get_buffered_amount(kovr_handle channel) {
  auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
  if (!c || c->gate.closed()) return -2;
  return c->bufferedAmount();
}

int32_t rtc_get_dc_statistics(kovr_handle channel, int64_t* max_send_queue_size, uint32_t* messages_sent,
                              uint32_t* messages_received, int64_t* bytes_sent, int64_t* bytes_received) {
  auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
  if (!c) return 0;
  if (max_send_queue_size) *max_send_queue_size = c->maxSendQueue.load();
  if (messages_sent) *messages_sent = c->messagesSent.load();
  if (messages_received) *messages_received = c->messagesReceived.load();
  if (bytes_sent) *bytes_sent = c->bytesSent.load();
  if (bytes_received) *bytes_received = c->bytesReceived.load();
  return 1;
}

void SetSessionNumber(int32_t) {}

int32_t rtc_set_fps(kovr_handle source, int32_t fps) {
  auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
  if (!s || fps < 1 || fps > 120) return -1;
  s->fps = fps;
  if (s->isVirtual) {
    s->stopCapture();
    return s->startCapture() ? 0 : -1;
  }
  return RestartSource(s);
}

}  // extern "C"
