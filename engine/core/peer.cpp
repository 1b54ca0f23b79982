/*
 * Wraps one peer connection of the engine: it creates the connection with three fixed data
 * channels, passes the engine's callbacks on to the client, and frames outgoing data for the right
 * channel. A callback reaches the peer through a weak reference that it locks for the length of
 * the call, and does nothing once the peer is gone. Incoming bytes are copied, parsed and
 * dispatched by kind; a video frame is copied and stored before the client is told. Closing takes
 * effect once, on request or in the destructor. Separate locks guard the text fields, the extra
 * channels and the last frame.
 */
#include "engine/core/peer.h"

#include "engine/core/kovr_binding.h"
#include "foundation/clock.h"
#include "foundation/txt_file_log.h"

#include <QRandomGenerator>
#include <thread>

using MRTCFraming::TParsedMessage;

// What the engine's callbacks carry as `arg`: a weak reference, so a callback never
// reaches a released peer. It lives until the connection is closed.
struct TPeerCallbackContext {
  // Weak, because the peer itself owns the context; a strong reference here would form a cycle and
  // the peer would never be destroyed.
  std::weak_ptr<TPeer> peer;
};

namespace {

// One lock for the last remote frame of every peer; held only while the reference is
// stored or read.
std::mutex frameLock;

// True while this thread runs one of the engine's callbacks.
thread_local int engineCallbackDepth = 0;

// Counts instead of setting a flag, so a callback nested in another on the same thread does not
// clear the mark early. The destructor covers every early return.
struct TCallbackScope {
  TCallbackScope() { ++engineCallbackDepth; }
  ~TCallbackScope() { --engineCallbackDepth; }
};

// The returned strong reference keeps the peer alive until the callback ends. A null argument or a
// released peer gives null.
TPeerRef peerOf(void* arg) {
  auto* context = static_cast<TPeerCallbackContext*>(arg);
  return context ? context->peer.lock() : nullptr;
}

// Malformed messages are logged, but a peer that sends nothing else must not fill the disk.
constexpr int kMalformedLogLines = 100;

// Closes a connection, on a thread of its own when asked on an engine callback thread.
void closeConnection(kovr_handle pc, std::shared_ptr<TPeerCallbackContext> context) {
  // Copied into a local so the detached thread below can call it without going through the binding
  // again.
  rtc_close_fn closeFn = KOVR().rtc_close;
  if (!pc || !closeFn) return;
  // Outside a callback the close is synchronous: when this returns, rtc_close has returned too.
  if (engineCallbackDepth == 0) {
    closeFn(pc);
    return;
  }
  // The captured context keeps the callbacks' argument valid until rtc_close returns, even if the
  // peer is already destroyed. The callback that asked does not wait for the close.
  std::thread([closeFn, pc, context]() { closeFn(pc); }).detach();
}

}  // namespace

// The depth is per thread, so this tells about the calling thread alone, not about callbacks
// running elsewhere.
bool InEngineCallback() { return engineCallbackDepth > 0; }

// The static functions the engine calls; each finds its peer through the context.
struct TPeerCallbackTrampolines {
  static void createSdp(void* arg, kovr_handle sdp, const char* error) {
    // Declared before the peer reference, as in the other callbacks, so it is destroyed after it.
    // If that reference is the last one, the peer's destructor still sees a depth above 0 and
    // closes on another thread.
    TCallbackScope scope;
    TPeerRef peer = peerOf(arg);
    if (!peer) return;
    // A missing description counts as a failure even without an error text; the log line then ends
    // with an empty reason.
    if (error || !sdp) {
      GF_Log(QStringLiteral("[TPeer.create_sdp] %1 %2").arg(peer->Id(), QString::fromUtf8(error ? error : "")),
             true);
      return;
    }
    peer->DoOnCreateSuccess(sdp);
  }
  static void setSdp(void*, const char*) {}
  static void addStream(void* arg, kovr_handle stream) {
    TCallbackScope scope;
    if (TPeerRef peer = peerOf(arg)) peer->DoOnAddStream(stream);
  }
  // The loss of the remote stream removes the whole peer from the client. The local reference
  // keeps the peer alive while the client works by its id.
  static void removeStream(void* arg, kovr_handle) {
    TCallbackScope scope;
    if (TPeerRef peer = peerOf(arg))
      if (peer->Client()) peer->Client()->RemovePeer(peer->Id());
  }
  // A channel opened by the other side gets the same observer as the channels created here, so its
  // messages also arrive in receiveMessage.
  static void openDatachannel(void* arg, kovr_handle channel) {
    TCallbackScope scope;
    TPeerRef peer = peerOf(arg);
    if (!peer) return;
    peer->FReceiveChannel.store(channel);
    if (KOVR().rtc_datachannel_observe) KOVR().rtc_datachannel_observe(channel, peer->DCObserver());
  }
  static void iceStateChanged(void* arg, int32_t state) {
    TCallbackScope scope;
    TPeerRef peer = peerOf(arg);
    if (!peer || !peer->Client()) return;
    // A state with no mapping is dropped without telling the client.
    if (const auto mapped = MapEngineIceState(state)) peer->Client()->StatusChanged(peer, *mapped);
  }
  static void generateIceCandidate(void* arg, kovr_handle candidate) {
    TCallbackScope scope;
    if (TPeerRef peer = peerOf(arg)) peer->DoOnIceCandidate(candidate);
  }
  static void receiveMessage(void* arg, const uint8_t* data, uint32_t length) {
    TCallbackScope scope;
    TPeerRef peer = peerOf(arg);
    if (!peer) return;
    // The bytes are the engine's only during this call.
    const QByteArray message = data && length
                                   ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(length))
                                   : QByteArray();
    // A null or zero-length message is passed on as an empty array, leaving the decision to the
    // parser.
    peer->HandleReceivedMessage(message);
  }
  // Nothing to do: each rendered frame brings its own width and height.
  static void setSize(void*, int32_t, int32_t) {}
  static void renderFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height) {
    TCallbackScope scope;
    TPeerRef peer = peerOf(arg);
    if (!peer || !frame || width <= 0 || height <= 0) return;
    // A copy the peer owns; the engine reuses its buffer after this call.
    peer->SetFrame(TMRTCFrame::fromBgra(frame, width, height));
    // The frame is stored first, so a client that reads Frame() in response gets this frame or a
    // newer one.
    if (peer->Client()) peer->Client()->DoRenderFrame(false, false, 0, peer->Id(), width, height);
  }
};

// Translates by name instead of casting, so the two enumerations need not share numbers; an
// unknown engine value gives no state.
std::optional<TWebrtcState> MapEngineIceState(int32_t engineState) {
  switch (engineState) {
    case KOVR_ICE_NEW: return TWebrtcState::RNEW;
    case KOVR_ICE_CHECKING: return TWebrtcState::CHECKING;
    case KOVR_ICE_CONNECTED: return TWebrtcState::CONNECTED;
    case KOVR_ICE_COMPLETED: return TWebrtcState::COMPLETED;
    case KOVR_ICE_FAILED: return TWebrtcState::FAILED;
    case KOVR_ICE_DISCONNECTED: return TWebrtcState::DISCONNECTED;
    case KOVR_ICE_CLOSED: return TWebrtcState::CLOSED;
    case KOVR_ICE_MAX: return TWebrtcState::MAX;
    default: return std::nullopt;
  }
}

// MAX has no matching status. The switch has no default, which lets the compiler point out a state
// added later; the final return covers values outside the enumeration.
std::optional<TPeerConnectionStatus> PeerStatusFromWebrtcState(TWebrtcState state) {
  switch (state) {
    case TWebrtcState::CHECKING: return TPeerConnectionStatus::pcCHECKING;
    case TWebrtcState::CLOSED: return TPeerConnectionStatus::pcCLOSED;
    case TWebrtcState::COMPLETED: return TPeerConnectionStatus::pcCOMPLETED;
    case TWebrtcState::CONNECTING: return TPeerConnectionStatus::pcCONNECTING;
    case TWebrtcState::CONNECTED: return TPeerConnectionStatus::pcCONNECTED;
    case TWebrtcState::DISCONNECTED: return TPeerConnectionStatus::pcDISCONNECTED;
    case TWebrtcState::FAILED: return TPeerConnectionStatus::pcFAILED;
    case TWebrtcState::RNEW: return TPeerConnectionStatus::pcNEW;
    case TWebrtcState::MAX: return std::nullopt;
  }
  return std::nullopt;
}

// COMPLETED counts as connected too: in ICE it follows CONNECTED once checking has finished.
bool PeerStatusIsConnected(TPeerConnectionStatus status) {
  return status == TPeerConnectionStatus::pcCONNECTED || status == TPeerConnectionStatus::pcCOMPLETED;
}

// Not the opposite of PeerStatusIsConnected: for pcNEW, pcCHECKING and pcCONNECTING both functions
// return false.
bool PeerStatusRefusesSend(TPeerConnectionStatus status) {
  return status == TPeerConnectionStatus::pcCLOSED ||
         status == TPeerConnectionStatus::pcDISCONNECTED || status == TPeerConnectionStatus::pcFAILED;
}

TPeer::TPeer(IWebrtcClient* client, const QString& id, int32_t endPoint, const QString& device,
             TPeerType type)
    : FClient(client), FId(id), FEndPoint(endPoint), FPeerType(type), Fdevice(device) {}

// Builds a peer in the order the callbacks need: context, observers, connection, channels, and
// only then the report to the client. A null client gives a peer without a connection made here.
TPeerRef TPeer::Create(IWebrtcClient* client, const QString& id, int32_t endPoint,
                       const QString& device, TPeerType type) {
  TPeerRef peer(new TPeer(client, id, endPoint, device, type));
  peer->FContext = std::make_shared<TPeerCallbackContext>();
  // Must be set before the engine gets the observers; a callback that found an empty reference
  // would be ignored.
  peer->FContext->peer = peer;
  void* arg = peer->FContext.get();
  using T = TPeerCallbackTrampolines;
  // The observers hold the context's bare address, so the context has to live as long as the
  // engine can call back.
  peer->FSdpObserver = SDPCallback{arg, &T::createSdp, &T::setSdp};
  peer->FPcObserver = PeerConnectionCallback{arg, &T::addStream, &T::removeStream, &T::openDatachannel,
                                             &T::iceStateChanged, &T::generateIceCandidate, nullptr};
  peer->FDCObserver = DCCallback{arg, &T::receiveMessage};

  if (client) peer->FPc.store(client->CreatePeerConnection(&peer->FPcObserver));
  const kovr_handle pc = peer->FPc.load();
  const auto createChannel = [&](const char* prefix, TMRTCDataChannelPriority priority) -> kovr_handle {
    // Without a connection or the engine function the handle is 0, which the send functions
    // refuse.
    if (!pc || !KOVR().rtc_create_datachannel) return 0;
    // The label is a fixed prefix followed by the peer's id, so the receiving side can tell the
    // channels apart by prefix.
    const QByteArray label = (QString::fromLatin1(prefix) + id).toUtf8();
    return KOVR().rtc_create_datachannel(pc, label.constData(), &peer->FDCObserver, 1, int32_t(priority));
  };
  // Main traffic and desktop events get high priority and file browsing very low, so large
  // listings give way to input and control messages.
  peer->FDataChannel = createChannel(MRTCChannelLabels::kMain, TMRTCDataChannelPriority::DPC_kHigh);
  peer->FDataChannelDE = createChannel(MRTCChannelLabels::kDesktopEvents, TMRTCDataChannelPriority::DPC_kHigh);
  peer->FDataChannelFB = createChannel(MRTCChannelLabels::kFileBrowser, TMRTCDataChannelPriority::DCP_kVeryLow);
  if (client) {
    client->AttachLocalStream(pc);
    // Reported last, so the client receives a peer whose channels have already been set up.
    client->StatusChanged(peer, TWebrtcState::CONNECTING);
  }
  return peer;
}

TPeer::~TPeer() {
  // The last holder let go without the client closing the connection (for example a
  // peer that lost the race for its id): close it now so the engine holds no callbacks.
  if (!FClosed.exchange(true)) closeConnection(FPc.load(), FContext);
}

// May be called more than once and from several threads: the exchange lets only the first caller
// through, and the destructor then skips its own close.
void TPeer::ClosePeerConnection() {
  if (FClosed.exchange(true)) return;
  closeConnection(FPc.load(), FContext);
}

// Makes a getter and setter pair for one text field. The getter returns a copy taken under the
// lock, so callers on other threads never hold a reference into the peer.
#define MRTC_PEER_TEXT_FIELD(Name, Field)                 \
  QString TPeer::Name() const {                           \
    std::lock_guard<std::mutex> lock(fieldsLock_);        \
    return Field;                                         \
  }                                                       \
  void TPeer::Set##Name(const QString& v) {               \
    std::lock_guard<std::mutex> lock(fieldsLock_);        \
    Field = v;                                            \
  }
MRTC_PEER_TEXT_FIELD(Ipaddress_public, Fipaddress_public)
MRTC_PEER_TEXT_FIELD(Ipaddress_lan, FIpaddress_lan)
MRTC_PEER_TEXT_FIELD(Computer_name, FComputer_name)
MRTC_PEER_TEXT_FIELD(Computer_descr, FComputer_descr)
MRTC_PEER_TEXT_FIELD(Organization_name, FOrganization_name)
MRTC_PEER_TEXT_FIELD(VersionRemote, FVersionRemote)
MRTC_PEER_TEXT_FIELD(Guid, FGuid)
MRTC_PEER_TEXT_FIELD(ClipboardCache, FClipboardCache)
#undef MRTC_PEER_TEXT_FIELD

QString TPeer::Device() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return Fdevice;
}

// Joins the pieces of one long clipboard text and hands back everything gathered so far. The test,
// the append and the copy share one lock, so pieces from different threads cannot mix halfway.
bool TPeer::AppendClipboardCache(const QString& piece, QString& whole) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  const qint64 now = MorvaneClock::nowMsSinceEpoch();
  // A piece that comes after too long a pause starts a new text, so the rest of an abandoned
  // transfer is not put in front of it.
  if (now - FClipboardPieceAtMs > MRTCFraming::kClipboardPieceGapMs) FClipboardCache.clear();
  FClipboardPieceAtMs = now;
  // The limit is in bytes and a QString character takes two: 1000 cached plus 500 new characters
  // count as 3000. Beyond the limit the whole text is dropped, and the next piece starts from
  // empty.
  if ((FClipboardCache.size() + piece.size()) * 2 > MRTCFraming::kClipboardCacheMaxBytes) {
    FClipboardCache.clear();
    whole.clear();
    return false;
  }
  FClipboardCache += piece;
  whole = FClipboardCache;
  return true;
}

// The returned reference keeps the frame's pixels alive even if SetFrame replaces it right
// afterwards.
TMRTCFrameRef TPeer::Frame() const {
  std::lock_guard<std::mutex> lock(frameLock);
  return FFrame;
}

void TPeer::SetFrame(const TMRTCFrameRef& frame) {
  TMRTCFrameRef previous;
  {
    std::lock_guard<std::mutex> lock(frameLock);
    // Moving the old reference out means the assignment below cannot free pixels while other peers
    // wait for the shared lock.
    previous = std::move(FFrame);
    FFrame = frame;
  }
  // `previous` may be the last reference: its pixels are freed here, outside the lock.
}

// Returns a copy, so the caller can walk the list without the lock while channels come and go.
QList<kovr_handle> TPeer::FileTransferDataChannels() const {
  std::lock_guard<std::mutex> lock(channelsLock_);
  return FileTransferDataChanel;
}

// Builds one character from the alphabet plus 17 digits of time (4+2+2+2+2+2+3), 18 in all. The
// state is static, so labels differ across all peers of the process, not just within one.
QString TPeer::NewExtraChannelLabel() {
  // Labels double as print-file ids, so they keep their 18 characters. Two labels of
  // one millisecond take different first characters; when all 62 are used up the label
  // is dated one millisecond later instead.
  static std::mutex labelLock;
  static qint64 lastMs = 0;
  static QByteArray usedInLastMs;
  const QByteArray alphabet(MRTCChannelLabels::kExtraAlphabet);
  // Read before the lock is taken, so another thread may have moved lastMs on meanwhile; the
  // comparison below covers that case as well.
  const QDateTime now = MorvaneClock::now();
  std::lock_guard<std::mutex> lock(labelLock);
  qint64 ms = now.toMSecsSinceEpoch();
  if (ms < lastMs) ms = lastMs;  // a clock set back must not reuse a millisecond
  if (ms != lastMs) {
    lastMs = ms;
    usedInLastMs.clear();
  }
  // If lastMs is 5000 and all 62 characters are used, the next label is dated 5001. A later call
  // whose clock still reads 5000 is raised to 5001 and shares its list of used characters.
  if (usedInLastMs.size() >= alphabet.size()) {
    lastMs = ++ms;
    usedInLastMs.clear();
  }
  char first = 0;
  // Draws again until the character is free. The check above leaves at least one, so the loop can
  // end.
  do {
    first = alphabet[QRandomGenerator::global()->bounded(int(alphabet.size()))];
  } while (usedInLastMs.contains(first));
  usedInLastMs.append(first);
  // Keeps the clock's own choice of UTC or local time, so the digits match what that clock shows.
  const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(ms, now.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
  return QChar::fromLatin1(first) + stamp.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

// The label is written to cLabel even when no channel can be created; the caller recognises that
// case by the 0 result.
kovr_handle TPeer::CreateDataChannelOrdered(QString& cLabel, TMRTCDataChannelPriority priority) {
  cLabel = NewExtraChannelLabel();
  const kovr_handle pc = FPc.load();
  if (!pc || !KOVR().rtc_create_datachannel) return 0;
  const QByteArray label = cLabel.toUtf8();
  const kovr_handle channel =
      KOVR().rtc_create_datachannel(pc, label.constData(), &FDCObserver, 1, int32_t(priority));
  // Taken after the engine call, so the lock is not held while the engine works.
  std::lock_guard<std::mutex> lock(channelsLock_);
  FileTransferDataChanel.append(channel);
  return channel;
}

// A zero handle skips the engine call, and a handle that is not in the list leaves the list
// unchanged, so fixed channels can be passed too.
void TPeer::CloseDataChannel(kovr_handle channel) {
  if (channel && KOVR().rtc_close_datachannel) KOVR().rtc_close_datachannel(channel);
  std::lock_guard<std::mutex> lock(channelsLock_);
  FileTransferDataChanel.removeAll(channel);
}

// Passes the context's address, not the peer's: a frame that arrives after the peer is released
// finds an expired reference and is ignored.
VideoRendererCallback TPeer::RemoteRenderer() const {
  return VideoRendererCallback{FContext.get(), &TPeerCallbackTrampolines::setSize,
                               &TPeerCallbackTrampolines::renderFrame};
}

// True means the engine returned a nonzero result, not that the other side has received the
// message. The length goes along explicitly, so zero bytes inside the message do not cut it short.
bool TPeer::sendText(kovr_handle channel, const QByteArray& message) {
  // The engine takes a 32-bit length; a message of 4294967296 bytes would otherwise be sent with
  // length 0.
  if (!channel || !KOVR().rtc_send_data || message.size() > qsizetype(UINT32_MAX)) return false;
  return KOVR().rtc_send_data(channel, message.constData(), uint32_t(message.size())) != 0;
}

// Same checks as sendText, but through the engine's call for binary data.
bool TPeer::sendBytes(kovr_handle channel, const QByteArray& message) {
  if (!channel || !KOVR().rtc_send_dataByte || message.size() > qsizetype(UINT32_MAX)) return false;
  return KOVR().rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>(message.constData()),
                                  uint32_t(message.size())) != 0;
}

bool TPeer::SendDataToPeer(const QString& data) {
  return sendText(FDataChannel, MRTCFraming::BuildTextMessage(data));
}

// Returns the message as framed, not the outcome of the send.
QString TPeer::SendDataToPeerC(const QString& data) {
  const QByteArray message = MRTCFraming::BuildTextMessage(data);
  sendText(FDataChannel, message);
  return QString::fromUtf8(message);
}

// File chunks go to the channel the caller names, such as one from CreateDataChannelOrdered, so
// they do not hold up the main channel.
bool TPeer::SendDataToPeer(const QByteArray& data, kovr_handle channel) {
  return sendBytes(channel, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeFileChunk, data));
}

bool TPeer::SendChatMessage(const QByteArray& data) {
  return sendBytes(FDataChannel, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeChat, data));
}

bool TPeer::SendIconToPeer(const QByteArray& data) {
  return sendBytes(FDataChannel, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeIcon, data));
}

bool TPeer::SendClipboard(const QByteArray& data) {
  return sendBytes(FDataChannel, MRTCFraming::BuildClipboardMessage(data));
}

bool TPeer::SendClipboardHDROP(const QByteArray& data) {
  return sendBytes(FDataChannel, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeClipboardHDROP, data));
}

// Uses its own channel, so input events do not queue behind clipboard or chat data on the main
// one.
bool TPeer::SendDesktopEvent(const QByteArray& data) {
  return sendBytes(FDataChannelDE, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeDesktopEvent, data));
}

bool TPeer::SendFileListToPeer(const QStringList& data, char listType) {
  return sendText(FDataChannelFB, MRTCFraming::BuildFileListMessage(listType, data));
}

bool TPeer::SendFileListToPeerOO(const QStringList& data, char listType) {
  return sendText(FDataChannelFB, MRTCFraming::BuildFileListMessageOO(listType, data));
}

bool TPeer::SendFileToPrinter(const QByteArray& data, kovr_handle channel) {
  return sendText(channel, MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypePrintChunk, data));
}

// Sends one piece of a long clipboard text; the last flag is framed with the piece. On failure the
// reason is in error, which is empty after success.
bool TPeer::SednClipboardEX(const QByteArray& data, bool last, QString& error) {
  error.clear();
  // Each UTF-16 unit takes two bytes, so a piece of 5 bytes would cut a unit in half and is
  // refused before anything is sent.
  if (data.size() % 2 != 0) {
    error = QStringLiteral("clipboard piece of %1 bytes is not UTF-16LE").arg(data.size());
    return false;
  }
  if (!FDataChannel) {
    error = QStringLiteral("no data channel");
    return false;
  }
  if (!sendBytes(FDataChannel, MRTCFraming::BuildClipboardPiece(data, last))) {
    error = QStringLiteral("send failed");
    return false;
  }
  return true;
}

// Counts every dropped message, but logs only the first 100. The hundredth line adds that further
// drops are not logged; from the 101st on it returns at once.
void TPeer::logDropped(const QString& why, const QByteArray& message) {
  const int count = ++FMalformed;
  if (count > kMalformedLogLines) return;
  GF_Log(QStringLiteral("[TPeer.receive_message] %1: dropped %2-byte message (%3)%4")
             .arg(FId)
             .arg(message.size())
             .arg(why)
             .arg(count == kMalformedLogLines ? QStringLiteral(", further drops not logged") : QString()),
         true);
}

// Each kind leads to one client call, and without a client the message is discarded. There is no
// default case, so a newly added kind can be noticed by the compiler.
void TPeer::HandleReceivedMessage(const QByteArray& message) {
  using Kind = TParsedMessage::Kind;
  // The remote version is handed to the parser because the way a message is read may depend on it.
  const TParsedMessage m = MRTCFraming::ParseMessage(message, FullversionRemote());
  switch (m.kind) {
    // None means the parser could not accept the message; it is logged with the parser's reason
    // and the connection stays open.
    case Kind::None: logDropped(m.error, message); return;
    case Kind::Text: DoReceiveData(m.text); return;
    case Kind::FileChunk: DoReceiveDataByte(m.data); return;
    case Kind::FilesList: DoReceiveFilesList(m.data); return;
    case Kind::FilesToDelete: if (FClient) FClient->ReceiveFilesToDelete(shared_from_this(), m.data); return;
    case Kind::FilesDeleted: if (FClient) FClient->ReceiveFilesDeleted(shared_from_this(), m.data); return;
    case Kind::FilesToSend: if (FClient) FClient->ReceiveFilesToSend(shared_from_this(), m.data); return;
    case Kind::FilesListFOO: DoReceiveFilesListFOO(m.listType, m.data); return;
    case Kind::DesktopEvent: DoReceiveDesktopEvent(m.data); return;
    case Kind::Clipboard: DoReceiveClipboard(m.data); return;
    case Kind::ClipboardPiece: DoReceiveClipboardEX(m.data); return;
    case Kind::ClipboardHDROP: DoReceiveClipboardHDROP(m.data); return;
    case Kind::Chat: DoReceiveChatMessage(m.data); return;
    case Kind::CustomScreenIcon: if (FClient) FClient->ReceiveCustomScreenIcon(shared_from_this(), m.data); return;
    case Kind::FileToPrint:
      DoReceiveFileToPrint(m.fileId, m.chunk, m.chunkCount, m.dataLength, m.checksum, m.data);
      return;
  }
}

// These forwarders give the client a strong reference, so it may keep the peer beyond the call.
// shared_from_this requires the peer to be owned by a shared pointer, which Create ensures.
void TPeer::DoReceiveData(const QString& text) { if (FClient) FClient->ReceiveData(shared_from_this(), text); }
void TPeer::DoReceiveDataByte(const QByteArray& d) { if (FClient) FClient->ReceiveDataByte(shared_from_this(), d); }
void TPeer::DoReceiveFilesList(const QByteArray& d) { if (FClient) FClient->ReceiveFilesList(shared_from_this(), d); }
void TPeer::DoReceiveFilesListFOO(char listType, const QByteArray& d) {
  if (FClient) FClient->ReceiveFilesListFOO(shared_from_this(), listType, d);
}
void TPeer::DoReceiveDesktopEvent(const QByteArray& d) { if (FClient) FClient->ReceiveDesktopEvent(shared_from_this(), d); }
void TPeer::DoReceiveClipboard(const QByteArray& d) { if (FClient) FClient->ReceiveClipboard(shared_from_this(), d); }
void TPeer::DoReceiveClipboardEX(const QByteArray& d) { if (FClient) FClient->ReceiveClipboardEX(shared_from_this(), d); }
void TPeer::DoReceiveClipboardHDROP(const QByteArray& d) { if (FClient) FClient->ReceiveClipboardHDROP(shared_from_this(), d); }
void TPeer::DoReceiveChatMessage(const QByteArray& d) { if (FClient) FClient->ReceiveChatMessage(shared_from_this(), d); }
// Passes the chunk number, count, length and checksum through unchecked; putting the file together
// and verifying it is left to the client.
void TPeer::DoReceiveFileToPrint(const QString& fileId, int chunk, int chunkCount, int dataLength,
                                 const QString& checksum, const QByteArray& data) {
  if (FClient) FClient->ReceiveFileToPrint(shared_from_this(), fileId, chunk, chunkCount, dataLength, checksum, data);
}

void TPeer::DoOnCreateSuccess(kovr_handle sdp) {
  // The engine's own text becomes the local description; only the signalled copy is
  // rewritten by the client.
  const kovr_handle pc = FPc.load();
  // Requested before the client is told, so the local description is already on its way when
  // signalling starts. Without a connection this step is skipped, but the client still gets the
  // description.
  if (pc && KOVR().rtc_set_sdp) KOVR().rtc_set_sdp(pc, sdp, 1, &FSdpObserver);
  if (FClient) FClient->SdpCreated(shared_from_this(), sdp);
}

void TPeer::DoOnAddStream(kovr_handle stream) { if (FClient) FClient->AddRemoteStream(shared_from_this(), stream); }
// Candidates are handed over one at a time as the engine finds them, not collected first.
void TPeer::DoOnIceCandidate(kovr_handle candidate) {
  if (FClient) FClient->IceCandidateCreated(shared_from_this(), candidate);
}
