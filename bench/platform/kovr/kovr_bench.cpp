// Figures of the engine library, printed as benchmark counters:
// - data-channel throughput (MB/s) with 16 KB and 63000-byte messages, and
//   raw loopback TCP with the same messages in the same run;
// - connect time from the offer to "connected" on both sides;
// - capture-to-render_frame latency at 1280x720 and 1920x1080: a frame
//   number is drawn into the screen of an Xvfb started here, read back from
//   the decoded frames, and matched with the time it was drawn.
// Everything runs on 127.0.0.1; every loop is bounded in count and time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

constexpr size_t kBytesPerRun = 64u * 1024u * 1024u;
constexpr auto kRunLimit = 60s;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void DataChannelThroughput(benchmark::State& state) {
  const size_t messageBytes = size_t(state.range(0));
  Pair pair;
  kovr_handle channel = 0;
  if (!pair.create() ||
      !(channel = rtc_create_datachannel(pair.a.pc, "Bench", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_LOW)) ||
      !pair.offer() || !pair.waitConnected()) {
    state.SkipWithError("no connection");
    return;
  }
  pair.b.onMessage = [](const uint8_t*, uint32_t) {};
  const Bytes message = Pattern(messageBytes, 1);
  const int count = int(kBytesPerRun / messageBytes);
  double mbPerSecond = 0;
  for (auto _ : state) {
    const int startCount = pair.b.messagesReceived.load();
    const auto start = Clock::now();
    const auto deadline = start + kRunLimit;
    int sent = 0;
    while (sent < count && Clock::now() < deadline) {
      if (rtc_get_buffered_amount(channel) > 4 * 1024 * 1024) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      if (rtc_send_dataByte(channel, message.data(), uint32_t(message.size())) == 1) ++sent;
    }
    pair.b.waitFor([&] { return pair.b.messagesReceived.load() - startCount >= sent; },
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now() + 1s));
    const double secs = Seconds(Clock::now() - start);
    const int got = pair.b.messagesReceived.load() - startCount;
    state.SetIterationTime(secs);
    mbPerSecond = double(got) * double(messageBytes) / (1024.0 * 1024.0) / secs;
  }
  state.counters["MB/s"] = mbPerSecond;
}

void LoopbackTcpThroughput(benchmark::State& state) {
  const size_t messageBytes = size_t(state.range(0));
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    state.SkipWithError("no socket");
    return;
  }
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(client);
    close(listener);
    state.SkipWithError("no connection");
    return;
  }
  int server = accept(listener, nullptr, nullptr);
  const Bytes message = Pattern(messageBytes, 2);
  double mbPerSecond = 0;
  for (auto _ : state) {
    const size_t total = (kBytesPerRun / messageBytes) * messageBytes;
    std::thread reader([&] {
      std::vector<uint8_t> buffer(256 * 1024);
      size_t got = 0;
      while (got < total) {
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
    reader.join();
    const double secs = Seconds(Clock::now() - start);
    state.SetIterationTime(secs);
    mbPerSecond = double(total) / (1024.0 * 1024.0) / secs;
  }
  state.counters["MB/s"] = mbPerSecond;
  close(server);
  close(client);
  close(listener);
}

void ConnectTime(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    Pair pair;
    if (!pair.create() || !rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, 3)) {
      state.SkipWithError("no connection");
      return;
    }
    const auto start = Clock::now();
    if (!pair.offer() || !pair.waitConnected()) {
      state.SkipWithError("not connected");
      return;
    }
    const double secs = Seconds(Clock::now() - start);
    state.SetIterationTime(secs);
    ms.push_back(secs * 1000.0);
  }
  if (!ms.empty()) state.counters["connect_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
}

// ---- capture latency ------------------------------------------------------

// An Xvfb of our own, on a display number the server picks itself.
class OwnXvfb {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~OwnXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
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
    attrs.override_redirect = True;
    attrs.background_pixel = 0x808080;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width_, height_, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    return true;
  }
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

void CaptureToRenderLatency(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  OwnXvfb xvfb;
  if (!xvfb.start()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const char* oldDisplay = getenv("DISPLAY");
  const std::string keep = oldDisplay ? oldDisplay : "";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  CodePainter painter;
  if (!painter.open(xvfb.display())) {
    state.SkipWithError("no X display");
    return;
  }
  std::mutex timesLock;
  std::map<int, Clock::time_point> drawn;
  std::map<int, double> latencyMs;
  Pair pair;
  pair.b.onFrame = [&](const uint8_t* frame, int w, int h) {
    const auto now = Clock::now();
    const int code = ReadCode(frame, w, h);
    std::lock_guard<std::mutex> g(timesLock);
    auto it = drawn.find(code);
    if (it != drawn.end() && !latencyMs.count(code))
      latencyMs[code] = std::chrono::duration<double, std::milli>(now - it->second).count();
  };
  kovr_handle source = 0, stream = 0;
  if (pair.create()) {
    source = rtc_create_source(width, height, 30, KOVR_CAMERA_SCREEN, 0, 0);
    stream = rtc_create_stream(pair.factory, "ARDAMS");
    kovr_handle track = rtc_create_videotrack(pair.factory, source, "ARDAMSv0");
    rtc_add_videotrack(stream, track);
    rtc_add_stream(pair.a.pc, stream);
  }
  if (!source || !pair.offer(4000000, 1000000, 8000000) || !pair.waitConnected() ||
      !pair.b.waitFor([&] { return pair.b.frames > 0; }, 20s)) {
    state.SkipWithError("no video");
    if (source) rtc_destroy_source(source);
    return;
  }
  for (auto _ : state) {
    // 90 numbers, one every 100 ms; a number unseen after the run counts as lost.
    for (int code = 1; code <= 90; ++code) {
      {
        std::lock_guard<std::mutex> g(timesLock);
        drawn[code] = Clock::now();
      }
      painter.draw(code);
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);
    state.SetIterationTime(9.5);
  }
  pair.close();
  rtc_destroy_source(source);
  rtc_destroy_stream(stream);
  std::vector<double> values;
  {
    std::lock_guard<std::mutex> g(timesLock);
    for (auto& [code, ms] : latencyMs) values.push_back(ms);
  }
  std::sort(values.begin(), values.end());
  if (!values.empty()) {
    state.counters["latency_ms_mean"] = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    state.counters["latency_ms_p95"] = values[size_t(double(values.size() - 1) * 0.95)];
  }
  state.counters["numbers_seen"] = double(values.size());
  if (oldDisplay) setenv("DISPLAY", keep.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace

BENCHMARK(DataChannelThroughput)->Arg(16000)->Arg(63000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LoopbackTcpThroughput)->Arg(16000)->Arg(63000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConnectTime)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureToRenderLatency)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  PinIceToLoopback();
  rtc_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
