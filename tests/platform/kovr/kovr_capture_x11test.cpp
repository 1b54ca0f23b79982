// Screen capture of a real X display (the test runs under its own Xvfb):
// a known picture on the screen arrives, encoded, sent over loopback and
// decoded, at the other side's renderer with the size the source asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

// Left half of the screen red, right half blue: two override-redirect
// windows whose backgrounds the X server paints itself.
class ScreenPattern {
 public:
  bool show() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
    left_ = makeWindow(0, 0, width / 2, height, 0xFF0000);
    right_ = makeWindow(width / 2, 0, width - width / 2, height, 0x0000FF);
    XSync(display_, False);
    return true;
  }
  // Blue on the left, red on the right from now on.
  void swap() {
    XSetWindowBackground(display_, left_, 0x0000FF);
    XSetWindowBackground(display_, right_, 0xFF0000);
    XClearWindow(display_, left_);
    XClearWindow(display_, right_);
    XSync(display_, False);
  }
  ~ScreenPattern() {
    if (!display_) return;
    XDestroyWindow(display_, left_);
    XDestroyWindow(display_, right_);
    XCloseDisplay(display_);
  }

 private:
  Window makeWindow(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;  // TrueColor 24-bit: the pixel is the RGB value
    Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, win);
    return win;
  }
  Display* display_ = nullptr;
  Window left_ = 0, right_ = 0;
};

struct LocalFrames {
  std::atomic<int> running{0};  // frames being handed over right now
  std::atomic<int> count{0};
  std::atomic<int> width{0}, height{0};
  std::atomic<int> minAlpha{255};
  static void OnFrame(void* arg, const uint8_t* frame, int32_t w, int32_t h) {
    auto* self = static_cast<LocalFrames*>(arg);
    self->running++;
    self->width = w;
    self->height = h;
    for (size_t i = 3; i < size_t(w) * h * 4; i += 4 * 997) self->minAlpha = std::min<int>(self->minAlpha, frame[i]);
    self->count++;
    self->running--;
  }
};

// Left and right colour of the last decoded frame: true when red is on the
// left and blue on the right (or the other way round with `swapped`). Runs
// under the side's lock (a waitFor predicate).
bool ShowsHalves(const Side& side, bool swapped) {
  const int w = side.frameWidth, h = side.frameHeight;
  if (w <= 0 || side.lastFrame.size() != size_t(w) * h * 4) return false;
  const uint8_t* left = &side.lastFrame[(size_t(h / 2) * w + w / 6) * 4];
  const uint8_t* right = &side.lastFrame[(size_t(h / 2) * w + w * 5 / 6) * 4];
  auto red = [](const uint8_t* p) { return p[2] > 200 && p[0] < 60; };
  auto blue = [](const uint8_t* p) { return p[0] > 200 && p[2] < 60; };
  return swapped ? blue(left) && red(right) : red(left) && blue(right);
}

// The screen at width x height sent by the pair's side A, with a local
// renderer on its track.
struct ScreenStream {
  kovr_handle source = 0, stream = 0;
  bool start(Pair& pair, int width, int height, LocalFrames& local) {
    source = rtc_create_source(width, height, 15, KOVR_CAMERA_SCREEN, 0, 0);
    stream = rtc_create_stream(pair.factory, "ARDAMS");
    const kovr_handle track = rtc_create_videotrack(pair.factory, source, "ARDAMSv0");
    renderer = {&local, nullptr, LocalFrames::OnFrame};
    return source && stream && rtc_add_videotrack(stream, track) == 0 && rtc_add_renderer(track, &renderer) == 0 &&
           rtc_add_stream(pair.a.pc, stream) == 0;
  }
  VideoRendererCallback renderer{};
};

}  // namespace

TEST(KovrCapture, ScreenPictureArrivesAtTheRemoteRendererWithTheSourceSize) {
  ScreenPattern pattern;
  ASSERT_TRUE(pattern.show()) << "no X display";
  Pair pair;
  ASSERT_TRUE(pair.create());
  ASSERT_NE(rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH), 0u);
  LocalFrames local;
  ScreenStream screen;
  ASSERT_TRUE(screen.start(pair, 640, 360, local));
  const kovr_handle source = screen.source, stream = screen.stream;
  ASSERT_TRUE(pair.offer(1000000, 300000, 2000000));
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.frames >= 5; }, 30s)) << "frames: " << pair.b.frames;
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_EQ(pair.b.frameWidth, 640);
    EXPECT_EQ(pair.b.frameHeight, 360);
    ASSERT_EQ(pair.b.lastFrame.size(), size_t(640 * 360 * 4));
    const uint8_t* left = &pair.b.lastFrame[(180 * 640 + 100) * 4];
    const uint8_t* right = &pair.b.lastFrame[(180 * 640 + 540) * 4];
    EXPECT_GT(left[2], 200);  // B, G, R, A: red on the left
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);  // blue on the right
    EXPECT_LT(right[2], 60);
  }
  EXPECT_GT(local.count.load(), 0);
  EXPECT_EQ(local.width.load(), 640);
  EXPECT_EQ(local.height.load(), 360);

  // Monitor and frame-rate changes restart the capture; frames keep coming.
  EXPECT_EQ(rtc_set_monitor(source, 7), -1);
  EXPECT_EQ(rtc_set_fps(source, 0), -1);
  EXPECT_EQ(rtc_set_monitor(source, 0), 0);
  EXPECT_EQ(rtc_set_fps(source, 10), 0);
  const int before = pair.b.frames;
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.frames >= before + 3; }, 30s));

  // Close the receiving side while frames are arriving: nothing calls back after.
  ASSERT_EQ(rtc_close(pair.b.pc), 0);
  pair.b.closed = true;
  pair.b.pc = 0;
  EXPECT_EQ(pair.b.running.load(), 0) << "a frame was still being handed over when the close returned";
  const int framesAtClose = pair.b.frames;
  // Checked once A, which kept sending frames, is closed too: a frame B still had on its
  // way would have come by then.
  pair.close();
  EXPECT_EQ(pair.b.frames, framesAtClose);
  EXPECT_EQ(pair.b.lateCallbacks.load(), 0);
  EXPECT_EQ(rtc_destroy_source(source), 0);
  EXPECT_EQ(local.running.load(), 0) << "a local frame was still being handed over when the source went";
  const int localAtDestroy = local.count.load();
  EXPECT_EQ(rtc_destroy_stream(stream), 0);
  EXPECT_EQ(local.count.load(), localAtDestroy);
}

TEST(KovrCapture, ScreenChangesArriveAtTheirFullSize) {
  // The monitor's own size: read without scaling, row by row.
  ScreenPattern pattern;
  ASSERT_TRUE(pattern.show()) << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  Pair pair;
  ASSERT_TRUE(pair.create());
  LocalFrames local;
  ScreenStream screen;
  ASSERT_TRUE(screen.start(pair, width, height, local));
  ASSERT_TRUE(pair.offer(2000000, 500000, 4000000));
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(pair.b.waitFor([&] { return ShowsHalves(pair.b, false); }, 30s));
  pattern.swap();
  ASSERT_TRUE(pair.b.waitFor([&] { return ShowsHalves(pair.b, true); }, 30s));
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_EQ(pair.b.frameWidth, width);
    EXPECT_EQ(pair.b.frameHeight, height);
  }
  // Local renderers get opaque pixels, whatever the screen's padding byte holds.
  EXPECT_EQ(local.width.load(), width);
  EXPECT_EQ(local.minAlpha.load(), 255);
  pair.close();
  EXPECT_EQ(rtc_destroy_source(screen.source), 0);
  EXPECT_EQ(rtc_destroy_stream(screen.stream), 0);
}

TEST(KovrCapture, SourceWithoutDisplayFails) {
  const char* saved = getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":4242", 1);  // no server there
  rtc_init();
  EXPECT_EQ(rtc_create_source(320, 240, 10, KOVR_CAMERA_SCREEN, 0, 0), 0u);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}
