#pragma once
// What the parts of the engine library share: the objects behind the
// handles, the GLib ownership helpers and the routines one part calls in
// another. Nothing here is exported.
//
// The parts: kovr_library.cpp (factory, ICE server lists, constraints, audio
// placeholders), kovr_connection.cpp (peer connections, descriptions,
// candidates, ICE state, liveness, close), kovr_datachannel.cpp (channels,
// framing, send queue), kovr_video.cpp (sources, tracks, encoding and
// decoding branches), kovr_capture_x11.cpp (screen capture) and
// kovr_stats.cpp (statistics).
//
// Threads: webrtcbin and GStreamer streaming threads only copy what they get
// and queue it on the connection's Dispatcher, which makes the callbacks in
// order. Decoded remote frames and captured local frames are handed to
// renderers directly on the streaming thread that produced them. Liveness
// pings and the silence check run on the one PeriodicChecks thread, which no
// caller callback can hold up. Every callback and check passes a
// CallbackGate, which rtc_close (or the close of a channel or source) shuts
// before it tears anything down.

#define GST_USE_UNSTABLE_API 1

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kovr/MorvaneKOVR.h"
#include "platform/kovr/kovr_framing.h"
#include "platform/kovr/kovr_objects.h"

namespace kovr {

// ---- GLib ownership ---------------------------------------------------------

// One reference on a GObject (elements, webrtcbin's channels and
// transports), let go when the holder goes.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a getter's result).
  static GRef adopt(gpointer object) {
    GRef ref;
    ref.object_ = static_cast<T*>(object);
    return ref;
  }
  // Takes a reference of its own.
  static GRef share(gpointer object) { return adopt(object ? g_object_ref(object) : nullptr); }

  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef& operator=(const GRef& other) {
    if (this != &other) *this = GRef(other);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const GRef& other) const { return object_ == other.object_; }

 private:
  T* object_ = nullptr;
};

// One reference on a GstBuffer.
struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferRef = std::unique_ptr<GstBuffer, BufferUnref>;
inline BufferRef ShareBuffer(GstBuffer* buffer) { return BufferRef(buffer ? gst_buffer_ref(buffer) : nullptr); }

// One reference on a GBytes.
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesRef = std::unique_ptr<GBytes, BytesUnref>;

// Data handed to a GLib API that keeps it with a destroy notify (signal
// handlers, promises, appsink callbacks): the API owns it from then on and
// frees it through that notify; our code never frees it by hand.
template <class T>
struct GOwned {
  static gpointer give(std::unique_ptr<T> data) { return data.release(); }
  static void free(gpointer data) { delete static_cast<T*>(data); }
  static void freeClosure(gpointer data, GClosure*) { delete static_cast<T*>(data); }
  static T& of(gpointer data) { return *static_cast<T*>(data); }
};

// Connects a signal whose handler finds its object through a weak
// reference, so that a connected handler never keeps the object alive.
template <class T>
gulong ConnectWeak(gpointer instance, const char* signal, GCallback handler, const std::shared_ptr<T>& target) {
  using Box = std::weak_ptr<T>;
  return g_signal_connect_data(instance, signal, handler, GOwned<Box>::give(std::make_unique<Box>(target)),
                               GOwned<Box>::freeClosure, GConnectFlags(0));
}

// The object behind a ConnectWeak handler's data; none once it is gone.
template <class T>
std::shared_ptr<T> Target(gpointer data) {
  return data ? GOwned<std::weak_ptr<T>>::of(data).lock() : nullptr;
}

// Disconnects every handler of ours (by function) from an instance.
void DisconnectHandlers(gpointer instance, std::initializer_list<gpointer> handlers);

// ---- small shared helpers ---------------------------------------------------

struct IceServer {
  std::string url, user, password;
};

void EnsureInit();
inline std::string Str(const char* s) { return s ? std::string(s) : std::string(); }
int64_t MonotonicUs();

// Copies text into a fixed caller buffer; false (and an empty buffer) when
// it does not fit, so a caller never reads a cut text as whole.
bool CopyOut(const std::string& text, char* buffer, size_t size);

// Set while a GStreamer streaming thread runs one of our frame callbacks: a
// pipeline cannot be stopped from its own streaming thread, so a close asked
// for there leaves the stopping to a thread of its own.
class StreamingCallbackScope {
 public:
  StreamingCallbackScope();
  ~StreamingCallbackScope();
  static bool active();

 private:
  bool previous_;
};

// Stops and releases a pipeline, from another thread when this one may be
// one of its streaming threads. Callbacks are already shut by then.
void StopPipeline(GRef<GstElement> pipeline, std::function<void(GstElement*)> beforeStop = {});

// Converts an ICE server of a list into webrtcbin's URI form; false for a
// URL the library cannot use.
bool IceServerUri(const IceServer& server, std::string& uri, bool& isTurn);

// Worker threads a converter or codec may use: the machine's cores, at most 4.
int CodecThreads();
// Threads a video codec may use on a machine of `cores` cores whose run
// queue holds `load` threads on average: half of the idle cores beyond the
// two left for capture and the rest of the program, at least 1 and at most
// 4. libvpx's threads wait for each other by spinning, so on a machine
// without idle cores more threads make every frame later.
int CodecThreadsWhenIdle(unsigned cores, double load);
// The same for this machine now.
int CodecThreadsWhenIdle();
// Threads of the encoder of a `width` x `height` picture: one per 1920x1080
// of picture (one thread encodes that at 30 frames a second with room to
// spare; more only spread the same work and add to each frame's delay), at
// most `idle` (CodecThreadsWhenIdle).
int EncoderThreadsFor(int width, int height, int idle);
// The VP8 token-partition setting (log2 of the partition count) that lets a
// decoder spread a frame of an encoder with `threads` threads over as many.
int TokenPartitionsFor(int threads);

// ---- objects ----------------------------------------------------------------

class Factory : public Object {
 public:
  Factory() : Object(Kind::Factory) {}
};

class AudioModule : public Object {
 public:
  AudioModule() : Object(Kind::AudioModule) {}
};

class IceServers : public Object {
 public:
  IceServers() : Object(Kind::IceServers) {}
  std::mutex listLock_;
  std::vector<IceServer> servers_;
};

class Options : public Object {
 public:
  Options() : Object(Kind::Options) {}
  std::mutex optionsLock_;
  std::vector<std::pair<std::string, std::string>> values_;
};

class Constraints : public Object {
 public:
  Constraints() : Object(Kind::Constraints) {}
  uint64_t mandatory_ = 0;
  uint64_t optional_ = 0;
};

class Sdp : public Object {
 public:
  Sdp() : Object(Kind::Sdp) {}
  std::string type_;
  std::string text_;
};

class Candidate : public Object {
 public:
  Candidate() : Object(Kind::Candidate) {}
  std::string mid_;
  int32_t mlineIndex_ = 0;
  std::string text_;
};

class Source;
class Peer;

// A renderer with the size it last reported through set_size.
struct Renderer {
  VideoRendererCallback cb{};
  int lastWidth = 0;
  int lastHeight = 0;
};

// Hands one BGRA frame to renderers, announcing a new size first.
void DeliverFrame(std::vector<Renderer>& renderers, const uint8_t* data, int width, int height);

class Track : public Object {
 public:
  Track() : Object(Kind::Track) {}
  bool video_ = true;
  bool remote_ = false;
  std::weak_ptr<Source> source_;
  std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex renderersLock_;  // renderers_ of a remote track
  std::vector<Renderer> renderers_;
};

class Stream : public Object {
 public:
  Stream() : Object(Kind::Stream) {}
  std::string label_;
  std::mutex tracksLock_;
  std::vector<std::shared_ptr<Track>> tracks_;
};

class ScreenCapture;

// A capture source: one monitor of the X11 screen (ScreenCapture) or
// frames asked from the caller's VirtualCaptureCallback on a thread of its
// own. Captured frames go to every connection that sends the source (their
// appsrc) and to the renderers of its local tracks.
class Source : public Object {
 public:
  Source();
  ~Source() override;

  bool isVirtual_ = false;
  int width_ = 0, height_ = 0, fps_ = 0, monitor_ = 0;
  VirtualCaptureCallback virtualCb_{};

  // Pixel layout of the frames handed on: "BGRx" from the screen, "BGRA"
  // from the virtual source.
  const char* format() const { return isVirtual_ ? "BGRA" : "BGRx"; }

  struct Subscriber {
    GRef<GstElement> appsrc;
    std::shared_ptr<std::atomic<bool>> enabled;  // the track's switch
    std::shared_ptr<std::atomic<bool>> flowing;  // the connection can carry media
    bool primed = false;  // one frame went through before media flowed
  };

  void distribute(GstBuffer* buffer);  // takes no ownership
  bool startCapture();
  void stopCapture();
  // Hands the newest frame again soon (a new connection, a keyframe asked for).
  void requestFrame();
  void subscribe(GstElement* appsrc, std::shared_ptr<std::atomic<bool>> enabled,
                 std::shared_ptr<std::atomic<bool>> flowing);
  void unsubscribe(GstElement* appsrc);
  void dropSubscribers();
  void addRenderer(const VideoRendererCallback& callback);

  CallbackGate gate_;

 private:
  void runVirtual(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> wanted);

  std::mutex captureLock_;  // the capture object or thread
  std::unique_ptr<ScreenCapture> screen_;
  std::thread virtualThread_;
  std::shared_ptr<std::atomic<bool>> virtualStop_;
  std::shared_ptr<std::atomic<bool>> virtualWanted_;

  std::mutex subscribersLock_;  // subscribers_, renderers_, convertScratch_
  std::vector<Subscriber> subscribers_;
  std::vector<Renderer> renderers_;
  std::vector<uint8_t> convertScratch_;
};

class Channel : public Object {
 public:
  Channel() : Object(Kind::Channel) {}
  std::weak_ptr<Peer> peer_;
  std::string label_;
  bool ordered_ = true;
  int priority_ = KOVR_DC_PRIORITY_HIGH;
  CallbackGate gate_;

  // webrtcbin's channel; none while the channel waits for negotiation to
  // start (see Peer::pendingChannels_).
  GRef<GstWebRTCDataChannel> dcRef();
  void attach(GstWebRTCDataChannel* dc);
  GRef<GstWebRTCDataChannel> detach();

  // Touched only on the connection's dispatcher thread after creation.
  DCCallback cb_{};
  bool observed_ = false;
  std::vector<std::vector<uint8_t>> waiting_;  // received before observe

  std::mutex assembleLock_;  // assembler_ (receive thread of webrtcbin)
  TPieceAssembler assembler_;

  std::mutex sendLock_;  // keeps the pieces of one message together; unsent_, unsentBytes_, openSeen_
  bool openSeen_ = false;
  std::vector<BytesRef> unsent_;  // pieces sent before the channel opened
  size_t unsentBytes_ = 0;

  std::atomic<uint32_t> messagesSent_{0}, messagesReceived_{0};
  std::atomic<int64_t> bytesSent_{0}, bytesReceived_{0};
  // Counted once each in the connection's opened and closed channels.
  std::atomic<bool> countedOpen_{false}, countedClosed_{false};

  // Bytes queued and not yet handed to the association: webrtcbin's
  // buffered amount plus what waits for the channel to open.
  int64_t bufferedAmount();

 private:
  std::mutex dcLock_;  // dc_
  GRef<GstWebRTCDataChannel> dc_;
};

class Peer : public Object, public std::enable_shared_from_this<Peer> {
 public:
  Peer() : Object(Kind::Peer) {}
  PeerConnectionCallback cb_{};
  GRef<GstElement> pipeline_;
  GRef<GstElement> webrtc_;
  CallbackGate gate_;
  Dispatcher dispatcher_;

  struct Subscription {
    std::weak_ptr<Source> source;
    GRef<GstElement> appsrc;
  };

  // Set once ICE connects: frames are encoded from then on, not while the
  // connection cannot carry them yet.
  std::shared_ptr<std::atomic<bool>> mediaFlowing_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex mediaLock_;  // everything up to stateLock_
  std::vector<GRef<GstElement>> encoders_;
  int bitrateBps_ = 0;
  std::vector<Subscription> subscriptions_;
  std::vector<uint64_t> sentTracks_;  // local tracks already sent on this connection
  std::vector<std::shared_ptr<Channel>> channels_;
  std::shared_ptr<Stream> remoteStream_;
  // webrtcbin 1.22 cannot answer once the answering side has created a data
  // channel of its own before the offer arrived (it never gathers). Channels
  // created before negotiation therefore wait here and are made in webrtcbin
  // just before our offer, or just after the remote offer has been applied.
  bool negotiationStarted_ = false;
  std::vector<std::shared_ptr<Channel>> pendingChannels_;
  GRef<GstWebRTCDataChannel> liveness_;  // the pre-agreed channel of the liveness pings

  std::mutex stateLock_;  // the reported ICE state and the watched transports
  int lastIceState_ = -1;
  bool webrtcbinReportsIce_ = false;  // webrtcbin's own state moved: it is the one to follow
  bool ended_ = false;                // a final state (failed or closed) was reported
  bool dtlsConnected_ = false;
  GRef<GObject> watchedIce_;   // the bundle's ICE transport
  GRef<GObject> watchedDtls_;  // the bundle's DTLS transport
  uint32_t selectedPairChanges_ = 0;

  // Liveness: the monotonic time the peer was last heard from, and whether
  // the liveness channel is open (only then does its silence mean it is gone).
  std::atomic<int64_t> lastHeardUs_{0};
  std::atomic<bool> peerPings_{false};
  int64_t lastPingSentUs_ = 0;  // the periodic check's thread only

  std::atomic<uint32_t> channelsOpened_{0}, channelsClosed_{0};

  // Runs fn on the dispatcher thread, unless the connection was closed.
  void post(std::function<void(Peer&)> fn);
};

// ---- routines one part calls in another -------------------------------------

// kovr_connection.cpp
void ReportIceState(const std::shared_ptr<Peer>& peer, int32_t code);
void NoteHeard(Peer& peer);

// kovr_datachannel.cpp
void MaterializeChannels(Peer& peer);
std::shared_ptr<Channel> WrapRemoteChannel(const std::shared_ptr<Peer>& peer, GstWebRTCDataChannel* dc);
void FinishChannel(const std::shared_ptr<Channel>& channel);
GRef<GstWebRTCDataChannel> CreateLivenessChannel(Peer& peer);
void FinishLivenessChannel(GstWebRTCDataChannel* dc);
void CountChannelClosed(Channel& channel);
// Pings when it is time; false while the liveness channel is not open.
bool SendPing(Peer& peer);

// kovr_video.cpp
void BuildReceiveBranch(const std::shared_ptr<Peer>& peer, GstBin* pipeline, GstPad* pad);
void ApplyBitrate(Peer& peer);
int ChooseBitrate(int start, int min, int max);
// Lets frames flow to the encoders; with `keyFrame`, the next is a keyframe
// and is asked from the sources at once.
void StartMedia(Peer& peer, bool keyFrame);
void ReleasePeerMedia(Peer& peer);

// kovr_stats.cpp
void CollectStats(const std::shared_ptr<Peer>& peer, const StatsCallback& callback);

}  // namespace kovr
