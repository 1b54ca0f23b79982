// A peer that goes away is noticed by the other side: the far end of each
// connection runs in a child process of its own (this executable started
// with --remote-peer), which the test then closes cleanly, kills, or stops
// (its traffic cut while it still holds its sockets). The side that stays
// must report the loss and drop the remote stream within the bounds the
// session relies on; a connection whose peer stays must not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRemotePeerSwitch = "--remote-peer";

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = text.empty() ? "-" : "";
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Signalling lines between the two processes: "sdp <type> <text>",
// "cand <mline> <mid> <candidate>" (hex fields) and the parent's "close".
struct LineChannel {
  FILE* out = nullptr;
  std::mutex outLock;
  void send(const std::string& line) {
    std::lock_guard<std::mutex> g(outLock);
    if (!out) return;
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
  }
  void sendSdp(const std::string& type, const std::string& sdp) { send("sdp " + Hex(type) + " " + Hex(sdp)); }
  void sendCandidate(int mline, const std::string& mid, const std::string& candidate) {
    send("cand " + std::to_string(mline) + " " + Hex(mid) + " " + Hex(candidate));
  }
};

// Applies one signalling line to a connection; false for anything else.
bool ApplySignal(Side& side, const std::string& kind, std::istringstream& fields) {
  if (kind == "sdp") {
    std::string type, text;
    fields >> type >> text;
    const std::string t = Unhex(type);
    rtc_set_sdp(side.pc, rtc_create_sdp(t.c_str(), Unhex(text).c_str()), 0, &side.sdpCb);
    if (t == "offer") rtc_create_answer(side.pc, &side.sdpCb, 0, 0, 0);
    return true;
  }
  if (kind == "cand") {
    int mline = 0;
    std::string mid, candidate;
    fields >> mline >> mid >> candidate;
    rtc_add_candidate(side.pc, rtc_create_candidate(Unhex(mid).c_str(), mline, Unhex(candidate).c_str()));
    return true;
  }
  return false;
}

int32_t Gray(void*, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
  for (int y = 0; y < height; ++y) std::memset(buffer + size_t(y) * stride, 0x80, size_t(width) * 4);
  return 1;
}

// The far end: offers a data channel and a small video stream, answers the
// parent's signalling, closes on "close", ends when its input ends.
int RunRemotePeer() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  rtc_init();
  LineChannel channel;
  channel.out = stdout;
  Side side;
  side.name = "remote";
  side.fillCallbacks();
  side.sendSdp = [&](const std::string& t, const std::string& s) { channel.sendSdp(t, s); };
  side.sendCandidate = [&](int m, const std::string& mid, const std::string& c) { channel.sendCandidate(m, mid, c); };
  const kovr_handle factory = rtc_create_factory(0);
  side.pc = rtc_create_peerconnection(factory, 0, &side.pcCb);
  if (!side.pc) return 2;
  rtc_create_datachannel(side.pc, "DataChannel_remote", &side.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  VirtualCaptureCallback capture{nullptr, Gray};
  const kovr_handle source = rtc_create_virtual_source(160, 120, 10, &capture);
  const kovr_handle stream = rtc_create_stream(factory, "ARDAMS");
  rtc_add_videotrack(stream, rtc_create_videotrack(factory, source, "ARDAMSv0"));
  rtc_add_stream(side.pc, stream);
  rtc_create_offer(side.pc, &side.sdpCb, 0, 0, 0);
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, stdin) > 0) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "close") {
      rtc_close(side.pc);
      side.pc = 0;
      channel.send("closed");
    } else if (side.pc) {
      ApplySignal(side, kind, fields);
    }
  }
  std::free(line);
  _exit(0);  // no teardown: the parent decides how this side ends
}

// The near end of one connection, and the process holding the far end.
class RemotePeer {
 public:
  explicit RemotePeer(std::string name) {
    side.name = std::move(name);
    side.fillCallbacks();
    side.sendSdp = [this](const std::string& t, const std::string& s) { signals.sendSdp(t, s); };
    side.sendCandidate = [this](int m, const std::string& mid, const std::string& c) {
      signals.sendCandidate(m, mid, c);
    };
  }

  bool start(kovr_handle factory) {
    side.pc = rtc_create_peerconnection(factory, 0, &side.pcCb);
    if (!side.pc) return false;
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      execl("/proc/self/exe", "kovr_peer_loss_test", kRemotePeerSwitch, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid_ < 0) return false;
    signals.out = fdopen(toChild[1], "w");
    FILE* in = fdopen(fromChild[0], "r");
    reader_ = std::thread([this, in] {
      char* line = nullptr;
      size_t capacity = 0;
      while (getline(&line, &capacity, in) > 0) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "closed") {
          std::lock_guard<std::mutex> g(side.lock);
          remoteClosed = true;
          side.changed.notify_all();
        } else if (!side.closed) {
          ApplySignal(side, kind, fields);
        }
      }
      std::free(line);
      std::fclose(in);
    });
    return true;
  }

  void signal(int sig) { kill(pid_, sig); }

  ~RemotePeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    {
      std::lock_guard<std::mutex> g(signals.outLock);
      if (signals.out) std::fclose(signals.out);
      signals.out = nullptr;
    }
    if (reader_.joinable()) reader_.join();
    if (side.pc) rtc_close(side.pc);
    side.closed = true;
  }

  Side side;
  LineChannel signals;
  bool remoteClosed = false;  // guarded by side.lock

 private:
  pid_t pid_ = -1;
  std::thread reader_;
};

}  // namespace

TEST(KovrPeerLoss, TheOtherSideSeesAGonePeerAndItsStreamRemoved) {
  enum class Ending { CleanClose, Killed, Stopped, StaysAlive };
  struct Case {
    const char* name;
    Ending ending;
    std::chrono::seconds limit;  // how soon the loss must be seen
    int expectedState;
  } cases[] = {
      {"rtc_close", Ending::CleanClose, 5s, KOVR_ICE_CLOSED},
      {"process killed", Ending::Killed, 30s, KOVR_ICE_FAILED},
      {"traffic cut (process stopped)", Ending::Stopped, 30s, KOVR_ICE_FAILED},
      {"peer stays", Ending::StaysAlive, 0s, -1},
  };
  PinIceToLoopback();
  rtc_init();
  const kovr_handle factory = rtc_create_factory(0);
  std::vector<std::unique_ptr<RemotePeer>> peers;
  for (const auto& c : cases) {
    peers.push_back(std::make_unique<RemotePeer>(c.name));
    ASSERT_TRUE(peers.back()->start(factory)) << c.name;
  }
  // All connected, with the remote video stream arriving.
  for (auto& p : peers) {
    Side& s = p->side;
    ASSERT_TRUE(s.waitFor([&] { return s.connected() && s.frames > 0; }, 60s)) << s.name;
  }
  // Every ending at once, so the silent ones share one wait.
  const auto ended = Clock::now();
  for (size_t i = 0; i < peers.size(); ++i) {
    switch (cases[i].ending) {
      case Ending::CleanClose:
        peers[i]->signals.send("close");
        break;
      case Ending::Killed:
        peers[i]->signal(SIGKILL);
        break;
      case Ending::Stopped:
        peers[i]->signal(SIGSTOP);
        break;
      case Ending::StaysAlive:
        break;
    }
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    const auto& c = cases[i];
    if (c.ending == Ending::StaysAlive) continue;
    Side& s = peers[i]->side;
    SCOPED_TRACE(c.name);
    const auto deadline = ended + c.limit;
    const bool seen = s.waitFor([&] { return s.lost() && s.removedStreams > 0; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
    EXPECT_TRUE(seen) << "nothing after " << after.count() << " ms";
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_FALSE(s.iceStates.empty());
    EXPECT_EQ(s.iceStates.back(), c.expectedState);
    EXPECT_EQ(s.removedStreams, 1);
  }
  // The peer that stayed is never taken for gone, not even after longer
  // than the silence that counts as a loss.
  std::this_thread::sleep_until(ended + 18s);
  Side& alive = peers.back()->side;
  std::lock_guard<std::mutex> g(alive.lock);
  EXPECT_FALSE(alive.lost());
  EXPECT_EQ(alive.removedStreams, 0);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kRemotePeerSwitch) == 0) return RunRemotePeer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
