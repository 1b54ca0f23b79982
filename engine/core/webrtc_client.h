#pragma once
// The component through which the rest of the system uses the engine library: it holds
// the engine objects shared by all peers (audio module, factory, ICE server list,
// constraints, local stream and capture source), owns the peers by id, negotiates their
// sessions, streams the screen and turns what peers report into its events.
//
// Events are std::function members, assigned before activation and raised on the
// thread that produced them: engine callbacks on the engine's threads, local frames on
// the client's frame worker, removal on the caller's thread. Handlers that touch the
// user interface marshal themselves.
//
// The client lock `FCS` (re-entrant) guards the peer dictionary and the endpoint slots;
// no event is raised while it is held.

#include "engine/core/ice_servers.h"
#include "engine/core/mrtc_frame.h"
#include "engine/core/peer.h"
#include "engine/core/sdp_rewrite.h"

#include <QMap>
#include <QString>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct TClientCallbackContext;

class TWebRtcClientVcl : public IWebrtcClient {
 public:
  static constexpr int kEndPointCount = 20;
  // Buffer sizes of the engine's text getters.
  static constexpr int kSdpTextBufferSize = KOVR_SDP_BUFFER_SIZE;
  static constexpr int kTextBufferSize = KOVR_TEXT_BUFFER_SIZE;

  // Binds the engine library (raises EEngineLibraryError when it cannot), initialises it
  // and creates the audio module.
  explicit TWebRtcClientVcl(void* owner = nullptr);
  ~TWebRtcClientVcl() override;
  TWebRtcClientVcl(const TWebRtcClientVcl&) = delete;
  TWebRtcClientVcl& operator=(const TWebRtcClientVcl&) = delete;

  // Activation creates the factory, the ICE server list and the constraints from the
  // current settings; deactivation removes every peer and releases them.
  bool Active() const { return FActive.load(); }
  void SetActive(bool value);

  // Settings (copied in; they take effect at the next activation).
  const TIceServers& IceServers() const { return FIceServers; }
  void SetIceServers(const TIceServers& v) { FIceServers.Assign(v); }
  TIceServers& IceServersRef() { return FIceServers; }
  const TVideoConstraints& VideoConstraints() const { return FVideoConstraints; }
  void SetVideoConstraints(const TVideoConstraints& v) { FVideoConstraints.Assign(v); }
  const TPeerConnectionConstraints& PeerConnectionConstraints() const { return FPeerConnectionConstraints; }
  void SetPeerConnectionConstraints(const TPeerConnectionConstraints& v) { FPeerConnectionConstraints.Assign(v); }
  bool Vp8HardwareAcceleration = true;
  TVideoCodec VideoCodec = TVideoCodec::VP8;
  TAudioCodec AudioCodec = TAudioCodec::OPUS;
  int32_t AudioBitrate = 0;
  std::atomic<bool> VideoCallEnabled{true};
  std::atomic<bool> AudioCallEnabled{true};
  int32_t CameraId = 0;
  bool UseDXOnRemoteDesktop = false;
  uint64_t WindowToExclude = 0;
  bool InStreaming() const { return FInStreaming.load(); }
  kovr_handle LocalVideoTrack() const { return FLocalVideoTrack; }
  kovr_handle LocalAudioTrack() const { return FLocalAudioTrack; }
  VirtualCaptureCallback* CaptureCallback() { return &FCaptureCallback; }
  int32_t NumberOfCamera() const { return FNumberOfCamera; }
  // The last local frame (shared).
  TMRTCFrameRef LocalFrame() const;

  // Peers.
  int32_t FindEndPoint();
  // Nullptr for an id already present or an endpoint outside 0..19.
  TPeerRef AddPeer(const QString& id, int32_t endpoint, bool isControl, const TPeerValues& peerValues);
  bool CloseCall(const QString& id);
  // A snapshot of the peers, safe to walk while others are removed.
  QMap<QString, TPeerRef> Peers() const;

  // Negotiation.
  void CreateOffer(const QString& peerId);
  void CreateAnswer(const QString& peerId, const QString& sdpType, const QString& sdp);
  void SetRemoteSDP(const QString& peerId, const QString& sdpType, const QString& sdp);
  void AddIceCandidate(const QString& peerId, const QString& aid, const QString& alabel,
                       const QString& acandidate);

  // Streaming (host side).
  int32_t StartStreaming();
  int32_t StopStreaming();
  bool ChangeMonitor(int32_t numMonitor);
  bool ChangeFPS(int32_t fps);

  // Statistics and channel state.
  void GetStats(const QString& peerId);
  int64_t GetDCBufferedAmount(kovr_handle dc);
  bool GetDcStatistics(kovr_handle dc, int64_t& maxSendQueueSize, int32_t& messagesSent,
                       int32_t& messagesReceived, int64_t& bytesSent, int64_t& bytesReceived);

  void SessionNumber(int32_t sessionNumber);
  void SetAudioSource(int32_t index);

  // The settings that drive SDP rewriting, as they stand now.
  SdpRewrite::TSdpRewriteSettings SdpSettings() const;

  // Events.
  std::function<void(const TPeerRef&, TWebrtcState)> OnStatusChanged;
  std::function<void(const TPeerRef&, const QString& sdpType, const QString& sdp)> OnSdpCreateSuccess;
  std::function<void(const TPeerRef&, int aLabel, const QString& aId, const QString& aCandidate)> OnIceCandidate;
  std::function<void(const TPeerRef&)> OnAddRemoteStream;
  std::function<void(const TPeerRef&)> OnRemoveRemoteStream;
  std::function<void(TWebRtcClientVcl*)> OnAddLocalStream;
  std::function<void(TWebRtcClientVcl*, bool local, bool yuv, int rotation, const QString& id, int width,
                     int height)>
      OnRenderFrame;
  std::function<void(const TPeerRef&, const QString& id, int64_t ts, const QString& type,
                     const QString& key, const QString& value)>
      OnGetStats;
  std::function<void(const TPeerRef&, const QString&)> OnReceiveData;
  using TBytesEvent = std::function<void(const TPeerRef&, const QByteArray&)>;
  TBytesEvent OnReceiveDataByte, OnReceiveFilesList, OnReceiveFilesToDelete, OnReceiveFilesDeleted,
      OnReceiveFilesToSend, OnReceiveDesktopEvent, OnReceiveCliBoard, OnReceiveCliBoardHDROP,
      OnReceiveChatMessage, OnReceiveCustomScreenIcon;
  std::function<void(const TPeerRef&, char listType, const QByteArray&)> OnReceiveFilesListFOO;
  std::function<void(const TPeerRef&, const QString& idfile, int chunk, int numchunk, int chunkSize,
                     const QString& checksum, const QByteArray& data)>
      OnReceiveFileToPrint;
  std::function<void(void* sender, const QString& error)> OnError;

  // IWebrtcClient.
  void RemovePeer(const QString& peerId) override;
  void ReceiveData(const TPeerRef& peer, const QString& text) override;
  void ReceiveDataByte(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveFilesList(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveFilesListFOO(const TPeerRef& peer, char listType, const QByteArray& data) override;
  void ReceiveFilesToDelete(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveFilesDeleted(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveFilesToSend(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveDesktopEvent(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveClipboard(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveClipboardEX(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveClipboardHDROP(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveChatMessage(const TPeerRef& peer, const QByteArray& data) override;
  void ReceiveCustomScreenIcon(const TPeerRef& peer, const QByteArray& data) override;
  void StatusChanged(const TPeerRef& peer, TWebrtcState state) override;
  void ReceiveFileToPrint(const TPeerRef& peer, const QString& fileId, int chunk, int chunkCount,
                          int dataLength, const QString& checksum, const QByteArray& data) override;
  void SdpCreated(const TPeerRef& peer, kovr_handle sdp) override;
  void AddRemoteStream(const TPeerRef& peer, kovr_handle stream) override;
  void AttachLocalStream(kovr_handle pc) override;
  void IceCandidateCreated(const TPeerRef& peer, kovr_handle candidate) override;
  void SetRemoteFrameSize(int width, int height, QImage* bitmap) override;
  void DrawVideo(bool remote, const TMRTCFrameRef& frame) override;
  kovr_handle CreatePeerConnection(const PeerConnectionCallback* observer) override;
  void DoRenderFrame(bool local, bool yuv, int rotation, const QString& peerId, int width,
                     int height) override;
  bool GetPeer(const QString& peerId, TPeerRef& peer) override;
  bool ContainPeer(const QString& peerId) override;
  int32_t CountPeer() override;

 private:
  friend struct TClientTrampolines;
  TPeerRef extractPeer(const QString& id);
  void releasePeer(const TPeerRef& peer);
  void localFrameArrived(const TMRTCFrameRef& frame);
  void statsValue(void* pc, const char* id, int64_t ts, const char* type, const char* key, const char* value);

  kovr_handle FAdm = 0;
  std::array<bool, kEndPointCount> FEndPoints{};  // guarded by FCS
  StatsCallback FStatsCallback{};
  std::mutex statsPeerLock_;  // the peer of the last statistics request
  TPeerRef FStatsPeer;
  kovr_handle FFactory = 0;
  kovr_handle FIceServersHandle = 0;
  kovr_handle FPcConstraints = 0;
  std::atomic<kovr_handle> FRemoteStream{0};  // set from engine threads
  kovr_handle FLocalStream = 0;
  kovr_handle FVideoSource = 0;
  kovr_handle FLocalVideoTrack = 0;
  kovr_handle FLocalAudioTrack = 0;
  VideoRendererCallback FLocalRenderer{};
  mutable std::mutex localFrameLock_;
  TMRTCFrameRef FLocalFrame;
  TVideoConstraints FVideoConstraints;
  TPeerConnectionConstraints FPeerConnectionConstraints;
  TIceServers FIceServers;
  std::atomic<bool> FActive{false};
  QMap<QString, TPeerRef> FPeers;  // guarded by FCS
  int32_t FNumberOfCamera = 0;
  VirtualCaptureCallback FCaptureCallback{};
  std::atomic<bool> FInStreaming{false};
  mutable std::recursive_timed_mutex FCS;
  std::shared_ptr<TClientCallbackContext> FContext;
  // Local frames: one worker, at most one task queued; a newer frame replaces the waiting one.
  QThreadPool FFrameWorker;
  std::atomic<bool> FFrameTaskQueued{false};
  bool FBound = false;
};
