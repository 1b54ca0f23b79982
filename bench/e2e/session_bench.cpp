// Figures of the whole system on one machine: the installation pair of the end-to-end tests
// (cloud service, coturn, two Xvfb displays at 1920x1080, two main programs started as a user
// starts them), and raw loopback TCP measured in the same run as the floor that any copy over
// loopback is compared with.
//
// Printed: raw loopback TCP MB/s; per installation, program start to joined gateway; then,
// for sessions opened through the windows as people open them (e2e::openSession): CONNECT
// pressed to the first frame in the viewer; change-to-display latency (the host's scene turns
// another colour, until the viewer's window on the controller's display shows it); the frame
// rate the viewer shows for an office-like scene (text scrolling, a block moving) and that
// scene's video bit rate. The controller allows only relayed candidates, so every packet of a
// session passes the pair's coturn; the bit rate is coturn's byte total for the scene's session.
// Folder copy: a tree of about 85 MB (a 64 MB video, twenty 1 MB photos, a few documents)
// copied through the viewer's file-transfer window both ways in the first session, timed from
// the Upload or Download press until the last file is complete on the other side, in MB/s next
// to raw loopback TCP and to the engine library's own data channel measured in the same run
// over the same coturn (one side relay-only, as the controller), with the copy's 60000-byte
// chunks as messages; the trees are deleted afterwards.
//
// Run without arguments; MORVANE_BIN_DIR and MORVANE_BUILD_DIR default to this build.
// "--first-picture [n]" measures only Allow to the first picture, over n sessions (5 when not
// given) with both programs in debug mode, and prints each session's stages as the programs'
// logs show them (host offer, viewer start, its pipe, HELLO, the viewer's peer, ICE, first
// frame) beside the bench's own observation, then the medians.

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/e2e/session_driver.h"
#include "tests/e2e/transfer_driver.h"
#include "tests/platform/kovr/kovr_harness.h"

#include <openssl/hmac.h>

namespace {

constexpr qint64 kTcpBytes = 512LL * 1024 * 1024;
constexpr int kTcpChunk = 64 * 1024;
constexpr int kTcpRounds = 3;
constexpr int kLatencySamples = 30;
constexpr int kSampleLimitMs = 5000;
constexpr int kSceneMs = 30000;
constexpr QRgb kSceneA = 0xFFFF00;  // yellow
constexpr QRgb kSceneB = 0x0000FF;  // blue
constexpr QRgb kBlock = 0xFF0000;
constexpr int kCopyLimitMs = 240000;
constexpr int kStageLines = 80;

// The engine library's data channel between two connections of this process, one of them
// relay-only through the pair's coturn (as the controller's), in MB/s: 60000-byte messages
// (the copy's chunk), sent while the channel holds less than 1 MB. 0 on failure.
double dataChannelMBps(e2e::InstallationPair& pair, QString& why) {
  using namespace std::chrono_literals;
  const QString user = QString::number(QDateTime::currentSecsSinceEpoch() + 3600) + QStringLiteral(":bench");
  const QByteArray key(e2e::kTurnSecret), msg = user.toUtf8();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(msg.constData()),
       size_t(msg.size()), mac, &macLen);
  const QByteArray password = QByteArray(reinterpret_cast<const char*>(mac), int(macLen)).toBase64();
  kovrtest::Pair p;
  p.create({{pair.turn().url().toStdString(), user.toStdString(), password.toStdString()}}, true);
  kovr_handle channel = p.a.pc ? rtc_create_datachannel(p.a.pc, "Bench", &p.a.dcCb, 1, KOVR_DC_PRIORITY_LOW) : 0;
  if (!channel || !p.offer() || !p.waitConnected() || !p.b.waitFor([&] { return !p.b.remoteChannels.empty(); })) {
    why = QStringLiteral("no relayed connection");
    return 0;
  }
  p.b.onMessage = [](const uint8_t*, uint32_t) {};
  constexpr int kMessage = 60000, kCount = 1000;
  constexpr int64_t kHighWater = 1000000;
  const std::vector<uint8_t> message(kMessage, 0x5A);
  QElapsedTimer t;
  t.start();
  int sent = 0;
  while (sent < kCount && t.elapsed() < 60000) {
    if (rtc_get_buffered_amount(channel) >= kHighWater) {
      std::this_thread::sleep_for(200us);
      continue;
    }
    if (rtc_send_dataByte(channel, message.data(), kMessage) == 1) ++sent;
  }
  p.b.waitFor([&] { return p.b.messagesReceived.load() >= sent; }, 60s);
  const double seconds = double(t.nsecsElapsed()) / 1e9;
  const int got = p.b.messagesReceived.load();
  if (got < kCount) why = QStringLiteral("%1 of %2 messages arrived").arg(got).arg(kCount);
  return got < kCount ? 0 : double(got) * kMessage / 1048576.0 / seconds;
}

// When a process whose command line holds `text` first exists, watched from start() until
// stop(): the viewer program, which the controller's main program starts from a folder of its
// installation once the host allowed.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::string name) : name_(std::move(name)) {}
  ~ProcessWatch() { stop(); }
  void start() {
    thread_ = std::thread([this] {
      for (int i = 0; !done_ && i < 20000 && !seen_; ++i) {
        QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext() && !seen_) {
          QFile cmdline(it.next() + QStringLiteral("/cmdline"));
          if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().toStdString().find(name_) != std::string::npos) {
            at_ = QDateTime::currentDateTime();
            seen_ = true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Valid once seen.
  QDateTime at() const { return seen_ ? at_ : QDateTime(); }

 private:
  const std::string name_;
  std::thread thread_;
  std::atomic<bool> done_{false}, seen_{false};
  QDateTime at_;
};

// Whether a process whose command line holds `text` runs now.
bool processRunning(const std::string& text) {
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    QFile cmdline(it.next() + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().toStdString().find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Where the time between Allow and the first frame goes: the log lines both installations
// (main programs and viewers) wrote meanwhile, in time order, each as ms after Allow. Log
// lines carry the time of day to the millisecond.
void printStages(e2e::InstallationPair& pair, const QDateTime& from, const QDateTime& to) {
  struct Line {
    qint64 ms;
    QString text;
  };
  std::vector<Line> lines;
  // "... - hh:mm.ss.zzz - text" (program logs) or "[n] dd/MM/yyyy hh:mm.ss.zzz - text" (engine logs).
  const QRegularExpression stamp(QStringLiteral("[ ](\\d\\d):(\\d\\d)\\.(\\d\\d)\\.(\\d{3}) - (.*)$"));
  for (e2e::Installation* inst : {&pair.host(), &pair.controller()}) {
    const QString who = inst == &pair.host() ? QStringLiteral("host") : QStringLiteral("ctrl");
    QDirIterator it(inst->programData() + "Logs", {QStringLiteral("*.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString file = QFileInfo(path).baseName().section(QLatin1Char('_'), 0, 1);
      for (const QString& line : e2e::readText(path).split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                                            Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = stamp.match(line);
        if (!m.hasMatch()) continue;
        const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        const QDateTime when(from.date(), t);
        if (when < from.addMSecs(-50) || when > to.addMSecs(50)) continue;
        lines.push_back({from.msecsTo(when), who + "/" + file + ": " + m.captured(5).left(110)});
      }
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ms < b.ms; });
  std::printf("stages from Allow to the first frame (log lines of both installations, first %d of %zu):\n",
              kStageLines, lines.size());
  int shown = 0;
  for (const Line& l : lines) {
    if (++shown > kStageLines) break;
    std::printf("  %+6lld ms  %s\n", l.ms, qPrintable(l.text));
  }
  std::printf("  %+6lld ms  first frame seen in the viewer's window\n", from.msecsTo(to));
}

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

// The bench's window on the host's display: a solid colour, or the office-like scene (lines
// of text scrolling up, a block crossing from left to right). Used from one thread at a time.
class SceneWindow {
 public:
  SceneWindow(const QString& display, const QRect& rect) : display_(XOpenDisplay(display.toLatin1().constData())) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), rect.x(), rect.y(), unsigned(rect.width()),
                                  unsigned(rect.height()), 0, 0, 0);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &a);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    size_ = rect.size();
    XMapRaised(display_, window_);
    fill(kSceneA);
  }
  ~SceneWindow() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void fill(QRgb colour) {
    XRaiseWindow(display_, window_);
    XSetForeground(display_, gc_, pixel(colour));
    XFillRectangle(display_, window_, gc_, 0, 0, unsigned(size_.width()), unsigned(size_.height()));
    XSync(display_, False);
  }
  // One step of the office-like scene: text scrolled up by a line's part, the block moved on.
  void sceneStep(int step) {
    constexpr int kLine = 18;
    XRaiseWindow(display_, window_);
    XSetForeground(display_, gc_, pixel(0xFFFFFF));
    XFillRectangle(display_, window_, gc_, 0, 0, unsigned(size_.width()), unsigned(size_.height()));
    XSetForeground(display_, gc_, pixel(0x202020));
    const int offset = (step * 3) % kLine;
    const int first = step * 3 / kLine;
    for (int row = 0; row * kLine < size_.height() + kLine; ++row) {
      const QByteArray text =
          QStringLiteral("%1  Quarterly figures, line %1: revenue, costs and the notes that go with them.")
              .arg(first + row)
              .toLatin1();
      XDrawString(display_, window_, gc_, 12, row * kLine - offset + 14, text.constData(), int(text.size()));
    }
    XSetForeground(display_, gc_, pixel(kBlock));
    const int travel = size_.width() - kBlockSize;
    XFillRectangle(display_, window_, gc_, (step * 8) % travel, blockTop(), kBlockSize, kBlockSize);
    XSync(display_, False);
  }
  int blockTop() const { return size_.height() / 2 - kBlockSize / 2; }
  static constexpr int kBlockSize = 80;

 private:
  unsigned long pixel(QRgb rgb) { return e2e::colourPixel(display_, rgb); }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  QSize size_;
};

bool near(QRgb a, QRgb b, int tolerance = 60) {
  return std::abs(qRed(a) - qRed(b)) < tolerance && std::abs(qGreen(a) - qGreen(b)) < tolerance &&
         std::abs(qBlue(a) - qBlue(b)) < tolerance;
}

// The average colour of an image (a small patch).
QRgb average(const QImage& image) {
  if (image.isNull()) return 0;
  qint64 r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  return n ? qRgb(int(r / n), int(g / n), int(b / n)) : 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// The IDs of the sessions coturn holds now, from its admin console.
QStringList turnSessionIds(const e2e::InstallationPair& pair) {
  QStringList ids;
  static const QRegularExpression id(QStringLiteral("\\bid=(\\d+), user <"));
  for (auto it = id.globalMatch(pair.turn().console("ps")); it.hasNext();) ids << it.next().captured(1);
  return ids;
}

void notMeasured(const char* figure, const std::string& why) {
  std::printf("%-48s not measured: %s\n", figure, why.c_str());
}

// The bytes coturn counted for the sessions it holds now (received and sent, from its admin
// console); -1 when the console shows no counters.
std::pair<qint64, qint64> turnBytes(const e2e::InstallationPair& pair) {
  static const QRegularExpression usage(QStringLiteral("\\brb=(\\d+), sp=\\d+, sb=(\\d+)"));
  qint64 received = -1, sent = -1;
  for (auto it = usage.globalMatch(pair.turn().console("ps")); it.hasNext();) {
    const auto m = it.next();
    received = std::max<qint64>(received, 0) + m.captured(1).toLongLong();
    sent = std::max<qint64>(sent, 0) + m.captured(2).toLongLong();
  }
  return {received, sent};
}

// The tree the folder copy carries, as a person's folder of holiday media and papers: one
// video, twenty photos, a few documents in nested folders.
QList<e2e::TreeFile> copyTree() {
  QList<e2e::TreeFile> files{{"media/holiday.mp4", 64LL * 1024 * 1024}};
  for (int i = 1; i <= 20; ++i)
    files.append({QStringLiteral("photos/img_%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 1024 * 1024});
  files.append({{"readme.txt", 1200},
                {"docs/report.pdf", 180000},
                {"docs/budget.xlsx", 42000},
                {"docs/notes.txt", 6100},
                {"docs/archive/2019/minutes.doc", 91000}});
  return files;
}

// Whether every file of `files` is at its place below `copy` with its full size. The receiver
// keeps a file elsewhere until its checksum matched, so a file at its place at full size has
// landed complete.
bool landed(const QString& copy, const QList<e2e::TreeFile>& files) {
  return std::all_of(files.begin(), files.end(), [&](const e2e::TreeFile& f) {
    const QFileInfo info(copy + "/" + f.path);
    return info.isFile() && info.size() == f.size;
  });
}

// Folder copies through the viewer's file-transfer window, as its user makes them: controller
// to host (Upload), then host to controller (Download). Each is timed from the button's press
// until the last file of the tree is at its place complete on the other side; the copy's bytes
// are compared with the source's after the timing. Printed next to raw loopback TCP from the
// same run, with coturn's byte counters over the copy to show which path it took.
void measureFolderCopies(e2e::InstallationPair& pair, e2e::DisplayDriver& ctrl, Window viewer, double tcpMBps,
                         double channelMBps, const char* const labels[2]) {
  const QString ctrlRoot = pair.controller().home() + "/bench-copy";
  const QString hostRoot = pair.host().home() + "/bench-copy";
  auto clean = [&] {
    QDir(ctrlRoot).removeRecursively();
    QDir(hostRoot).removeRecursively();
  };
  auto skip = [&](const std::string& why) {
    for (int i = 0; i < 2; ++i) notMeasured(labels[i], why);
    clean();
  };
  clean();
  for (const QString& root : {ctrlRoot, hostRoot})
    if (!QDir().mkpath(root + "/send") || !QDir().mkpath(root + "/received")) return skip("no folders for the copy");
  const auto user = testsupport::ordinaryUser();
  if (user && !(testsupport::giveTreeTo(ctrlRoot, *user) && testsupport::giveTreeTo(hostRoot, *user)))
    return skip("the copy's folders cannot be given to the programs' user");

  const QList<Window> before = ctrl.windowIds();
  std::optional<e2e::TopLevel> window;
  for (int attempt = 0; attempt < 5 && !window; ++attempt) {
    e2e::openViewerToolbarButton(ctrl, viewer, e2e::ViewerButton::TransferFiles);
    e2e::pollUntil([&] { return (window = ctrl.newWindow(before, QSize(600, 400))).has_value(); }, 3000);
  }
  if (!window) return skip("no file-transfer window opens from the viewer's toolbar");
  e2e::TransferWindow transfer(ctrl, *window);

  const QList<e2e::TreeFile> files = copyTree();
  qint64 total = 0;
  for (const e2e::TreeFile& f : files) total += f.size;
  struct Direction {
    QString sourceRoot, destination;  // the folder holding the tree, the folder it goes into
    bool upload;
  };
  const Direction directions[] = {{ctrlRoot + "/send", hostRoot + "/received", true},
                                  {hostRoot + "/send", ctrlRoot + "/received", false}};
  for (int i = 0; i < 2; ++i) {
    const Direction& d = directions[i];
    const QString name = d.upload ? QStringLiteral("FromController") : QStringLiteral("FromHost");
    const QString copy = d.destination + "/" + name;
    if (!e2e::writeTree(d.sourceRoot, name, files, i + 1) ||
        (user && !testsupport::giveTreeTo(d.sourceRoot, *user))) {
      notMeasured(labels[i], "the tree to copy cannot be written");
      continue;
    }
    transfer.showLocalFolder(d.upload ? d.sourceRoot : d.destination);
    transfer.showRemoteFolder(e2e::hostDrivePath(d.upload ? d.destination : d.sourceRoot));
    e2e::pollUntil([] { return false; }, 1500);  // the lists show the folders' new content
    if (d.upload)
      transfer.selectFirstLocalEntry();
    else
      transfer.selectFirstRemoteEntry();
    const auto [receivedBefore, sentBefore] = turnBytes(pair);
    QElapsedTimer t;
    t.start();
    // QElapsedTimer counts on the monotonic clock from its reference: the clock perf's -k mono uses.
    const double fromMono = double(t.msecsSinceReference()) / 1000.0;
    if (d.upload)
      transfer.upload();
    else
      transfer.download();
    const bool done = e2e::pollUntil([&] { return landed(copy, files); }, kCopyLimitMs, 10);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (!done) {
      int complete = 0;
      for (const e2e::TreeFile& f : files) complete += landed(copy, {f}) ? 1 : 0;
      notMeasured(labels[i], QStringLiteral("%1 of %2 files complete after %3 s")
                                 .arg(complete)
                                 .arg(files.size())
                                 .arg(kCopyLimitMs / 1000)
                                 .toStdString());
    } else {
      // coturn folds its counters in every few thousand packets: a little of the copy may not
      // show in them yet.
      const auto [receivedAfter, sentAfter] = turnBytes(pair);
      const QString path =
          receivedBefore < 0 || receivedAfter < 0
              ? QStringLiteral("relay-only controller; coturn showed no counters")
              : QStringLiteral("relayed through coturn: it received %1 MB and sent %2 MB meanwhile")
                    .arg(double(receivedAfter - receivedBefore) / 1048576.0, 0, 'f', 0)
                    .arg(double(sentAfter - sentBefore) / 1048576.0, 0, 'f', 0);
      const bool same = e2e::treeOf(copy) == e2e::treeOf(d.sourceRoot + "/" + name);
      const double mbps = double(total) / 1048576.0 / seconds;
      std::printf("%-48s %8.1f MB/s (%.1f MB in %lld files, press to last byte %.1f s; %.0f%% of the data "
                  "channel's %.1f MB/s; %.1f%% of raw loopback TCP %.0f MB/s; %s; %s)\n",
                  labels[i], mbps, double(total) / 1048576.0, qint64(files.size()), seconds,
                  channelMBps > 0 ? 100.0 * mbps / channelMBps : 0.0, channelMBps,
                  tcpMBps > 0 ? 100.0 * mbps / tcpMBps : 0.0, tcpMBps, qPrintable(path),
                  same ? "copy byte-identical" : "COPY DIFFERS FROM ITS SOURCE");
      // For a profile of the copy alone: perf record -k mono, then perf report --time FROM,TO.
      std::printf("  %-46s %.3f,%.3f\n", "copy on the monotonic clock (s)", fromMono, fromMono + seconds);
    }
    QDir(d.sourceRoot + "/" + name).removeRecursively();
    QDir(copy).removeRecursively();
  }
  // Closed before the viewer, so that the viewer's close question is the only new window.
  ctrl.close(transfer.id());
  e2e::pollUntil([&] { return !ctrl.window(transfer.id()); }, e2e::kStartLimitMs);
  clean();
}


// One session opened through the windows as people open them, until the host's scene shows
// in the viewer: CONNECT to Allow, Allow to the viewer program's start, to its window, to the
// first frame. The bench's own observation, the same whatever the programs log.
struct FirstPicture {
  std::optional<e2e::TopLevel> viewer;
  Window viewerId = 0;
  QRect viewerRect;
  e2e::ColourShare shown;
  double connectToAllowMs = 0, allowToFrameMs = 0;
  qint64 allowToViewerStartMs = -1, allowToWindowMs = -1;
  QDateTime allowWall;
};

QString viewerFolder(e2e::InstallationPair& pair) {
  return pair.controller().home() + "/userdata/MorvaneRemote/MorvaneRemoteControlViewer/";
}

FirstPicture measureFirstPicture(e2e::InstallationPair& pair, e2e::DisplayDriver& host, e2e::DisplayDriver& ctrl,
                                 SceneWindow& scene, std::string* failure) {
  FirstPicture fp;
  QElapsedTimer clock;
  clock.start();
  qint64 connectAt = -1, allowAt = -1;
  ProcessWatch viewerProcess(viewerFolder(pair).toStdString());
  viewerProcess.start();
  std::optional<e2e::TopLevel> viewer =
      e2e::openSession(pair, host, ctrl, &fp.viewerId, failure, true, [&](const char* press) {
        (std::string(press) == "connect" ? connectAt : allowAt) = clock.nsecsElapsed();
        if (std::string(press) == "allow") fp.allowWall = QDateTime::currentDateTime();
      });
  const QDateTime windowWall = QDateTime::currentDateTime();
  viewerProcess.stop();
  if (!viewer) return fp;
  // The first frame: the scene's colour in the viewer's window.
  const bool first = e2e::pollUntil([&] {
    scene.fill(kSceneA);
    const auto now = ctrl.window(viewer->id);
    if (!now) return false;
    fp.viewerRect = now->rect;
    fp.shown = e2e::colourShare(ctrl.grab(fp.viewerRect), kSceneA);
    return fp.shown.share > 0.005;
  }, e2e::kJoinLimitMs, 5);
  const qint64 firstAt = clock.nsecsElapsed();
  if (!first) {
    *failure = "the viewer never showed the host's screen";
    return fp;
  }
  fp.viewer = viewer;
  fp.connectToAllowMs = double(allowAt - connectAt) / 1e6;
  fp.allowToFrameMs = double(firstAt - allowAt) / 1e6;
  if (viewerProcess.at().isValid()) fp.allowToViewerStartMs = fp.allowWall.msecsTo(viewerProcess.at());
  fp.allowToWindowMs = fp.allowWall.msecsTo(windowWall);
  return fp;
}

void printFirstPicture(const char* label, const FirstPicture& fp) {
  std::printf("%-48s %8.0f ms (the host's user allowed %.0f ms after CONNECT; Allow to frame %.0f ms)\n", label,
              fp.connectToAllowMs + fp.allowToFrameMs, fp.connectToAllowMs, fp.allowToFrameMs);
  if (fp.allowToViewerStartMs >= 0)
    std::printf("  %-46s %+8lld ms\n", "Allow to the viewer program's start", fp.allowToViewerStartMs);
  std::printf("  %-46s %+8lld ms\n", "Allow to the viewer's window found", fp.allowToWindowMs);
}

// Only the first picture, several sessions one after the other (each closed as its user
// closes it), the programs in debug mode so that their logs show each stage: per session the
// bench's own figures and the stages, then the medians beside the figure this work started
// from and the goal.
int firstPictureRounds(int rounds) {
  e2e::InstallationPair pair;
  pair.setHostPreparation([](const QString& home) { return e2e::presetHostAccess(home, e2e::kHostPassword); });
  pair.setProgramEnvironment("MORVANE_ICE_TRANSPORT_POLICY", "relay", e2e::InstallationPair::Programs::Controller);
  pair.setProgramArguments({QStringLiteral("-DEBUGMODE")});
  const QString error = pair.start();
  if (!error.isEmpty()) {
    std::printf("installation pair: %s\n", qPrintable(error));
    return 1;
  }
  std::vector<FirstPicture> done;
  std::string failure;
  {
    e2e::DisplayDriver host(pair.host().display().display());
    e2e::DisplayDriver ctrl(pair.controller().display().display());
    SceneWindow scene(pair.host().display().display(), QRect(1280, 720, 640, 360));
    if (!host.ok() || !ctrl.ok() || !scene.ok()) failure = "the displays have no XTest or no scene window";
    for (int i = 0; i < rounds && failure.empty(); ++i) {
      FirstPicture fp = measureFirstPicture(pair, host, ctrl, scene, &failure);
      if (!fp.viewer) break;
      printFirstPicture(qPrintable(QStringLiteral("session %1: connect request to first frame").arg(i + 1)), fp);
      done.push_back(fp);
      failure = e2e::closeViewer(pair, ctrl, fp.viewer->id);
      // The next session's viewer is a new process: the last one has gone first.
      const std::string folder = viewerFolder(pair).toStdString();
      e2e::pollUntil([&] { return !processRunning(folder); }, e2e::kStartLimitMs, 20);
    }
  }
  if (!failure.empty()) std::printf("stopped: %s\n", failure.substr(0, 400).c_str());
  pair.stop();
  for (size_t i = 0; i < done.size(); ++i) {
    std::printf("session %zu ", i + 1);
    printStages(pair, done[i].allowWall, done[i].allowWall.addMSecs(qint64(done[i].allowToFrameMs)));
  }
  if (done.empty()) return 1;
  std::vector<double> frame, start, window;
  for (const FirstPicture& fp : done) {
    frame.push_back(fp.allowToFrameMs);
    if (fp.allowToViewerStartMs >= 0) start.push_back(double(fp.allowToViewerStartMs));
    window.push_back(double(fp.allowToWindowMs));
  }
  std::printf("medians of %zu sessions (the issue's figure on main: Allow to picture 1200 ms; goal <= 500 ms):\n",
              done.size());
  std::printf("  %-46s %8.0f ms\n", "Allow to the viewer program's start", percentile(start, 0.5));
  std::printf("  %-46s %8.0f ms\n", "Allow to the viewer's window found", percentile(window, 0.5));
  std::printf("  %-46s %8.0f ms (min %.0f, max %.0f)\n", "Allow to first frame", percentile(frame, 0.5),
              percentile(frame, 0), percentile(frame, 1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (qEnvironmentVariableIsEmpty("MORVANE_BIN_DIR")) qputenv("MORVANE_BIN_DIR", MORVANE_BIN_DIR_DEFAULT);
  if (qEnvironmentVariableIsEmpty("MORVANE_BUILD_DIR")) qputenv("MORVANE_BUILD_DIR", MORVANE_BUILD_DIR_DEFAULT);
  // "--first-picture [sessions]": only the first picture, with its stages.
  if (argc > 1 && std::string(argv[1]) == "--first-picture")
    return firstPictureRounds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);

  std::vector<double> tcp;
  for (int i = 0; i < kTcpRounds; ++i) tcp.push_back(loopbackTcpMBps());
  std::sort(tcp.begin(), tcp.end());
  std::printf("%-48s %8.0f MB/s (median of %d x %lld MB)\n", "raw loopback TCP", tcp[tcp.size() / 2],
              kTcpRounds, kTcpBytes / (1024 * 1024));

  e2e::InstallationPair pair;
  pair.setHostPreparation([](const QString& home) { return e2e::presetHostAccess(home, e2e::kHostPassword); });
  pair.setProgramEnvironment("MORVANE_ICE_TRANSPORT_POLICY", "relay", e2e::InstallationPair::Programs::Controller);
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
  QString channelWhy;
  const double channelMBps = dataChannelMBps(pair, channelWhy);
  if (channelMBps > 0)
    std::printf("%-48s %8.1f MB/s (60000-byte messages, relayed through the pair's coturn)\n",
                "engine data channel", channelMBps);
  else
    notMeasured("engine data channel", channelWhy.toStdString());

  const char* kConnect = "connect request to first frame";
  const char* kLatency = "change-to-display latency p50/p95 at 1920x1080";
  const char* kRate = "frame rate shown (office-like scene)";
  const char* kBitRate = "video bit rate (office-like scene)";
  const char* const kCopy[2] = {"folder copy controller -> host (Upload)", "folder copy host -> controller (Download)"};
  std::string failure;
  QDateTime stagesFrom, stagesTo;  // Allow pressed, first frame seen
  [&] {
    e2e::DisplayDriver host(pair.host().display().display());
    e2e::DisplayDriver ctrl(pair.controller().display().display());
    if (!host.ok() || !ctrl.ok()) {
      failure = "the displays have no XTest";
      return;
    }
    // The host's bottom right corner, clear of its main window and of the approval prompt in
    // the middle; raised again whenever it is drawn (the program brings its window to front).
    SceneWindow scene(pair.host().display().display(), QRect(1280, 720, 640, 360));
    if (!scene.ok()) {
      failure = "no scene window on the host's display";
      return;
    }
    QElapsedTimer clock;
    clock.start();
    FirstPicture fp = measureFirstPicture(pair, host, ctrl, scene, &failure);
    if (!fp.viewer) return;
    const std::optional<e2e::TopLevel> viewer = fp.viewer;
    const QRect viewerRect = fp.viewerRect;
    const e2e::ColourShare shown = fp.shown;
    printFirstPicture(kConnect, fp);
    stagesFrom = fp.allowWall;
    stagesTo = fp.allowWall.addMSecs(qint64(fp.allowToFrameMs));

    // Latency: a small patch in the middle of where the scene shows in the viewer.
    const QPoint centre = viewerRect.topLeft() + shown.centre.toPoint();
    const QRect patch(centre - QPoint(6, 6), QSize(12, 12));
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < kLatencySamples; ++i) {
      const QRgb target = (i % 2 == 0) ? kSceneB : kSceneA;
      scene.fill(target);
      QElapsedTimer sample;
      sample.start();
      if (e2e::pollUntil([&] { return near(average(ctrl.grab(patch)), target); }, kSampleLimitMs, 1))
        latencies.push_back(double(sample.nsecsElapsed()) / 1e6);
      else
        ++missed;
      QThread::msleep(50 + (i * 37) % 150);  // off the capture's rhythm
    }
    if (latencies.empty()) {
      notMeasured(kLatency, "no colour change reached the viewer");
    } else {
      std::printf("%-48s %5.0f / %.0f ms (%zu samples%s)\n", kLatency, percentile(latencies, 0.5),
                  percentile(latencies, 0.95), latencies.size(),
                  missed ? qPrintable(QStringLiteral(", %1 not shown within %2 ms").arg(missed).arg(kSampleLimitMs))
                         : "");
    }

    measureFolderCopies(pair, ctrl, viewer->id, tcp[tcp.size() / 2], channelMBps, kCopy);

    // The office-like scene in a session of its own, so that coturn's totals for that session
    // are the scene's: the first session is closed as its user closes it, the scene starts,
    // and the controller connects again. The viewer's strip through the block's path is read
    // as fast as the controller's X server hands it out; a frame shown = the block at a new
    // place. coturn's console counters lag (it folds traffic in every few thousand packets),
    // so the session is cancelled from the console after the scene and the totals coturn
    // logs for it then give the bytes.
    if (!e2e::closeViewer(pair, ctrl, viewer->id).empty()) {
      notMeasured(kRate, "the first session does not close");
      notMeasured(kBitRate, "the first session does not close");
      return;
    }
    const QStringList sessionsBefore = turnSessionIds(pair);
    std::atomic<bool> done{false};
    QElapsedTimer sceneClock;
    sceneClock.start();
    std::thread animate([&] {
      for (int step = 1; !done && sceneClock.elapsed() < e2e::kJoinLimitMs + kSceneMs; ++step) {
        scene.sceneStep(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
    Window secondId = 0;
    qint64 allowAgainAt = -1;
    std::string again;
    const std::optional<e2e::TopLevel> second =
        e2e::openSession(pair, host, ctrl, &secondId, &again, true, [&](const char* press) {
          if (std::string(press) == "allow") allowAgainAt = clock.nsecsElapsed();
        });
    // Where the block's row shows in the viewer: found from the red pixels.
    int stripY = -1;
    QRect secondRect;
    if (second) {
      e2e::pollUntil([&] {
        const auto now = ctrl.window(second->id);
        if (!now) return false;
        secondRect = now->rect;
        const e2e::ColourShare red = e2e::colourShare(ctrl.grab(secondRect), kBlock);
        if (red.share <= 0) return false;
        stripY = secondRect.top() + int(red.centre.y());
        return true;
      }, e2e::kJoinLimitMs, 20);
    }
    int changes = 0, grabs = 0, blockFound = 0;
    QElapsedTimer shownClock;
    shownClock.start();
    if (stripY >= 0) {
      const QRect strip(secondRect.left(), stripY, secondRect.width(), 1);
      int lastX = -2;
      while (shownClock.elapsed() < kSceneMs) {
        const QImage line = ctrl.grab(strip);
        ++grabs;
        int x = -1;
        for (int i = 0; i < line.width() && x < 0; ++i)
          if (near(line.pixel(i, 0), kBlock)) x = i;
        if (x != lastX && lastX != -2) ++changes;
        if (x >= 0) ++blockFound;
        lastX = x;
      }
    }
    const double seconds = double(shownClock.elapsed()) / 1000.0;
    // The scene's session ends here: cancelled at coturn, which then logs its totals.
    QString sceneSession;
    for (const QString& id : turnSessionIds(pair))
      if (!sessionsBefore.contains(id)) sceneSession = id;
    const qint64 cancelAt = clock.nsecsElapsed();
    if (!sceneSession.isEmpty()) pair.turn().console("cs " + sceneSession.toLatin1());
    done = true;
    animate.join();
    if (!second)
      notMeasured(kRate, again.substr(0, 200));
    else if (stripY < 0)
      notMeasured(kRate, "the block never showed in the viewer");
    else
      std::printf("%-48s %8.1f fps (block seen moving; %0.f strip reads/s on the controller's display, the block in "
                  "%.0f%% of them)\n",
                  kRate, double(changes) / seconds, double(grabs) / seconds,
                  grabs > 0 ? 100.0 * blockFound / grabs : 0.0);
    const QRegularExpression totals(
        QStringLiteral("session %1: usage: realm=<[^>]*>, username=<[^>]*>, rp=\\d+, rb=\\d+, sp=\\d+, sb=(\\d+)")
            .arg(sceneSession));
    qint64 sent = -1;
    if (!sceneSession.isEmpty())
      e2e::pollUntil([&] {
        const auto m = totals.match(pair.turn().log());
        if (m.hasMatch()) sent = m.captured(1).toLongLong();
        return m.hasMatch();
      }, 10000);
    if (sent < 0 || allowAgainAt < 0)
      notMeasured(kBitRate, "coturn logged no totals for the scene's session");
    else
      std::printf("%-48s %8.2f Mbit/s (coturn's totals for the relayed session, Allow to end, %.1f s)\n", kBitRate,
                  double(sent) * 8.0 / 1e6 / (double(cancelAt - allowAgainAt) / 1e9),
                  double(cancelAt - allowAgainAt) / 1e9);
  }();
  if (!failure.empty()) {
    for (const char* figure : {kConnect, kLatency, kCopy[0], kCopy[1], kRate, kBitRate})
      notMeasured(figure, failure.substr(0, 300));
  }
  const QList<qint64> survivors = pair.stop();
  // The programs hand their log lines to a writer of their own that has them all on disk once
  // they have ended.
  if (stagesFrom.isValid()) printStages(pair, stagesFrom, stagesTo);
  return survivors.isEmpty() ? 0 : 1;
}
