// Figures of the engine library, each printed next to its baseline measured
// in the same run (benchmark counters):
// - data-channel throughput (MB/s) with 16 KiB and 64 KiB messages, beside
//   raw loopback TCP with the same messages ("tcp_MB/s") and the channel's
//   round trip ("rtt_ms", what the association's window is divided by);
// - screen change to decoded frame at the other side, p50/p95 (ms), beside
//   the screen change to the captured frame on this side ("capture_p50_ms",
//   "capture_p95_ms");
// - first frame at 1920x1080: offer to the first decoded frame
//   ("offer_to_first_p50_ms"), beside the connect time itself ("connect_ms",
//   offer to connected) and "first_frame_p50_ms" (connected to first frame);
// - an office-like moving scene at 1920x1080 (text scrolling, a block moving),
//   frames decoded per second ("fps_shown") beside the frames the source made
//   per second ("fps_offered"), and capture-to-decoded p50/p95 ("p50_ms",
//   "p95_ms"), on a machine of "cores" cores;
// - resident memory over 50 sessions after a warm-up of 20, video and data only
//   ("growth_MiB", "per_session_KiB"), beside the resident memory after the
//   warm-up ("warm_MiB").
// Everything runs on 127.0.0.1 and under an Xvfb started here; every loop is
// bounded in count and time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

// The volume sent per throughput run: 4096 messages of 16 KiB or 1024 messages of 64 KiB.
constexpr size_t kBytesPerRun = 64u * 1024u * 1024u;
constexpr auto kRunLimit = 60s;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy and takes the element at the truncated index (n - 1) * p, without
// interpolation. For 90 values and p = 0.95 that is 89 * 0.95 = 84.55, so index 84; p = 1.0 gives
// the maximum. An empty list gives 0, so a 0 in the counters can mean that nothing was measured.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[size_t(double(values.size() - 1) * p)];
}

// ---- throughput -----------------------------------------------------------

double TcpMegabytesPerSecond(size_t messageBytes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port was left at 0, so bind picks a free one and getsockname writes it back into addr for
  // the connect below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return 0;
  }
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The backlog lets the kernel complete this connection before accept is called, so one thread
  // can do both in turn.
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(client);
    close(listener);
    return 0;
  }
  int server = accept(listener, nullptr, nullptr);
  const Bytes message = Pattern(messageBytes, 2);
  // Rounded down to whole messages, so writer and reader agree on the byte count at which both
  // stop.
  const size_t total = (kBytesPerRun / messageBytes) * messageBytes;
  std::thread reader([&] {
    std::vector<uint8_t> buffer(256 * 1024);
    for (size_t got = 0; got < total;) {
      const ssize_t n = read(server, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += size_t(n);
    }
  });
  const auto start = Clock::now();
  for (size_t sent = 0; sent < total;) {
    const ssize_t n = write(client, message.data(), message.size());
    if (n <= 0) break;
    sent += size_t(n);
  }
  // The clock stops after the reader has finished, so bytes still waiting in socket buffers are
  // not counted as delivered early.
  reader.join();
  const double secs = Seconds(Clock::now() - start);
  close(server);
  close(client);
  close(listener);
  return double(total) / (1024.0 * 1024.0) / secs;
}

// Median round trip of a one-byte message over the channel and back.
double ChannelRoundTripMs(Pair& pair, kovr_handle channel) {
  std::vector<double> rtts;
  kovr_handle back = 0;
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    if (!pair.b.remoteChannels.empty()) back = pair.b.remoteChannels.front();
  }
  if (!back) return 0;
  std::atomic<int> echoed{0};
  pair.b.onMessage = [&](const uint8_t* data, uint32_t length) { rtc_send_dataByte(back, data, length); };
  pair.a.onMessage = [&](const uint8_t*, uint32_t) { echoed++; };
  const uint8_t ping = 1;
  for (int i = 0; i < 20; ++i) {
    // The count is read before sending, so an echo that arrives before the wait begins is still
    // noticed.
    const int before = echoed.load();
    const auto start = Clock::now();
    rtc_send_dataByte(channel, &ping, 1);
    if (!pair.a.waitFor([&] { return echoed.load() > before; }, 5s)) break;
    rtts.push_back(Ms(Clock::now() - start));
  }
  // The two handlers refer to local variables of this function, so they are replaced before it
  // returns.
  pair.b.onMessage = [](const uint8_t*, uint32_t) {};
  pair.a.onMessage = nullptr;
  return Percentile(rtts, 0.5);
}

void DataChannelThroughput(benchmark::State& state) {
  const size_t messageBytes = size_t(state.range(0));
  Pair pair;
  kovr_handle channel = 0;
  // The conditions run in order: the pair must exist before the channel, and the channel is
  // created before the offer. Waiting for the remote channel at the end gives ChannelRoundTripMs
  // an end to echo on.
  if (!pair.create() ||
      !(channel = rtc_create_datachannel(pair.a.pc, "Bench", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_LOW)) ||
      !pair.offer() || !pair.waitConnected() ||
      !pair.b.waitFor([&] { return !pair.b.remoteChannels.empty(); })) {
    state.SkipWithError("no connection");
    return;
  }
  pair.b.onMessage = [](const uint8_t*, uint32_t) {};
  int64_t capacity = 0;
  rtc_get_dc_statistics(channel, &capacity, nullptr, nullptr, nullptr, nullptr);
  const Bytes message = Pattern(messageBytes, 1);
  const int count = int(kBytesPerRun / messageBytes);
  double mbPerSecond = 0;
  for (auto _ : state) {
    const int startCount = pair.b.messagesReceived.load();
    const auto start = Clock::now();
    const auto deadline = start + kRunLimit;
    int sent = 0;
    // Paced against the capacity the channel reports, as a file sender does.
    while (sent < count && Clock::now() < deadline) {
      // A message is handed over only if it fits the reported capacity together with what is
      // already buffered. Otherwise the loop sleeps briefly and asks again, still bounded by the
      // deadline.
      if (rtc_get_buffered_amount(channel) + int64_t(messageBytes) > capacity) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      // Only a return value of 1 counts as sent; after any other the same message is tried again.
      if (rtc_send_dataByte(channel, message.data(), uint32_t(message.size())) == 1) ++sent;
    }
    // Waits for the messages actually sent, which can be fewer than planned when the deadline cut
    // the loop short. The extra second leaves time for the last ones to arrive even then.
    pair.b.waitFor([&] { return pair.b.messagesReceived.load() - startCount >= sent; },
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now() + 1s));
    const double secs = Seconds(Clock::now() - start);
    const int got = pair.b.messagesReceived.load() - startCount;
    state.SetIterationTime(secs);
    // The rate uses the messages that arrived, not those sent, so lost or late ones lower the
    // figure.
    mbPerSecond = double(got) * double(messageBytes) / (1024.0 * 1024.0) / secs;
  }
  state.counters["MB/s"] = mbPerSecond;
  // Round trip and TCP baseline are taken after the timed loop, so their traffic does not compete
  // with the transfer.
  state.counters["rtt_ms"] = ChannelRoundTripMs(pair, channel);
  state.counters["tcp_MB/s"] = TcpMegabytesPerSecond(messageBytes);
}

// ---- screen capture -----------------------------------------------------------

// An Xvfb of our own, on a display number the server picks itself.
class OwnXvfb {
 public:
  // Starts the server and waits until it reports its display number through a pipe. DISPLAY is
  // then changed for the whole process until the destructor puts it back.
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      // Reached only if Xvfb could not be executed. _exit ends the child without running the exit
      // handlers it inherited from the parent.
      _exit(127);
    }
    // The parent gives up its write end so that a child that dies closes the last one. The read
    // below then sees end of file, the number stays empty and start returns false.
    close(fds[1]);
    std::string number;
    char c;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    const char* old = getenv("DISPLAY");
    if (old) oldDisplay_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }
  ~OwnXvfb() {
    if (!oldDisplay_.empty())
      setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
      unsetenv("DISPLAY");
    // Also runs after a failed start, where pid_ may still be -1; kill with -1 would signal every
    // process it may reach. waitpid collects the ended child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_, oldDisplay_;
};

constexpr int kCodeBits = 12;

// Draws a frame number as kCodeBits white/black blocks across the top of the screen.
class CodePainter {
 public:
  bool open(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    XSetWindowAttributes attrs{};
    // Override-redirect keeps a window manager from moving or framing the window, so the blocks
    // stay where ReadCode looks for them.
    attrs.override_redirect = True;
    attrs.background_pixel = 0x808080;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width_, height_, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    return true;
  }
  // The lowest bit is the leftmost block. On a 1920x1080 screen a block is 160 by 180 pixels, and
  // code 5 paints blocks 0 and 2 white and the other ten black. XSync returns once the server has
  // processed the drawing.
  void draw(int code) {
    const int blockWidth = width_ / kCodeBits, blockHeight = height_ / 6;
    for (int bit = 0; bit < kCodeBits; ++bit) {
      XSetForeground(display_, gc_, (code >> bit) & 1 ? 0xFFFFFF : 0x000000);
      XFillRectangle(display_, window_, gc_, bit * blockWidth, 0, blockWidth, blockHeight);
    }
    XSync(display_, False);
  }
  ~CodePainter() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;
};

// Samples one pixel at the middle of each block, halfway down the painted band, so scaling and
// blurred edges do little harm. At 1280x720 a block is 1280 / 12 = 106 pixels wide, and bit 11 is
// read at x = 1219, y = 60. That matches about x = 1828 on the full-size screen, inside its block
// from 1760 to 1920. The three colour bytes are averaged, so their order does not matter.
int ReadCode(const uint8_t* frame, int width, int height) {
  const int blockWidth = width / kCodeBits, y = height / 12;
  int code = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const uint8_t* px = frame + (size_t(y) * width + size_t(bit * blockWidth + blockWidth / 2)) * 4;
    const int luma = (px[0] + px[1] + px[2]) / 3;
    if (luma > 128) code |= 1 << bit;
  }
  return code;
}

// When each drawn number was first seen.
struct Sightings {
  std::mutex lock;
  std::map<int, Clock::time_point> drawn;
  std::map<int, double> latencyMs;
  // The time is taken first, so decoding the number and waiting for the lock are not part of the
  // latency. Only the first sighting of a number counts, and numbers that were never drawn are
  // ignored.
  void see(const uint8_t* frame, int w, int h) {
    const auto now = Clock::now();
    const int code = ReadCode(frame, w, h);
    std::lock_guard<std::mutex> g(lock);
    auto it = drawn.find(code);
    if (it != drawn.end() && !latencyMs.count(code)) latencyMs[code] = Ms(now - it->second);
  }
  std::vector<double> values() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<double> out;
    for (auto& [code, ms] : latencyMs) out.push_back(ms);
    return out;
  }
  static void OnLocalFrame(void* arg, const uint8_t* frame, int32_t w, int32_t h) {
    static_cast<Sightings*>(arg)->see(frame, w, h);
  }
};

// A connection sending the screen of our Xvfb at width x height.
struct ScreenSession {
  Pair pair;
  kovr_handle source = 0, stream = 0, track = 0;
  bool start(int width, int height, VideoRendererCallback* local = nullptr) {
    if (!pair.create()) return false;
    rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
    source = rtc_create_source(width, height, 30, KOVR_CAMERA_SCREEN, 0, 0);
    stream = rtc_create_stream(pair.factory, "ARDAMS");
    track = rtc_create_videotrack(pair.factory, source, "ARDAMSv0");
    if (!source || !stream || !track) return false;
    // The optional local renderer sees frames on the sending side, which gives the capture figure
    // without encoding and transport.
    if (local) rtc_add_renderer(track, local);
    rtc_add_videotrack(stream, track);
    return rtc_add_stream(pair.a.pc, stream) == 0;
  }
  ~ScreenSession() {
    // The connection is closed before the source and stream it uses are destroyed.
    pair.close();
    if (source) rtc_destroy_source(source);
    if (stream) rtc_destroy_stream(stream);
  }
};

// A screen of our own to draw on.
struct DrawnScreen {
  OwnXvfb xvfb;
  CodePainter painter;
  bool start() { return xvfb.start() && painter.open(xvfb.display()); }
};

void CaptureToRenderLatency(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  DrawnScreen screen;
  if (!screen.start()) {
    state.SkipWithError("no X display");
    return;
  }
  CodePainter& painter = screen.painter;
  // Declared before the session, so they are destroyed after it; the frame callbacks hold
  // references to them.
  Sightings remote, local;
  VideoRendererCallback localRenderer{&local, nullptr, Sightings::OnLocalFrame};
  ScreenSession session;
  session.pair.b.onFrame = [&](const uint8_t* frame, int w, int h) { remote.see(frame, w, h); };
  // Waiting for a first decoded frame keeps connection set-up and encoder start out of the
  // latencies.
  if (!session.start(width, height, &localRenderer) || !session.pair.offer(4000000, 1000000, 8000000) ||
      !session.pair.waitConnected() || !session.pair.b.waitFor([&] { return session.pair.b.frames > 0; }, 20s)) {
    state.SkipWithError("no video");
    return;
  }
  for (auto _ : state) {
    // 90 numbers, one every 100 ms; a number unseen after the run counts as lost.
    for (int code = 1; code <= 90; ++code) {
      // The time is stored before drawing, because a frame showing the number could arrive before
      // a later store. The latency therefore includes the drawing itself.
      for (Sightings* s : {&remote, &local}) {
        std::lock_guard<std::mutex> g(s->lock);
        s->drawn[code] = Clock::now();
      }
      painter.draw(code);
      std::this_thread::sleep_for(100ms);
    }
    // Gives the last numbers time to arrive: number 90 has 100 + 500 ms in total.
    std::this_thread::sleep_for(500ms);
    // The nominal length, 90 * 0.1 s + 0.5 s. The real results are in the counters.
    state.SetIterationTime(9.5);
  }
  const auto seen = remote.values(), captured = local.values();
  state.counters["p50_ms"] = Percentile(seen, 0.5);
  state.counters["p95_ms"] = Percentile(seen, 0.95);
  // Of the 90 numbers drawn, how many reached the other side; the percentiles cover just these.
  state.counters["seen"] = double(seen.size());
  state.counters["capture_p50_ms"] = Percentile(captured, 0.5);
  state.counters["capture_p95_ms"] = Percentile(captured, 0.95);
}

void FirstFrameAfterConnect(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  DrawnScreen screen;
  if (!screen.start()) {
    state.SkipWithError("no X display");
    return;
  }
  // A still picture with a mix of white and black blocks (binary 0101 1010 0101). It is drawn
  // once, so the first frame does not depend on later changes to the screen.
  screen.painter.draw(0x5A5);
  std::vector<double> firstFrameMs, connectMs, offerToFirstMs;
  for (auto _ : state) {
    // Each iteration builds and closes its own session, while the display is shared by the
    // iterations.
    ScreenSession session;
    if (!session.start(width, height)) {
      state.SkipWithError("no video");
      return;
    }
    // Taken before offer(), so the time spent in that call counts as connect time. For each
    // iteration, offer to first frame is the sum of connect time and connected to first frame.
    const auto offered = Clock::now();
    Clock::time_point connectedAt{}, firstAt{};
    if (!session.pair.offer(4000000, 1000000, 8000000) ||
        !session.pair.b.waitFor([&] { return session.pair.b.connected(); }, 30s)) {
      state.SkipWithError("not connected");
      return;
    }
    connectedAt = Clock::now();
    if (!session.pair.b.waitFor([&] { return session.pair.b.frames > 0; }, 30s)) {
      state.SkipWithError("no frame");
      return;
    }
    firstAt = Clock::now();
    state.SetIterationTime(Seconds(firstAt - offered));
    firstFrameMs.push_back(Ms(firstAt - connectedAt));
    offerToFirstMs.push_back(Ms(firstAt - offered));
    connectMs.push_back(Ms(connectedAt - offered));
  }
  // With five iterations the median is index 2, the middle value; 1.0 below picks the slowest.
  state.counters["offer_to_first_p50_ms"] = Percentile(offerToFirstMs, 0.5);
  state.counters["first_frame_p50_ms"] = Percentile(firstFrameMs, 0.5);
  state.counters["first_frame_max_ms"] = Percentile(firstFrameMs, 1.0);
  state.counters["connect_ms"] = Percentile(connectMs, 0.5);
}

// ---- moving scene ---------------------------------------------------------------

// An office-like scene drawn by a virtual source: a page of text lines scrolling
// up four rows a frame, a block moving across it, and the frame number coded in
// blocks across the top, so the receiver can tell when each frame was made.
class MovingScene {
 public:
  // Draws a page twice the height of the frame, so that a window of one frame height can slide
  // over it. The fixed seed gives the same page in every run, which keeps the encoder's work
  // comparable.
  MovingScene(int width, int height) : width_(width), height_(height), page_(size_t(width) * height * 2) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    std::fill(page_.begin(), page_.end(), 0xFFF8F8F8u);
    // Text lines are 22 rows apart with 12 rows of ink. For a height of 1080 the page has 2160
    // rows and the last line is number 97, ending before row 2150.
    for (int line = 0; line * 22 + 16 < height * 2; ++line) {
      for (int x = 40; x < width - 80;) {
        // Words are 12 to 81 pixels wide with gaps of 8. About a quarter of their pixels stay
        // light, which gives fine detail like that of letters.
        const int word = 12 + int(next() % 70);
        for (int y = line * 22 + 4; y < line * 22 + 16; ++y)
          for (int i = 0; i < word && x + i < width; ++i)
            if ((next() & 3) != 0) page_[size_t(y) * width + size_t(x + i)] = 0xFF202020u;
        x += word + 8;
      }
    }
  }
  // Copies the visible part of the page, then draws the moving block and finally the code, which
  // must stay on top to be readable. The block needs a width above 200 and a height of at least
  // 240 to stay inside the frame. Returns 0 without drawing if the size differs from the one the
  // page was made for.
  int32_t fill(uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
    if (width != width_ || height != height_) return 0;
    const int frame = frame_++;
    // Always below height_, so top + y stays inside the double-height page. At 1080 rows, frame
    // 269 starts at row 1076 and frame 270 at row 0 again.
    const int top = (frame * 4) % height_;
    for (int y = 0; y < height; ++y)
      std::memcpy(buffer + size_t(y) * stride, &page_[size_t(y + top) * width_], size_t(width) * 4);
    const int bx = (frame * 16) % (width - 200), by = height / 2;
    for (int y = by; y < by + 120; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(buffer + size_t(y) * stride);
      std::fill(row + bx, row + bx + 200, 0xFF3060E0u);
    }
    // The number wraps after 4096 frames, about 136 s at 30 frames per second, well beyond the 10
    // s measured.
    const int code = frame % (1 << kCodeBits);
    const int blockWidth = width / kCodeBits;
    for (int y = 0; y < height / 6; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(buffer + size_t(y) * stride);
      for (int bit = 0; bit < kCodeBits; ++bit)
        std::fill(row + bit * blockWidth, row + (bit + 1) * blockWidth, (code >> bit) & 1 ? 0xFFFFFFFFu : 0xFF000000u);
    }
    {
      std::lock_guard<std::mutex> g(lock);
      // Stamped after the drawing is complete, so the latency leaves out the cost of making the
      // scene. The lock is needed because the receiving side's callback reads the map.
      made[code] = Clock::now();
      ++frames;
    }
    return 1;
  }
  static int32_t Fill(void* arg, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
    return static_cast<MovingScene*>(arg)->fill(buffer, width, height, stride);
  }

  std::mutex lock;
  std::map<int, Clock::time_point> made;
  int frames = 0;

 private:
  int width_, height_;
  int frame_ = 0;
  std::vector<uint32_t> page_;
};

void MovingSceneFrameRate(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  constexpr int kFps = 30;
  constexpr auto kSceneTime = 10s;
  MovingScene scene(width, height);
  VirtualCaptureCallback capture{&scene, MovingScene::Fill};
  Pair pair;
  kovr_handle source = 0, stream = 0;
  std::mutex seenLock;
  std::vector<double> latencies;
  std::map<int, bool> seenCodes;
  std::atomic<int> shown{0};
  std::atomic<bool> counting{false};
  // Every decoded frame in the measuring window raises the shown count, but a latency is recorded
  // only the first time a code is seen. The locks are taken in the order scene.lock, then
  // seenLock; other code that needs both must keep that order.
  pair.b.onFrame = [&](const uint8_t* frame, int w, int h) {
    if (!counting.load()) return;
    shown++;
    const int code = ReadCode(frame, w, h);
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(scene.lock);
    auto it = scene.made.find(code);
    if (it != scene.made.end() && !seenCodes[code]) {
      seenCodes[code] = true;
      std::lock_guard<std::mutex> s(seenLock);
      latencies.push_back(Ms(now - it->second));
    }
  };
  if (!pair.create() || !(source = rtc_create_virtual_source(width, height, kFps, &capture)) ||
      !(stream = rtc_create_stream(pair.factory, "ARDAMS"))) {
    state.SkipWithError("no video");
    return;
  }
  rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  rtc_add_videotrack(stream, rtc_create_videotrack(pair.factory, source, "ARDAMSv0"));
  rtc_add_stream(pair.a.pc, stream);
  if (!pair.offer(4000000, 1000000, 8000000) || !pair.waitConnected() ||
      !pair.b.waitFor([&] { return pair.b.frames > 0; }, 20s)) {
    state.SkipWithError("no frame");
    // Frame callbacks use locals declared after the pair, which would be destroyed before it, so
    // the pair is closed explicitly while they still exist.
    pair.close();
    rtc_destroy_source(source);
    rtc_destroy_stream(stream);
    return;
  }
  double fpsShown = 0, fpsOffered = 0;
  for (auto _ : state) {
    int madeBefore = 0;
    {
      std::lock_guard<std::mutex> g(scene.lock);
      // The source has been producing frames since the connection was set up, so the offered rate
      // is the difference between two readings: 300 new frames in 10 s give 30.
      madeBefore = scene.frames;
    }
    const auto start = Clock::now();
    counting = true;
    std::this_thread::sleep_for(kSceneTime);
    counting = false;
    const double secs = Seconds(Clock::now() - start);
    state.SetIterationTime(secs);
    std::lock_guard<std::mutex> g(scene.lock);
    fpsOffered = double(scene.frames - madeBefore) / secs;
    // shown is not reset between iterations, so this rate relies on the single iteration set at
    // registration.
    fpsShown = double(shown.load()) / secs;
  }
  pair.close();
  rtc_destroy_source(source);
  rtc_destroy_stream(stream);
  std::lock_guard<std::mutex> s(seenLock);
  state.counters["fps_shown"] = fpsShown;
  state.counters["fps_offered"] = fpsOffered;
  state.counters["p50_ms"] = Percentile(latencies, 0.5);
  state.counters["p95_ms"] = Percentile(latencies, 0.95);
  state.counters["cores"] = double(std::thread::hardware_concurrency());
}

// ---- memory -------------------------------------------------------------------

// Resident memory, after handing freed heap back to the system.
double ResidentMiB() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int32_t FillGray(void*, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
  for (int y = 0; y < height; ++y) std::memset(buffer + size_t(y) * stride, 0x80, size_t(width) * 4);
  return 1;
}

// One whole session: connect, a few frames or messages, close.
bool RunSession(bool video) {
  Pair pair;
  if (!pair.create()) return false;
  kovr_handle channel = rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  VirtualCaptureCallback capture{nullptr, FillGray};
  kovr_handle source = 0, stream = 0;
  if (video) {
    source = rtc_create_virtual_source(640, 360, 30, &capture);
    stream = rtc_create_stream(pair.factory, "ARDAMS");
    rtc_add_videotrack(stream, rtc_create_videotrack(pair.factory, source, "ARDAMSv0"));
    rtc_add_stream(pair.a.pc, stream);
  }
  bool ok = pair.offer() && pair.waitConnected();
  const Bytes message = Pattern(70000, 3);
  ok = ok && rtc_send_dataByte(channel, message.data(), uint32_t(message.size())) == 1 &&
       pair.b.waitFor([&] { return pair.b.messagesReceived.load() > 0; });
  if (video) ok = ok && pair.b.waitFor([&] { return pair.b.frames >= 3; });
  // Closed before the source and stream are destroyed, and before the capture callback structure
  // on this stack frame disappears.
  pair.close();
  if (source) rtc_destroy_source(source);
  if (stream) rtc_destroy_stream(stream);
  return ok;
}

void MemoryPerSession(benchmark::State& state) {
  const bool video = state.range(0) != 0;
  constexpr int kWarmUp = 20, kSessions = 50;
  // The first sessions fill caches and pools that stay allocated, so the starting figure is taken
  // after them.
  for (int i = 0; i < kWarmUp; ++i) RunSession(video);
  const double warm = ResidentMiB();
  int failed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSessions; ++i) failed += RunSession(video) ? 0 : 1;
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
  const double growth = ResidentMiB() - warm;
  state.counters["warm_MiB"] = warm;
  state.counters["growth_MiB"] = growth;
  // Growth of 5 MiB over 50 sessions gives 102.4 KiB per session. The division assumes the single
  // iteration set at registration.
  state.counters["per_session_KiB"] = growth * 1024.0 / kSessions;
  // Sessions that failed may have used less memory, so the growth figure should be read together
  // with this count.
  state.counters["failed"] = failed;
}

}  // namespace

BENCHMARK(DataChannelThroughput)->Arg(16384)->Arg(65536)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration only: a second would draw the numbers 1 to 90 again, and Sightings ignores those
// it has already recorded.
BENCHMARK(CaptureToRenderLatency)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFrameAfterConnect)->Args({1920, 1080})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MovingSceneFrameRate)->Args({1920, 1080})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryPerSession)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  PinIceToLoopback();
  // Set up once for the whole process, before any benchmark creates a pair or a source.
  rtc_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
