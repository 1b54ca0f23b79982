#pragma once
// Two peers of one process in a real call over the real engine library, for the tests and the
// benchmarks. ICE is pinned to 127.0.0.1; what one side's client signals (its offer or answer,
// its candidates) is queued and handed to the other side on the thread that pumps, never on
// the engine's callback threads.
//
// Two layers: `SignallingRelay` (tests/support/signalling_relay.h) joins two bare engine
// clients; `SessionRig` here holds two whole sides, each an engine client bound to a session
// component (and a file-transfer component when asked for): the host (100000001) and its
// controller (200000002), which keeps a viewer of the host.
//
// What the copies of this rig differed in are its options and its steps:
// - what the call carries (`SessionRigOptions::screen`): a screen stream within given bounds,
//   the host's session component adding the controller and streaming; or data channels only,
//   the controller registered on the host without a stream;
// - each side's display, cursor source and file transfer (`SessionRigSideOptions`);
// - the viewer: whatever the test hands to `attachViewer` / `open` (a recording fake, a real
//   viewer control's session handle), attached before or after the peers are added;
// - the order of the steps (`activate`, `addPeers`, `attachViewer`, `offer`), which `call`
//   and `open` run in the usual order; a test that reconnects runs `addPeers` and `offer` again;
// - hooks: every side's client and components exist, bound and wired, once the rig is made;
//   a test wraps their callbacks before it opens the call.
//
// Every wait is bounded; the bounds guard against hanging, they measure nothing.

#include "engine/session/control_connected.h"
#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "tests/support/signalling_relay.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

struct SessionRigSideOptions {
  // The side's monitors and keyboard layout; none: what the session component takes by
  // itself (the X screen's).
  std::shared_ptr<IDisplayBackend> display;
  // The side's cursor source; none: the session component's own choice.
  std::function<std::unique_ptr<ICursorSource>()> cursorSource;
};

struct SessionRigOptions {
  QString hostId = kRigHostId;
  QString controllerId = kRigControllerId;
  // Set: a screen call, the host's camera is its screen streamed within these bounds and its
  // session component adds the controller (and so starts streaming). Unset: the controller is
  // registered on the host without a stream; what is tested travels on data channels only.
  std::optional<TVideoConstraints> screen;
  SessionRigSideOptions host;
  SessionRigSideOptions controller;
  // Set: each side gets a file-transfer component with these timings, its temporary folder
  // below `tempRoot` ("temp-host", "temp-controller").
  std::optional<TMRTCFileTransfer::TTimings> fileTransfer;
  QString tempRoot;
};

// One side: its engine client, its file-transfer component (when asked for) and its session
// component, made and bound in that order and taken down the other way round, its calls
// ended first so that no engine callback comes after.
class SessionRigSide {
 public:
  SessionRigSide(const QString& id, const SessionRigSideOptions& options, const std::optional<TVideoConstraints>& screen,
                 const std::optional<TMRTCFileTransfer::TTimings>& timings, const QString& tempPath)
      : id(id) {
    client = std::make_unique<TWebRtcClientVcl>();
    PrepareCallClient(*client, screen);
    if (timings) {
      transfer = std::make_unique<TMRTCFileTransfer>(*timings);
      transfer->SetTempPath(tempPath);
    }
    control = std::make_unique<TMRTCDesktopControl>();
    control->SetClientWebRTC(client.get());
    if (options.display) control->SetDisplayBackend(options.display);
    if (options.cursorSource) control->SetCursorSourceFactory(options.cursorSource);
    control->SetID(id);
    if (transfer) control->SetFileTransfer(transfer.get());
    control->Connect();
  }
  ~SessionRigSide() {
    for (const QString& pid : client->Peers().keys()) client->CloseCall(pid);
    control.reset();
    transfer.reset();
    client->SetActive(false);
    client.reset();
  }
  SessionRigSide(const SessionRigSide&) = delete;
  SessionRigSide& operator=(const SessionRigSide&) = delete;

  // The side's peer of `peerId` as its client holds it now; null when there is none.
  TPeerRef peerOf(const QString& peerId) const {
    TPeerRef p;
    return client && client->GetPeer(peerId, p) ? p : nullptr;
  }

  const QString id;
  std::unique_ptr<TWebRtcClientVcl> client;
  std::unique_ptr<TMRTCFileTransfer> transfer;  // bound to control, goes after it
  std::unique_ptr<TMRTCDesktopControl> control;
};

class SessionRig {
 public:
  // Loads the engine library from MORVANE_BIN_DIR (see EngineLibraryMissing) and makes both
  // sides, wired to each other.
  explicit SessionRig(const SessionRigOptions& options = {}) : options_(options) {
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
    host = std::make_unique<SessionRigSide>(options.hostId, options.host, options.screen, options.fileTransfer,
                                            options.tempRoot + "/temp-host");
    controller = std::make_unique<SessionRigSide>(options.controllerId, options.controller, std::nullopt,
                                                  options.fileTransfer, options.tempRoot + "/temp-controller");
    signalling.wire(*host->client, *controller->client, options.hostId);
    signalling.wire(*controller->client, *host->client, options.controllerId);
  }
  ~SessionRig() {
    controller.reset();
    host.reset();
    SetEngineLibraryFolder(QString());
  }
  SessionRig(const SessionRig&) = delete;
  SessionRig& operator=(const SessionRig&) = delete;

  const QString& hostId() const { return options_.hostId; }
  const QString& controllerId() const { return options_.controllerId; }

  // --- the steps of a call, in their usual order ---

  // Both clients active (nothing happens to one already active).
  void activate() {
    host->client->SetActive(true);
    controller->client->SetActive(true);
  }
  // Each side's peer of the other: the host's is its controller, the controller's its host.
  // `seenByHost` is what the host knows of the controller (its rights among them), and the
  // other way round. False when either side refused.
  bool addPeers(const TPeerValues& seenByHost, const TPeerValues& seenByController) {
    activate();
    const QString& cid = options_.controllerId;
    if (options_.screen) {
      hostToController = host->control->AddPeer(cid, host->client->FindEndPoint(), true, 0, seenByHost);
    } else {
      // Registered as the host does it, without the screen stream.
      host->control->AddControl(TControlConnected(cid, "", "", "", "", "", "", seenByHost.Device,
                                                  seenByHost.FullRemoteVersion));
      hostToController = host->client->AddPeer(cid, host->client->FindEndPoint(), true, seenByHost);
    }
    controllerToHost =
        controller->control->AddPeer(options_.hostId, controller->client->FindEndPoint(), false, 0, seenByController);
    return hostToController && controllerToHost;
  }
  // The controller's viewer of the host.
  bool attachViewer(const std::shared_ptr<IWinViewer>& viewer) {
    return controller->control->AddDViewer(options_.hostId, viewer);
  }
  // The host offers; the answer and the candidates follow through the relay as it is pumped.
  void offer() { host->client->CreateOffer(options_.controllerId); }

  // Peers, the viewer (when one is given) and the offer; false when a side refused.
  bool call(const TPeerValues& seenByHost, const TPeerValues& seenByController,
            const std::shared_ptr<IWinViewer>& viewer = nullptr) {
    if (!addPeers(seenByHost, seenByController)) return false;
    if (viewer && !attachViewer(viewer)) return false;
    offer();
    return true;
  }
  // A call, and a wait until both sides' peers are connected.
  bool open(const TPeerValues& seenByHost, const TPeerValues& seenByController,
            const std::shared_ptr<IWinViewer>& viewer = nullptr, std::chrono::milliseconds limit = kOpenLimit) {
    return call(seenByHost, seenByController, viewer) && waitFor([this] { return connected(); }, limit);
  }
  // Both sides hold a connected peer of the other (looked up now: a reconnection replaces them).
  bool connected() const {
    const TPeerRef a = host->peerOf(options_.controllerId), b = controller->peerOf(options_.hostId);
    return a && b && PeerStatusIsConnected(a->ConnectionStatus()) && PeerStatusIsConnected(b->ConnectionStatus());
  }

  // --- waiting ---

  // Relayed signalling and this thread's queued events run here.
  void pump() {
    signalling.run();
    runPendingEvents();
  }
  // Pumps until `done` holds or `limit` has passed.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
    return waitUntil(done, {.limit = limit, .step = [this] { signalling.run(); }});
  }
  bool waitFor(const std::function<bool()>& done, int limitMs) {
    return waitFor(done, std::chrono::milliseconds(limitMs));
  }

  static constexpr std::chrono::milliseconds kOpenLimit{30000};
  static constexpr std::chrono::milliseconds kWaitLimit{60000};

  SignallingRelay signalling;
  std::unique_ptr<SessionRigSide> host;
  std::unique_ptr<SessionRigSide> controller;
  TPeerRef hostToController;  // the host's peer: its controller, from the last addPeers
  TPeerRef controllerToHost;  // the controller's peer: its host, from the last addPeers

 private:
  SessionRigOptions options_;
};

}  // namespace testsupport
