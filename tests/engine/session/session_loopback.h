#pragma once
// Two session components, each with its own file-transfer component, over the real engine
// library on loopback (ICE pinned to 127.0.0.1): the host (100000001) has registered the
// controller (200000002) as its controller; the controller keeps a viewer of the host. No
// screen is streamed: what is tested here travels on data channels only. Signalling is
// relayed and the user-interface events are delivered on the thread that calls pump().
// For the tests and the benchmarks; every wait is bounded and measures nothing.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "platform/display/display_backend_fake.h"
#include "tests/engine/session/file_transfer_loopback.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/engine/session/signalling_relay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace SessionLoopback {

inline const QString kHostId = QStringLiteral("100000001");
inline const QString kControllerId = QStringLiteral("200000002");
inline constexpr int32_t kVersion = FileTransferLoopback::kCurrentVersion;

using FileTransferLoopback::EngineLibraryAvailable;

// How a file ended on one side, as its transfer component reported it.
struct TFileEnd {
  QString id;
  QString name;  // bare file name
  TMRTCFileTrasnferStatus status = FTS_Transferring;
};

// One side: its engine client, its transfer component and its session component, made and
// bound in that order and taken down the other way round.
class TSessionSide {
 public:
  TSessionSide(const QString& id, const QString& tempPath) {
    client = std::make_unique<TWebRtcClientVcl>();
    client->AudioCallEnabled = false;
    TPeerConnectionConstraints pcc;
    pcc.ReceiveAudio = false;
    client->SetPeerConnectionConstraints(pcc);
    TMRTCFileTransfer::TTimings t;
    t.queuePassMs = 100;
    transfer = std::make_unique<TMRTCFileTransfer>(t);
    transfer->SetTempPath(tempPath);
    control = std::make_unique<TMRTCDesktopControl>();
    control->SetDisplayBackend(std::make_shared<TFakeDisplayBackend>());
    control->SetClientWebRTC(client.get());
    control->SetID(id);
    control->SetFileTransfer(transfer.get());
    // Both event families end a file: the file-transfer window's and the host's. "Verifying"
    // comes before the end.
    transfer->OnFileComplete = [this](const QString& idFile, const QString&, int64_t, const QString& name, int32_t,
                                      TMRTCFileTrasnferStatus s, int32_t) {
      if (s != FTS_Verifying) recordEnd(idFile, name, s);
    };
    transfer->OnTrasnferFileHostEvent = [this](const QString& idFile, const QString&, int64_t, const QString& name,
                                               const QString&, TTRansferType, TMRTCFileTrasnferStatus s, int64_t,
                                               int64_t, TFT_Event event, bool, bool) {
      if (event == TFT_Add) ++hostEventsAdded;
      if (event == TFT_Complete && s != FTS_Verifying) recordEnd(idFile, name, s);
    };
    control->Connect();
  }
  ~TSessionSide() {
    for (const QString& pid : client->Peers().keys()) client->CloseCall(pid);
    control.reset();
    transfer.reset();
    client->SetActive(false);
    client.reset();
  }

  // The last end of a file by its bare name.
  bool endOf(const QString& bareName, TMRTCFileTrasnferStatus& status) const {
    std::lock_guard<std::mutex> g(endsLock_);
    for (qsizetype i = ends_.size() - 1; i >= 0; --i) {
      if (ends_[i].name != bareName) continue;
      status = ends_[i].status;
      return true;
    }
    return false;
  }
  int endsWith(TMRTCFileTrasnferStatus status) const {
    std::lock_guard<std::mutex> g(endsLock_);
    int n = 0;
    for (const TFileEnd& e : ends_) n += e.status == status;
    return n;
  }
  QList<TFileEnd> ends() const {
    std::lock_guard<std::mutex> g(endsLock_);
    return ends_;
  }
  void clearEnds() {
    std::lock_guard<std::mutex> g(endsLock_);
    ends_.clear();
  }

  std::unique_ptr<TWebRtcClientVcl> client;
  std::unique_ptr<TMRTCFileTransfer> transfer;
  std::unique_ptr<TMRTCDesktopControl> control;
  std::atomic<int> hostEventsAdded{0};

 private:
  void recordEnd(const QString& id, QString name, TMRTCFileTrasnferStatus s) {
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    std::lock_guard<std::mutex> g(endsLock_);
    ends_.append({id, QFileInfo(name).fileName(), s});
  }
  mutable std::mutex endsLock_;
  QList<TFileEnd> ends_;
};

class TSessionPair {
 public:
  explicit TSessionPair(const QString& tempRoot) {
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
    host = std::make_unique<TSessionSide>(kHostId, tempRoot + "/temp-host");
    controller = std::make_unique<TSessionSide>(kControllerId, tempRoot + "/temp-controller");
    signalling.wire(*host->client, *controller->client, kHostId);
    signalling.wire(*controller->client, *host->client, kControllerId);
  }
  ~TSessionPair() {
    controller.reset();
    host.reset();
    SetEngineLibraryFolder(QString());
  }

  // Opens the session: the host's controller has the file-sharing right (and control).
  bool open(int timeoutMs = 30000) {
    host->client->SetActive(true);
    controller->client->SetActive(true);
    TPeerValues seenByHost;
    seenByHost.Device = QStringLiteral("PC");
    seenByHost.FullRemoteVersion = kVersion;
    seenByHost.ShareFiles = true;
    seenByHost.ShareClipboard = true;
    TPeerValues seenByController = seenByHost;
    // Registered as the host does it, without the screen stream.
    host->control->AddControl(TControlConnected(kControllerId, "", "", "", "", "", "", seenByHost.Device,
                                                seenByHost.FullRemoteVersion));
    hostToController = host->client->AddPeer(kControllerId, host->client->FindEndPoint(), true, seenByHost);
    controllerToHost =
        controller->control->AddPeer(kHostId, controller->client->FindEndPoint(), false, 0, seenByController);
    viewer = std::make_shared<FakeWinViewer>(kHostId);
    if (!hostToController || !controllerToHost || !controller->control->AddDViewer(kHostId, viewer)) return false;
    host->client->CreateOffer(kControllerId);
    const bool up = waitFor(
        [&] {
          return PeerStatusIsConnected(hostToController->ConnectionStatus()) &&
                 PeerStatusIsConnected(controllerToHost->ConnectionStatus());
        },
        timeoutMs);
    if (!up) return false;
    // The channels open shortly after ICE; a listing asked for and shown proves the way there
    // and back.
    return waitFor(
        [&] {
          if (viewer->recorded().isEmpty()) controller->control->GetFileList(kHostId, QString());
          return !viewer->recorded().isEmpty();
        },
        timeoutMs);
  }

  // Relayed signalling and queued events run here.
  void pump() {
    signalling.run();
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  bool waitFor(const std::function<bool()>& pred, int timeoutMs = 60000) {
    return testsupport::waitUntil(pred, {.limit = std::chrono::milliseconds(timeoutMs), .step = [this] { pump(); }});
  }

  SignallingRelay signalling;
  std::unique_ptr<TSessionSide> host;
  std::unique_ptr<TSessionSide> controller;
  std::shared_ptr<FakeWinViewer> viewer;
  TPeerRef hostToController;  // the host's peer: its controller
  TPeerRef controllerToHost;  // the controller's peer: its host
};

}  // namespace SessionLoopback
