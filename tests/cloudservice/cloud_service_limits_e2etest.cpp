// The real cloud service program under abuse, from raw sockets on 127.0.0.1 (the owner's side
// from 127.0.0.2, another loopback address): requests refused before their body is read, memory
// that stays flat under oversized bodies, idle and slow connections closed after short
// time-outs, connections capped per address, a process out of descriptors that neither spins
// nor stays stuck, guesses that a success in between does not unlock while the owner still gets
// in, who-is answered only to the host a controller asked for, expired tokens deleted, and
// password checks that do not hold up the cheap routes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <optional>
#include <vector>

#include "tests/cloudservice/service_process.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace ServiceTest;

// One parsed reply. `head` runs from the status line up to, but not including, the blank line;
// `body` holds exactly Content-Length bytes.
struct HttpAnswer {
  int status = 0;
  QByteArray head;
  QByteArray body;
};

// One TCP connection to the service, written and read as plain bytes.
class RawClient {
 public:
  // Never fails loudly: every error ends up in connected(). The client is bound to `from` before
  // it connects, because that is the address the service sees and counts against; the port stays
  // 0, so the system picks one.
  explicit RawClient(quint16 port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Bounds a write to a service that has stopped reading, so that send() returns false instead
    // of hanging the test.
    const timeval sendLimit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    // The order matters: a failed socket() leaves fd_ at -1 and short-circuits the rest, and bind
    // has to come before connect to fix the source address.
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // False once the service has closed its end.
  bool send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
      // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; without it SIGPIPE would end the test program.
      const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  // The next whole answer (head and Content-Length body); nothing when the connection closed or
  // nothing came within limitMs.
  std::optional<HttpAnswer> answer(int limitMs = 15000) {
    // The buffer is searched before the socket is read, since an earlier read may already have
    // brought in the next answer. Bytes after the returned answer stay in buffer_ for the next
    // call, which is how pipelined answers come out one by one.
    QElapsedTimer t;
    t.start();
    while (true) {
      const qsizetype end = buffer_.indexOf("\r\n\r\n");
      if (end >= 0) {
        HttpAnswer a;
        a.head = buffer_.left(end);
        // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 413 ..." gives 413.
        a.status = a.head.mid(9, 3).toInt();
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return at the end of each line, which
        // trimmed() removes. The field name with its colon is 15 characters. Without such a field
        // the length stays 0 and the body is empty.
        for (const QByteArray& line : a.head.split('\n'))
          if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank line's two CRLF pairs. While the body is incomplete nothing is
        // consumed, and the head is simply parsed again after the next read.
        if (buffer_.size() >= end + 4 + length) {
          a.body = buffer_.mid(end + 4, length);
          buffer_.remove(0, end + 4 + length);
          if (a.status == 100) continue;  // an interim answer
          return a;
        }
      }
      // The remaining time is held at 0 or above because poll takes a negative time-out as "wait
      // for ever".
      if (!readSome(int(std::max<qint64>(0, limitMs - t.elapsed())))) return std::nullopt;
    }
  }

  // Waits until the service closes the connection (reading what still comes).
  bool closedWithin(int limitMs) {
    QElapsedTimer t;
    t.start();
    // readSome() returns false for a time-out as well as for a close, so closed_ decides which of
    // the two it was.
    while (t.elapsed() < limitMs)
      if (!readSome(int(limitMs - t.elapsed()))) return closed_;
    return closed_;
  }

 private:
  // False on close, error or time-out.
  bool readSome(int limitMs) {
    pollfd p{fd_, POLLIN, 0};
    // A hang-up or socket error also wakes poll, and recv then reports it. Only a time-out or a
    // failing poll leaves closed_ as it was.
    if (::poll(&p, 1, limitMs) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed, since a service that closes with unread input may cause a reset.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, n);
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  // Bytes received but not yet returned by answer().
  QByteArray buffer_;
};

// `extraHeaders` is pasted in front of Content-Length, so each field in it must bring its own
// CRLF. The length is taken from the encoded bytes, not from characters.
QByteArray postRequest(const QByteArray& path, const Json& body, const QByteArray& extraHeaders = {}) {
  const QByteArray text = QByteArray::fromStdString(body.dump());
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text;
}

// No answer gives a null value and unparsable text a discarded one, instead of an exception, so a
// contains() check on either just fails.
Json jsonOf(const std::optional<HttpAnswer>& a) {
  return a ? Json::parse(a->body.toStdString(), nullptr, false) : Json();
}

// A value of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
qint64 statusKb(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  // For a line such as "VmRSS:   20480 kB" the part after the colon is trimmed and its first word,
  // 20480, is returned.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(QByteArray(key) + ':')) return line.mid(qsizetype(strlen(key)) + 1).trimmed().split(' ').first().toLongLong();
  return -1;
}

// CPU time the process has used, in clock ticks (user + system).
qint64 cpuTicks(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = f.readAll();
  // The program name stands in parentheses and may itself hold spaces or brackets, so counting
  // starts after the last ')'. The first field there is the state, number 3 of the whole line,
  // which puts user and system time, numbers 14 and 15, at indexes 11 and 12.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Each test gets its own directory and database, and starts the service itself because the options
// differ from test to test.
class ServiceLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("limits.db");
    // The low iteration count keeps password checks quick where their cost is not the subject. The
    // GUIDs follow the "DEV-" + ID pattern that callerHeaders() sends.
    admin(db, {"--add-account", "op@example.com", "Secret-1", "--hash-iterations", "1000"});
    admin(db, {"--add-computer", "123456789", "Host-Pass-1", "--device-guid", "DEV-123456789", "--hash-iterations", "1000"});
    admin(db, {"--add-computer", "555666777", "Own-Pass", "--device-guid", "DEV-555666777", "--hash-iterations", "1000"});
    admin(db, {"--add-computer", "111222333", "Ctrl-Pass", "--device-guid", "DEV-111222333", "--hash-iterations", "1000"});
  }
  // `extra` is appended to the fixed option, and `inChild` is handed on to the process object; the
  // descriptor test uses it to lower a limit for the service alone. Port 0 is treated as a failed
  // start, and the log is printed with it.
  void startService(const QStringList& extra = {}, std::function<void()> inChild = {}) {
    service = std::make_unique<ServiceProcess>(db, QStringList{"--no-gateway"} + extra, std::move(inChild));
    ASSERT_NE(service->port(), 0) << service->log().toStdString();
  }
  // Uses a fresh connection that is closed on return, so it holds no place under the per-address
  // cap afterwards. An empty result covers a failed connect, a failed send and a missing answer
  // alike.
  std::optional<HttpAnswer> roundTrip(const QByteArray& request, const char* from = "127.0.0.1") {
    RawClient c(service->port(), from);
    if (!c.connected() || !c.send(request)) return std::nullopt;
    return c.answer();
  }
  // As `caller` with its device GUID ("DEV-" + ID), or as nobody in particular.
  static QByteArray callerHeaders(const QByteArray& caller) {
    return caller.isEmpty() ? QByteArray()
                            : "From: Morvane Remote " + caller + "\r\nDevice-Guid: DEV-" + caller + "\r\n";
  }
  // `from` picks the address that guesses are counted against, while `caller` only sets the
  // identity headers.
  std::optional<HttpAnswer> whereIs(const char* id, const char* password, const char* from,
                                    const QByteArray& caller = QByteArray()) {
    return roundTrip(postRequest("/api/computers/whereisthehost",
                                 {{"id_remote", id}, {"password_remote", password}, {"id_computer", ""},
                                  {"hashed_password", "0"}, {"token", ""}},
                                 callerHeaders(caller)),
                     from);
  }
  std::optional<HttpAnswer> login(const char* password, const char* from) {
    return roundTrip(postRequest("/rest/api/oauth/clogin",
                                 {{"username", "op@example.com"}, {"password", password}, {"remember_me", "true"}}),
                     from);
  }
  // Returns -1 on any failure, so that a database that could not be read is not taken for an empty
  // table. Opening anew on each call shows what the running service has committed by then.
  int tokenRows() {
    sqlite3* handle = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM tokens", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(handle);
    return count;
  }

  QTemporaryDir dir;
  QString db;
  // Declared after `dir` so that it is destroyed first: the process object goes before the
  // directory with its database is removed.
  std::unique_ptr<ServiceProcess> service;
};

struct RefusalCase {
  const char* name;
  QByteArray request;
  int status;
};

TEST_F(ServiceLimits, MalformedAndOversizedRequestsAreRefusedAndClosed) {
  startService();
  const QByteArray json = "Content-Type: application/json\r\n";
  // Several cases stop where the refusal must already come: 0x5000 announces 20480 bytes and sends
  // none, and 0x3000 + 0x2000 reaches the same 20480 with the second chunk's data left out. The
  // 150 short fields are only 1200 bytes, so that case tests their number rather than the size of
  // the head.
  const std::vector<RefusalCase> table = {
      {"announced body too large", "POST /api/computers/whereisthehost HTTP/1.1\r\n" + json +
                                       "Content-Length: 104857600\r\n\r\n", 413},
      {"body on a route without one", "GET /api/iceservers HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", 413},
      {"chunk past the limit", "POST /api/whois HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5000\r\n", 413},
      {"chunks adding up past the limit",
       "POST /api/whois HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
           QByteArray("3000\r\n") + QByteArray(0x3000, ' ') + "\r\n" + "2000\r\n",
       413},
      {"head too large", "GET /api/iceservers HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
      {"head without end", "GET /api/iceservers HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'a'), 431},
      {"too many fields", "GET /api/iceservers HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(150) + "\r\n", 431},
      {"length and chunked", "POST /api/whois HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"lengths that disagree", "POST /api/whois HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"length not a number", "POST /api/whois HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
      {"unknown transfer encoding", "POST /api/whois HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"folded header field", "GET /api/iceservers HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"not a request line", "HELLO\r\n\r\n", 400},
      {"another protocol version", "GET /api/iceservers HTTP/2.0\r\n\r\n", 505},
  };
  for (const RefusalCase& c : table) {
    RawClient client(service->port());
    ASSERT_TRUE(client.connected());
    // The result is ignored because the service may refuse and close before it has taken
    // everything; the answer is what counts.
    client.send(c.request);
    const auto a = client.answer();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_TRUE(a->head.toLower().contains("connection: close")) << c.name;
    EXPECT_TRUE(client.closedWithin(10000)) << c.name;
  }

  // Good requests on one kept-alive connection, one of them chunked and one pipelined: sent
  // whole, and a byte at a time so every boundary of the head, the body and the chunks falls
  // between two reads.
  const QByteArray pipelined = postRequest("/api/getversion", {{"ver", "x64"}, {"beta", "0"}}) +
                               "POST /api/whois HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "8\r\n{\"id_rem\r\n11;ext=1\r\note\":\"123456789\"}\r\n0\r\n\r\n" +
                               "GET /api/iceservers HTTP/1.1\r\n\r\n";
  // The chunks carry 8 and 0x11 = 17 bytes and join to {"id_remote":"123456789"}, split in the
  // middle of the key. The ";ext=1" after the second size is a chunk extension that must not
  // disturb the parsing.
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "a byte at a time" : "whole");
    RawClient client(service->port());
    const int one = 1;
    // Without this the system may gather single bytes into larger segments, and the boundaries
    // would no longer fall between reads.
    setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (byteByByte) {
      for (char byte : pipelined) {
        ASSERT_TRUE(client.send(QByteArray(1, byte)));
        QThread::usleep(300);  // pacing, so the service reads the pieces apart
      }
    } else {
      ASSERT_TRUE(client.send(pipelined));
    }
    // All three requests are already sent, so the answers must come back in request order on the
    // one connection.
    const auto version = client.answer();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_TRUE(jsonOf(version).contains("number"));
    const auto whois = client.answer();
    ASSERT_TRUE(whois);
    EXPECT_EQ(whois->status, 200);
    const auto ice = client.answer();
    ASSERT_TRUE(ice);
    EXPECT_EQ(ice->status, 200);
    EXPECT_TRUE(jsonOf(ice).contains("iceservers"));
  }
}

// Five clients announce 100 MB bodies at once and go on sending: each is refused with 413 at
// once, and what they push is never gathered.
TEST_F(ServiceLimits, OversizedBodiesLeaveMemoryFlat) {
  startService();
  ASSERT_TRUE(roundTrip("GET /api/iceservers HTTP/1.1\r\n\r\n"));  // warmed up
  // Taken after one served request, so that what the service allocates for its first answer is not
  // counted as growth.
  const qint64 before = statusKb(service->pid(), "VmRSS");
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawClient>(service->port()));
    ASSERT_TRUE(clients.back()->send("POST /rest/api/connectionstats HTTP/1.1\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 104857600\r\n\r\n"));
  }
  for (auto& c : clients) {
    const auto a = c->answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
  }
  const QByteArray piece(64 * 1024, '{');
  for (int round = 0; round < 320; ++round) {  // up to 20 MB each while the service takes it
    bool anyOpen = false;
    // send() stands on the left of the || so that it runs for every client; the other way round,
    // the first open client would keep the rest from sending.
    for (auto& c : clients) anyOpen = c->send(piece) || anyOpen;
    if (!anyOpen) break;
  }
  for (auto& c : clients) EXPECT_TRUE(c->closedWithin(10000));
  // VmHWM is the highest resident size so far, so even a short spike shows. Keeping the input
  // could add up to 5 x 20 = 100 MB, well over the 32 MB allowed.
  const qint64 peak = statusKb(service->pid(), "VmHWM");
  EXPECT_LT(peak - before, 32 * 1024) << "resident before " << before << " kB, peak " << peak << " kB";
  EXPECT_TRUE(roundTrip("GET /api/iceservers HTTP/1.1\r\n\r\n"));
}

TEST_F(ServiceLimits, IdleAndSlowConnectionsAreClosedAfterTheTimeOut) {
  startService({"--request-timeout", "1", "--idle-timeout", "1"});
  // This client never sends a byte, while the next one goes quiet after a complete answer; the two
  // must both be closed.
  RawClient silent(service->port());
  RawClient keptAlive(service->port());
  keptAlive.send("GET /api/iceservers HTTP/1.1\r\n\r\n");
  const auto first = keptAlive.answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(silent.closedWithin(10000));
  EXPECT_TRUE(keptAlive.closedWithin(10000));

  // A head that trickles in, and a body that does, never finish: each is answered 408 and closed
  // although its sender keeps writing.
  for (const QByteArray& opening :
       {QByteArray("GET /api/iceservers HTTP/1.1\r\n"),
        QByteArray("POST /api/whois HTTP/1.1\r\nContent-Length: 1000\r\n\r\n")}) {
    RawClient slow(service->port());
    ASSERT_TRUE(slow.send(opening));
    QElapsedTimer t;
    t.start();
    std::optional<HttpAnswer> a;
    // Each turn sends a little and waits up to 100 ms, so the connection is never idle for long
    // and a limit restarted by every byte would not fire. At one byte per turn, about 100 of the
    // 1000 body bytes can go out in 10 s, so the request cannot complete.
    while (!a && t.elapsed() < 10000) {
      slow.send(opening.startsWith("GET") ? "X-Slow: 1\r\n" : " ");
      a = slow.answer(100);
    }
    ASSERT_TRUE(a) << opening.toStdString();
    EXPECT_EQ(a->status, 408);
    EXPECT_TRUE(slow.closedWithin(10000));
  }
}

TEST_F(ServiceLimits, ConnectionsAreCappedPerAddress) {
  startService({"--max-per-source", "4"});
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(service->port()));
    held.back()->send("GET /api/iceservers HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(held.back()->answer());  // each is registered before the next comes
  }
  // The fifth connection gets its 503 without having sent a request.
  RawClient refused(service->port());
  const auto a = refused.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_TRUE(refused.closedWithin(10000));
  // The same request from another address is served while the first address is still full.
  EXPECT_EQ(roundTrip("GET /api/iceservers HTTP/1.1\r\n\r\n", "127.0.0.2")->status, 200);

  held.pop_back();
  bool served = false;
  // The service notices the closed connection only some time later, so refusals are tolerated over
  // up to 100 tries with 50 ms between them.
  for (int i = 0; i < 100 && !served; ++i) {
    const auto b = roundTrip("GET /api/iceservers HTTP/1.1\r\n\r\n");
    served = b && b->status == 200;
    if (!served) QThread::msleep(50);
  }
  EXPECT_TRUE(served);
}

// With few descriptors, many held connections make accepting fail: the service waits instead of
// spinning, and serves again once the idle time-out has freed descriptors.
TEST_F(ServiceLimits, OutOfDescriptorsTheServiceNeitherSpinsNorStaysStuck) {
  // The per-address cap is raised far above the 160 connections, so that the limit of 96
  // descriptors is what they run into.
  startService({"--idle-timeout", "2", "--max-per-source", "1000"}, [] {
    const rlimit few{96, 96};
    setrlimit(RLIMIT_NOFILE, &few);
  });
  std::vector<std::unique_ptr<RawClient>> held;
  // Whether each one connects is not checked: the system can complete a connection that the
  // service has not accepted yet.
  for (int i = 0; i < 160; ++i) held.push_back(std::make_unique<RawClient>(service->port()));
  QThread::msleep(300);
  const qint64 ticksBefore = cpuTicks(service->pid());
  QThread::msleep(1000);
  const qint64 used = cpuTicks(service->pid()) - ticksBefore;
  // A waiting connection keeps the listening socket readable, so retrying a failed accept at once
  // would use a whole core. With 100 ticks per second, the service must stay below 50.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks used in one second while out of descriptors";
  // Shows that the limit was really reached; without it, low CPU use would prove nothing.
  EXPECT_TRUE(waitFor([&] { return service->log().contains("cannot accept"); }, 10000));

  // The held clients stay open on this side, so descriptors come free only when the service closes
  // idle connections itself.
  bool served = false;
  for (int i = 0; i < 300 && !served; ++i) {
    RawClient c(service->port());
    c.send("GET /api/iceservers HTTP/1.1\r\n\r\n");
    const auto a = c.answer(500);
    served = a && a->status == 200;
  }
  EXPECT_TRUE(served);
}

TEST_F(ServiceLimits, SuccessesBetweenGuessesDoNotUnlockTheAddressAndTheOwnerGetsIn) {
  startService();
  int refused = 0;
  // Every guess names another ID, so only the address links them. Round one uses 4 of the 5
  // allowed, round two the fifth and is then refused 3 times, and round three is refused 4 times:
  // 7 in all. If the correct password in between cleared the count, no round would get past 4 and
  // nothing would be refused.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      const auto a = whereIs(QByteArray::number(200000000 + round * 4 + i).constData(), "guess", "127.0.0.1");
      ASSERT_TRUE(a);
      if (a->status == 429) ++refused;
    }
    whereIs("555666777", "Own-Pass", "127.0.0.1");
  }
  EXPECT_EQ(refused, 12 - 5);
  const auto own = whereIs("555666777", "Own-Pass", "127.0.0.1");
  EXPECT_EQ(own->status, 429);
  EXPECT_EQ(jsonOf(own)["err"], "BLOCKED");
  EXPECT_EQ(jsonOf(whereIs("555666777", "Own-Pass", "127.0.0.2"))["err"], "");

  // Starts from an address without earlier guesses: five wrong passwords are each answered 401,
  // and the sixth attempt gets 429 although its password is correct.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong", "127.0.0.3")->status, 401);
  EXPECT_EQ(login("Secret-1", "127.0.0.3")->status, 429);
  const auto owner = login("Secret-1", "127.0.0.4");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->status, 200);
  EXPECT_TRUE(jsonOf(owner).contains("access_token"));
}

TEST_F(ServiceLimits, WhoisAnswersOnlyTheHostAControllerAskedForAndIsRateLimited) {
  startService({"--whois-rate", "5"});
  // Adds the same ID again, now with a name, while the service is running; the lookup further down
  // expects to see that name.
  admin(db, {"--add-computer", "111222333", "Ctrl-Pass", "--name", "CTRL-PC", "--device-guid", "DEV-111222333",
             "--hash-iterations", "1000"});
  auto whois = [&](const QByteArray& caller) {
    return roundTrip(postRequest("/api/whois", {{"id_remote", "111222333"}}, callerHeaders(caller)));
  };
  EXPECT_EQ(jsonOf(whois("123456789")), Json::object());
  // Here the controller asks for host 123456789, which is what entitles that host to look the
  // controller up.
  ASSERT_EQ(jsonOf(whereIs("123456789", "Host-Pass-1", "127.0.0.1", "111222333"))["err"], "");
  EXPECT_EQ(jsonOf(whois("123456789"))["computer_name"], "CTRL-PC");
  EXPECT_EQ(jsonOf(whois("999999999")), Json::object());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(whois("123456789")->status, 200);
  // The sixth lookup after those at the start, after the controller's request, by the stranger and
  // the two in the loop. Empty answers count too, and so does the other caller's, since 123456789
  // alone has made only four before this one.
  EXPECT_EQ(whois("123456789")->status, 429);
}

TEST_F(ServiceLimits, ExpiredTokensAreDeleted) {
  startService({"--token-lifetime", "1", "--purge-interval", "1"});
  const auto a = login("Secret-1", "127.0.0.1");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  // Makes sure there was a token to delete, as the final check would otherwise pass on an empty
  // table.
  EXPECT_GE(tokenRows(), 1);
  QElapsedTimer t;
  t.start();
  while (tokenRows() != 0 && t.elapsed() < 15000) QThread::msleep(100);
  EXPECT_EQ(tokenRows(), 0);
}

// Password checks (slow by design) run on a pool of their own, at most a few per address at a
// time: a burst of logins is partly refused at once, and a cheap request sent after it is
// answered before the logins it overtook.
TEST_F(ServiceLimits, PasswordChecksDoNotHoldUpCheapRoutes) {
  // 300 times the iterations of the other accounts, so that the logins last long enough to be
  // overtaken.
  admin(db, {"--add-account", "slow@example.com", "Slow-1", "--hash-iterations", "300000"});
  startService({"--workers", "1", "--max-checks-per-source", "4"});
  const QByteArray request = postRequest(
      "/rest/api/oauth/clogin", {{"username", "slow@example.com"}, {"password", "Slow-1"}, {"remember_me", "true"}});
  std::vector<std::unique_ptr<RawClient>> logins;
  // All connections are opened before anything is sent, so the logins go out back to back as a
  // real burst.
  for (int i = 0; i < 12; ++i) logins.push_back(std::make_unique<RawClient>(service->port()));
  RawClient cheap(service->port());
  for (auto& c : logins) ASSERT_TRUE(c->send(request));
  ASSERT_TRUE(cheap.send("GET /api/iceservers HTTP/1.1\r\n\r\n"));

  // Answers in the order they arrive: -1 stands for the cheap one.
  std::vector<int> order;
  std::vector<int> statuses(logins.size(), 0);
  std::vector<pollfd> fds;
  for (auto& c : logins) fds.push_back(pollfd{c->fd(), POLLIN, 0});
  // The cheap connection comes last, at index 12. When several answers are ready in the same poll,
  // it is therefore recorded after the logins, so a tie counts against it.
  fds.push_back(pollfd{cheap.fd(), POLLIN, 0});
  std::vector<bool> done(fds.size(), false);
  QElapsedTimer t;
  t.start();
  while (order.size() < fds.size() && t.elapsed() < 60000) {
    for (auto& p : fds) p.revents = 0;
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      // An answered connection stays in the list and may become readable again, for instance when
      // it is closed, so each one is handled once.
      if (done[i] || !(fds[i].revents & POLLIN)) continue;
      RawClient& c = i < logins.size() ? *logins[i] : cheap;
      const auto a = c.answer(10000);
      done[i] = true;
      if (i < logins.size()) {
        statuses[i] = a ? a->status : 0;
        order.push_back(int(i));
      } else {
        EXPECT_EQ(a ? a->status : 0, 200);
        order.push_back(-1);
      }
    }
  }
  ASSERT_EQ(order.size(), fds.size());
  // lastOk is a position in `order`, not the index of a login, so it can be compared with the
  // cheap request's position.
  int ok = 0, busy = 0, lastOk = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] < 0) continue;
    if (statuses[size_t(order[k])] == 200) {
      ++ok;
      lastOk = int(k);
    }
    if (statuses[size_t(order[k])] == 429) ++busy;
  }
  EXPECT_EQ(ok + busy, 12);
  // Four checks may run at a time, so at least four logins succeed; more may, if a place frees up
  // before a later login is looked at.
  EXPECT_GE(ok, 4);
  EXPECT_GE(busy, 1);
  const auto cheapAt = std::find(order.begin(), order.end(), -1) - order.begin();
  // The cheap answer need only beat the last successful login, as some may finish earlier. In an
  // order such as 4, 5, -1, 0, 1 with logins 0 and 1 successful, it stands at 2 and lastOk is 4.
  EXPECT_LT(cheapAt, lastOk);
}

}  // namespace
