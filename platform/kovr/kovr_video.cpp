// Video: capture sources (screen and virtual), streams and tracks, the
// encoding branch each connection runs per sent track, and the decoding
// branch of a received video stream.
//
// Latency matters more than smoothness here: every queue on the way holds
// one frame at most and drops the older one, the encoder works in its
// fastest real-time mode, conversions run on several threads, and a
// keyframe is made as soon as media can flow or a receiver asks for one.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/kovr/kovr_capture_x11.h"
#include "platform/kovr/kovr_internal.h"

namespace kovr {

namespace {

// In bits per second. It stands in when ChooseBitrate gets neither a start nor a maximum, and when
// ApplyBitrate finds no positive rate on the connection.
constexpr int kDefaultBitrateBps = 2000000;
// VP8 codes at most 16383 pixels a side.
constexpr int kMaxFrameSide = 16383;
constexpr int kMaxFps = 120;
// Must agree with the literal payload=96 in the RTP caps of BuildSendBranch; change both together
// or the payloader and its capsfilter no longer link up.
constexpr guint kVp8PayloadType = 96;
// Counted in frames, so the longest gap between keyframes depends on the rate: 120 frames are 4 s
// at 30 fps and 2 s at 60 fps. Requested keyframes come sooner.
constexpr int kKeyframeMaxDistance = 120;

// Later code relies on these bounds without checking again: runVirtual divides 1000000 by the
// rate, so 0 must not get through, and buffer sizes are computed as width * height * 4 from
// positive sides.
bool ValidSourceSize(int32_t width, int32_t height, int32_t fps) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide && fps >= 1 && fps <= kMaxFps;
}

// Only fills in the settings. The source has no handle and no capture until StartSource, so
// anything else it needs, such as virtualCb_, must be set in between.
std::shared_ptr<Source> NewSource(int32_t width, int32_t height, int32_t fps, bool isVirtual) {
  auto source = std::make_shared<Source>();
  source->width_ = width;
  source->height_ = height;
  source->fps_ = fps;
  source->isVirtual_ = isVirtual;
  return source;
}

// The source enters the table before its capture starts because startCapture and runVirtual look
// it up by its handle to get a weak reference. Started first, they would find nothing and the
// frames would go nowhere. A failed start takes the entry out again and answers 0.
kovr_handle StartSource(const std::shared_ptr<Source>& source) {
  const uint64_t h = ObjectTable::instance().add(source);
  if (!source->startCapture()) {
    ObjectTable::instance().remove(h);
    source->gate_.close();
    source->stopCapture();
    return 0;
  }
  return h;
}

// The order matters. Leaving the table first stops new lookups by handle, closing the gate then
// waits out renderer and capture callbacks on other threads, and stopCapture ends the thread that
// calls distribute. The subscribers go last, when the capture has been told to stop. A second call
// with the same handle finds nothing and returns -1.
int32_t DestroySource(kovr_handle handle) {
  auto object = ObjectTable::instance().find(handle, Kind::Source);
  if (!object) return -1;
  ObjectTable::instance().remove(handle);
  ObjectTable::instance().removeOwnedBy(handle);  // its tracks
  auto source = std::static_pointer_cast<Source>(object);
  source->gate_.close();
  source->stopCapture();
  source->dropSubscribers();
  return 0;
}

// Restarts a capture with new settings (monitor or rate); the connections
// that send it keep their appsrc and simply get the new frames. The
// settings change while no capture runs.
int32_t RestartSource(const std::shared_ptr<Source>& source, const std::function<void(Source&)>& change) {
  // stopCapture comes first because the capture reads its settings once at its start: runVirtual
  // copies the rate into a local, and ScreenCapture::start gets monitor and rate as arguments.
  // Subscribers and renderers are left alone, so they carry over to the new capture.
  source->stopCapture();
  change(*source);
  return source->startCapture() ? 0 : -1;
}

// The video argument must match the track's own type, so an audio track passed to
// rtc_add_videotrack gives -1. Adding a track twice succeeds but leaves one entry.
int32_t AddTrackToStream(kovr_handle stream, kovr_handle track, bool video) {
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!s || !t || t->video_ != video) return -1;
  std::lock_guard<std::mutex> guard(s->tracksLock_);
  if (std::find(s->tracks_.begin(), s->tracks_.end(), t) == s->tracks_.end()) s->tracks_.push_back(t);
  return 0;
}

int32_t RemoveTrackFromStream(kovr_handle stream, kovr_handle track) {
  auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
  auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
  if (!s || !t) return -1;
  std::lock_guard<std::mutex> guard(s->tracksLock_);
  // A track that is not in the stream leaves the list as it was, and the call still answers 0;
  // only a bad handle gives -1.
  s->tracks_.erase(std::remove(s->tracks_.begin(), s->tracks_.end(), t), s->tracks_.end());
  return 0;
}

// Returns a floating reference, or null when the plugin that provides the element is not
// installed. The caller must put it into a bin or sink and drop it itself.
GstElement* MakeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) Trace(std::string("no element ") + factory);
  return element;
}

// An encoder told to make a keyframe asks its source for a frame at once,
// so the keyframe does not wait for the screen to change.
GstPadProbeReturn OnEncoderUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  // The probe runs for every upstream event on the encoder's source pad, so other events have to
  // be filtered out here.
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event && gst_video_event_is_force_key_unit(event))
    if (auto source = GOwned<std::weak_ptr<Source>>::of(data).lock()) source->requestFrame();
  // OK lets the event travel on to the encoder, which still has to make the keyframe; the probe
  // only adds the request for a frame to encode.
  return GST_PAD_PROBE_OK;
}

// The sending branch of one local video track on one connection:
// appsrc ! videoconvert ! queue ! vp8enc ! rtpvp8pay ! webrtcbin.
bool BuildSendBranch(Peer& peer, const std::shared_ptr<Track>& track, const std::shared_ptr<Source>& source) {
  GstElement* appsrc = MakeElement("appsrc");
  GstElement* conv = MakeElement("videoconvert");
  GstElement* queue = MakeElement("queue");
  GstElement* enc = MakeElement("vp8enc");
  GstElement* pay = MakeElement("rtpvp8pay");
  GstElement* filter = MakeElement("capsfilter");
  GstElement* all[] = {appsrc, conv, queue, enc, pay, filter};
  if (std::any_of(std::begin(all), std::end(all), [](GstElement* e) { return e == nullptr; })) {
    // No bin has taken the elements yet, so their references are still floating: ref_sink turns
    // each into a real one and the unref then frees it.
    for (GstElement* e : all)
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  // The pushed buffers are bare bytes, so these caps are what tells the converter how to read
  // them. Size and format must match what the source's capture delivers.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, source->format(), "width", G_TYPE_INT,
                                      source->width_, "height", G_TYPE_INT, source->height_, "framerate",
                                      GST_TYPE_FRACTION, source->fps_, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                                      1, nullptr);
  // With one buffer at most and the downstream leak, a push while a frame still waits replaces
  // that frame instead of queueing behind it. do-timestamp stamps frames on arrival, which virtual
  // frames need because runVirtual allocates them without a time.
  g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "leaky-type",
               2 /* downstream: drop the oldest */, "max-buffers", guint64(1), nullptr);
  gst_caps_unref(caps);
  // Frames are dropped by the leaky queues alone: QoS would judge the
  // irregular timestamps of damage-driven frames late and drop most of them.
  g_object_set(conv, "n-threads", guint(CodecThreads()), "qos", FALSE, nullptr);
  // Zero switches the byte and time limits off, so the single-frame limit alone decides, whatever
  // the picture's size. The queue also puts conversion and encoding on separate threads.
  g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), "leaky",
               2 /* downstream */, nullptr);
  // The encoder's threads follow the picture's size and the machine's idle
  // cores (none beyond one on a busy machine), leaving cores for capture
  // and the rest; with one token partition per thread a decoder can spread
  // a frame as well. When an encode takes longer, the one-frame queue before
  // the encoder drops what waits: the frame rate falls, a frame's delay
  // stays one encode.
  const int threads = EncoderThreadsFor(source->width_, source->height_, CodecThreadsWhenIdle());
  // A deadline of 1 microsecond selects the real-time mode of libvpx, and no lag-in-frames means
  // that a frame comes out without waiting for later ones. The target bitrate is not set here:
  // ApplyBitrate has to run once the encoder is in the peer's list.
  g_object_set(enc, "qos", FALSE, "deadline", gint64(1), "cpu-used", 16, "end-usage", 1 /* cbr */, "threads", threads,
               "token-partitions", TokenPartitionsFor(threads), "keyframe-max-dist", kKeyframeMaxDistance,
               "error-resilient", 1, "lag-in-frames", 0, nullptr);
  g_object_set(pay, "pt", kVp8PayloadType, "picture-id-mode", 2 /* 15 bits */, nullptr);
  // Picture-loss feedback lets a receiver ask for a keyframe.
  GstCaps* rtp = gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
      "rtcp-fb-nack-pli=(boolean)true");
  g_object_set(filter, "caps", rtp, nullptr);
  gst_caps_unref(rtp);
  // The bin sinks the floating references and owns the elements from here on. The plain pointers
  // below stay valid because the pipeline holds them.
  gst_bin_add_many(GST_BIN(peer.pipeline_.get()), appsrc, conv, queue, enc, pay, filter, nullptr);
  if (!gst_element_link_many(appsrc, conv, queue, enc, pay, filter, nullptr)) return false;
  auto src = GRef<GstPad>::adopt(gst_element_get_static_pad(filter, "src"));
  auto sink = GRef<GstPad>::adopt(gst_element_request_pad_simple(peer.webrtc_.get(), "sink_%u"));
  if (!sink || gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK) return false;
  auto encSrc = GRef<GstPad>::adopt(gst_element_get_static_pad(enc, "src"));
  // The probe owns its own weak reference, freed along with the probe. Being weak, it does not
  // keep a destroyed source alive for as long as the encoder exists.
  gst_pad_add_probe(encSrc.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, OnEncoderUpstreamEvent,
                    GOwned<std::weak_ptr<Source>>::give(std::make_unique<std::weak_ptr<Source>>(source)),
                    GOwned<std::weak_ptr<Source>>::free);
  // Started from the far end towards appsrc, so that each element's downstream neighbour can
  // already take data when it starts to produce some.
  for (GstElement* e : {filter, pay, enc, queue, conv, appsrc}) gst_element_sync_state_with_parent(e);
  {
    // These two lists are how later calls reach the branch: ApplyBitrate and StartMedia use the
    // encoders, StartMedia and ReleasePeerMedia the subscriptions. Each entry holds its own
    // reference to the element.
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    peer.encoders_.push_back(GRef<GstElement>::share(enc));
    peer.subscriptions_.push_back({source, GRef<GstElement>::share(appsrc)});
  }
  // Done after mediaLock_ is released, since subscribe takes the source's own locks. The two flags
  // are shared, not copied: rtc_track_setstate and StartMedia flip them, and distribute sees the
  // change at its next frame without touching the pipeline.
  source->subscribe(appsrc, track->enabled_, peer.mediaFlowing_);
  return true;
}

// Both references are weak because the connection holds the pipeline, which holds the sink and
// this context; strong ones would close a cycle and keep the connection alive.
struct RemoteSinkContext {
  std::weak_ptr<Peer> peer;
  std::weak_ptr<Track> track;
};

// Runs on the streaming thread for a decoded frame. The early returns leave only the inner body,
// so the pulled sample is still released at the end, and the answer stays OK so that a skipped
// frame or a failing renderer does not stop the stream.
GstFlowReturn OnRemoteSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GuardedVoid("OnRemoteSample", [&] {
    const auto& ctx = GOwned<RemoteSinkContext>::of(data);
    StreamingCallbackScope scope;
    auto peer = ctx.peer.lock();
    auto track = ctx.track.lock();
    if (!peer || !track) return;
    // Held until the body ends, so a close on another thread waits for the renderers called below,
    // and after a close no frame is delivered.
    GateEntry entry(peer->gate_);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!entry.ok() || !caps || !buffer) return;
    int width = 0, height = 0;
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    std::vector<Renderer> renderers;
    {
      // Copied so that the renderers' callbacks run without the lock; a callback may then call
      // rtc_add_renderer on the same track without deadlock.
      std::lock_guard<std::mutex> guard(track->renderersLock_);
      renderers = track->renderers_;
    }
    GstMapInfo map;
    // The mapping is the last condition on purpose: when an earlier one ends the function nothing
    // has been mapped, so nothing needs unmapping.
    if (renderers.empty() || width <= 0 || height <= 0 || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    // Renderers get no length, only the sides, and will read width * height * 4 bytes. A 1280 x
    // 720 picture needs 3686400; a smaller buffer is dropped. The cast comes first so that the
    // product is computed in size_t.
    if (map.size >= static_cast<size_t>(width) * height * 4) DeliverFrame(renderers, map.data, width, height);
    gst_buffer_unmap(buffer, &map);
    // DeliverFrame noted the last size in the copies, so it is carried back by position. Renderers
    // added meanwhile sit behind the copied ones and keep their own values.
    std::lock_guard<std::mutex> guard(track->renderersLock_);
    for (size_t i = 0; i < renderers.size() && i < track->renderers_.size(); ++i) {
      track->renderers_[i].lastWidth = renderers[i].lastWidth;
      track->renderers_[i].lastHeight = renderers[i].lastHeight;
    }
  });
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

// ---- frames and sources -----------------------------------------------------

void DeliverFrame(std::vector<Renderer>& renderers, const uint8_t* data, int width, int height) {
  // set_size comes before the first frame of a new size, so a renderer can prepare its surface.
  // The size is remembered in the list passed in; a caller that passes a copy must write it back,
  // or set_size would repeat with each frame.
  for (auto& r : renderers) {
    if (r.cb.set_size && (r.lastWidth != width || r.lastHeight != height)) r.cb.set_size(r.cb.arg, width, height);
    r.lastWidth = width;
    r.lastHeight = height;
    if (r.cb.render_frame) r.cb.render_frame(r.cb.arg, data, width, height);
  }
}

Source::Source() : Object(Kind::Source) {}

// Covers a source whose last reference goes without DestroySource. That may happen on the virtual
// capture thread itself, when it lets go of its own reference; stopCapture then detaches the
// thread instead of joining it.
Source::~Source() { stopCapture(); }

// Called by the capture for each frame; the caller keeps its reference to the buffer. Encoders are
// served first, under the lock, then the local renderers without it. width_ and height_ must
// describe the buffer.
void Source::distribute(GstBuffer* buffer) {
  if (!buffer) return;
  std::vector<Renderer> local;
  {
    std::lock_guard<std::mutex> guard(subscribersLock_);
    // One frame goes through before the connection can carry media, so the
    // converter and encoder are set up by the time it can.
    for (auto& s : subscribers_) {
      // A disabled track gets nothing. Otherwise, before media flows, a subscriber with primed
      // false gets the frame and one with primed true is passed over; once flowing is set, primed
      // no longer matters.
      if (!s.enabled->load() || (!s.flowing->load() && s.primed)) continue;
      // Refused (flushing) while the branch is still starting up: the next frame primes it.
      if (gst_app_src_push_buffer(GST_APP_SRC(s.appsrc.get()), gst_buffer_ref(buffer)) == GST_FLOW_OK) s.primed = true;
    }
    local = renderers_;
  }
  if (local.empty()) return;
  GateEntry entry(gate_);
  if (!entry.ok()) return;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  const size_t frameBytes = static_cast<size_t>(width_) * height_ * 4;
  if (map.size >= frameBytes) {
    const uint8_t* bgra = map.data;
    if (!isVirtual_) {
      // The screen's fourth byte is padding: renderers get it opaque. Only
      // the capture thread runs this, so the scratch needs no lock.
      convertScratch_.resize(frameBytes);
      const auto* in = reinterpret_cast<const uint32_t*>(map.data);
      auto* out = reinterpret_cast<uint32_t*>(convertScratch_.data());
      // On a little-endian machine the fourth byte is the top one of the word, so 0x00123456
      // becomes 0xFF123456. The result goes to a scratch buffer because the encoders share the
      // mapped one, which is open for reading only.
      for (size_t i = 0; i < frameBytes / 4; ++i) out[i] = in[i] | 0xFF000000u;
      bgra = convertScratch_.data();
    }
    DeliverFrame(local, bgra, width_, height_);
  }
  gst_buffer_unmap(buffer, &map);
  std::lock_guard<std::mutex> guard(subscribersLock_);
  // The sizes go back by position, as this file only appends to renderers_ or clears it. The
  // second bound covers a clear by dropSubscribers while the callbacks ran.
  for (size_t i = 0; i < local.size() && i < renderers_.size(); ++i) {
    renderers_[i].lastWidth = local[i].lastWidth;
    renderers_[i].lastHeight = local[i].lastHeight;
  }
}

// Body of the virtual capture thread. It copies settings, callback and both flags at the start and
// holds the source only while making a frame, so once self is released the loop touches no member
// and can outlive the source.
void Source::runVirtual(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> wanted) {
  std::weak_ptr<Source> weak = std::static_pointer_cast<Source>(ObjectTable::instance().find(handle(), Kind::Source));
  const int w = width_, h = height_, rate = fps_;
  const VirtualCaptureCallback cb = virtualCb_;
  const size_t size = static_cast<size_t>(w) * h * 4;
  BufferRef last;
  auto next = std::chrono::steady_clock::now();
  while (!stop->load()) {
    auto self = weak.lock();
    if (!self) break;
    BufferRef fresh(gst_buffer_new_allocate(nullptr, size, nullptr));
    bool filled = false;
    {
      // The gate is held just for the caller's capture_frame; distribute enters it again for the
      // renderers. A closed gate ends the thread.
      GateEntry entry(self->gate_);
      if (!entry.ok()) break;
      GstMapInfo map;
      if (fresh && cb.capture_frame && gst_buffer_map(fresh.get(), &map, GST_MAP_WRITE)) {
        // The last argument is the row length in bytes: 1920 pixels give 7680. An answer of 0
        // means no new picture.
        filled = cb.capture_frame(cb.arg, map.data, w, h, w * 4) != 0;
        gst_buffer_unmap(fresh.get(), &map);
      }
    }
    // Without a new picture the previous one is sent again, which keeps the rate up and still
    // answers a keyframe request. Until the first picture arrives nothing is sent.
    if (filled) last = std::move(fresh);
    if (last) self->distribute(last.get());
    self.reset();
    // At 30 fps a step is 33333 microseconds. If a frame took 50 ms, next already lies in the past
    // and is moved to now, so lost frames are not made up for in a burst.
    next += std::chrono::microseconds(1000000 / rate);
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    // Sleep in slices so that stop (and a frame asked for) is noticed soon.
    while (!stop->load() && !wanted->load() && std::chrono::steady_clock::now() < next)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    // A requested frame restarts the schedule at the present moment; the following one comes a
    // full interval after it. The exchange also clears the request, so it yields one early frame.
    if (wanted->exchange(false)) next = std::chrono::steady_clock::now();
  }
}

bool Source::startCapture() {
  std::lock_guard<std::mutex> guard(captureLock_);
  // A second start while a capture runs changes nothing and succeeds. stopCapture empties both
  // members, which is what allows a restart.
  if (screen_ || virtualThread_.joinable()) return true;
  if (isVirtual_) {
    // Each start makes new flags. A thread that was detached still holds its old stop flag, which
    // stays true, so a restart cannot revive it.
    virtualStop_ = std::make_shared<std::atomic<bool>>(false);
    virtualWanted_ = std::make_shared<std::atomic<bool>>(false);
    virtualThread_ = std::thread([this, stop = virtualStop_, wanted = virtualWanted_] {
      GuardedVoid("Source.runVirtual", [&] { runVirtual(stop, wanted); });
    });
    return true;
  }
  // Weak, because the source owns the capture: a strong reference in its callback would keep the
  // source alive for as long as it captures.
  std::weak_ptr<Source> weak = std::static_pointer_cast<Source>(ObjectTable::instance().find(handle(), Kind::Source));
  screen_ = ScreenCapture::start(monitor_, width_, height_, fps_, [weak](GstBuffer* frame) {
    if (auto self = weak.lock()) self->distribute(frame);
  });
  return screen_ != nullptr;
}

void Source::stopCapture() {
  std::unique_ptr<ScreenCapture> screen;
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    // Both are moved out under the lock but ended after it. Waiting with captureLock_ held would
    // deadlock if the capture thread wanted the same lock, for example in a capture_frame that
    // calls rtc_stop_streaming. A second call finds nothing left to stop.
    screen = std::move(screen_);
    if (virtualStop_) virtualStop_->store(true);
    thread = std::move(virtualThread_);
  }
  screen.reset();
  if (thread.joinable()) {
    // A thread cannot join itself. This happens when the capture callback stops or destroys its
    // own source; the stop flag then ends the loop after the callback returns.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

// For a virtual source this only sets a flag, which the sleeping thread notices within about 20
// ms. Without a running capture the request has no effect on a later one, since startCapture makes
// new flags.
void Source::requestFrame() {
  std::lock_guard<std::mutex> guard(captureLock_);
  if (screen_) screen_->requestFrame();
  if (virtualWanted_) virtualWanted_->store(true);
}

void Source::subscribe(GstElement* appsrc, std::shared_ptr<std::atomic<bool>> enabled,
                       std::shared_ptr<std::atomic<bool>> flowing) {
  {
    std::lock_guard<std::mutex> guard(subscribersLock_);
    subscribers_.push_back({GRef<GstElement>::share(appsrc), std::move(enabled), std::move(flowing)});
  }
  // Asks for a frame at once to prime the new branch, as a still screen might not produce one by
  // itself. It comes after the block because requestFrame takes a different lock.
  requestFrame();
}

void Source::unsubscribe(GstElement* appsrc) {
  // Declared before the guard and so destroyed after it: if this was the last reference to the
  // appsrc, the element is freed with the lock already released. dropSubscribers does the same.
  Subscriber dropped;
  std::lock_guard<std::mutex> guard(subscribersLock_);
  auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                         [&](const Subscriber& s) { return s.appsrc.get() == appsrc; });
  if (it == subscribers_.end()) return;
  dropped = std::move(*it);
  subscribers_.erase(it);
}

void Source::dropSubscribers() {
  std::vector<Subscriber> dropped;
  std::lock_guard<std::mutex> guard(subscribersLock_);
  dropped.swap(subscribers_);
  renderers_.clear();
}

void Source::addRenderer(const VideoRendererCallback& callback) {
  Renderer r;
  r.cb = callback;
  std::lock_guard<std::mutex> guard(subscribersLock_);
  renderers_.push_back(r);
}

// ---- connection media ---------------------------------------------------------

void ApplyBitrate(Peer& peer) {
  // Reaches only encoders already in the list, so it must follow BuildSendBranch, as in
  // rtc_add_stream. Running encoders take the new rate too.
  std::lock_guard<std::mutex> guard(peer.mediaLock_);
  const int bps = peer.bitrateBps_ > 0 ? peer.bitrateBps_ : kDefaultBitrateBps;
  for (auto& enc : peer.encoders_) g_object_set(enc.get(), "target-bitrate", bps, nullptr);
}

// Values of 0 or less count as not given. A start of 1000000 with a minimum of 2000000 gives
// 2000000; no start with a maximum of 5000000 gives 5000000. The maximum is applied last, so it
// wins if the two bounds contradict each other.
int ChooseBitrate(int start, int min, int max) {
  int bps = start > 0 ? start : (max > 0 ? max : kDefaultBitrateBps);
  if (min > 0) bps = std::max(bps, min);
  if (max > 0) bps = std::min(bps, max);
  return bps;
}

void StartMedia(Peer& peer, bool keyFrame) {
  // Set before the keyframe is requested, because distribute would otherwise hold back the very
  // frame that is to be encoded as one.
  peer.mediaFlowing_->store(true);
  if (!keyFrame) return;
  std::vector<GRef<GstElement>> encoders;
  std::vector<std::shared_ptr<Source>> sources;
  {
    // The lists are copied so that sending events and requesting frames, which run into encoder
    // and source code with locks of their own, happen without mediaLock_.
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    encoders = peer.encoders_;
    for (auto& s : peer.subscriptions_)
      if (auto source = s.source.lock()) sources.push_back(source);
  }
  for (auto& enc : encoders) {
    auto src = GRef<GstPad>::adopt(gst_element_get_static_pad(enc.get(), "src"));
    if (src) gst_pad_send_event(src.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
  for (auto& source : sources) source->requestFrame();
}

// Swapping empties the lists, so a second call has nothing to do. distribute pushes under the lock
// that unsubscribe takes, so once unsubscribe returns no frame is on its way into that appsrc from
// this source.
void ReleasePeerMedia(Peer& peer) {
  std::vector<Peer::Subscription> subscriptions;
  std::vector<GRef<GstElement>> encoders;
  {
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    subscriptions.swap(peer.subscriptions_);
    encoders.swap(peer.encoders_);
  }
  for (auto& s : subscriptions)
    if (auto source = s.source.lock()) source->unsubscribe(s.appsrc.get());
}

void BuildReceiveBranch(const std::shared_ptr<Peer>& peer, GstBin* pipeline, GstPad* pad) {
  // The pad may not have its final caps yet; the query then tells what it can carry, which is
  // enough to recognise VP8 video.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  bool isVideo = false;
  if (caps && gst_caps_get_size(caps) > 0) {
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(s, "media");
    const gchar* encoding = gst_structure_get_string(s, "encoding-name");
    isVideo = media && std::strcmp(media, "video") == 0 && encoding && g_ascii_strcasecmp(encoding, "VP8") == 0;
  }
  if (caps) gst_caps_unref(caps);
  if (!isVideo) {
    // Nothing else is negotiated by this library; drain whatever comes.
    GstElement* fake = MakeElement("fakesink");
    if (!fake) return;
    // Without async the sink does not hold up the pipeline's state change while waiting for a
    // first buffer, and without sync it discards data as it comes.
    g_object_set(fake, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(pipeline, fake);
    gst_element_sync_state_with_parent(fake);
    auto sinkPad = GRef<GstPad>::adopt(gst_element_get_static_pad(fake, "sink"));
    gst_pad_link(pad, sinkPad.get());
    return;
  }
  GstElement* queue = MakeElement("queue");
  GstElement* depay = MakeElement("rtpvp8depay");
  GstElement* dec = MakeElement("vp8dec");
  GstElement* conv = MakeElement("videoconvert");
  GstElement* filter = MakeElement("capsfilter");
  GstElement* sink = MakeElement("appsink");
  GstElement* all[] = {queue, depay, dec, conv, filter, sink};
  if (std::any_of(std::begin(all), std::end(all), [](GstElement* e) { return e == nullptr; })) {
    for (GstElement* e : all)
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return;
  }
  // Zero lifts the limits. These are encoded packets, and losing one would damage pictures until
  // the next keyframe; frames are dropped after decoding instead.
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
  // A decoder that starts mid-stream or lost a packet asks for a keyframe
  // instead of showing damaged pictures.
  g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
  // Threads help only with a stream of several token partitions (a large
  // picture from a machine with idle cores); on a busy machine it is one.
  g_object_set(dec, "threads", guint(CodecThreadsWhenIdle()), nullptr);
  g_object_set(conv, "n-threads", guint(CodecThreads()), "qos", FALSE, nullptr);
  GstCaps* bgra = gst_caps_from_string("video/x-raw,format=BGRA");
  g_object_set(filter, "caps", bgra, nullptr);
  gst_caps_unref(bgra);
  // Keeps one decoded frame, replaces it when a newer one comes, and hands it out at once instead
  // of waiting for its display time.
  g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "async", FALSE, nullptr);
  gst_bin_add_many(pipeline, queue, depay, dec, conv, filter, sink, nullptr);
  gst_element_link_many(queue, depay, dec, conv, filter, sink, nullptr);

  auto stream = std::make_shared<Stream>();
  stream->label_ = "remote";
  auto track = std::make_shared<Track>();
  track->remote_ = true;
  // The track needs its handle before the stream is announced, since rtc_get_videotrack returns
  // that handle. With the connection as owner, both leave the table along with it.
  ObjectTable::instance().add(track, peer->handle());
  stream->tracks_.push_back(track);
  const uint64_t streamHandle = ObjectTable::instance().add(stream, peer->handle());
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock_);
    peer->remoteStream_ = stream;
  }

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnRemoteSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                             GOwned<RemoteSinkContext>::give(std::make_unique<RemoteSinkContext>(
                                 RemoteSinkContext{peer, track})),
                             GOwned<RemoteSinkContext>::free);
  // Started from the sink back to the queue, and linked to the incoming pad only afterwards, so
  // the first packets meet a branch that already accepts data.
  for (GstElement* e : {sink, filter, conv, dec, depay, queue}) gst_element_sync_state_with_parent(e);
  auto queuePad = GRef<GstPad>::adopt(gst_element_get_static_pad(queue, "sink"));
  gst_pad_link(pad, queuePad.get());

  // Posted after both objects are registered, so the callback can use the stream handle at once to
  // fetch the track and add a renderer.
  peer->post([streamHandle](Peer& p) {
    if (p.cb_.add_stream) p.cb_.add_stream(p.cb_.arg, streamHandle);
  });
}

}  // namespace kovr

using namespace kovr;

extern "C" {

// The stream has no owner in the table, so its handle stays valid until rtc_destroy_stream. The
// factory is only checked, not recorded.
kovr_handle rtc_create_stream(kovr_handle factory, const char* label) {
  return Guarded("rtc_create_stream", kovr_handle(0), [&]() -> kovr_handle {
    if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
    auto stream = std::make_shared<Stream>();
    stream->label_ = Str(label);
    return ObjectTable::instance().add(stream);
  });
}

int32_t rtc_destroy_stream(kovr_handle stream) {
  return Guarded("rtc_destroy_stream", int32_t(-1), [&]() -> int32_t {
    // A remote stream's decoding stays with its connection; its handle goes.
    return ObjectTable::instance().find(stream, Kind::Stream) && ObjectTable::instance().remove(stream) ? 0 : -1;
  });
}

int32_t rtc_capturer_count(void) { return 0; }

int32_t rtc_destroy_source(kovr_handle source) {
  return Guarded("rtc_destroy_source", int32_t(-1), [&] { return DestroySource(source); });
}

int32_t rtc_destroy_video_source(kovr_handle source) {
  return Guarded("rtc_destroy_video_source", int32_t(-1), [&] { return DestroySource(source); });
}

// Ends the capture but keeps the handle, tracks and subscribers. A later rtc_set_fps starts it
// again, because RestartSource starts the capture whether or not it ran before.
int32_t rtc_stop_streaming(kovr_handle source) {
  return Guarded("rtc_stop_streaming", int32_t(-1), [&]() -> int32_t {
    auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
    if (!s) return -1;
    s->stopCapture();
    return 0;
  });
}

int32_t rtc_enum_video_source(char* buffer, int32_t buffer_size) {
  if (buffer && buffer_size > 0) buffer[0] = '\0';
  return 0;
}

kovr_handle rtc_create_source(int32_t width, int32_t height, int32_t fps, int32_t camera_id, kovr_handle,
                              int32_t) {
  return Guarded("rtc_create_source", kovr_handle(0), [&]() -> kovr_handle {
    EnsureInit();
    if (camera_id == KOVR_CAMERA_VIRTUAL) return 0;  // needs rtc_create_virtual_source
    if (!ValidSourceSize(width, height, fps)) return 0;
    return StartSource(NewSource(width, height, fps, false));
  });
}

kovr_handle rtc_create_source_exclude_form(int32_t width, int32_t height, int32_t fps, int32_t camera_id,
                                           kovr_handle constraints, uint64_t) {
  return rtc_create_source(width, height, fps, camera_id, constraints, 0);
}

kovr_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps,
                                      const VirtualCaptureCallback* callback) {
  return Guarded("rtc_create_virtual_source", kovr_handle(0), [&]() -> kovr_handle {
    EnsureInit();
    if (!callback || !callback->capture_frame || !ValidSourceSize(width, height, fps)) return 0;
    auto source = NewSource(width, height, fps, true);
    // The struct is copied, so the caller may discard it after the call, but what its arg points
    // to must last as long as the capture. It has to be set before StartSource, whose thread reads
    // it.
    source->virtualCb_ = *callback;
    return StartSource(source);
  });
}

kovr_handle rtc_create_videotrack(kovr_handle factory, kovr_handle source, const char*) {
  return Guarded("rtc_create_videotrack", kovr_handle(0), [&]() -> kovr_handle {
    if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
    auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
    if (!s) return 0;
    // A track has no release of its own: it goes with its source.
    auto track = std::make_shared<Track>();
    track->source_ = s;
    // Owned by the source's handle, which is how DestroySource finds it. A stream may still hold
    // the track afterwards; its weak source_ is then empty and rtc_add_stream skips it.
    return ObjectTable::instance().add(track, source);
  });
}

kovr_handle rtc_create_audiotrack(kovr_handle factory, const char*) {
  return Guarded("rtc_create_audiotrack", kovr_handle(0), [&]() -> kovr_handle {
    if (!ObjectTable::instance().find(factory, Kind::Factory)) return 0;
    // Goes with the factory it was made from.
    auto track = std::make_shared<Track>();
    track->video_ = false;
    return ObjectTable::instance().add(track, factory);
  });
}

int32_t rtc_add_videotrack(kovr_handle stream, kovr_handle track) {
  return Guarded("rtc_add_videotrack", int32_t(-1), [&] { return AddTrackToStream(stream, track, true); });
}

int32_t rtc_remove_videotrack(kovr_handle stream, kovr_handle track) {
  return Guarded("rtc_remove_videotrack", int32_t(-1), [&] { return RemoveTrackFromStream(stream, track); });
}

int32_t rtc_add_audiotrack(kovr_handle stream, kovr_handle track) {
  return Guarded("rtc_add_audiotrack", int32_t(-1), [&] { return AddTrackToStream(stream, track, false); });
}

int32_t rtc_remove_audiotrack(kovr_handle stream, kovr_handle track) {
  return Guarded("rtc_remove_audiotrack", int32_t(-1), [&] { return RemoveTrackFromStream(stream, track); });
}

int32_t rtc_track_setstate(kovr_handle track, int32_t enabled) {
  return Guarded("rtc_track_setstate", int32_t(-1), [&]() -> int32_t {
    auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
    if (!t) return -1;
    // Acts on what connections send: distribute checks it per subscriber, while renderers attached
    // to the source go on receiving frames.
    t->enabled_->store(enabled != 0);
    return 0;
  });
}

int32_t rtc_add_renderer(kovr_handle track, const VideoRendererCallback* callback) {
  return Guarded("rtc_add_renderer", int32_t(-1), [&]() -> int32_t {
    auto t = ObjectTable::instance().get<Track>(track, Kind::Track);
    if (!t || !callback || !t->video_) return -1;
    if (t->remote_) {
      Renderer r;
      r.cb = *callback;
      std::lock_guard<std::mutex> guard(t->renderersLock_);
      t->renderers_.push_back(r);
      return 0;
    }
    // A local track has no renderer list in use; the renderer joins the source, so it shows the
    // same picture whichever of the source's tracks it was added through.
    auto source = t->source_.lock();
    if (!source) return -1;
    source->addRenderer(*callback);
    return 0;
  });
}

int32_t rtc_add_stream(kovr_handle pc, kovr_handle stream) {
  return Guarded("rtc_add_stream", int32_t(-1), [&]() -> int32_t {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
    if (!peer || !s || !peer->pipeline_) return -1;
    std::vector<std::shared_ptr<Track>> tracks;
    {
      std::lock_guard<std::mutex> guard(s->tracksLock_);
      tracks = s->tracks_;
    }
    for (auto& track : tracks) {
      auto source = track->source_.lock();
      // Audio, received tracks and tracks whose source is gone are passed over without an error,
      // so a stream holding nothing else still gives 0.
      if (!track->video_ || track->remote_ || !source) continue;
      {
        // Check and entry happen under one lock and before the branch is built, so two calls at
        // the same time cannot both build one for the same track.
        std::lock_guard<std::mutex> guard(peer->mediaLock_);
        if (std::find(peer->sentTracks_.begin(), peer->sentTracks_.end(), track->handle()) != peer->sentTracks_.end())
          continue;  // a second rtc_add_stream must not send the track twice
        peer->sentTracks_.push_back(track->handle());
      }
      if (!BuildSendBranch(*peer, track, source)) return -1;
    }
    ApplyBitrate(*peer);
    return 0;
  });
}

kovr_handle rtc_get_videotrack(kovr_handle stream, int32_t kind) {
  return Guarded("rtc_get_videotrack", kovr_handle(0), [&]() -> kovr_handle {
    auto s = ObjectTable::instance().get<Stream>(stream, Kind::Stream);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->tracksLock_);
    // Kind 0 asks for video and other values for audio; the first match in the order of adding
    // wins, and 0 means there is none.
    for (auto& t : s->tracks_)
      if (t->video_ == (kind == 0)) return t->handle();
    return 0;
  });
}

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
  return Guarded("rtc_set_monitor", int32_t(-1), [&]() -> int32_t {
    auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
    if (!s || monitor < 0) return -1;
    // A virtual source has no monitors: 0 is accepted without a restart, other numbers are
    // refused.
    if (s->isVirtual_) return monitor == 0 ? 0 : -1;
    int x = 0, y = 0, w = 0, h = 0;
    // Checked before the restart, so an unknown monitor leaves the running capture untouched. The
    // rectangle itself is not used.
    if (!ScreenCapture::MonitorRect(monitor, x, y, w, h)) return -1;
    return RestartSource(s, [monitor](Source& src) { src.monitor_ = monitor; });
  });
}

int32_t rtc_set_fps(kovr_handle source, int32_t fps) {
  return Guarded("rtc_set_fps", int32_t(-1), [&]() -> int32_t {
    auto s = ObjectTable::instance().get<Source>(source, Kind::Source);
    if (!s || fps < 1 || fps > kMaxFps) return -1;
    return RestartSource(s, [fps](Source& src) { src.fps_ = fps; });
  });
}

}  // extern "C"
