#pragma once
// Two file-transfer components over the real engine library on loopback, for the tests and
// the benchmark. Each side is a session stand-in (what the transfer uses of the session
// component: its id, its peers, guarded senders that retry every 50 ms, and the dispatch of
// received text commands, chunk packets and 'S' lists to the component) over its own
// TWebRtcClientVcl. Signalling is relayed on the caller's thread by pump(); ICE is pinned to
// 127.0.0.1. The "host" side is 100000001 (its peer is a controller), the "viewer" side is
// 200000002 (its peer is a host).
//
// Every wait is bounded; the bounds guard against hanging, they measure nothing.

#include "engine/core/kovr_binding.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/file_transfer.h"
#include "tests/support/signalling_relay.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace FileTransferLoopback {

inline const QString kHostId = testsupport::kRigHostId;
inline const QString kViewerId = testsupport::kRigControllerId;
inline constexpr int32_t kCurrentVersion = testsupport::kRigPeerVersion;

// What every loopback test process needs once: a user-interface thread (the test's own,
// whose events every wait delivers) and a known umask, since files put in place get what
// the umask gives new files.
inline void PrepareTestProcess() {
  static int argc = 1;
  static char arg0[] = "loopback_test";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  ::umask(022);
}

// True when the engine library can be loaded (it is built beside the tests).
inline bool EngineLibraryAvailable() { return testsupport::EngineLibraryMissing().isEmpty(); }

// One end of a file, as the tests compare it.
inline QByteArray Md5OfFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result().toHex();
}

// An event a side raised, flattened.
struct TEvent {
  enum Kind { Add, Progress, End, Verifying, StopClipboard } kind = Add;
  QString id;
  QString name;
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  bool hostEvent = false;   // OnTrasnferFileHostEvent, else the file-transfer window's events
  bool onGuiThread = false;
};

class TSide : public IFileTransferSession {
 public:
  TSide(const QString& id) : id_(id) {
    client = std::make_unique<TWebRtcClientVcl>();
    testsupport::PrepareCallClient(*client);
    transfer = std::make_unique<TMRTCFileTransfer>();
    transfer->SetDesktopControl(this);
    wireTransferEvents();
    client->OnReceiveData = [this](const TPeerRef& p, const QString& t) {
      if (dropped(t)) return;
      if (TMRTCFileTransfer* ft = active_.load()) ft->HandleTextCommand(p, t);
    };
    client->OnReceiveDataByte = [this](const TPeerRef& p, const QByteArray& d) {
      if (TMRTCFileTransfer* ft = active_.load()) ft->HandleChunkPacket(p, d);
    };
    client->OnReceiveFilesToSend = [this](const TPeerRef& p, const QByteArray& d) {
      if (TMRTCFileTransfer* ft = active_.load()) ft->HandleFilesToSend(p, d, QStringLiteral("PC"));
    };
    active_.store(transfer.get());
  }
  ~TSide() override { shutdown(); }

  // Ends calls first (no callback after), then the component, then the client.
  void shutdown() {
    if (!client) return;
    for (const QString& pid : client->Peers().keys()) client->CloseCall(pid);
    active_.store(nullptr);
    transfer.reset();
    client->SetActive(false);
    client.reset();
  }

  QString GetID() override { return id_; }
  TPeerRef GetPeer(const QString& peerId) override {
    TPeerRef p;
    return client && client->GetPeer(peerId, p) ? p : nullptr;
  }
  TWebRtcClientVcl* GetClientWebRTC() override { return client.get(); }

  bool SendTextToPeer(const QString& idPeer, const QString& text, uint32_t msTimeOut) override {
    return retry(idPeer, msTimeOut, [&](TPeer& p) { return p.SendDataToPeer(text); });
  }
  bool SendChunkToPeer(const QString& idPeer, kovr_handle& channel, bool createChannel, const QByteArray& packet,
                       uint32_t msTimeOut) override {
    return retry(idPeer, msTimeOut, [&](TPeer& p) {
      if (!createChannel) return p.SendDataToPeer(packet, channel);
      QString label;
      const kovr_handle made = p.CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DPC_kLow);
      if (made && p.SendDataToPeer(packet, made)) {
        channel = made;
        return true;
      }
      // A channel that carried nothing is not left open.
      if (made) p.CloseDataChannel(made);
      return false;
    });
  }

  // Events recorded so far (copy).
  QList<TEvent> events() const {
    std::lock_guard<std::mutex> g(eventsLock_);
    return events_;
  }
  // The last end status of a file, by the name its end event carries (the bare name).
  bool endOf(const QString& bareName, TMRTCFileTrasnferStatus& status) const {
    std::lock_guard<std::mutex> g(eventsLock_);
    for (qsizetype i = events_.size() - 1; i >= 0; --i) {
      QString name = events_[i].name;
      name.replace(QLatin1Char('\\'), QLatin1Char('/'));
      if (events_[i].kind == TEvent::End && QFileInfo(name).fileName() == bareName) {
        status = events_[i].status;
        return true;
      }
    }
    return false;
  }
  int count(TEvent::Kind kind) const {
    std::lock_guard<std::mutex> g(eventsLock_);
    int n = 0;
    for (const TEvent& e : events_) n += e.kind == kind;
    return n;
  }
  int endsWith(TMRTCFileTrasnferStatus status) const {
    std::lock_guard<std::mutex> g(eventsLock_);
    int n = 0;
    for (const TEvent& e : events_) n += e.kind == TEvent::End && e.status == status;
    return n;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> g(eventsLock_);
    events_.clear();
  }
  // Called (on the thread that delivers events) after each recorded event.
  std::function<void(const TEvent&)> onEvent;
  // Text commands for which `filter` returns true never reach the component; it runs on the
  // engine's thread before the component sees the command. Empty: every command goes through.
  void setTextFilter(std::function<bool(const QString&)> filter) {
    std::lock_guard<std::mutex> g(filterLock_);
    filter_ = std::move(filter);
  }

  std::unique_ptr<TWebRtcClientVcl> client;
  std::unique_ptr<TMRTCFileTransfer> transfer;

 private:
  bool dropped(const QString& text) {
    std::lock_guard<std::mutex> g(filterLock_);
    return filter_ && filter_(text);
  }

  template <typename Fn>
  bool retry(const QString& idPeer, uint32_t msTimeOut, Fn&& fn) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeOut);
    for (;;) {
      TPeerRef p = GetPeer(idPeer);
      if (!p || PeerStatusRefusesSend(p->ConnectionStatus())) return false;
      if (fn(*p)) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void record(TEvent e) {
    QCoreApplication* app = QCoreApplication::instance();
    e.onGuiThread = app && QThread::currentThread() == app->thread();
    {
      std::lock_guard<std::mutex> g(eventsLock_);
      events_.append(e);
    }
    if (onEvent) onEvent(e);
  }

  static TEvent::Kind kindOf(TMRTCFileTrasnferStatus s) { return s == FTS_Verifying ? TEvent::Verifying : TEvent::End; }

  void wireTransferEvents() {
    transfer->OnAddFileToList = [this](const QString& id, const QString&, int64_t, const QString& name,
                                       const QString&, TTRansferType) { record({TEvent::Add, id, name}); };
    transfer->OnFileComplete = [this](const QString& id, const QString&, int64_t, const QString& name, int32_t,
                                      TMRTCFileTrasnferStatus status, int32_t) {
      record({kindOf(status), id, name, status});
    };
    transfer->OnReceiveBytes = [this](const QString& id, int64_t, int64_t, int64_t) {
      record({TEvent::Progress, id, QString()});
    };
    transfer->OnSendBytes = [this](const QString& id, int64_t, int64_t, int64_t) {
      record({TEvent::Progress, id, QString()});
    };
    transfer->OnTrasnferFileHostEvent = [this](const QString& id, const QString&, int64_t, const QString& name,
                                               const QString&, TTRansferType, TMRTCFileTrasnferStatus status,
                                               int64_t, int64_t, TFT_Event event, bool, bool) {
      TEvent e{TEvent::Add, id, name, status, true};
      e.kind = event == TFT_Add ? TEvent::Add : event == TFT_Progress ? TEvent::Progress : kindOf(status);
      record(e);
    };
    transfer->OnStopReceiveClipboardFiles = [this] {
      TEvent e;
      e.kind = TEvent::StopClipboard;
      record(e);
    };
  }

  const QString id_;
  std::atomic<TMRTCFileTransfer*> active_{nullptr};
  std::mutex filterLock_;
  std::function<bool(const QString&)> filter_;
  mutable std::mutex eventsLock_;
  QList<TEvent> events_;
};

// Both sides, connected.
class TPair {
 public:
  // version/device: what each side is told about the other (the streaming rule looks at them).
  explicit TPair(int32_t version = kCurrentVersion, const QString& device = QStringLiteral("PC")) {
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
    host = std::make_unique<TSide>(kHostId);
    viewer = std::make_unique<TSide>(kViewerId);
    relay(*host, *viewer, kHostId);
    relay(*viewer, *host, kViewerId);
    values.Device = device;
    values.FullRemoteVersion = version;
    values.ShareFiles = true;
  }
  ~TPair() {
    if (viewer) viewer->shutdown();
    if (host) host->shutdown();
    viewer.reset();
    host.reset();
    SetEngineLibraryFolder(QString());
  }

  bool connect(int timeoutMs = 20000) {
    host->client->SetActive(true);
    viewer->client->SetActive(true);
    // The host's peer is the controller, the viewer's peer is the host.
    hostToViewer = host->client->AddPeer(kViewerId, host->client->FindEndPoint(), true, values);
    viewerToHost = viewer->client->AddPeer(kHostId, viewer->client->FindEndPoint(), false, values);
    if (!hostToViewer || !viewerToHost) return false;
    host->client->CreateOffer(kViewerId);
    const bool up = waitFor(
        [&] {
          return PeerStatusIsConnected(hostToViewer->ConnectionStatus()) &&
                 PeerStatusIsConnected(viewerToHost->ConnectionStatus());
        },
        timeoutMs);
    if (!up) return false;
    // The main channel opens shortly after ICE; a first message through each way proves it.
    return waitFor([&] { return hostToViewer->SendDataToPeer(QStringLiteral("|hello|")) &&
                                viewerToHost->SendDataToPeer(QStringLiteral("|hello|")); },
                   timeoutMs);
  }

  // Relayed signalling and queued events run here.
  void pump() {
    signalling_.run();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
  bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    return testsupport::waitUntil(pred, {.limit = std::chrono::milliseconds(timeoutMs), .step = [this] { pump(); }});
  }

  TPeerValues values;
  std::unique_ptr<TSide> host;
  std::unique_ptr<TSide> viewer;
  TPeerRef hostToViewer;  // the host's peer: the controller
  TPeerRef viewerToHost;  // the viewer's peer: the host

 private:
  // A side shut down before the pair goes is handed no more signalling.
  void relay(TSide& from, TSide& to, const QString& fromId) {
    TSide* target = &to;
    signalling_.wire(*from.client, [target] { return target->client.get(); }, fromId);
    // What the session component does with the engine's state: the peer's status follows it.
    from.client->OnStatusChanged = [](const TPeerRef& p, TWebrtcState s) {
      if (const auto status = PeerStatusFromWebrtcState(s)) p->SetConnectionStatus(*status);
    };
  }

  testsupport::SignallingRelay signalling_;
};

// Writes `size` bytes of a repeatable pattern (seeded) to path; text-like when `text`.
inline bool WritePatternFile(const QString& path, int64_t size, quint32 seed, bool text = false) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray block(1 << 20, Qt::Uninitialized);
  quint32 x = seed * 2654435761u + 1;
  for (int64_t written = 0; written < size;) {
    for (qsizetype i = 0; i < block.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      block[i] = text ? char('a' + (x >> 24) % 26) : char(x >> 24);
      if (text && (x & 0x3f) == 0) block[i] = '\n';
    }
    const int64_t n = std::min<int64_t>(block.size(), size - written);
    if (f.write(block.constData(), n) != n) return false;
    written += n;
  }
  return true;
}

// Writes `size` bytes for the benchmarks: half compressible text, half random, in
// alternating 1 MiB blocks.
inline bool WriteMixedFile(const QString& path, int64_t size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray text;
  for (int i = 0; text.size() < (1 << 20); ++i) text += "record " + QByteArray::number(i) + " of the log\n";
  text.truncate(1 << 20);
  QByteArray random(1 << 20, Qt::Uninitialized);
  quint32 x = 12345;
  for (int64_t written = 0; written < size;) {
    for (qsizetype i = 0; i < random.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      random[i] = char(x >> 24);
    }
    const QByteArray& block = (written >> 20) % 2 ? random : text;
    const int64_t n = std::min<int64_t>(block.size(), size - written);
    if (f.write(block.constData(), n) != n) return false;
    written += n;
  }
  return true;
}

// Megabytes (10^6 bytes) per second.
inline double MegabytesPerSecond(int64_t bytes, int64_t ms) {
  return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

}  // namespace FileTransferLoopback
