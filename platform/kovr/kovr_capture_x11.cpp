/*
 * Captures one monitor of an X11 display on a background thread and passes BGRx frames of the
 * asked size to a callback. Setup opens the display, an image to read into, an optional scaler and
 * a buffer pool, then starts the thread; a failed step means no capture object at all. The thread
 * waits for damage reports, grabs no faster than the frame rate allows, and sends the previous
 * frame again while the screen is still. Once it runs, it alone uses the X connection; other
 * threads reach it through two atomic flags and an eventfd. Destroying the capture object ends the
 * loop.
 */
#include "platform/kovr/kovr_capture_x11.h"

#include <gst/video/video.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kovr/kovr_internal.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

namespace kovr {

namespace {

// A still screen is handed on again this often.
constexpr int64_t kStillRepeatUs = 1000 * 1000;

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, DisplayClose>;

// Gives the monitor's rectangle in root window coordinates. With two monitors, index 0 and 1
// succeed and anything else fails, leaving the outputs untouched.
bool RectOnDisplay(Display* display, int index, int& x, int& y, int& w, int& h) {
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
    // With no monitor list, the whole screen stands in as monitor 0.
    x = 0;
    y = 0;
    w = DisplayWidth(display, DefaultScreen(display));
    h = DisplayHeight(display, DefaultScreen(display));
    ok = true;
  }
  if (monitors) XRRFreeMonitors(monitors);
  return ok;
}

// Only 32-bit pixels in B, G, R, x byte order are read; that is what a
// 24-bit TrueColor X server gives on this machine.
bool IsBgrx(const XImage* image) {
  // A null image fails here, so callers can pass a failed read straight in. Pure red is
  // 0x00FF0000, which lies in memory as 00 00 FF 00.
  return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
         image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
}

}  // namespace

// Shared by the ScreenCapture object and the capture thread, and must be created through a
// shared_ptr because open() calls shared_from_this(). Whichever lets go last runs release().
class ScreenCapture::Impl : public std::enable_shared_from_this<Impl> {
 public:
  ~Impl() { release(); }

  // A false return may leave some resources open; the destructor frees whatever was reached. The
  // thread starts last, so it sees every field already set.
  bool open(int monitor, int width, int height, int fps, FrameSink sink) {
    display_ = DisplayRef(XOpenDisplay(nullptr));
    if (!display_) return fail("no X display");
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    if (!RectOnDisplay(d, monitor, x_, y_, w_, h_)) return fail("no monitor " + std::to_string(monitor));
    outW_ = width;
    outH_ = height;
    // Needs fps of at least 1, since this is an integer division; 30 gives 33333 microseconds.
    frameIntervalUs_ = 1000000 / fps;
    sink_ = std::move(sink);
    if (!openImage()) return false;
    int errorBase = 0;
    haveDamage_ = XDamageQueryExtension(d, &damageEventBase_, &errorBase);
    if (haveDamage_) damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
    if (!openScaler() || !openPool()) return false;
    // Non-blocking, so neither a wake nor the read that clears it can stall its thread.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return fail("no eventfd");
    // The thread holds the state too: stopped from inside its own sink, it
    // is left to end on its own and lets go of the state last.
    thread_ = std::thread([self = shared_from_this()] { GuardedVoid("ScreenCapture.run", [&] { self->run(); }); });
    return true;
  }

  void stop() {
    // Set before the wake, so the loop finds the flag when it comes out of poll().
    stop_ = true;
    wake();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // asked from inside the sink: the loop ends after this frame
      else
        thread_.join();
    }
  }

  void requestFrame() {
    requested_ = true;
    wake();
  }

 private:
  bool fail(const std::string& why) {
    Trace("screen capture: " + why);
    return false;
  }

  void wake() {
    if (wakeFd_ >= 0) {
      const uint64_t one = 1;
      ssize_t written = write(wakeFd_, &one, sizeof one);
      (void)written;
    }
  }

  bool openImage() {
    Display* d = display_.get();
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    const int depth = DefaultDepth(d, DefaultScreen(d));
    if (XShmQueryExtension(d)) {
      // Created without pixel memory: the segment is sized from the row length Xlib picks, and its
      // address is filled in afterwards.
      image_ = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &shm_, w_, h_);
      if (image_) {
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (shm_.shmid >= 0) {
          shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
          shm_.readOnly = False;
          // Marked for removal now: it goes when both sides have let go, even after a crash.
          if (shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_)) {
            // XShmAttach only queues a request. This round trip lets the server attach by id
            // before the segment is marked for removal.
            XSync(d, False);
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            useShm_ = true;
          }
        }
        if (!useShm_) releaseImage();
      }
    }
    if (!useShm_) {
      // No shared memory (a display over the network): plain image reads.
      XImage* probe = XGetImage(d, root_, x_, y_, 1, 1, AllPlanes, ZPixmap);
      // One pixel is enough to learn the format without transferring the whole monitor.
      const bool ok = IsBgrx(probe);
      if (probe) XDestroyImage(probe);
      if (!ok) return fail("unsupported screen format");
      return true;
    }
    if (!IsBgrx(image_)) return fail("unsupported screen format");
    return true;
  }

  bool openScaler() {
    // Equal sizes leave scaler_ null, which copyInto() takes as the sign to copy rows directly.
    if (w_ == outW_ && h_ == outH_) return true;
    GstVideoInfo in, out;
    gst_video_info_set_format(&in, GST_VIDEO_FORMAT_BGRx, w_, h_);
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, outW_, outH_);
    GstStructure* config = gst_structure_new(
        "config", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, guint(CodecThreads()), nullptr);
    scaler_ = gst_video_converter_new(&in, &out, config);
    return scaler_ ? true : fail("no scaler");
  }

  bool openPool() {
    pool_ = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool_);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, outW_, outH_);
    GstCaps* caps = gst_video_info_to_caps(&info);
    // Two buffers are allocated up front and 0 sets no upper limit, so a sink that holds on to
    // frames does not make the next acquire wait.
    gst_buffer_pool_config_set_params(config, caps, guint(info.size), 2, 0);
    gst_caps_unref(caps);
    if (!gst_buffer_pool_set_config(pool_, config) || !gst_buffer_pool_set_active(pool_, TRUE))
      return fail("no buffer pool");
    return true;
  }

  // Reads the monitor into a new frame of the asked size.
  BufferRef grab() {
    Display* d = display_.get();
    XImage* image = image_;
    XImage* plain = nullptr;
    if (useShm_) {
      if (!XShmGetImage(d, root_, image_, x_, y_, AllPlanes)) return nullptr;
    } else {
      plain = XGetImage(d, root_, x_, y_, w_, h_, AllPlanes, ZPixmap);
      if (!IsBgrx(plain)) {
        if (plain) XDestroyImage(plain);
        return nullptr;
      }
      image = plain;
    }
    GstBuffer* raw = nullptr;
    BufferRef frame;
    if (gst_buffer_pool_acquire_buffer(pool_, &raw, nullptr) == GST_FLOW_OK) frame.reset(raw);
    if (frame) copyInto(image, frame.get());
    if (plain) XDestroyImage(plain);
    return frame;
  }

  void copyInto(XImage* image, GstBuffer* frame) {
    // Source rows may be padded to bytes_per_line, while the output rows are packed at four bytes
    // a pixel: 1366 pixels take 5464 bytes. Each side therefore steps by its own row length.
    const size_t rowBytes = size_t(w_) * 4;
    if (!scaler_) {
      GstMapInfo map;
      if (!gst_buffer_map(frame, &map, GST_MAP_WRITE)) return;
      for (int row = 0; row < h_; ++row)
        std::memcpy(map.data + row * rowBytes, image->data + size_t(row) * image->bytes_per_line, rowBytes);
      gst_buffer_unmap(frame, &map);
      return;
    }
    GstVideoInfo in, out;
    gst_video_info_set_format(&in, GST_VIDEO_FORMAT_BGRx, w_, h_);
    // The default layout assumes packed rows; the real row length of the X image replaces it.
    in.stride[0] = image->bytes_per_line;
    in.size = size_t(image->bytes_per_line) * h_;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, outW_, outH_);
    // Wraps the pixels without copying or owning them, so the X image must outlive this buffer.
    // grab() destroys a plain image only after this method returns.
    BufferRef source(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, image->data, in.size, 0, in.size,
                                                 nullptr, nullptr));
    GstVideoFrame src, dst;
    if (!gst_video_frame_map(&src, &in, source.get(), GST_MAP_READ)) return;
    if (gst_video_frame_map(&dst, &out, frame, GST_MAP_WRITE)) {
      gst_video_converter_frame(scaler_, &src, &dst);
      gst_video_frame_unmap(&dst);
    }
    gst_video_frame_unmap(&src);
  }

  // Reads the damage reports; true when the captured area changed. Damage
  // elsewhere is cleared at once, since a report comes only when the
  // damaged region stops being empty.
  bool readDamage() {
    Display* d = display_.get();
    bool dirty = false;
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (!haveDamage_ || event.type != damageEventBase_ + XDamageNotify) continue;
      const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
      const XRectangle& a = notify->area;
      // Touching edges do not count. For a monitor at x 1920, damage from 1900 with width 20 ends
      // at 1920 and is outside; width 30 overlaps.
      const bool inside = a.x < x_ + w_ && a.x + a.width > x_ && a.y < y_ + h_ && a.y + a.height > y_;
      // Damage inside stays uncleared until run() is about to grab, so further changes meanwhile
      // send no more reports.
      if (inside)
        dirty = true;
      else if (!dirty)
        XDamageSubtract(d, damage_, 0, 0);
    }
    return dirty;
  }

  void run() {
    Display* d = display_.get();
    bool dirty = true;  // the first frame at once
    int64_t nextAllowedUs = 0, lastPushUs = 0;
    BufferRef last;
    while (!stop_) {
      // Without the damage extension every pass counts as changed, so the screen is grabbed at the
      // frame rate.
      if (readDamage() || !haveDamage_) dirty = true;
      const int64_t now = MonotonicUs();
      // Taken and cleared in one step; several requests before this point become one.
      const bool requested = requested_.exchange(false);
      if (dirty && now >= nextAllowedUs) {
        // Cleared before the pixels are read: a change during the grab then raises a new report.
        // Clearing afterwards could drop that change.
        if (haveDamage_) XDamageSubtract(d, damage_, 0, 0);
        if (BufferRef frame = grab()) {
          last = std::move(frame);
          // Runs on this thread. The loop keeps its own reference in last, and the same buffer may
          // be handed over again later.
          sink_(last.get());
          lastPushUs = now;
        }
        // Counted from before the grab, so the time spent grabbing and in the sink does not
        // stretch the interval.
        nextAllowedUs = now + frameIntervalUs_;
        dirty = false;
      } else if (last && (requested || now - lastPushUs >= kStillRepeatUs)) {
        sink_(last.get());
        lastPushUs = now;
      } else if (requested) {
        // No frame exists yet to send again, so the request asks for a grab instead.
        dirty = true;
      }
      if (stop_) break;
      const int64_t wakeAtUs = dirty ? nextAllowedUs : lastPushUs + kStillRepeatUs;
      // Rounded up to whole milliseconds: 1500 microseconds left becomes 2 ms. Rounding down would
      // wake early and spin with a zero timeout. A time already past gives 0.
      const int timeoutMs = int(std::max<int64_t>(0, (wakeAtUs - MonotonicUs() + 999) / 1000));
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // Events Xlib has already read into its queue no longer make the socket readable, so poll()
      // could sleep past them. XPending also flushes queued requests such as the damage clear.
      if (XPending(d) == 0 && poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count = 0;
        // One read resets the counter however many wakes were added; left unread, it would end
        // every later poll() at once.
        ssize_t got = read(wakeFd_, &count, sizeof count);
        (void)got;
      }
    }
  }

  void releaseImage() {
    if (useShm_ && display_) XShmDetach(display_.get(), &shm_);
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    // With useShm_ set, the segment was already marked for removal in openImage().
    if (shm_.shmid >= 0 && !useShm_) shmctl(shm_.shmid, IPC_RMID, nullptr);
    shm_ = XShmSegmentInfo{};
    // 0 can be a valid segment id, so -1 marks none.
    shm_.shmid = -1;
    if (image_) {
      image_->data = nullptr;  // the segment, not Xlib's to free
      XDestroyImage(image_);
      image_ = nullptr;
    }
    useShm_ = false;
  }

  // The display closes last because destroying the damage object and detaching the segment both
  // need the connection. Every step skips what was never opened.
  void release() {
    if (damage_ && display_) XDamageDestroy(display_.get(), damage_);
    damage_ = 0;
    releaseImage();
    if (scaler_) gst_video_converter_free(scaler_);
    scaler_ = nullptr;
    if (pool_) {
      gst_buffer_pool_set_active(pool_, FALSE);
      gst_object_unref(pool_);
      pool_ = nullptr;
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    display_.reset();
  }

  DisplayRef display_;
  Window root_ = 0;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;  // the captured rectangle
  int outW_ = 0, outH_ = 0;
  int64_t frameIntervalUs_ = 33333;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{0, -1, nullptr, False};
  bool useShm_ = false;
  bool haveDamage_ = false;
  int damageEventBase_ = 0;
  Damage damage_ = 0;
  GstVideoConverter* scaler_ = nullptr;
  GstBufferPool* pool_ = nullptr;
  int wakeFd_ = -1;
  // The only fields other threads change while the loop runs.
  std::atomic<bool> stop_{false}, requested_{false};
  std::thread thread_;
  FrameSink sink_;
};

ScreenCapture::ScreenCapture(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ScreenCapture> ScreenCapture::start(int monitor, int width, int height, int fps, FrameSink sink) {
  EnsureInit();
  auto impl = std::make_shared<Impl>();
  if (!impl->open(monitor, width, height, fps, std::move(sink))) return nullptr;
  return std::unique_ptr<ScreenCapture>(new ScreenCapture(std::move(impl)));
}

// Waits for a sink call in progress unless it runs on the capture thread itself, so the caller
// must not hold a lock the sink needs.
ScreenCapture::~ScreenCapture() { impl_->stop(); }

void ScreenCapture::requestFrame() { impl_->requestFrame(); }

// Uses a connection of its own, closed on return, and leaves a running capture's connection alone.
bool ScreenCapture::MonitorRect(int index, int& x, int& y, int& w, int& h) {
  DisplayRef display(XOpenDisplay(nullptr));
  return display && RectOnDisplay(display.get(), index, x, y, w, h);
}

}  // namespace kovr
