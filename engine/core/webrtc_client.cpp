/*
 * Runs the calls of one client on the engine library: it owns the factory, the local stream and
 * the peers registered by id. The constructor binds the library, SetActive(true) creates the
 * factory and server list, and StartStreaming and CreatePeerConnection build on those. Requests
 * for a peer look it up in the map and call the engine's function table; what peers and the engine
 * report comes back through the methods near the end and leaves as events through raise. FCS
 * guards the peers and endpoint slots, while the local frame and the statistics peer have locks of
 * their own.
 */
#include "engine/core/webrtc_client.h"

#include "engine/core/kovr_binding.h"
#include "foundation/txt_file_log.h"

#include <QImage>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace {

// Stream and track labels the engine is given.
constexpr const char* kLocalStreamLabel = "ARDAMS";
constexpr const char* kLocalVideoTrackLabel = "ARDAMSv0";
constexpr const char* kLocalAudioTrackLabel = "ARDAMSa0";
// The defaults apply when the matching field of the video constraints is 0.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kDefaultFramerate = 30;
// Camera ids from here on are not capture devices: 1000 the virtual source, others the screen.
constexpr int kFirstNonDeviceCameraId = 998;
// Together these limit CloseCall's wait for the lock to about one second: 100 tries, 10 ms apart.
constexpr int kCloseCallTries = 100;
constexpr int kCloseCallTryMs = 10;

// Raises an event, keeping any exception of the handler on this side of the engine's
// callback boundary.
template <typename Fn, typename... Args>
void raise(const char* where, const Fn& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.%1] EX %2").arg(QLatin1String(where), QString::fromUtf8(e.what())), true);
  } catch (...) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.%1] EX unknown").arg(QLatin1String(where)), true);
  }
}

// Stops at the first zero byte or at the buffer's size, so a text that fills its buffer without a
// terminator is not read past the end.
QString bufferText(const char* buffer, size_t size) {
  return QString::fromUtf8(buffer, qsizetype(strnlen(buffer, size)));
}

}  // namespace

// What the client's own engine records carry as `arg`. The destructor clears `client`
// under `lock`, so a late callback finds nothing.
struct TClientCallbackContext {
  // Held for the whole call into the client, so the destructor has to wait for a callback in
  // progress before it can clear the pointer.
  std::mutex lock;
  TWebRtcClientVcl* client = nullptr;
};

// Plain static functions the engine can call; each one that does work finds its client through the
// context passed as `arg`.
struct TClientTrampolines {
  static void getStats(void* arg, void* pc, const char* id, int64_t ts, const char* type,
                       const char* key, const char* value) {
    auto* context = static_cast<TClientCallbackContext*>(arg);
    if (!context) return;
    std::lock_guard<std::mutex> lock(context->lock);
    if (context->client) context->client->statsValue(pc, id, ts, type, key, value);
  }
  // The completion and size callbacks have nothing to do: every statistics value is reported as it
  // arrives, and every frame brings its own size.
  static void complete(void*, void*) {}
  static void setSize(void*, int32_t, int32_t) {}
  static void renderLocalFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height) {
    auto* context = static_cast<TClientCallbackContext*>(arg);
    if (!context || !frame || width <= 0 || height <= 0) return;
    // The frame object is built before the lock is taken, so the lock covers only the hand-over to
    // the client.
    TMRTCFrameRef copy = TMRTCFrame::fromBgra(frame, width, height);
    std::lock_guard<std::mutex> lock(context->lock);
    if (context->client) context->client->localFrameArrived(copy);
  }
};

// The binding must come before the first KOVR() call. If it throws, the object was never
// constructed and its destructor does not run, so a failed bind is not followed by an unbind.
TWebRtcClientVcl::TWebRtcClientVcl(void* owner) : FIceServers(owner) {
  FContext = std::make_shared<TClientCallbackContext>();
  FContext->client = this;
  // One thread means that the local frame events are raised one after another, never in parallel.
  FFrameWorker.setMaxThreadCount(1);
  BindEngineLibrary();  // raises when the library cannot be bound
  FBound = true;
  KOVR().rtc_init();
  KOVR().rtc_set_debug_level(2);
  // Made here because SetActive passes the audio module to the factory it creates.
  FAdm = KOVR().rtc_create_audio_module();
  FStatsCallback = StatsCallback{FContext.get(), nullptr, &TClientTrampolines::getStats,
                                 &TClientTrampolines::complete};
}

TWebRtcClientVcl::~TWebRtcClientVcl() {
  // Peers are closed here too (the engine must hold no callback into a client that is
  // gone), without events: the owner is being torn down.
  OnRemoveRemoteStream = nullptr;
  // Does nothing when the client is already inactive, which is why streaming that was started
  // without activation is stopped separately on the next line.
  SetActive(false);
  if (FInStreaming.load()) StopStreaming();
  {
    std::lock_guard<std::mutex> lock(FContext->lock);
    FContext->client = nullptr;
  }
  // The wait comes after the client pointer is cleared, when engine callbacks can queue no further
  // task, and before the members go, because a queued task still uses this object.
  FFrameWorker.waitForDone();
  // The audio module goes after the factory that was created with it, and the library is unbound
  // last because the calls before it still need its functions.
  if (FAdm && KOVR().rtc_destroy_audio_module) KOVR().rtc_destroy_audio_module(FAdm);
  FAdm = 0;
  if (FBound) UnbindEngineLibrary();
}

// Taken afresh for each description, so a changed setting takes effect with the next rewrite and
// leaves earlier texts alone.
SdpRewrite::TSdpRewriteSettings TWebRtcClientVcl::SdpSettings() const {
  SdpRewrite::TSdpRewriteSettings s;
  s.VideoCallEnabled = VideoCallEnabled.load();
  s.VideoCodec = VideoCodec;
  s.AudioCallEnabled = AudioCallEnabled.load();
  s.AudioCodec = AudioCodec;
  s.AudioBitrate = AudioBitrate;
  s.VideoConstraints = FVideoConstraints;
  return s;
}

TMRTCFrameRef TWebRtcClientVcl::LocalFrame() const {
  std::lock_guard<std::mutex> lock(localFrameLock_);
  return FLocalFrame;
}

// Switching on creates the factory, the server list and the constraints; switching off closes the
// peers first and destroys the factory last, since the connections were made from it. Peers are
// closed outside FCS in both directions, so neither the closing nor the event handlers run under
// that lock. Repeating the current state has no effect.
void TWebRtcClientVcl::SetActive(bool value) {
  if (value) {
    QList<TPeerRef> leftOver;
    {
      std::lock_guard<std::recursive_timed_mutex> lock(FCS);
      if (FActive.load()) return;
      FActive.store(true);
      // AddPeer does not ask whether the client is active, so the map may already hold peers here.
      leftOver = FPeers.values();
      FPeers.clear();
      FEndPoints.fill(false);
      const TKOVRFunctions& k = KOVR();
      FFactory = k.rtc_create_factory(FAdm);
      FIceServersHandle = k.rtc_create_iceservers();
      for (const TIceServer& server : FIceServers.list()) {
        // The UTF-8 copies need names of their own: constData points into them and has to stay
        // valid during the engine call.
        const QByteArray url = server.Url.toUtf8(), user = server.UserName.toUtf8(),
                         password = server.Password.toUtf8();
        k.rtc_add_iceserver(FIceServersHandle, url.constData(), user.constData(), password.constData());
      }
      FPcConstraints = k.rtc_create_constraints();
      const kovr_handle mandatory = k.rtc_get_options(FPcConstraints, 1);
      k.rtc_add_option(mandatory, MRTCConstraintKeys::kOfferToReceiveAudio,
                       MRTCConstraintKeys::boolText(FPeerConnectionConstraints.ReceiveAudio));
      k.rtc_add_option(mandatory, MRTCConstraintKeys::kOfferToReceiveVideo,
                       MRTCConstraintKeys::boolText(FPeerConnectionConstraints.ReceiveVideo));
      const kovr_handle optional = k.rtc_get_options(FPcConstraints, 0);
      k.rtc_add_option(optional, MRTCConstraintKeys::kDtlsSrtpKeyAgreement,
                       MRTCConstraintKeys::boolText(FPeerConnectionConstraints.DtlsSrtpKeyAgreement));
    }
    // Peers left from before are closed, not just forgotten.
    for (const TPeerRef& peer : leftOver) peer->ClosePeerConnection();
    return;
  }

  QList<TPeerRef> removed;
  {
    std::lock_guard<std::recursive_timed_mutex> lock(FCS);
    if (!FActive.load()) return;
    FActive.store(false);
    // The flag, the map and the slots change under one lock, so a second call returns early and no
    // lookup finds a peer that is about to be closed.
    removed = FPeers.values();
    FPeers.clear();
    FEndPoints.fill(false);
  }
  for (const TPeerRef& peer : removed) {
    peer->ClosePeerConnection();
    raise("RemovePeer", OnRemoveRemoteStream, peer);
  }
  // The lock is taken again for the engine objects. StopStreaming runs before the factory is
  // destroyed, and each handle is set to 0 so that it is not destroyed twice.
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  if (FInStreaming.load()) StopStreaming();
  const TKOVRFunctions& k = KOVR();
  if (FPcConstraints) k.rtc_destroy_constraints(FPcConstraints);
  FPcConstraints = 0;
  if (FIceServersHandle) k.rtc_destroy_iceservers(FIceServersHandle);
  FIceServersHandle = 0;
  if (FFactory) k.rtc_destroy_factory(FFactory);
  FFactory = 0;
}

// Returns kEndPointCount when every slot is taken, a value AddPeer refuses. The slot is not
// reserved here; AddPeer marks it once the peer is registered.
int32_t TWebRtcClientVcl::FindEndPoint() {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  for (int i = 0; i < kEndPointCount; ++i)
    if (!FEndPoints[i]) return i;
  return kEndPointCount;
}

// The id is checked twice because the peer is created and filled without the lock: once to avoid a
// needless connection, and once more directly before the insertion.
TPeerRef TWebRtcClientVcl::AddPeer(const QString& id, int32_t endpoint, bool isControl,
                                   const TPeerValues& v) {
  if (endpoint < 0 || endpoint >= kEndPointCount) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.AddPeer] %1: no endpoint slot %2").arg(id).arg(endpoint), true);
    return nullptr;
  }
  {
    // A duplicate id gets nothing: no connection is made for a peer that would be
    // registered nowhere.
    std::lock_guard<std::recursive_timed_mutex> lock(FCS);
    if (FPeers.contains(id)) return nullptr;
  }
  TPeerRef peer = TPeer::Create(this, id, endpoint, v.Device,
                                isControl ? TPeerType::TPType_Control : TPeerType::TPType_Host);
  // All values are set before the peer enters the map, so other threads do not find it half
  // filled.
  peer->SetIpaddress_public(v.Ipaddress_public);
  peer->SetIpaddress_lan(v.Ipaddress_lan);
  peer->SetComputer_name(v.Computer_name);
  peer->SetComputer_descr(v.Computer_descr);
  peer->SetOrganization_name(v.Organization_name);
  peer->SetVersionRemote(v.VersionRemote);
  peer->SetFullversionRemote(v.FullRemoteVersion);
  peer->SetShareFiles(v.ShareFiles);
  peer->SetShareClipboard(v.ShareClipboard);
  peer->SetOnlyWieving(v.AllowOnlyWieving);
  peer->SetNeedApprovation(v.NeedApprovation);
  peer->SetIsSession0(v.isSession0);
  peer->SetGuid(v.Guid);
  {
    std::lock_guard<std::recursive_timed_mutex> lock(FCS);
    if (FPeers.contains(id)) {
      // Another thread added the same id meanwhile: this one's connection goes.
      peer->ClosePeerConnection();
      return nullptr;
    }
    FPeers.insert(id, peer);
    FEndPoints[endpoint] = true;
  }
  // Only a control peer is handed the local tracks here, and only those that StartStreaming has
  // already created.
  if (isControl) {
    if (FLocalVideoTrack) peer->setLocalVideoTrack(FLocalVideoTrack);
    if (AudioCallEnabled.load() && FLocalAudioTrack) peer->setLocalAudioTrack(FLocalAudioTrack);
  }
  return peer;
}

// Taking the peer out under the lock lets just one caller have it, so it is closed and reported
// once. An unknown id gives a null reference.
TPeerRef TWebRtcClientVcl::extractPeer(const QString& id) {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  return FPeers.take(id);
}

// The connection is closed before the slot is freed; in the other order FindEndPoint could offer a
// slot whose old connection is still open.
void TWebRtcClientVcl::releasePeer(const TPeerRef& peer) {
  peer->ClosePeerConnection();
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  const int ep = peer->EndPoint();
  if (ep >= 0 && ep < kEndPointCount) FEndPoints[ep] = false;
}

bool TWebRtcClientVcl::CloseCall(const QString& id) {
  // Never block on the lock: callers may race with engine callbacks that hold it.
  TPeerRef peer;
  bool entered = false;
  for (int attempt = 0; attempt < kCloseCallTries; ++attempt) {
    if (FCS.try_lock()) {
      peer = FPeers.take(id);
      FCS.unlock();
      entered = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kCloseCallTryMs));
  }
  // False covers two cases: the id is unknown, or the lock was not obtained in time, in which case
  // the peer is still registered.
  if (!entered || !peer) return false;
  releasePeer(peer);
  raise("CloseCall", OnRemoveRemoteStream, peer);
  return true;
}

// The caller gets a snapshot; peers added or removed later do not change it.
QMap<QString, TPeerRef> TWebRtcClientVcl::Peers() const {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  return FPeers;
}

// The output is overwritten in either case and is null for an unknown id.
bool TWebRtcClientVcl::GetPeer(const QString& peerId, TPeerRef& peer) {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  peer = FPeers.value(peerId);
  return peer != nullptr;
}

bool TWebRtcClientVcl::ContainPeer(const QString& peerId) {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  return FPeers.contains(peerId);
}

int32_t TWebRtcClientVcl::CountPeer() {
  std::lock_guard<std::recursive_timed_mutex> lock(FCS);
  return int32_t(FPeers.size());
}

// Does the work of CloseCall but waits for the lock as long as needed, and gives no result.
void TWebRtcClientVcl::RemovePeer(const QString& peerId) {
  TPeerRef peer = extractPeer(peerId);
  if (!peer) return;
  releasePeer(peer);
  raise("RemovePeer", OnRemoveRemoteStream, peer);
}

void TWebRtcClientVcl::CreateOffer(const QString& peerId) {
  TPeerRef peer;
  if (!GetPeer(peerId, peer) || !peer->Pc()) return;
  // The offer is not returned; it is reported to the peer's observer. The engine takes the rates
  // as start, minimum, maximum, unlike AddVideoBitrates, which takes start, maximum, minimum.
  KOVR().rtc_create_offer(peer->Pc(), peer->SdpObserver(), FVideoConstraints.StartBitRate,
                          FVideoConstraints.MinBitRate, FVideoConstraints.MaxBitRate);
}

void TWebRtcClientVcl::CreateAnswer(const QString& peerId, const QString& sdpType, const QString& sdp) {
  TPeerRef peer;
  if (!GetPeer(peerId, peer) || !peer->Pc()) return;
  // The remote description has to be set first, because the answer is made to it.
  SetRemoteSDP(peerId, sdpType, sdp);
  KOVR().rtc_create_answer(peer->Pc(), peer->SdpObserver(), FVideoConstraints.StartBitRate,
                           FVideoConstraints.MinBitRate, FVideoConstraints.MaxBitRate);
}

void TWebRtcClientVcl::SetRemoteSDP(const QString& peerId, const QString& sdpType, const QString& sdp) {
  TPeerRef peer;
  if (!GetPeer(peerId, peer) || !peer->Pc()) return;
  const QByteArray type = sdpType.toUtf8();
  // The rewrite happens before the engine parses the text, so the engine sees the preferred codec
  // order and the bit-rate limits as if the other side had sent them.
  const QByteArray text = SdpRewrite::RewriteRemoteSdp(sdp, SdpSettings()).toUtf8();
  const kovr_handle description = KOVR().rtc_create_sdp(type.constData(), text.constData());
  // A zero handle means that the engine could not use the text; the peer then keeps the
  // description it had.
  if (!description) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.SetRemoteSDP] %1: description not accepted").arg(peerId), true);
    return;
  }
  KOVR().rtc_set_sdp(peer->Pc(), description, 0, peer->SdpObserver());
}

void TWebRtcClientVcl::AddIceCandidate(const QString& peerId, const QString& aid, const QString& alabel,
                                       const QString& acandidate) {
  TPeerRef peer;
  if (!GetPeer(peerId, peer) || !peer->Pc()) return;
  bool ok = false;
  const int label = alabel.trimmed().toInt(&ok);
  // toInt returns 0 on failure, which is also a valid index, so the flag has to decide: " 1 " is
  // accepted as 1, while "audio" is logged and dropped.
  if (!ok) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.AddIceCandidate] %1: bad m-line index '%2'").arg(peerId, alabel), true);
    return;
  }
  const QByteArray mid = aid.toUtf8(), candidateText = acandidate.toUtf8();
  const kovr_handle candidate = KOVR().rtc_create_candidate(mid.constData(), label, candidateText.constData());
  if (candidate) KOVR().rtc_add_candidate(peer->Pc(), candidate);
}

// Needs the factory from SetActive(true). It creates the stream first, then adds a video and an
// audio track as far as the two calls are enabled. Calling it again replaces the earlier stream
// and video source.
int32_t TWebRtcClientVcl::StartStreaming() {
  const TKOVRFunctions& k = KOVR();
  if (FLocalStream) k.rtc_destroy_stream(FLocalStream);
  FLocalStream = k.rtc_create_stream(FFactory, kLocalStreamLabel);
  FNumberOfCamera = k.rtc_capturer_count();
  // Without a camera, an id below 998 has nothing to capture, so video is switched off. The flag
  // stays off afterwards and also stops the video edits of session descriptions; a screen or
  // virtual source is not affected.
  if (FNumberOfCamera == 0 && CameraId < kFirstNonDeviceCameraId) VideoCallEnabled.store(false);
  if (VideoCallEnabled.load()) {
    // A limit of 0 means not set: with no limits at all the source runs at 640 x 480 and 30 frames
    // a second.
    const int height = FVideoConstraints.MaxHeight ? FVideoConstraints.MaxHeight : kDefaultHeight;
    const int width = FVideoConstraints.MaxWidth ? FVideoConstraints.MaxWidth : kDefaultWidth;
    const int fps = FVideoConstraints.MaxFramerate ? FVideoConstraints.MaxFramerate : kDefaultFramerate;
    if (FVideoSource) k.rtc_destroy_source(FVideoSource);
    // The virtual source is tested first, so WindowToExclude has no effect on it.
    // UseDXOnRemoteDesktop counts only in the last case.
    if (CameraId == KOVR_CAMERA_VIRTUAL)
      FVideoSource = k.rtc_create_virtual_source(width, height, fps, &FCaptureCallback);
    else if (WindowToExclude)
      FVideoSource = k.rtc_create_source_exclude_form(width, height, fps, CameraId, 0, WindowToExclude);
    else
      FVideoSource = k.rtc_create_source(width, height, fps, CameraId, 0, UseDXOnRemoteDesktop ? 1 : 0);
    FLocalVideoTrack = k.rtc_create_videotrack(FFactory, FVideoSource, kLocalVideoTrackLabel);
    k.rtc_add_videotrack(FLocalStream, FLocalVideoTrack);
  }
  if (AudioCallEnabled.load()) {
    FLocalAudioTrack = k.rtc_create_audiotrack(FFactory, kLocalAudioTrackLabel);
    k.rtc_add_audiotrack(FLocalStream, FLocalAudioTrack);
  }
  // Set before the renderer is attached and the event raised, so a handler already finds the
  // client streaming.
  FInStreaming.store(true);
  if (VideoCallEnabled.load()) {
    // From here on local frames arrive through renderLocalFrame, which hands them to
    // localFrameArrived.
    FLocalRenderer = VideoRendererCallback{FContext.get(), &TClientTrampolines::setSize,
                                           &TClientTrampolines::renderLocalFrame};
    k.rtc_add_renderer(FLocalVideoTrack, &FLocalRenderer);
    // Raised only when video is on; an audio-only start gives no event.
    raise("StartStreaming", OnAddLocalStream, this);
  }
  return 0;
}

int32_t TWebRtcClientVcl::StopStreaming() {
  FInStreaming.store(false);
  const TKOVRFunctions& k = KOVR();
  // A handle is cleared only when the engine reports success, so an object it could not destroy is
  // tried again at the next stop.
  if (FVideoSource && k.rtc_destroy_video_source(FVideoSource) == 0) FVideoSource = 0;
  if (FLocalStream && k.rtc_destroy_stream(FLocalStream) == 0) FLocalStream = 0;
  return 0;
}

// False means either that there is no video source yet or that the engine refused the monitor.
bool TWebRtcClientVcl::ChangeMonitor(int32_t numMonitor) {
  return FVideoSource && KOVR().rtc_set_monitor(FVideoSource, numMonitor) == 0;
}

bool TWebRtcClientVcl::ChangeFPS(int32_t fps) {
  return FVideoSource && KOVR().rtc_set_fps(FVideoSource, fps) == 0;
}

void TWebRtcClientVcl::GetStats(const QString& peerId) {
  TPeerRef peer;
  if (!GetPeer(peerId, peer) || !peer->Pc()) return;
  {
    // One request at a time: late values of an earlier request are reported with this peer.
    std::lock_guard<std::mutex> lock(statsPeerLock_);
    // Stored before the request is sent, because statsValue takes the peer from here for each
    // value that arrives.
    FStatsPeer = peer;
  }
  KOVR().rtc_get_stats(peer->Pc(), &FStatsCallback);
}

// Called once per value, not once per report. The peer is copied under the lock and the event
// raised after it is released, so a handler may ask for new statistics without waiting on
// statsPeerLock_. Null texts from the engine become empty strings.
void TWebRtcClientVcl::statsValue(void*, const char* id, int64_t ts, const char* type, const char* key,
                                  const char* value) {
  TPeerRef peer;
  {
    std::lock_guard<std::mutex> lock(statsPeerLock_);
    peer = FStatsPeer;
  }
  raise("GetStats", OnGetStats, peer, QString::fromUtf8(id ? id : ""), ts, QString::fromUtf8(type ? type : ""),
        QString::fromUtf8(key ? key : ""), QString::fromUtf8(value ? value : ""));
}

// A missing channel and an engine error both give -2, so a caller needs to test for one value; 0
// is a real amount.
int64_t TWebRtcClientVcl::GetDCBufferedAmount(kovr_handle dc) {
  if (!dc) return -2;
  const int64_t amount = KOVR().rtc_get_buffered_amount(dc);
  return amount < 0 ? -2 : amount;
}

bool TWebRtcClientVcl::GetDcStatistics(kovr_handle dc, int64_t& maxSendQueueSize, int32_t& messagesSent,
                                       int32_t& messagesReceived, int64_t& bytesSent, int64_t& bytesReceived) {
  if (!dc) return false;
  uint32_t sent = 0, received = 0;
  // The two message counts go through unsigned locals and are assigned only on success; the other
  // three outputs are handed to the engine directly.
  if (!KOVR().rtc_get_dc_statistics(dc, &maxSendQueueSize, &sent, &received, &bytesSent, &bytesReceived))
    return false;
  messagesSent = int32_t(sent);
  messagesReceived = int32_t(received);
  return true;
}

void TWebRtcClientVcl::SessionNumber(int32_t sessionNumber) { KOVR().SetSessionNumber(sessionNumber); }

void TWebRtcClientVcl::SetAudioSource(int32_t index) { KOVR().rtc_set_audio_source(FAdm, index); }

// Frames A, B and C show the effect: if B and C arrive while the handler is busy with A, B queues
// one task, C merely replaces the stored frame, and that task reports C.
void TWebRtcClientVcl::localFrameArrived(const TMRTCFrameRef& frame) {
  {
    std::lock_guard<std::mutex> lock(localFrameLock_);
    FLocalFrame = frame;
  }
  // The capture thread never waits for consumers; a consumer that falls behind sees the
  // newest frame, not a backlog.
  if (FFrameTaskQueued.exchange(true)) return;
  FFrameWorker.start([this]() {
    // The flag is cleared before the frame is read. In the other order a frame arriving between
    // the two steps would queue no task and stay unreported until the next one.
    FFrameTaskQueued.store(false);
    const TMRTCFrameRef current = LocalFrame();
    if (!current) return;
    // The arguments mean a local frame, not YUV, no rotation and no peer id, in the order
    // DoRenderFrame uses.
    raise("RenderLocalFrame", OnRenderFrame, this, true, false, 0, QString(), current->width, current->height);
  });
}

// ---- what peers report ----------------------------------------------------------

void TWebRtcClientVcl::ReceiveData(const TPeerRef& p, const QString& t) { raise("ReceiveData", OnReceiveData, p, t); }
// Like its neighbours it passes the peer's data straight to the matching event; if no handler is
// set, the data is dropped.
void TWebRtcClientVcl::ReceiveDataByte(const TPeerRef& p, const QByteArray& d) { raise("ReceiveDataByte", OnReceiveDataByte, p, d); }
void TWebRtcClientVcl::ReceiveFilesList(const TPeerRef& p, const QByteArray& d) { raise("ReceiveFilesList", OnReceiveFilesList, p, d); }
void TWebRtcClientVcl::ReceiveFilesListFOO(const TPeerRef& p, char listType, const QByteArray& d) {
  raise("ReceiveFilesListFOO", OnReceiveFilesListFOO, p, listType, d);
}
void TWebRtcClientVcl::ReceiveFilesToDelete(const TPeerRef& p, const QByteArray& d) { raise("ReceiveFilesToDelete", OnReceiveFilesToDelete, p, d); }
void TWebRtcClientVcl::ReceiveFilesDeleted(const TPeerRef& p, const QByteArray& d) { raise("ReceiveFilesDeleted", OnReceiveFilesDeleted, p, d); }
void TWebRtcClientVcl::ReceiveFilesToSend(const TPeerRef& p, const QByteArray& d) { raise("ReceiveFilesToSend", OnReceiveFilesToSend, p, d); }
void TWebRtcClientVcl::ReceiveDesktopEvent(const TPeerRef& p, const QByteArray& d) { raise("ReceiveDesktopEvent", OnReceiveDesktopEvent, p, d); }
// Shares its event with ReceiveClipboardEX: here the bytes go out as they came, there as the
// gathered text in UTF-16LE.
void TWebRtcClientVcl::ReceiveClipboard(const TPeerRef& p, const QByteArray& d) { raise("ReceiveClipboard", OnReceiveCliBoard, p, d); }
void TWebRtcClientVcl::ReceiveClipboardHDROP(const TPeerRef& p, const QByteArray& d) { raise("ReceiveClipboardHDROP", OnReceiveCliBoardHDROP, p, d); }
void TWebRtcClientVcl::ReceiveChatMessage(const TPeerRef& p, const QByteArray& d) { raise("ReceiveChatMessage", OnReceiveChatMessage, p, d); }
void TWebRtcClientVcl::ReceiveCustomScreenIcon(const TPeerRef& p, const QByteArray& d) { raise("ReceiveCustomScreenIcon", OnReceiveCustomScreenIcon, p, d); }
void TWebRtcClientVcl::StatusChanged(const TPeerRef& p, TWebrtcState s) { raise("StatusChanged", OnStatusChanged, p, s); }
void TWebRtcClientVcl::ReceiveFileToPrint(const TPeerRef& p, const QString& fileId, int chunk, int chunkCount,
                                          int dataLength, const QString& checksum, const QByteArray& data) {
  raise("ReceiveFileToPrint", OnReceiveFileToPrint, p, fileId, chunk, chunkCount, dataLength, checksum, data);
}

void TWebRtcClientVcl::ReceiveClipboardEX(const TPeerRef& peer, const QByteArray& data) {
  // Without a handler the pieces are not collected either, so a handler set in mid-transfer misses
  // the earlier ones.
  if (!OnReceiveCliBoard || !peer) return;
  const MRTCFraming::TClipboardPiece piece = MRTCFraming::DecodeClipboardPiece(data);
  if (!piece.valid) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.ReceiveClipboardEX] %1: dropped malformed piece of %2 bytes")
               .arg(peer->Id())
               .arg(data.size()),
           true);
    return;
  }
  QString whole;
  if (!peer->AppendClipboardCache(piece.text, whole)) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.ReceiveClipboardEX] %1: clipboard text over %2 bytes dropped")
               .arg(peer->Id())
               .arg(MRTCFraming::kClipboardCacheMaxBytes),
           true);
    return;
  }
  // After every piece the whole text so far; the cache starts again after the last one.
  if (piece.last) peer->SetClipboardCache(QString());
  // `whole` is separate from the cache, so clearing the cache does not empty it. The pieces "He"
  // and "llo" raise two events, with "He" and then with "Hello".
  raise("ReceiveClipboardEX", OnReceiveCliBoard, peer, MRTCFraming::ToUtf16LE(whole));
}

void TWebRtcClientVcl::SdpCreated(const TPeerRef& peer, kovr_handle sdp) {
  // Both buffers start out as zeros, so bufferText finds an end even when the engine writes
  // little.
  std::vector<char> type(kTextBufferSize, 0), text(kSdpTextBufferSize, 0);
  if (KOVR().rtc_get_sdp(sdp, type.data(), text.data()) < 0) {
    GF_Log(QStringLiteral("[TWebRtcClientVcl.SdpCreated] %1: description not readable").arg(peer->Id()), true);
    return;
  }
  // The event carries the edited text, so the codec preference is already in what the handler
  // receives.
  const QString sdpText = SdpRewrite::RewriteLocalSdp(bufferText(text.data(), text.size()), SdpSettings());
  raise("SdpCreated", OnSdpCreateSuccess, peer, bufferText(type.data(), type.size()), sdpText);
}

void TWebRtcClientVcl::AddRemoteStream(const TPeerRef& peer, kovr_handle stream) {
  // Only the newest remote stream is kept; the one it replaces is released.
  const kovr_handle previous = FRemoteStream.exchange(stream);
  if (previous && previous != stream) KOVR().rtc_destroy_stream(previous);
  const kovr_handle video = KOVR().rtc_get_videotrack(stream, 0);
  if (video) {
    peer->setRemoteVideoTrack(video);
    const VideoRendererCallback renderer = peer->RemoteRenderer();
    KOVR().rtc_add_renderer(video, &renderer);
  }
  // The audio track comes from the same engine call as the video track, with index 1 in place of
  // 0.
  if (AudioCallEnabled.load()) peer->setRemoteAudioTrack(KOVR().rtc_get_videotrack(stream, 1));
  raise("AddRemoteStream", OnAddRemoteStream, peer);
}

// Does nothing until StartStreaming has created the stream, so streaming must start before a
// connection that is to send it.
void TWebRtcClientVcl::AttachLocalStream(kovr_handle pc) {
  if (pc && FLocalStream) KOVR().rtc_add_stream(pc, FLocalStream);
}

// The reverse of AddIceCandidate: the engine's candidate is turned into the media line index, the
// media id and the text. Without a handler the candidate is not read at all.
void TWebRtcClientVcl::IceCandidateCreated(const TPeerRef& peer, kovr_handle candidate) {
  if (!OnIceCandidate) return;
  int32_t label = 0;
  std::vector<char> mid(kTextBufferSize, 0), text(kTextBufferSize, 0);
  if (KOVR().rtc_get_candidate(candidate, &label, mid.data(), text.data()) < 0) return;
  raise("IceCandidateCreated", OnIceCandidate, peer, int(label), bufferText(mid.data(), mid.size()),
        bufferText(text.data(), text.size()));
}

// The new image's pixels are undefined until the caller paints them; a null bitmap is ignored.
void TWebRtcClientVcl::SetRemoteFrameSize(int width, int height, QImage* bitmap) {
  if (bitmap) *bitmap = QImage(width, height, QImage::Format_ARGB32);
}

// Keeps a local frame for LocalFrame without raising an event; remote frames are not stored in the
// client.
void TWebRtcClientVcl::DrawVideo(bool remote, const TMRTCFrameRef& frame) {
  if (remote) return;
  std::lock_guard<std::mutex> lock(localFrameLock_);
  FLocalFrame = frame;
}

// Both handles come from SetActive(true) and are set to 0 by SetActive(false), so the client must
// be active before a peer connects.
kovr_handle TWebRtcClientVcl::CreatePeerConnection(const PeerConnectionCallback* observer) {
  return KOVR().rtc_create_peerconnection(FFactory, FIceServersHandle, observer);
}

// Raises the event on the calling thread, whereas local frames from the engine are reported on the
// worker.
void TWebRtcClientVcl::DoRenderFrame(bool local, bool yuv, int rotation, const QString& peerId, int width,
                                     int height) {
  raise("DoRenderFrame", OnRenderFrame, this, local, yuv, rotation, peerId, width, height);
}
