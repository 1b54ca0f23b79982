// The real cloud service program on 127.0.0.1 (started here with a database in a temporary
// folder): requests per second and p50/p99 latency of a cheap authenticated route (the account's
// groups, three of them with two computers each, with a bearer token) over 1, 8 and 64
// kept-alive connections, each with one request in flight, next to an unauthenticated route
// measured the same way as the baseline of this run. At 64 connections the two alternate for
// seven rounds and each round's ratio is taken, so a neighbour's load on a shared machine falls
// on both. Then the service's resident memory before and while five clients offer 100 MB bodies.
// Bounded in count and time.
//
//   cloudservice_http_bench [requests per connection count, default 4000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Looked at before each send and whenever a poll brings nothing, so answers that keep arriving
// after it are still collected.
constexpr qint64 kDeadlineMs = 30000;  // per measurement

// Returns a connected blocking descriptor that the caller has to close, or -1 with nothing left
// open.
int connectTo(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Without this a small request could be held back until earlier data is acknowledged, and that
  // wait would show up as latency.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A blocking send or recv gives up after 10 s with an error, which the callers treat like a
  // broken connection, so a silent service cannot hang the bench.
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// send may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the service into a plain false; otherwise SIGPIPE would end the
// bench. After false an unknown part of the bytes may already be out.
bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Length of the first whole answer in buffer, 0 while it is incomplete; its status in *status.
qsizetype wholeAnswer(const QByteArray& buffer, int* status) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return 0;
  // An answer without a Content-Length line counts as having no body and ends with its head.
  qsizetype length = 0;
  for (const QByteArray& line : buffer.left(end).split('\n'))
    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
  // With the blank line found at 100 and a body of 50 bytes, the answer is whole at 154 bytes: the
  // head, the 4 separator bytes and the body. The status is the three characters after "HTTP/1.1
  // ".
  if (buffer.size() < end + 4 + length) return 0;
  *status = buffer.mid(9, 3).toInt();
  return end + 4 + length;
}

// Here done counts only answers with status 200 and failures everything else, so the two never
// overlap and their sum is the number of requests settled.
struct Result {
  int done = 0;
  int failures = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
};

// `total` requests over `connections` kept-alive connections, one in flight on each.
Result drive(quint16 port, int connections, const QByteArray& request, int total) {
  // fd is -1 when connecting failed or the connection broke. busy means an answer is awaited, and
  // sentNs is the send time on the clock all connections share.
  struct Conn {
    int fd = -1;
    QByteArray buffer;
    qint64 sentNs = 0;
    bool busy = false;
  };
  Result r;
  std::vector<Conn> conns(static_cast<size_t>(connections));
  // Connecting happens before the clock starts, so its cost is not part of the rate. A connection
  // that fails keeps -1 and is passed over by startOne.
  for (Conn& c : conns) c.fd = connectTo(port);
  QElapsedTimer clock;
  clock.start();
  int started = 0;
  auto startOne = [&](Conn& c) {
    if (started >= total || clock.elapsed() > kDeadlineMs || c.fd < 0) return;
    c.sentNs = clock.nsecsElapsed();
    c.busy = sendAll(c.fd, request);
    // Only requests sent in full are counted; one that failed to go out has no answer to wait for
    // and would keep the loop below from ending.
    if (c.busy) ++started;
  };
  for (Conn& c : conns) startOne(c);
  std::vector<pollfd> fds(conns.size());
  char chunk[65536];
  // Every started request ends as exactly one done or one failure, so equality means nothing is in
  // flight. Since each settled answer tries to start the next request first, this happens only
  // when no more are to be sent or no connection can send.
  while (r.done + r.failures < started) {
    // poll ignores negative descriptors, so idle connections are skipped while fds[i] and conns[i]
    // keep the same index.
    for (size_t i = 0; i < conns.size(); ++i) fds[i] = pollfd{conns[i].busy ? conns[i].fd : -1, POLLIN, 0};
    // The timeout of one second is there to look at the deadline even when no answer arrives.
    if (::poll(fds.data(), fds.size(), 1000) <= 0) {
      if (clock.elapsed() > kDeadlineMs) break;
      continue;
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = conns[i];
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // The lost connection is not opened again; the others take over the requests that remain.
        ++r.failures;
        c.busy = false;
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      c.buffer.append(chunk, n);
      int status = 0;
      const qsizetype used = wholeAnswer(c.buffer, &status);
      // The connection stays busy, so the next poll waits for the rest of this answer.
      if (used == 0) continue;
      // Only this answer is removed; bytes that follow it stay in the buffer.
      c.buffer.remove(0, used);
      r.latenciesMs.push_back(double(clock.nsecsElapsed() - c.sentNs) / 1e6);
      if (status == 200) ++r.done; else ++r.failures;
      c.busy = false;
      startOne(c);
    }
  }
  r.seconds = double(clock.nsecsElapsed()) / 1e9;
  for (Conn& c : conns)
    if (c.fd >= 0) ::close(c.fd);
  return r;
}

void print(const char* name, int connections, Result r) {
  std::sort(r.latenciesMs.begin(), r.latenciesMs.end());
  auto pct = [&](double p) {
    if (r.latenciesMs.empty()) return 0.0;
    // The same rule for p50 and p99: 4000 samples give index 2000 and 3960, never beyond the last
    // one.
    return r.latenciesMs[std::min(r.latenciesMs.size() - 1, size_t(p * double(r.latenciesMs.size())))];
  };
  std::printf("%-22s %3d conn %6d ok %3d failed %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", name, connections,
              r.done, r.failures, r.seconds > 0 ? r.done / r.seconds : 0.0, pct(0.50), pct(0.99));
  std::fflush(stdout);
}

// Reads one figure of the kernel's status text for the process: a line such as "VmRSS:   20480 kB"
// gives 20480. The result is -1 when the process or the key is not there.
qint64 statusKb(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(QByteArray(key) + ':')) return line.mid(qsizetype(strlen(key)) + 1).trimmed().split(' ').first().toLongLong();
  return -1;
}

// The path is a macro that the build has to define as a string literal.
QString program() { return QStringLiteral(MORVANE_CLOUDSERVICE_PROGRAM); }

// Runs the service program once as a command on the database. True needs both an end within 30 s
// and exit code 0.
bool admin(const QString& db, const QStringList& args) {
  QProcess p;
  p.start(program(), QStringList{"--db", db} + args);
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // At least 64 requests, so that each of the 64 connections can get one.
  const int total = argc > 1 ? std::clamp(atoi(argv[1]), 64, 200000) : 4000;
  QTemporaryDir dir;
  const QString db = dir.filePath("bench.db");
  if (!admin(db, {"--add-account", "bench@example.com", "Bench-Pass-1", "--hash-iterations", "1000"})) {
    std::fprintf(stderr, "cannot prepare %s\n", qPrintable(db));
    return 1;
  }
  // Group 2 gets the computers 100000020 and 100000021. The book entries name their group by g, so
  // this relies on the program knowing the groups of a new database as 1, 2 and 3 in the order
  // they were added.
  for (int g = 1; g <= 3; ++g) {
    if (!admin(db, {"--add-group", "bench@example.com", QStringLiteral("Group %1").arg(g)})) return 1;
    for (int c = 0; c < 2; ++c)
      if (!admin(db, {"--add-to-book", "bench@example.com", QString::number(g), QString::number(100000000 + g * 10 + c),
                      "--name", QStringLiteral("pc %1").arg(c)}))
        return 1;
  }
  QProcess service;
  // Port 0 lets the system pick a free port, which is then read from the program's output. The
  // limit per source is raised because all 64 connections come from one address.
  service.start(program(), {"--db", db, "--listen", "127.0.0.1", "--port", "0", "--no-gateway", "--quiet",
                            "--max-per-source", "1000"});
  QByteArray out;
  // Up to 300 waits of 100 ms, so about 30 s for the program to report its port.
  for (int i = 0; i < 300 && !out.contains("PORT="); ++i) {
    service.waitForReadyRead(100);
    out += service.readAllStandardOutput();
  }
  // Without a match the captured text is empty and converts to 0, so the one check below covers
  // both a missing and a zero port.
  const quint16 port = QRegularExpression("PORT=(\\d+)").match(QString::fromUtf8(out)).captured(1).toUShort();
  if (port == 0) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  const qint64 pid = service.processId();

  // A token for the authenticated route.
  const QByteArray loginBody = R"({"username":"bench@example.com","password":"Bench-Pass-1","remember_me":"true"})";
  QByteArray token;
  {
    const int fd = connectTo(port);
    sendAll(fd, "POST /rest/api/oauth/clogin HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(loginBody.size()) + "\r\n\r\n" + loginBody);
    QByteArray buffer;
    char chunk[4096];
    int status = 0;
    qsizetype used = 0;
    while ((used = wholeAnswer(buffer, &status)) == 0) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, n);
    }
    ::close(fd);
    // The last argument turns exceptions off: a broken or missing answer gives a value that is no
    // object, the token stays empty and the program ends below.
    const auto answer = nlohmann::json::parse(buffer.mid(buffer.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
    if (answer.is_object() && answer.contains("access_token"))
      token = QByteArray::fromStdString(answer["access_token"].get<std::string>());
  }
  if (token.isEmpty()) {
    std::fprintf(stderr, "no token\n");
    return 1;
  }
  std::printf("cloud service on 127.0.0.1:%u (pid %lld), %d requests per line\n", unsigned(port), pid, total);
  const QByteArray groups = "GET /rest/api/groupslite HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  const QByteArray ice = "GET /api/iceservers HTTP/1.1\r\n\r\n";
  for (int connections : {1, 8}) {
    print("groups (bearer)", connections, drive(port, connections, groups, total));
    print("ice servers (baseline)", connections, drive(port, connections, ice, total));
  }
  constexpr int kRounds = 7;
  std::vector<double> groupRates, iceRates, ratios;
  // done holds only answers with status 200, so refused requests lower the rate.
  auto rate = [](const Result& r) { return r.seconds > 0 ? r.done / r.seconds : 0.0; };
  for (int round = 0; round < kRounds; ++round) {
    const Result g = drive(port, 64, groups, total);
    print("groups (bearer)", 64, g);
    const Result i = drive(port, 64, ice, total);
    print("ice servers (baseline)", 64, i);
    groupRates.push_back(rate(g));
    iceRates.push_back(rate(i));
    // Divided here, while both rates still belong to the same round; the sort below breaks that
    // pairing.
    ratios.push_back(rate(i) > 0 ? rate(g) / rate(i) : 0.0);
  }
  // Each list is sorted on its own, so index 3 of 7 is its median. The three medians may come from
  // different rounds, and the median ratio need not equal the quotient of the two median rates.
  for (auto* v : {&groupRates, &iceRates, &ratios}) std::sort(v->begin(), v->end());
  std::printf("64 connections, median of %d rounds: groups %.0f req/s, ice servers (baseline) %.0f req/s; "
              "groups/baseline of the same round: median %.2f (%.2f .. %.2f)\n",
              kRounds, groupRates[kRounds / 2], iceRates[kRounds / 2], ratios[kRounds / 2], ratios.front(),
              ratios.back());
  std::fflush(stdout);

  // Five clients announce 100 MB bodies and push up to 20 MB each.
  const qint64 rssBefore = statusKb(pid, "VmRSS");
  // The kernel keeps VmHWM as the highest resident size so far, so it also shows a short peak that
  // is over before the second reading.
  const qint64 peakBefore = statusKb(pid, "VmHWM");
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    const int fd = connectTo(port);
    // 104857600 is 100 times 1048576. Only the head goes out here; the body follows in pieces
    // below.
    sendAll(fd, "POST /rest/api/connectionstats HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n");
    fds.push_back(fd);
  }
  const QByteArray piece(64 * 1024, '{');
  qint64 offered = 0;
  // 320 pieces of 64 KB make 20 MB per client, so the five offer 100 MB at most.
  for (int round = 0; round < 320; ++round) {
    bool anyOpen = false;
    for (int fd : fds)
      if (fd >= 0 && sendAll(fd, piece)) {
        anyOpen = true;
        // Counts whole pieces only. A client whose connection was closed fails in sendAll and adds
        // nothing; once that is true of all five, the loop ends early.
        offered += piece.size();
      }
    if (!anyOpen) break;
  }
  // Gives the service time to take in what is still in the socket buffers.
  QThread::msleep(300);
  // Read while the five connections are still open, so whatever the service holds for them is
  // included.
  const qint64 rssAfter = statusKb(pid, "VmRSS");
  const qint64 peakAfter = statusKb(pid, "VmHWM");
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  std::printf("oversized bodies: resident %.1f MB before, %.1f MB after; peak %.1f MB before, %.1f MB after; "
              "%.1f MB offered, 500 MB announced\n",
              rssBefore / 1024.0, rssAfter / 1024.0, peakBefore / 1024.0, peakAfter / 1024.0, offered / 1048576.0);
  service.terminate();
  // The service gets 5 s to end on its own before it is killed.
  if (!service.waitForFinished(5000)) service.kill();
  return 0;
}
