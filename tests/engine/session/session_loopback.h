#pragma once
// Two session components, each with its own file-transfer component, over the real engine
// library on loopback (the two-peer rig of tests/support): the host (100000001) has registered
// the controller (200000002) as its controller; the controller keeps a recording viewer of the
// host. No screen is streamed: what is tested here travels on data channels only. Signalling
// is relayed and the user-interface events are delivered on the thread that calls pump().
// For the tests and the benchmarks; every wait is bounded and measures nothing.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "platform/display/display_backend_fake.h"
#include "tests/engine/session/file_transfer_loopback.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/session_rig.h"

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
inline constexpr int32_t kVersion = testsupport::kRigPeerVersion;

using FileTransferLoopback::EngineLibraryAvailable;

// How a file ended on one side, as its transfer component reported it.
struct TFileEnd {
  QString id;
  QString name;  // bare file name
  TMRTCFileTrasnferStatus status = FTS_Transferring;
};

// What a test reads of one side: the rig's side (its engine client, transfer and session
// components) and how its files ended, from both event families of its transfer component.
class TSessionSide {
 public:
  explicit TSessionSide(testsupport::SessionRigSide& side)
      : client(side.client.get()), transfer(side.transfer.get()), control(side.control.get()) {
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

  TWebRtcClientVcl* const client;
  TMRTCFileTransfer* const transfer;
  TMRTCDesktopControl* const control;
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
  explicit TSessionPair(const QString& tempRoot)
      : rig_(std::make_unique<testsupport::SessionRig>(options(tempRoot))),
        host(std::make_unique<TSessionSide>(*rig_->host)),
        controller(std::make_unique<TSessionSide>(*rig_->controller)) {}
  // The sides' components go first: their last events still find the records they fill.
  ~TSessionPair() { rig_.reset(); }

  // Opens the session: the host's controller has the file-sharing right (and control).
  bool open(int timeoutMs = 30000) {
    TPeerValues seenByHost = testsupport::RigPeerValues();
    seenByHost.ShareFiles = true;
    seenByHost.ShareClipboard = true;
    viewer = std::make_shared<FakeWinViewer>(kHostId);
    if (!rig_->open(seenByHost, seenByHost, viewer, std::chrono::milliseconds(timeoutMs))) return false;
    hostToController = rig_->hostToController;
    controllerToHost = rig_->controllerToHost;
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
  void pump() { rig_->pump(); }
  bool waitFor(const std::function<bool()>& pred, int timeoutMs = 60000) { return rig_->waitFor(pred, timeoutMs); }

 private:
  static testsupport::SessionRigOptions options(const QString& tempRoot) {
    testsupport::SessionRigOptions o;
    o.host.display = std::make_shared<TFakeDisplayBackend>();
    o.controller.display = std::make_shared<TFakeDisplayBackend>();
    TMRTCFileTransfer::TTimings t;
    t.queuePassMs = 100;
    o.fileTransfer = t;
    o.tempRoot = tempRoot;
    return o;
  }
  std::unique_ptr<testsupport::SessionRig> rig_;  // made first: the sides below read it

 public:
  std::unique_ptr<TSessionSide> host;
  std::unique_ptr<TSessionSide> controller;
  std::shared_ptr<FakeWinViewer> viewer;
  TPeerRef hostToController;  // the host's peer: its controller
  TPeerRef controllerToHost;  // the controller's peer: its host
};

}  // namespace SessionLoopback
