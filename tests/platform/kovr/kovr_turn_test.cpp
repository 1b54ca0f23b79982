// Relay-only connections through a TURN server: coturn, started here on
// 127.0.0.1 with a config of its own and a free port, with time-limited
// credentials (a user name carrying its expiry, signed with the shared
// secret). Skipped when coturn is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

// Runs a TURN server as a child process and makes peer connections that may only use relayed paths
// through it. TurnServer writes its config into a temporary folder, forks, and counts as started
// once the port accepts a TCP connection; its destructor ends the process and deletes the folder.
// TurnCredentials signs with the same secret the config gives the server, so no user has to be
// registered there. Each test starts the server, sets the relay policy and only then creates the
// pair.
constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kSecret = "morvane-test-secret";

// A port free for both TCP and UDP on 127.0.0.1, asked from the OS.
int FreePort() {
  // Binding TCP to port 0 lets the OS choose a port, and the same number is then tried for UDP
  // while the TCP socket still holds it. If UDP is taken, the next round asks for another port;
  // after 20 rounds the result is 0, which start() treats as a failure.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(tcp);
      continue;
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(udp);
    close(tcp);
    if (udpFree) return ntohs(addr.sin_port);
  }
  return 0;
}

bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// TURN REST credentials: user "<expiry>:<name>", password base64(HMAC-SHA1(secret, user)).
std::pair<std::string, std::string> TurnCredentials(long long expiresAt) {
  // An expiry of 1700003600 gives the user "1700003600:morvane". The signature covers this whole
  // text, so the expiry cannot be changed without a new password.
  const std::string user = std::to_string(expiresAt) + ":morvane";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), kSecret, int(strlen(kSecret)), reinterpret_cast<const unsigned char*>(user.data()),
       user.size(), mac, &macLength);
  // HMAC-SHA1 yields 20 bytes, so this reserves 4 * (22 / 3) + 1 = 29 characters: 28 of base64 and
  // the zero byte EVP_EncodeBlock appends. The returned length leaves out that zero, and the
  // resize drops it from the password.
  std::string b64(4 * ((macLength + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, int(macLength));
  b64.resize(size_t(n));
  return {user, b64};
}

class TurnServer {
 public:
  bool start() {
    char pattern[] = "/tmp/kovr-turn-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir_ = pattern;
    port_ = FreePort();
    if (!port_) return false;
    const std::string conf = dir_ + "/turnserver.conf";
    {
      // The inner block closes the stream, so the config is completely written before the child
      // process opens it.
      std::ofstream out(conf);
      out << "listening-ip=127.0.0.1\n"
          << "relay-ip=127.0.0.1\n"
          << "listening-port=" << port_ << "\n"
          << "realm=morvane.test\n"
          << "use-auth-secret\n"
          << "static-auth-secret=" << kSecret << "\n"
          << "fingerprint\n"
          << "no-tls\nno-dtls\nno-cli\n"
          << "allow-loopback-peers\n"
          << "pidfile=" << dir_ << "/turnserver.pid\n"
          << "userdb=" << dir_ << "/turndb\n"
          << "log-file=" << dir_ << "/turn.log\n"
          << "simple-log\n";
    }
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = dir_ + "/stdout.log";
      FILE* f = freopen(log.c_str(), "w", stdout);
      (void)f;
      dup2(fileno(stdout), fileno(stderr));
      execl(kTurnServer, kTurnServer, "-c", conf.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test process; the parent sees the early exit in its polling loop.
      _exit(127);
    }
    if (pid_ < 0) return false;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (CanConnect(port_)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is already reaped here and its process number may be reused, so -1 keeps the
        // destructor from signalling it.
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~TurnServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + 5s;
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      // If the loop above has reaped the child, this call returns -1 rather than 0, so SIGKILL
      // goes only to a server that is still running after 5 s.
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Relay-only for the connections of one test.
struct RelayOnly {
  RelayOnly() { setenv("MORVANE_ICE_TRANSPORT_POLICY", "relay", 1); }
  ~RelayOnly() { unsetenv("MORVANE_ICE_TRANSPORT_POLICY"); }
};

}  // namespace

TEST(KovrTurn, RelayOnlyConnectionCarriesMessagesThroughTheLocalServer) {
  if (access(kTurnServer, X_OK) != 0) FAIL() << "coturn is not installed (scripts/install-deps installs it)";
  TurnServer turn;
  ASSERT_TRUE(turn.start()) << "turnserver did not start";
  // Locals go in reverse order: the pair first, then the policy variable, then the server, which
  // therefore outlives the connections using it.
  RelayOnly relay;
  const auto [user, password] = TurnCredentials(time(nullptr) + 3600);
  Pair pair;
  ASSERT_TRUE(pair.create({{turn.url(), user, password}}));
  kovr_handle channel = rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  ASSERT_NE(channel, 0u);
  ASSERT_TRUE(pair.offer());
  ASSERT_TRUE(pair.waitConnected());
  const Bytes message = Pattern(200000, 5);
  ASSERT_EQ(rtc_send_dataByte(channel, message.data(), uint32_t(message.size())), 1);
  ASSERT_TRUE(pair.b.waitFor([&] { return !pair.b.received.empty(); }));
  for (Side* s : {&pair.a, &pair.b}) {
    std::lock_guard<std::mutex> g(s->lock);
    ASSERT_FALSE(s->localCandidates.empty());
    for (const auto& c : s->localCandidates) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;
  }
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_EQ(pair.b.received[0], message);
  }
  // Both sides tell a relayed session from a direct one by the statistics.
  for (Side* s : {&pair.a, &pair.b}) {
    SCOPED_TRACE(s->name);
    EXPECT_EQ(CheckSelectedPair(CollectReport(s->pc), "relay"), "");
  }
}

TEST(KovrTurn, ExpiredCredentialsGetNoRelay) {
  if (access(kTurnServer, X_OK) != 0) FAIL() << "coturn is not installed (scripts/install-deps installs it)";
  TurnServer turn;
  ASSERT_TRUE(turn.start()) << "turnserver did not start";
  RelayOnly relay;
  // The signature is correct and only the expiry lies 60 s in the past, so a refusal can be put
  // down to the time alone.
  const auto [user, password] = TurnCredentials(time(nullptr) - 60);
  Pair pair;
  ASSERT_TRUE(pair.create({{turn.url(), user, password}}));
  ASSERT_NE(rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH), 0u);
  ASSERT_TRUE(pair.offer());
  // An empty candidate list means something only once gathering is complete; before that, a relay
  // candidate could still arrive.
  ASSERT_TRUE(pair.a.waitFor([&] { return pair.a.gatheringState == KOVR_GATHERING_COMPLETE; }, 30s));
  std::lock_guard<std::mutex> g(pair.a.lock);
  EXPECT_TRUE(pair.a.localCandidates.empty());
  EXPECT_FALSE(pair.a.connected());
}
