#pragma once
// One remote party of a WebRTC session: its peer connection inside the engine
// library, its three standing data channels and the extra ordered channels of file
// transfers, the facts the signalling told about the remote computer, and the callback
// records through which the engine reports to it. A peer never talks to the user
// interface: everything it learns goes to its client through IWebrtcClient.
//
// Lifetime: peers are held by std::shared_ptr (TPeerRef). The engine's callbacks reach
// a peer only through a small context that holds a weak reference, so a callback that
// arrives while the peer is being released finds nothing and returns. The connection
// is closed when the client removes the peer or, at the latest, when the last holder
// lets go; a close asked for on an engine callback thread runs on a thread of its own,
// because the engine forbids closing a connection from inside its callbacks.
//
// Threads: every engine callback (and so every IWebrtcClient call a peer makes) runs
// on a thread of the engine library. Creation and the senders run on the caller's
// thread. `fieldsLock_` guards the text facts and the clipboard cache; the global frame
// lock guards the hand-over of the last remote frame.

#include "engine/core/datachannel_framing.h"
#include "engine/core/mrtc_frame.h"
#include "platform/kovr/MorvaneKOVR.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

enum class TPeerConnectionStatus {
  pcCHECKING,
  pcCLOSED,
  pcCONNECTING,
  pcCONNECTED,
  pcDISCONNECTED,
  pcFAILED,
  pcCOMPLETED,
  pcNEW
};
enum class TWebrtcState { CHECKING, CLOSED, COMPLETED, CONNECTING, CONNECTED, DISCONNECTED, FAILED, RNEW, MAX };
enum class TPeerType { TPType_Control, TPType_Host };
enum class TMRTCDataChannelPriority { DCP_kVeryLow = 0, DPC_kLow = 1, DPC_kMedium = 2, DPC_kHigh = 3 };

// The engine's ICE state code (0..7) as a client state; nothing for any other code.
std::optional<TWebrtcState> MapEngineIceState(int32_t engineState);
// The peer status the session layer keeps for a client state; nothing for MAX.
std::optional<TPeerConnectionStatus> PeerStatusFromWebrtcState(TWebrtcState state);
// True while the calling thread runs one of the engine library's callbacks; a
// connection must not be closed synchronously there.
bool InEngineCallback();

// "completed" (ICE has settled on a pair) is as connected as "connected".
bool PeerStatusIsConnected(TPeerConnectionStatus status);
// Closed, disconnected or failed: senders of the session layer refuse such a peer.
bool PeerStatusRefusesSend(TPeerConnectionStatus status);

// What the signalling told about the remote party, handed to TWebRtcClientVcl::AddPeer.
struct TPeerValues {
  QString Computer_descr;
  QString Computer_name;
  QString Ipaddress_lan;
  QString Ipaddress_public;
  QString Organization_name;
  QString Device;
  QString VersionRemote;
  int32_t FullRemoteVersion = 0;
  bool ShareClipboard = false;
  bool AllowOnlyWieving = false;
  bool NeedApprovation = false;
  bool ShareFiles = false;
  bool UseDefaultICE = false;
  bool isSession0 = false;
  QString Guid;
};

// Labels of the standing channels and the alphabet of extra channel labels.
namespace MRTCChannelLabels {
inline constexpr const char* kMain = "DataChannel_";
inline constexpr const char* kDesktopEvents = "DataChannelDE_";
inline constexpr const char* kFileBrowser = "DataChannelFB_";
inline constexpr const char* kExtraAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
}  // namespace MRTCChannelLabels

class TPeer;
using TPeerRef = std::shared_ptr<TPeer>;

// How a peer reports to its client (TWebRtcClientVcl implements it).
class IWebrtcClient {
 public:
  virtual ~IWebrtcClient() = default;
  virtual void RemovePeer(const QString& peerId) = 0;
  virtual void ReceiveData(const TPeerRef& peer, const QString& text) = 0;
  virtual void ReceiveDataByte(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveFilesList(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveFilesListFOO(const TPeerRef& peer, char listType, const QByteArray& data) = 0;
  virtual void ReceiveFilesToDelete(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveFilesDeleted(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveFilesToSend(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveDesktopEvent(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveClipboard(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveClipboardEX(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveClipboardHDROP(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveChatMessage(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void ReceiveCustomScreenIcon(const TPeerRef& peer, const QByteArray& data) = 0;
  virtual void StatusChanged(const TPeerRef& peer, TWebrtcState state) = 0;
  virtual void ReceiveFileToPrint(const TPeerRef& peer, const QString& fileId, int chunk,
                                  int chunkCount, int dataLength, const QString& checksum,
                                  const QByteArray& data) = 0;
  virtual void SdpCreated(const TPeerRef& peer, kovr_handle sdp) = 0;
  virtual void AddRemoteStream(const TPeerRef& peer, kovr_handle stream) = 0;
  virtual void AttachLocalStream(kovr_handle pc) = 0;
  virtual void IceCandidateCreated(const TPeerRef& peer, kovr_handle candidate) = 0;
  virtual void SetRemoteFrameSize(int width, int height, QImage* bitmap) = 0;
  virtual void DrawVideo(bool remote, const TMRTCFrameRef& frame) = 0;
  virtual kovr_handle CreatePeerConnection(const PeerConnectionCallback* observer) = 0;
  virtual void DoRenderFrame(bool local, bool yuv, int rotation, const QString& peerId, int width,
                             int height) = 0;
  virtual bool GetPeer(const QString& peerId, TPeerRef& peer) = 0;
  virtual bool ContainPeer(const QString& peerId) = 0;
  virtual int32_t CountPeer() = 0;
};

struct TPeerCallbackContext;

class TPeer : public std::enable_shared_from_this<TPeer> {
 public:
  // Creates the connection, the three standing channels, attaches the local stream
  // and reports CONNECTING to the client, in that order. Called by the client's AddPeer.
  static TPeerRef Create(IWebrtcClient* client, const QString& id, int32_t endPoint,
                         const QString& device, TPeerType type);
  ~TPeer();
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  // Read-only facts.
  const QString& Id() const { return FId; }
  int32_t EndPoint() const { return FEndPoint; }
  IWebrtcClient* Client() const { return FClient; }
  QString Device() const;
  const SDPCallback* SdpObserver() const { return &FSdpObserver; }
  const SDPCallback* GetSdpObserver() const { return &FSdpObserver; }
  kovr_handle Pc() const { return FPc.load(); }
  void SetPc(kovr_handle pc) { FPc.store(pc); }

  // The last remote frame; shared, so a reader keeps its pixels alive.
  TMRTCFrameRef Frame() const;
  void SetFrame(const TMRTCFrameRef& frame);

  TPeerConnectionStatus ConnectionStatus() const { return FConnectionStatus.load(); }
  void SetConnectionStatus(TPeerConnectionStatus s) { FConnectionStatus.store(s); }
  TPeerType PeerType() const { return FPeerType; }
  void SetPeerType(TPeerType t) { FPeerType = t; }

  QString Ipaddress_public() const;
  void SetIpaddress_public(const QString& v);
  QString Ipaddress_lan() const;
  void SetIpaddress_lan(const QString& v);
  QString Computer_name() const;
  void SetComputer_name(const QString& v);
  QString Computer_descr() const;
  void SetComputer_descr(const QString& v);
  QString Organization_name() const;
  void SetOrganization_name(const QString& v);
  QString VersionRemote() const;
  void SetVersionRemote(const QString& v);
  QString Guid() const;
  void SetGuid(const QString& v);
  QString ClipboardCache() const;
  void SetClipboardCache(const QString& v);
  // Appends a piece and returns the whole text so far; false (and an empty cache) when
  // the text would grow beyond the cache's bound. A piece that comes more than
  // kClipboardPieceGapMs after the previous one starts a new text.
  bool AppendClipboardCache(const QString& piece, QString& whole);

  int32_t FullversionRemote() const { return FFullversionRemote.load(); }
  void SetFullversionRemote(int32_t v) { FFullversionRemote.store(v); }
  bool ShareClipboard() const { return FShareClipboard.load(); }
  void SetShareClipboard(bool v) { FShareClipboard.store(v); }
  bool ShareFiles() const { return FShareFiles.load(); }
  void SetShareFiles(bool v) { FShareFiles.store(v); }
  bool OnlyWieving() const { return FOnlyWieving.load(); }
  void SetOnlyWieving(bool v) { FOnlyWieving.store(v); }
  bool NeedApprovation() const { return FNeedApprovation.load(); }
  void SetNeedApprovation(bool v) { FNeedApprovation.store(v); }
  bool IsSession0() const { return FIsSession0.load(); }
  void SetIsSession0(bool v) { FIsSession0.store(v); }
  int32_t ActiveMonitor() const { return FActiveMonitor.load(); }
  void SetActiveMonitor(int32_t v) { FActiveMonitor.store(v); }

  // Tracks.
  kovr_handle getLocalVideoTrack() const { return FLocalVideoTrack.load(); }
  kovr_handle getLocalAudioTrack() const { return FLocalAudioTrack.load(); }
  kovr_handle getRemoteVideoTrack() const { return FRemoteVideoTrack.load(); }
  kovr_handle getRemoteAudioTrack() const { return FRemoteAudioTrack.load(); }
  void setLocalVideoTrack(kovr_handle t) { FLocalVideoTrack.store(t); }
  void setLocalAudioTrack(kovr_handle t) { FLocalAudioTrack.store(t); }
  void setRemoteVideoTrack(kovr_handle t) { FRemoteVideoTrack.store(t); }
  void setRemoteAudioTrack(kovr_handle t) { FRemoteAudioTrack.store(t); }

  // Channels.
  kovr_handle DataChannel() const { return FDataChannel; }
  kovr_handle DataChannelDE() const { return FDataChannelDE; }
  kovr_handle DataChannelFB() const { return FDataChannelFB; }
  kovr_handle ReceiveChannel() const { return FReceiveChannel.load(); }
  QList<kovr_handle> FileTransferDataChannels() const;
  // Opens one more ordered channel; its label (unique within the process) goes to cLabel.
  kovr_handle CreateDataChannelOrdered(QString& cLabel, TMRTCDataChannelPriority priority);
  void CloseDataChannel(kovr_handle channel);
  // A fresh label for an extra channel: one random character of the alphabet and the
  // local time "yyyyMMddhhmmsszzz"; two labels made in the same millisecond differ.
  static QString NewExtraChannelLabel();

  // Closes the peer connection in the engine once (later calls do nothing). Safe on
  // any thread: on an engine callback thread the close runs on a thread of its own.
  void ClosePeerConnection();
  bool Closed() const { return FClosed.load(); }

  // Senders. Each returns true when the engine accepted the message.
  bool SendDataToPeer(const QString& data);                          // '0', main channel
  QString SendDataToPeerC(const QString& data);                      // '0', returns what was sent
  bool SendDataToPeer(const QByteArray& data, kovr_handle channel);  // '1', given channel
  bool SendChatMessage(const QByteArray& data);                      // '5'
  bool SendIconToPeer(const QByteArray& data);                       // '6'
  bool SendClipboard(const QByteArray& data);                        // '4'
  bool SendClipboardHDROP(const QByteArray& data);                   // '9'
  bool SendDesktopEvent(const QByteArray& data);                     // '3', desktop-events channel
  bool SendFileListToPeer(const QStringList& data, char listType);   // '2', file-browser channel
  bool SendFileListToPeerOO(const QStringList& data, char listType); // '7', file-browser channel
  bool SendFileToPrinter(const QByteArray& data, kovr_handle channel);  // '8', given channel
  // One piece of a long clipboard text ("CE" when last, else "CC").
  bool SednClipboardEX(const QByteArray& data, bool last, QString& error);

  // The receive path of every channel of this peer (the engine's receive_message).
  void HandleReceivedMessage(const QByteArray& message);
  // Forwarders to the client (the peer itself as first argument).
  void DoReceiveData(const QString& text);
  void DoReceiveDataByte(const QByteArray& data);
  void DoReceiveFilesList(const QByteArray& data);
  void DoReceiveFilesListFOO(char listType, const QByteArray& data);
  void DoReceiveDesktopEvent(const QByteArray& data);
  void DoReceiveClipboard(const QByteArray& data);
  void DoReceiveClipboardEX(const QByteArray& data);
  void DoReceiveClipboardHDROP(const QByteArray& data);
  void DoReceiveChatMessage(const QByteArray& data);
  void DoReceiveFileToPrint(const QString& fileId, int chunk, int chunkCount, int dataLength,
                            const QString& checksum, const QByteArray& data);
  void DoOnCreateSuccess(kovr_handle sdp);
  void DoOnAddStream(kovr_handle stream);
  void DoOnIceCandidate(kovr_handle candidate);

  // The engine callback records of this peer (arg = its callback context).
  const PeerConnectionCallback* PcObserver() const { return &FPcObserver; }
  const DCCallback* DCObserver() const { return &FDCObserver; }
  // A renderer record whose frames go to this peer's frame hand-over.
  VideoRendererCallback RemoteRenderer() const;
  // The number of malformed messages dropped so far.
  int MalformedMessages() const { return FMalformed.load(); }

 private:
  TPeer(IWebrtcClient* client, const QString& id, int32_t endPoint, const QString& device,
        TPeerType type);
  bool sendText(kovr_handle channel, const QByteArray& message);
  bool sendBytes(kovr_handle channel, const QByteArray& message);
  void logDropped(const QString& why, const QByteArray& message);
  friend struct TPeerCallbackTrampolines;

  IWebrtcClient* FClient = nullptr;  // the client outlives its peers
  const QString FId;
  const int32_t FEndPoint = 0;
  std::atomic<TPeerConnectionStatus> FConnectionStatus{TPeerConnectionStatus::pcNEW};
  TPeerType FPeerType = TPeerType::TPType_Control;

  mutable std::mutex fieldsLock_;  // the text facts and the clipboard cache
  QString Fipaddress_public, FIpaddress_lan, FComputer_name, FComputer_descr,
      FOrganization_name, FVersionRemote, Fdevice, FGuid, FClipboardCache;
  qint64 FClipboardPieceAtMs = 0;  // when the last clipboard piece was gathered

  std::atomic<int32_t> FFullversionRemote{0};
  std::atomic<bool> FShareClipboard{true}, FShareFiles{true}, FOnlyWieving{false},
      FNeedApprovation{false}, FIsSession0{false};
  std::atomic<int32_t> FActiveMonitor{0};
  std::atomic<kovr_handle> FLocalAudioTrack{0}, FLocalVideoTrack{0}, FRemoteAudioTrack{0},
      FRemoteVideoTrack{0};
  TMRTCFrameRef FFrame;  // guarded by the global frame lock
  std::atomic<kovr_handle> FPc{0};
  kovr_handle FDataChannel = 0;
  mutable std::mutex channelsLock_;  // FileTransferDataChanel
  QList<kovr_handle> FileTransferDataChanel;
  kovr_handle FDataChannelDE = 0;
  kovr_handle FDataChannelFB = 0;
  std::atomic<kovr_handle> FReceiveChannel{0};
  std::shared_ptr<TPeerCallbackContext> FContext;
  PeerConnectionCallback FPcObserver{};
  SDPCallback FSdpObserver{};
  DCCallback FDCObserver{};
  std::atomic<bool> FClosed{false};
  std::atomic<int> FMalformed{0};
};
