// The session component: life cycle, configuration, the gate helpers, the controller and
// viewer registries and the peer status handler.

#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"

#include "engine/core/datachannel_framing.h"
#include "engine/core/host_pc.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/videorec_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_event_thread.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"
#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"
#include "platform/display/display_backend.h"

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <exception>

using DesktopControlInternal::peerIdOf;

// The static member needs one definition; being thread_local, each thread counts on its own copy,
// so what one thread adds is not seen by another.
thread_local int TSessionCallbackGate::ownEntries = 0;

namespace {

constexpr const char* kLogFileName = "MRTC_DControl";
constexpr const char* kLogExtension = ".log";
constexpr int kWorkerThreads = 4;
std::mutex standardCursorsLock;  // the engine's cursor table is filled once for every component

}  // namespace

// ---- life cycle -----------------------------------------------------------------------

TMRTCDesktopControl::TMRTCDesktopControl()
    : _RemoteDesktopSession(IsRemoteSession()),
      _version(GetFileVersionText()),
      runner_(std::make_unique<TSerialTaskRunner>(kWorkerThreads, QStringLiteral("TMRTCDesktopControl"))),
      gate_(std::make_shared<TSessionCallbackGate>()),
      guard_(std::make_unique<QObject>()) {
  // The owned parts are built here and not in the initialiser list: printing_ is declared before
  // runner_, and members are initialised in declaration order, so in the list *runner_ would be
  // used before the runner exists.
  printing_ = std::make_unique<TSessionPrinting>(*this, *runner_);
  remoteFiles_ = std::make_unique<TSessionRemoteFiles>(*this);
  streaming_ = std::make_unique<TSessionStreaming>(*this);
  _TDesktopEvent = std::make_unique<TTDesktopEvent>(this);
  _TDesktopEvent->SetHostLayoutProvider([this] { return hostLayoutName(); });
}

TMRTCDesktopControl::~TMRTCDesktopControl() {
  // Set before anything else, so that from here on raiseSynchronised starts no new event on the
  // user-interface thread while the teardown runs.
  closing_.store(true);
  // The transfer component lets go of this object first; a call of it already under way
  // is waited for by the gate.
  if (TMRTCFileTransfer* ft = _FileTransfer.exchange(nullptr); ft && ft->DesktopControl() == this)
    ft->SetDesktopControl(nullptr);
  // No engine callback reaches this object from here on.
  gate_->close();
  // The threads are told to stop first and joined only after the workers are down. The order
  // matters: tasks hold a bare this and reach printing_, streaming_ and _TDesktopEvent, so none of
  // these may go while a task can still run.
  printing_->StopWatch();
  streaming_->TellThreadsToStop();
  runner_->shutdown();
  streaming_->JoinThreads();
  _TDesktopEvent.reset();
  // The guard goes only after the workers and the cursor threads have ended, because
  // raiseSynchronised dereferences it from them.
  guard_.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(_CS);
    // The entries are shared pointers, so code that still holds one after the clear sees it marked
    // as disconnected.
    for (auto& c : _Controls) c->setDisconnected(true);
    _Controls.clear();
  }
  RemoveAllViewers(true);
  if (_videRecorderDLLLoaded.load()) TVideoRecClass::FinalizeWrapper();
  // The log is freed last because the steps above, RemoveAllViewers among them, still write to it.
  std::lock_guard<std::mutex> lock(logLock_);
  _logControl.reset();
}

// The component keeps a bare pointer and does not free the client. Since nullptr is ignored, a
// client once set cannot be unset through this call.
void TMRTCDesktopControl::SetClientWebRTC(TWebRtcClientVcl* client) {
  if (!client) return;
  _ClientWebRTC = client;
  bindClient(client);
}

// The peer's id makes the queue key, so two connections of the same computer share one queue: a
// peer with id 123 posts under "peer:123", and the end of its old connection keeps its place among
// the messages of the new one.
void TMRTCDesktopControl::postForPeer(const TPeerRef& peer, std::function<void()> task) {
  runner_->post(QStringLiteral("peer:") + peerIdOf(peer), std::move(task));
}

void TMRTCDesktopControl::bindClient(TWebRtcClientVcl* client) {
  // Every binding holds the gate, never the component alone: a callback that comes while
  // the component is being destroyed finds the gate closed and returns.
  auto gate = gate_;
  // Turns a member function into an engine callback. The gate entry covers only the posting, not
  // the handler's later run on a worker; that run is covered by the runner's shutdown in the
  // destructor. Peer and data are captured by value, so they outlive the engine's call.
  auto queued = [this, gate](auto handler) {
    return [this, gate, handler](const TPeerRef& peer, const QByteArray& data) {
      TGateEntry entry(gate);
      if (!entry.ok() || !peer) return;
      postForPeer(peer, [this, handler, peer, data] { (this->*handler)(peer, data); });
    };
  };
  client->OnReceiveData = [this, gate](const TPeerRef& peer, const QString& text) {
    TGateEntry entry(gate);
    if (!entry.ok() || !peer) return;
    postForPeer(peer, [this, peer, text] { dispatchTextCommand(peer, text); });
  };
  // Frames are not queued: the handler runs on the thread that delivers them, inside the gate
  // entry, so closing the gate waits for a frame being handled.
  client->OnRenderFrame = [this, gate](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int w, int h) {
    TGateEntry entry(gate);
    if (entry.ok()) ClientWebRTCRenderFrame(local, id, w, h);
  };
  client->OnReceiveDataByte = queued(&TMRTCDesktopControl::receiveFileChunk);
  client->OnReceiveFilesList = [this, gate](const TPeerRef& peer, const QByteArray& data) {
    TGateEntry entry(gate);
    if (!entry.ok() || !peer) return;
    // A folder listing, or a list of a type other than the four with its type character
    // left in front: either goes to the file browser as it is.
    postForPeer(peer, [this, peer, data] { receiveFileList(peer, MRTCFraming::kListShow, false, data); });
  };
  client->OnReceiveFilesToDelete = [this, gate](const TPeerRef& peer, const QByteArray& data) {
    TGateEntry entry(gate);
    if (entry.ok() && peer) postForPeer(peer, [this, peer, data] { receiveFileList(peer, 'R', false, data); });
  };
  client->OnReceiveFilesDeleted = [this, gate](const TPeerRef& peer, const QByteArray& data) {
    TGateEntry entry(gate);
    if (entry.ok() && peer) postForPeer(peer, [this, peer, data] { receiveFileList(peer, 'D', false, data); });
  };
  client->OnReceiveFilesToSend = [this, gate](const TPeerRef& peer, const QByteArray& data) {
    TGateEntry entry(gate);
    if (entry.ok() && peer) postForPeer(peer, [this, peer, data] { receiveFileList(peer, 'S', false, data); });
  };
  // The list type arrives as an argument here and hashForm is true, whereas the bindings above fix
  // the type themselves and pass false. All of them end in receiveFileList, on the peer's queue.
  client->OnReceiveFilesListFOO = [this, gate](const TPeerRef& peer, char listType, const QByteArray& data) {
    TGateEntry entry(gate);
    if (entry.ok() && peer)
      postForPeer(peer, [this, peer, listType, data] { receiveFileList(peer, listType, true, data); });
  };
  // Input only queues: it stays on the engine's thread, in arrival order.
  client->OnReceiveDesktopEvent = [this, gate](const TPeerRef& peer, const QByteArray& data) {
    TGateEntry entry(gate);
    if (entry.ok()) ReceiveDesktopEvent(peer, data);
  };
  client->OnReceiveCliBoard = queued(&TMRTCDesktopControl::ClientWebRTCReceiveClipBoard);
  client->OnReceiveCliBoardHDROP = queued(&TMRTCDesktopControl::ClientWebRTCReceiveClipBoardHDROP);
  client->OnReceiveChatMessage = queued(&TMRTCDesktopControl::ClientWebRTCReceiveChatMessage);
  client->OnReceiveCustomScreenIcon = queued(&TMRTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon);
  client->OnStatusChanged = [this, gate](const TPeerRef& peer, TWebrtcState state) {
    TGateEntry entry(gate);
    if (!entry.ok()) return;
    // A peer's end comes after the words it sent last (a host's close word just before it
    // hangs up): those wait in the peer's queue, so its end waits behind them there, or the
    // viewer would take a host that said goodbye for a lost connection and try to reconnect.
    // Both states are final: nothing of that connection follows them.
    if (peer && (state == TWebrtcState::CLOSED || state == TWebrtcState::FAILED)) {
      postForPeer(peer, [this, peer, state] {
        // A new connection to the same computer may have replaced this one meanwhile: the old
        // one's end is not the new one's.
        const TPeerRef current = GetPeer(peer->Id());
        // Only a different peer under the same id diverts the event. When the client no longer
        // knows the id, as after CloseCall, current is null and the end is still reported in the
        // normal way below.
        if (current && current != peer) {
          // The old peer object gets its final state, but neither the viewer nor
          // OnPeerConnectionStatusChange hears of it, since both now belong to the new connection.
          if (const auto status = PeerStatusFromWebrtcState(state)) peer->SetConnectionStatus(*status);
          WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] end of a replaced connection ") + peer->Id(), false,
                   false);
          return;
        }
        ClientWebRTCOnStatusChanged(peer, state);
      });
      return;
    }
    // States other than CLOSED and FAILED are handled at once on the engine's thread, so they can
    // overtake text of the same peer that still waits in its queue.
    ClientWebRTCOnStatusChanged(peer, state);
  };
  client->OnReceiveFileToPrint = [this, gate](const TPeerRef& peer, const QString& idfile, int chunk, int numchunk,
                                              int chunkSize, const QString& checksum, const QByteArray& data) {
    TGateEntry entry(gate);
    if (!entry.ok() || !peer) return;
    postForPeer(peer, [=, this] { receivePrintChunk(peer, idfile, chunk, numchunk, chunkSize, checksum, data); });
  };
}

void TMRTCDesktopControl::SetDisplayBackend(std::shared_ptr<IDisplayBackend> backend) {
  std::lock_guard<std::mutex> lock(hooksLock_);
  // Passing nullptr brings back the default: the next call of display() then makes the X display
  // backend.
  display_ = std::move(backend);
}

std::shared_ptr<IDisplayBackend> TMRTCDesktopControl::display() const {
  std::lock_guard<std::mutex> lock(hooksLock_);
  // The default backend is made on first use. Doing it under the lock means two threads asking at
  // once get the same one, and the returned shared pointer keeps it alive for the caller even if
  // SetDisplayBackend replaces it meanwhile.
  if (!display_) const_cast<TMRTCDesktopControl*>(this)->display_ = CreateXRandrDisplayBackend();
  return display_;
}

void TMRTCDesktopControl::SetCursorSourceFactory(std::function<std::unique_ptr<ICursorSource>()> factory) {
  std::lock_guard<std::mutex> lock(hooksLock_);
  cursorFactory_ = std::move(factory);
}

std::unique_ptr<ICursorSource> TMRTCDesktopControl::makeCursorSource() {
  std::function<std::unique_ptr<ICursorSource>()> factory;
  {
    std::lock_guard<std::mutex> lock(hooksLock_);
    // The factory is copied and run after the lock is released. hooksLock_ is not re-entrant, so a
    // factory that called one of the hook setters or display() while it was held would block
    // itself.
    factory = cursorFactory_;
  }
  return factory ? factory() : nullptr;
}

void TMRTCDesktopControl::SetClipboardReader(std::function<QString()> reader) {
  std::lock_guard<std::mutex> lock(hooksLock_);
  clipboardReader_ = std::move(reader);
}

void TMRTCDesktopControl::SetFileHooks(const TSessionFileHooks& hooks) {
  std::lock_guard<std::mutex> lock(hooksLock_);
  fileHooks_ = hooks;
}

// ---- properties ------------------------------------------------------------------------

void TMRTCDesktopControl::SetID(const QString& idRemote) {
  // The text properties are used from several threads, and a QString may not be assigned while
  // another thread copies it. Setters therefore assign under fieldsLock_, and getters return a
  // copy taken under it.
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _ID = idRemote;
}
QString TMRTCDesktopControl::GetID() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _ID;
}
QString TMRTCDesktopControl::Password() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _Password;
}
void TMRTCDesktopControl::SetPassword(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _Password = value;
}
QString TMRTCDesktopControl::LastClipPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _LastClipPath;
}
void TMRTCDesktopControl::SetLastClipPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _LastClipPath = value;
}
QString TMRTCDesktopControl::DesktopPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _desktoppath;
}
void TMRTCDesktopControl::SetDesktopPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _desktoppath = value;
}
QString TMRTCDesktopControl::TemporaryPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _TempPath;
}
void TMRTCDesktopControl::SetTemporaryPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _TempPath = value;
}
QString TMRTCDesktopControl::TemporaryClipPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _TempClipPath;
}
void TMRTCDesktopControl::SetTemporaryClipPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _TempClipPath = value;
}
QString TMRTCDesktopControl::WinUserName() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _WinUserName;
}
void TMRTCDesktopControl::SetWinUserName(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _WinUserName = value;
}
QString TMRTCDesktopControl::IDControlLastAction() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _IDControlLastAction;
}
QString TMRTCDesktopControl::LogPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return _LogPath;
}
void TMRTCDesktopControl::SetLogPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  _LogPath = value;
}

void TMRTCDesktopControl::SetLogActive(bool value) {
  _LogActive.store(value);
  const QString path = LogPath();
  // With no path the flag is set but no log is made, so the path has to be set before this call,
  // or this call repeated after it. The path is joined to the file name as it stands and must end
  // with its own separator: "/tmp/log/" gives "/tmp/log/MRTC_DControl".
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(logLock_);
  // The log is made once and kept, also when value is false: switching off only clears the flag
  // WriteLog tests, and a later change of the path does not move an existing log.
  if (!_logControl)
    _logControl = std::make_unique<MRTCTXTLog::TTxtFileLog>(path + QLatin1String(kLogFileName),
                                                            QLatin1String(kLogExtension), true);
}

void TMRTCDesktopControl::WriteLog(const QString& msg, bool error, bool writeHowever) {
  // _LogActive is the master switch: without it even errors are dropped. With it, errors and
  // writeHowever messages are written, and ordinary ones only in debug mode.
  if (!_LogActive.load() || !(_debugOn.load() || error || writeHowever)) return;
  std::lock_guard<std::mutex> lock(logLock_);
  if (!_logControl) return;
  try {
    _logControl->Log(msg);
  } catch (...) {
    // A log that cannot be written must not take the session with it; the error stream still
    // hears of it.
    qWarning("[TMRTCDesktopControl.WriteLog] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
}

void TMRTCDesktopControl::SetUseDXOnRemoteDesktop(bool value) {
  // Without a client the value is dropped, not remembered, so this has to be called after
  // SetClientWebRTC.
  if (!_ClientWebRTC) return;
  _UseDXOnRemoteDesktop.store(value);
  _ClientWebRTC->UseDXOnRemoteDesktop = value;
}

bool TMRTCDesktopControl::InStreaming() const { return _ClientWebRTC && _ClientWebRTC->InStreaming(); }

bool TMRTCDesktopControl::IsNewProcedure(const QString& idPeer) const {
  const TPeerRef peer = GetPeer(idPeer);
  // An unknown peer, an older version and a device other than "PC" all give false, so callers fall
  // back to the older procedure for them.
  return peer && peer->FullversionRemote() >= MRTCFraming::kVersionSerialChunks && peer->Device() == QLatin1String("PC");
}

// ---- the gate ------------------------------------------------------------------------

bool TMRTCDesktopControl::isConnectedController(const QString& id) const {
  {
    // The pending set is looked at before the registry on purpose. addControlNow inserts into
    // _Controls first and erases the pending id afterwards, so an id already gone from the pending
    // set is found in the registry; the reverse order could miss a controller in between.
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (pendingControls_.count(id)) return true;
  }
  std::lock_guard<std::recursive_mutex> lock(_CS);
  const auto it = _Controls.constFind(id);
  return it != _Controls.constEnd() && !(*it)->Disconnected();
}

TPeerFacts TMRTCDesktopControl::peerFacts(const TPeerRef& peer) const {
  TPeerFacts f;
  if (!peer) {
    // An unknown sender is treated as a host: nothing a controller may ask for is done.
    f.sender = TPolicySender::Host;
    return f;
  }
  // A peer this side keeps a viewer for is its host, whatever type it was added with.
  const bool viewed = getViewer(peer->Id()) != nullptr;
  // The type given to AddPeer is not enough to be a controller. A peer added as TPType_Control for
  // which a viewer is registered counts as Host, so it gets none of a controller's facts below.
  f.sender = !viewed && peer->PeerType() == TPeerType::TPType_Control ? TPolicySender::Controller
                                                                      : TPolicySender::Host;
  // For a host these facts keep their defaults. The connection test runs only for controllers
  // because it may have to wait for _CS.
  if (f.sender == TPolicySender::Controller) {
    f.connectedController = isConnectedController(peer->Id());
    f.onlyViewing = peer->OnlyWieving();
    f.shareFiles = peer->ShareFiles();
    f.shareClipboard = peer->ShareClipboard();
  }
  return f;
}

bool TMRTCDesktopControl::admit(const TPeerRef& peer, const TPolicyMessage& message, TPolicyDecision* decision) {
  const TPolicyDecision d = PeerPolicyCheck(message, peerFacts(peer));
  // The decision is handed out on refusal too, so the caller can read the reason.
  if (decision) *decision = d;
  if (!d.allowed) {
    // Only the packet's type or the command's word goes to the log, not the arguments. It is
    // logged as an error, so a refusal shows without debug mode as long as the log is active.
    const QString what = message.kind == TPolicyMessageKind::Packet
                             ? QStringLiteral("packet '%1'").arg(QLatin1Char(message.packetType))
                             : message.word;
    WriteLog(QStringLiteral("[PeerPolicy] refused %1 from %2: %3").arg(what, peerIdOf(peer), d.reason), true, false);
  }
  return d.allowed;
}

// ---- session and peers -------------------------------------------------------------------

void TMRTCDesktopControl::Connect() {
  LoadMonitorsInfo();
  {
    std::lock_guard<std::mutex> lock(standardCursorsLock);
    // The cursor table is global. The test is made inside the lock, so when two components connect
    // at the same time the second finds it filled and leaves it alone.
    if (GV_StandardCursors.empty()) InitStandardCursors();
  }
  _Connected.store(true);
  // The registry starts empty; the viewers themselves belong to their windows.
  std::lock_guard<std::mutex> lock(viewersLock_);
  _DesktopViewers.clear();
}

void TMRTCDesktopControl::Disconnect() {
  _Connected.store(false);
  // Neither registry is emptied here: the controllers are only marked as disconnected, and the
  // viewers stay registered with the status AutoConnectionFailed.
  RemoveAllControls();
  RemoveAllViewers(false);
}

TPeerRef TMRTCDesktopControl::AddPeer(const QString& id, int32_t endpoint, bool isControl, int AtiveMonitor,
                                      const TPeerValues& v) {
  if (!_ClientWebRTC) return nullptr;
  try {
    if (isControl) {
      const TControlConnected cc(id, v.Ipaddress_public, v.Ipaddress_lan, v.Computer_name, v.Computer_descr,
                                 v.Organization_name, v.VersionRemote, v.Device, v.FullRemoteVersion);
      WriteLog(QStringLiteral("[TMRTCDesktopControl.AddPeer] AddControl ") + id, false, false);
      // The controller is registered before its peer is handed to the client. The peer may talk as
      // soon as it exists, and the gate would report it as not connected if it were in neither the
      // pending set nor the registry.
      AddControl(cc);
      // Only the controller that finds no stream running starts one. For a later one AtiveMonitor
      // is ignored, and it joins the stream as it is.
      if (!_ClientWebRTC->InStreaming()) {
        WriteLog(QStringLiteral("[TMRTCDesktopControl.AddPeer] Start streaming "), false, false);
        StartStreaming(AtiveMonitor);
      } else {
        WriteLog(QStringLiteral("[TMRTCDesktopControl.AddPeer] InStreaming "), false, false);
      }
    } else {
      WriteLog(QStringLiteral("[TMRTCDesktopControl.AddPeer] ") + id, false, false);
    }
    return _ClientWebRTC->AddPeer(id, endpoint, isControl, v);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[AddPeer] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  return nullptr;
}

TPeerRef TMRTCDesktopControl::GetPeer(const QString& id) const {
  TPeerRef peer;
  // The result stays null when there is no client or the client does not fill it in, so callers
  // test it before use.
  if (_ClientWebRTC) _ClientWebRTC->GetPeer(id, peer);
  return peer;
}

int TMRTCDesktopControl::GetCountPeers() const { return _ClientWebRTC ? _ClientWebRTC->CountPeer() : 0; }

void TMRTCDesktopControl::GetStats(const QString& id) {
  if (_ClientWebRTC) _ClientWebRTC->GetStats(id);
}

// ---- controllers ---------------------------------------------------------------------

void TMRTCDesktopControl::raiseSynchronised(const std::function<void()>& fn) {
  // The caller is blocked until fn has run on the user-interface thread. It must hold none of the
  // component's locks: a handler there that asked for one would wait for the caller, which is
  // waiting for the handler.
  if (!guard_ || closing_.load()) return;
  try {
    runOnGuiThreadBlocking(guard_.get(), fn);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TMRTCDesktopControl] EX event ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::AddControl(const TControlConnected& cc) {
  if (!_ClientWebRTC) return;
  // The work is moved only when an application object exists; without one, as in a plain program
  // with no event loop, the registration runs directly on the calling thread.
  if (isGuiThread() && QCoreApplication::instance()) {
    // Never wait for `_CS` on the user-interface thread. Until the worker has registered
    // it, the controller counts as connected (its peer may already talk).
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      pendingControls_.insert(cc.Id());
    }
    // A refused post means that addControlNow will not run and clear the pending id. It is
    // withdrawn here, or the controller would count as connected for good.
    if (!runner_->post(QStringLiteral("controls"), [this, cc] { addControlNow(cc); })) {
      std::lock_guard<std::mutex> lock(pendingLock_);
      pendingControls_.erase(cc.Id());
    }
    return;
  }
  addControlNow(cc);
}

void TMRTCDesktopControl::addControlNow(const TControlConnected& cc) {
  bool added = false;
  {
    std::lock_guard<std::recursive_mutex> lock(_CS);
    // An id already registered keeps its entry and its state. The call then ends with a log line,
    // and OnAddControl is not raised.
    if (!_Controls.contains(cc.Id())) {
      _Controls.insert(cc.Id(), std::make_shared<TControlPC>(cc.Id()));
      added = true;
    }
  }
  {
    // Erased only after the insertion above, with _CS released, so the id can be found in at least
    // one of the two places throughout the move, and the two locks are not nested.
    std::lock_guard<std::mutex> lock(pendingLock_);
    pendingControls_.erase(cc.Id());
  }
  if (!added) {
    WriteLog(QStringLiteral("[AddControl]: not added") + cc.Id(), false, false);
    return;
  }
  WriteLog(QStringLiteral("[AddControl]: ") + cc.Id(), false, false);
  if (OnAddControl) raiseSynchronised([this, cc] { OnAddControl(cc); });
}

void TMRTCDesktopControl::RemoveAllControls() {
  if (isGuiThread() && QCoreApplication::instance()) {
    // The key is the one AddControl uses, so the marking runs behind registrations queued earlier:
    // a controller added just before this call is in the registry by the time it is marked.
    runner_->post(QStringLiteral("controls"), [this] { markAllControlsNow(); });
    return;
  }
  markAllControlsNow();
}

void TMRTCDesktopControl::markAllControlsNow() {
  std::lock_guard<std::recursive_mutex> lock(_CS);
  for (auto& c : _Controls) c->setDisconnected(true);
}

void TMRTCDesktopControl::ReqCloseCall(const QString& id) {
  if (!_ClientWebRTC || id.isEmpty()) return;
  // A close word sent just before is still in the channel: the call closes once it has left
  // (bounded), here, because a caller that goes on to stop the client or the program would
  // take the word with it before a queued close ran.
  flushMainChannel(id);
  if (isGuiThread() && QCoreApplication::instance()) {
    runner_->post(QStringLiteral("controls"), [this, id] { reqCloseCallNow(id); });
    return;
  }
  reqCloseCallNow(id);
}

void TMRTCDesktopControl::reqCloseCallNow(const QString& id) {
  try {
    // The client lets go of the peer; it is freed when the last task that holds it ends.
    _ClientWebRTC->CloseCall(id);
    std::lock_guard<std::recursive_mutex> lock(_CS);
    const auto it = _Controls.find(id);
    if (it != _Controls.end()) {
      WriteLog(QStringLiteral("[ReqCloseCall] SetControlDisconnect: ") + id, false, false);
      (*it)->setDisconnected(true);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ReqCloseCall] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetControlAlive(const QString& idPeer) {
  // A sign of life is not worth waiting for: if another thread holds _CS this one is dropped, and
  // the caller goes on at once. An unknown id is ignored.
  std::unique_lock<std::recursive_mutex> lock(_CS, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto it = _Controls.find(idPeer);
  if (it != _Controls.end()) (*it)->SetAlive();
}

QStringList TMRTCDesktopControl::controlIdsSnapshot() const {
  std::lock_guard<std::recursive_mutex> lock(_CS);
  return _Controls.keys();
}

QStringList TMRTCDesktopControl::ControlIds() const { return controlIdsSnapshot(); }

bool TMRTCDesktopControl::ControlIsDisconnected(const QString& id) const {
  std::lock_guard<std::recursive_mutex> lock(_CS);
  const auto it = _Controls.constFind(id);
  // An unknown id counts as disconnected. Controllers still in the pending set are not looked at,
  // so for a moment this can say true where isConnectedController already says connected.
  return it == _Controls.constEnd() || (*it)->Disconnected();
}

// An upper bound and not an exact count. The two locks are taken one after the other, so a single
// controller counted as pending and registered just afterwards gives 2. It is not missed, because
// it enters the registry before it leaves the pending set.
int TMRTCDesktopControl::controlsPendingOrRegistered() const {
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    n += int(pendingControls_.size());
  }
  std::lock_guard<std::recursive_mutex> lock(_CS);
  return n + int(_Controls.size());
}

// ---- viewers -------------------------------------------------------------------------

bool TMRTCDesktopControl::AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& viewer) {
  if (!_ClientWebRTC || !viewer) return false;
  // The viewer is bound before it is registered, so a thread that finds it through getViewer does
  // not meet one without its component. If the id is taken, the viewer registered first stays and
  // the result is false.
  viewer->SetDesktopControl(this);
  std::lock_guard<std::mutex> lock(viewersLock_);
  if (_DesktopViewers.contains(id)) return false;
  _DesktopViewers.insert(id, viewer);
  return true;
}

std::shared_ptr<IWinViewer> TMRTCDesktopControl::getViewer(const QString& id) const {
  if (!_ClientWebRTC) return nullptr;
  std::lock_guard<std::mutex> lock(viewersLock_);
  // An unknown id gives a null pointer. The copy shares ownership, so the viewer stays valid for
  // the caller even if it is removed right after the lock is released.
  return _DesktopViewers.value(id);
}

int TMRTCDesktopControl::getViewersCount() const {
  if (!_ClientWebRTC) return 0;
  std::lock_guard<std::mutex> lock(viewersLock_);
  return int(_DesktopViewers.size());
}

std::shared_ptr<IWinViewer> TMRTCDesktopControl::RemoveViewer(const QString& id) {
  WriteLog(QStringLiteral("[RemoveViewer] try to remove viewer: ") + id, false, false);
  std::shared_ptr<IWinViewer> viewer;
  {
    std::lock_guard<std::mutex> lock(viewersLock_);
    // Finding and removing are one step under the lock, so of two threads removing the same id
    // only one gets the viewer and the other gets null.
    viewer = _DesktopViewers.take(id);
  }
  if (viewer) WriteLog(QStringLiteral("[RemoveViewer] viewer removed: ") + id, false, false);
  return viewer;
}

void TMRTCDesktopControl::RemoveAllViewers(bool Free) {
  QMap<QString, std::shared_ptr<IWinViewer>> viewers;
  {
    std::lock_guard<std::mutex> lock(viewersLock_);
    // With Free the registry is emptied in one step; otherwise a copy is taken and the registry
    // stays. Either way the viewers are called after the lock is released, so a viewer may call
    // back into getViewer or RemoveViewer without blocking itself.
    if (Free) viewers.swap(_DesktopViewers);
    else viewers = _DesktopViewers;
  }
  for (auto it = viewers.begin(); it != viewers.end(); ++it) {
    if (Free) {
      WriteLog(QStringLiteral("[RemoveAllViewers] Removed ") + it.key(), false, false);
      it.value()->SetDesktopControl(nullptr);
    } else {
      it.value()->SetStatus(ViewerStatus::AutoConnectionFailed);
    }
  }
  // With Free the component's references go here; a viewer lives on while its window keeps it.
}

std::shared_ptr<IWinViewer> TMRTCDesktopControl::CloseViewerCall(const QString& id, bool SendCloseMSG) {
  if (!_ClientWebRTC) return nullptr;
  try {
    if (GetPeer(id)) {
      try {
        // The wait for the channel is worth it only if the close word was accepted; when sending
        // failed there is nothing to flush and the call is closed straight away.
        if (SendCloseMSG && SecureSendText(id, TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCCall})))
          flushMainChannel(id);
        WriteLog(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" removed"), false, false);
        if (!_ClientWebRTC->CloseCall(id)) WriteLog(QStringLiteral("[CloseCall]: not done ") + id, false, false);
      } catch (...) {
        // The viewer is taken out whatever happened to the call.
        WriteLog(QStringLiteral("[CloseCall] EX ") + GF_CurrentExceptionText(), true, false);
      }
    } else {
      WriteLog(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" not found"), false, false);
    }
    // Reached with or without a peer, so a viewer whose call is already gone is taken out too. The
    // caller gets the registry's reference, or null when none was registered.
    return RemoveViewer(id);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[CloseCall] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
  return nullptr;
}

// Unlike CloseViewerCall, this keeps the viewer registered and only takes its peer away, so the
// same viewer can serve the next connection. The result says whether the client closed the old
// call; it is false when the peer was not found.
bool TMRTCDesktopControl::ResetCalltoReconnect(const QString& id, bool sendClosingMSG) {
  if (!_ClientWebRTC) return false;
  bool closed = false;
  try {
    const TPeerRef peer = GetPeer(id);
    if (!peer) {
      WriteLog(QStringLiteral("[ResetCalltoReconnect]: Perr ") + id + QStringLiteral(" not found"), false, false);
    } else {
      try {
        if (sendClosingMSG && peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCCall})))
          flushMainChannel(id);
        closed = _ClientWebRTC->CloseCall(id);
      } catch (...) {
        // The reconnection goes on whatever happened to the old call.
        WriteLog(QStringLiteral("[ResetCalltoReconnect] EX ") + GF_CurrentExceptionText(), true, false);
      }
    }
    // The next render or status event gives the viewer the new peer.
    if (const auto viewer = getViewer(id); viewer && viewer->Peer()) viewer->SetPeer(nullptr);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ResetCalltoReconnect] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
  return closed;
}

void TMRTCDesktopControl::flushMainChannel(const QString& id) {
  // A close request handed to the channel is lost when the call goes at once: give the
  // channel a moment to pass on what it holds.
  const TPeerRef peer = GetPeer(id);
  if (!peer || !_ClientWebRTC) return;
  const qint64 start = SessionTime::nowMs();
  // Polls every 10 ms and gives up after 1000 ms, so a stuck channel costs about a second and an
  // empty one nothing. It sleeps on the calling thread, which may be the user-interface thread.
  while (_ClientWebRTC->GetDCBufferedAmount(peer->DataChannel()) > 0 && SessionTime::nowMs() - start < kFlushTimeoutMs)
    SessionTime::sleepMs(kFlushStepMs);
}

// ---- peer status ------------------------------------------------------------------------

void TMRTCDesktopControl::ClientWebRTCOnStatusChanged(const TPeerRef& sender, TWebrtcState state) {
  if (!sender) return;
  const QString id = sender->Id();
  try {
    const auto viewer = getViewer(id);
    // This is where a viewer emptied by ResetCalltoReconnect gets its new peer. It comes before
    // the state is translated, so even a state without a matching status binds the viewer. A
    // viewer that has a peer keeps it.
    if (viewer && !viewer->Peer()) viewer->SetPeer(sender);
    const auto status = PeerStatusFromWebrtcState(state);
    if (!status) return;
    sender->SetConnectionStatus(*status);
    static const QMap<TWebrtcState, QString> lines = {
        {TWebrtcState::CHECKING, QStringLiteral("CHECKING ")},  {TWebrtcState::CLOSED, QStringLiteral("CLOSED ")},
        {TWebrtcState::COMPLETED, QStringLiteral("COMPLETED ")}, {TWebrtcState::CONNECTING, QStringLiteral("CONNECTING ")},
        {TWebrtcState::CONNECTED, QStringLiteral("CONNECTED ")}, {TWebrtcState::DISCONNECTED, QStringLiteral("DISCONNECTED ")},
        {TWebrtcState::FAILED, QStringLiteral("FAILED ")},       {TWebrtcState::RNEW, QStringLiteral("NEW ")},
    };
    QString line = QStringLiteral("[ClientWebRTCOnStatusChanged] ") + lines.value(state) + id;
    if (state == TWebrtcState::DISCONNECTED) line += QStringLiteral(" : ") + sender->Device();
    WriteLog(line, false, false);
    // Raised on the thread that runs this handler: a worker for CLOSED and FAILED arriving through
    // the client binding, the engine's thread for the other states. The peer already carries the
    // new status.
    if (OnPeerConnectionStatusChange) OnPeerConnectionStatusChange(id, *status);

    // A phone or tablet host that closes does not come back: its viewer stops.
    auto hostClosedCheck = [&] {
      // Any device other than "IOS" or "AND" leaves here, so the viewer of a PC host is not
      // stopped and can still reconnect.
      const QString device = sender->Device();
      if (device != QLatin1String("IOS") && device != QLatin1String("AND")) return;
      if (!viewer) {
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView not found ") + id, false, false);
        return;
      }
      viewer->DisconnectedByTheHost(TReasonsToDisconnect::toDisconnect);
      if (viewer->Status() == ViewerStatus::Disconnected)
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView set Disconnected"), false, false);
    };
    if (state == TWebrtcState::CLOSED || state == TWebrtcState::DISCONNECTED) hostClosedCheck();
    if (state == TWebrtcState::FAILED) {
      // The viewer first hears of the failure. For a session 0 peer the device check follows, so
      // only a phone or tablet viewer is then also told that its host has disconnected.
      if (viewer) viewer->ConnectionFailed();
      if (sender->IsSession0()) {
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] IsSession0 ") + id, false, false);
        hostClosedCheck();
      }
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::WaitForWorkers() {
  // The two waits follow each other, so work that other threads post to the runner after the first
  // has returned is not waited for. The sources should be quiet before this is called.
  runner_->waitIdle();
  if (_TDesktopEvent) _TDesktopEvent->WaitForIdle();
}
