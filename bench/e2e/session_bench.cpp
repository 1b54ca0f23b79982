// Figures of the whole system on one machine: the installation pair of the end-to-end tests
// (cloud service, coturn, two Xvfb displays at 1920x1080, two main programs started as a user
// starts them), and raw loopback TCP measured in the same run as the floor that any copy over
// loopback is compared with.
//
// Printed: raw loopback TCP MB/s; per installation, program start to joined gateway (the
// moment its window can show its ID). The session figures (connect request to first frame,
// capture-to-render latency, frame rate, bit rate, folder copy) need a session started
// through the windows and are printed as not measured until the windows can start one.
//
// Run without arguments; MORVANE_BIN_DIR and MORVANE_BUILD_DIR default to this build.

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/e2e/installation_pair.h"

namespace {

constexpr qint64 kTcpBytes = 512LL * 1024 * 1024;
constexpr int kTcpChunk = 64 * 1024;
constexpr int kTcpRounds = 3;

// One-way throughput of a TCP connection over 127.0.0.1, in MB/s (0 on failure).
double loopbackTcpMBps() {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(server);
    return 0;
  }
  qint64 received = 0;
  std::thread reader([&] {
    const int s = ::accept(server, nullptr, nullptr);
    if (s < 0) return;
    std::vector<char> buffer(kTcpChunk);
    for (ssize_t n = 0; (n = ::read(s, buffer.data(), buffer.size())) > 0;) received += n;
    ::close(s);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  QElapsedTimer t;
  t.start();
  bool ok = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const std::vector<char> chunk(kTcpChunk, 'x');
  for (qint64 sent = 0; ok && sent < kTcpBytes;) {
    const ssize_t n = ::write(client, chunk.data(), chunk.size());
    ok = n > 0;
    sent += n;
  }
  ::close(client);
  reader.join();
  const double seconds = double(t.nsecsElapsed()) / 1e9;
  ::close(server);
  return ok && received == kTcpBytes && seconds > 0 ? double(received) / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main(int, char**) {
  if (qEnvironmentVariableIsEmpty("MORVANE_BIN_DIR")) qputenv("MORVANE_BIN_DIR", MORVANE_BIN_DIR_DEFAULT);
  if (qEnvironmentVariableIsEmpty("MORVANE_BUILD_DIR")) qputenv("MORVANE_BUILD_DIR", MORVANE_BUILD_DIR_DEFAULT);

  std::vector<double> tcp;
  for (int i = 0; i < kTcpRounds; ++i) tcp.push_back(loopbackTcpMBps());
  std::sort(tcp.begin(), tcp.end());
  std::printf("%-48s %8.0f MB/s (median of %d x %lld MB)\n", "raw loopback TCP", tcp[tcp.size() / 2],
              kTcpRounds, kTcpBytes / (1024 * 1024));

  e2e::InstallationPair pair;
  QElapsedTimer t;
  t.start();
  const QString error = pair.start();
  if (!error.isEmpty()) {
    std::printf("installation pair: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("%-48s %8lld ms\n", "pair up (displays, coturn, service, both joined)", qint64(t.elapsed()));
  for (const auto& [name, ms] : pair.joinTimesMs())
    std::printf("  %-46s %8lld ms\n", qPrintable(name + " program start to joined"), ms);
  for (const char* figure : {"connect request to first frame", "capture-to-render latency p50/p95 at 1920x1080",
                             "frame rate", "video bit rate (office-like scene)", "folder copy MB/s"})
    std::printf("%-48s not measured: the windows cannot start a session yet\n", figure);
  const QList<qint64> survivors = pair.stop();
  return survivors.isEmpty() ? 0 : 1;
}
