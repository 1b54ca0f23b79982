// Data channels: creation (deferred until negotiation starts), framing of
// ordered channels, the send queue and its bound, delivery in order on the
// connection's dispatcher, and the pre-agreed channel of the liveness pings.

#include <algorithm>
#include <cstring>

#include "platform/kovr/kovr_internal.h"

namespace kovr {

namespace {

// Bytes a channel may hold queued (sent by the caller, not yet handed to the
// association). Reported as the channel's maximum send-queue size, the
// capacity a sender paces against; a send that would go beyond it is
// refused, except that an empty queue always takes one message.
constexpr int64_t kSendQueueCapacityBytes = 16 * 1024 * 1024;

// The liveness channel: pre-agreed on both sides (no announcement, no
// open_datachannel), unordered and unreliable so that a ping never waits
// behind other traffic. Both sides make it before any other channel gets
// its stream id, so webrtcbin's own numbering passes over it. Stream 0 is
// the only id webrtcbin 1.22 accepts on the answering side before the
// association is up.
constexpr int kLivenessChannelId = 0;
constexpr const char* kLivenessLabel = "kovr-liveness";
// SendPing may be called more often than this; calls that come sooner than 2 seconds after the
// last ping send nothing.
constexpr int64_t kPingIntervalUs = 2 * 1000 * 1000;

// A missing channel counts as an empty queue, because the amount starts at 0. SendMessage relies
// on this before negotiation, when unsent_ is the only queue.
int64_t QueuedIn(GstWebRTCDataChannel* dc) {
  guint64 amount = 0;
  if (dc) g_object_get(dc, "buffered-amount", &amount, nullptr);
  return static_cast<int64_t>(amount);
}

// A missing channel reads as closed, so callers that must tell "not created yet" from "closed"
// have to test the pointer first, as ChannelIsConnecting does.
GstWebRTCDataChannelState ReadyState(GstWebRTCDataChannel* dc) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  if (dc) g_object_get(dc, "ready-state", &state, nullptr);
  return state;
}

// Runs on the dispatcher thread, which is what protects cb_, observed_ and waiting_: they are used
// here without a lock. A message that finds the gate closed is dropped; one that comes before a
// receiver is set waits in waiting_ until rtc_datachannel_observe hands it over.
void DeliverMessage(const std::shared_ptr<Channel>& channel, std::vector<uint8_t> message) {
  GateEntry entry(channel->gate_);
  if (!entry.ok()) return;
  if (!channel->observed_) {
    channel->waiting_.push_back(std::move(message));
    return;
  }
  if (channel->cb_.receive_message)
    channel->cb_.receive_message(channel->cb_.arg, message.data(), static_cast<uint32_t>(message.size()));
}

// Turns what arrived into whole messages and passes them to the dispatcher. Only binary data on an
// ordered channel goes through the assembler; text and unordered data are already whole. The
// counters therefore count messages, not pieces: a message cut in three returns early twice, then
// adds 1 to messagesReceived_ and its length without headers to bytesReceived_.
void OnChannelBytes(const std::shared_ptr<Channel>& channel, const uint8_t* data, size_t size, bool isText) {
  auto peer = channel->peer_.lock();
  if (!peer) return;
  // Noted before the assembler has its say, so a single piece of a long message is already a sign
  // of life from the other side.
  NoteHeard(*peer);
  std::vector<uint8_t> whole;
  if (channel->ordered_ && !isText) {
    std::lock_guard<std::mutex> guard(channel->assembleLock_);
    if (channel->assembler_.feed(data, size) != TPieceAssembler::Result::Complete) return;
    whole = channel->assembler_.takeMessage();
  } else {
    whole.assign(data, data + size);
  }
  channel->messagesReceived_++;
  channel->bytesReceived_ += static_cast<int64_t>(whole.size());
  std::weak_ptr<Channel> weak = channel;
  // The task owns the bytes, since the caller's buffer is only good during the signal. It holds
  // the channel weakly, so a queued message does not keep a released channel alive.
  peer->post([weak, msg = std::move(whole)](Peer&) mutable {
    if (auto c = weak.lock()) DeliverMessage(c, std::move(msg));
  });
}

void OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  GuardedVoid("OnMessageData", [&] {
    auto channel = Target<Channel>(data);
    if (!channel) return;
    gsize size = 0;
    const auto* raw = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
    // GLib may give a null pointer for empty bytes. Pointing at a real byte with size 0 lets an
    // empty message on an unordered channel arrive as a message of length 0.
    static const uint8_t kEmpty = 0;
    OnChannelBytes(channel, raw ? raw : &kEmpty, raw ? size : 0, false);
  });
}

void OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  GuardedVoid("OnMessageString", [&] {
    auto channel = Target<Channel>(data);
    if (!channel) return;
    const char* t = text ? text : "";
    OnChannelBytes(channel, reinterpret_cast<const uint8_t*>(t), std::strlen(t), true);
  });
}

// Hands one piece to webrtcbin and reports whether it was taken; a failure is traced here, so
// callers need not do it. Callers that send to a channel hold its sendLock_, which keeps pieces of
// different messages from mixing.
bool SendPieceNow(const Channel& channel, GstWebRTCDataChannel* dc, GBytes* piece, bool asText) {
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (asText) {
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(piece, &size));
    // The bytes of a GBytes carry no closing NUL, which the string call needs, hence the copy. A
    // NUL inside would cut the text short; SendMessage keeps such texts off this path.
    const std::string text(raw ? raw : "", size);
    ok = gst_webrtc_data_channel_send_string_full(dc, text.c_str(), &error);
  } else {
    ok = gst_webrtc_data_channel_send_data_full(dc, piece, &error);
  }
  if (!ok) Trace("send on '" + channel.label_ + "' failed: " + (error ? error->message : "?"));
  if (error) g_error_free(error);
  return ok;
}

// Marks the channel open once: sends what waited and counts it as opened.
void OnChannelOpenNow(const std::shared_ptr<Channel>& channel) {
  auto dc = channel->dcRef();
  if (!dc) return;
  {
    // Sending the backlog and setting openSeen_ happen under one hold of sendLock_. A SendMessage
    // on another thread thus either adds to the backlog before it goes out or sends directly after
    // it, and cannot overtake it.
    std::lock_guard<std::mutex> guard(channel->sendLock_);
    channel->openSeen_ = true;
    for (auto& piece : channel->unsent_) SendPieceNow(*channel, dc.get(), piece.get(), false);
    channel->unsent_.clear();
    channel->unsentBytes_ = 0;
  }
  // This function can run more than once for a channel, for instance from AttachChannel and again
  // from WrapRemoteChannel. The exchange lets only the first run raise the connection's count.
  if (!channel->countedOpen_.exchange(true))
    if (auto peer = channel->peer_.lock()) peer->channelsOpened_++;
}

void OnChannelOpen(GstWebRTCDataChannel*, gpointer data) {
  GuardedVoid("OnChannelOpen", [&] {
    if (auto channel = Target<Channel>(data)) OnChannelOpenNow(channel);
  });
}

void OnChannelClose(GstWebRTCDataChannel*, gpointer data) {
  GuardedVoid("OnChannelClose", [&] {
    if (auto channel = Target<Channel>(data)) CountChannelClosed(*channel);
  });
}

// Not open yet, but on its way (before negotiation webrtcbin reports 0).
bool ChannelIsConnecting(Channel& channel, GstWebRTCDataChannel* dc) {
  if (!dc) return !channel.gate_.closed();  // waiting for negotiation
  const auto state = ReadyState(dc);
  return state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING && state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
}

// The message as the pieces that go on the wire: framed on an ordered
// channel, as it is on an unordered one. Each piece is built once, in the
// buffer webrtcbin sends from.
std::vector<BytesRef> WirePieces(const Channel& channel, const uint8_t* data, size_t length) {
  std::vector<BytesRef> pieces;
  if (!channel.ordered_) {
    // An empty message still yields one piece, of zero bytes, so the send loop has something to
    // send.
    pieces.emplace_back(g_bytes_new(length ? data : nullptr, length));
    return pieces;
  }
  size_t offset = 0;
  // The body runs at least once, so an empty message becomes a lone header marked both first and
  // last. A message of kMaxPiecePayload + 1 bytes gives two pieces: a full one marked first, then
  // one with a single payload byte marked last.
  do {
    const size_t take = std::min(kMaxPiecePayload, length - offset);
    // Must come from g_malloc: g_bytes_new_take takes the buffer over and releases it with g_free.
    auto* piece = static_cast<uint8_t*>(g_malloc(kPieceHeaderBytes + take));
    piece[0] = PieceHeader(offset, take, length);
    if (take) std::memcpy(piece + kPieceHeaderBytes, data + offset, take);
    pieces.emplace_back(g_bytes_new_take(piece, kPieceHeaderBytes + take));
    offset += take;
  } while (offset < length);
  return pieces;
}

// Returns 1 when the message was sent or kept for the opening of the channel, 0 when it was
// refused or a piece failed. From the queue check to the last piece it holds sendLock_, so
// messages go out in the order in which callers got the lock.
int32_t SendMessage(uint64_t handle, const uint8_t* data, uint32_t length, bool isText) {
  auto channel = ObjectTable::instance().get<Channel>(handle, Kind::Channel);
  if (!channel || channel->gate_.closed()) return 0;
  if (length > 0 && !data) return 0;
  // The limit applies to the caller's bytes, before any headers are added. For an ordered channel
  // it is the same bound the assembler enforces on the receiving side.
  const size_t limit = channel->ordered_ ? kMaxMessageBytes : size_t(KOVR_MAX_UNORDERED_MESSAGE);
  if (length > limit) {
    Trace("message of " + std::to_string(length) + " bytes is too large for '" + channel->label_ + "'");
    return 0;
  }
  // A text with a NUL inside cannot go as a string: send its bytes.
  const bool asText = !channel->ordered_ && isText && std::memchr(data, 0, length) == nullptr;
  auto pieces = WirePieces(*channel, data, length);
  auto dc = channel->dcRef();
  std::lock_guard<std::mutex> guard(channel->sendLock_);
  // Both halves of the queue count: what webrtcbin has buffered and what waits here for the
  // opening. With 10 MiB queued, a message of exactly 6 MiB still fits the 16 MiB capacity, and
  // one byte more is refused.
  const int64_t queued = QueuedIn(dc.get()) + static_cast<int64_t>(channel->unsentBytes_);
  if (queued > 0 && queued + static_cast<int64_t>(length) > kSendQueueCapacityBytes) {
    Trace("send queue of '" + channel->label_ + "' is full (" + std::to_string(queued) + " bytes)");
    return 0;
  }
  if (dc && !channel->openSeen_ && ReadyState(dc.get()) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    // Open, and its open signal not handled yet: what waited goes first.
    for (auto& piece : channel->unsent_) SendPieceNow(*channel, dc.get(), piece.get(), false);
    channel->unsent_.clear();
    channel->unsentBytes_ = 0;
    channel->openSeen_ = true;
  }
  if (!dc || !channel->openSeen_) {
    // A channel that is closing or closed will not open any more, so keeping the message would
    // only lose it silently; the caller gets 0 instead.
    if (!ChannelIsConnecting(*channel, dc.get())) return 0;
    // Not open yet: keep the message and send it when the channel opens.
    for (auto& piece : pieces) {
      // The size has to be read before the piece is moved away in the next step. It includes the
      // header, as it is the wire size that waits.
      channel->unsentBytes_ += g_bytes_get_size(piece.get());
      channel->unsent_.push_back(std::move(piece));
    }
  } else {
    // Stops at the first failure. Pieces already sent stay sent, and the receiving assembler
    // discards that partial message when the next first piece arrives.
    for (auto& piece : pieces)
      if (!SendPieceNow(*channel, dc.get(), piece.get(), asText)) return 0;
  }
  // Reached only by accepted messages, including those that still wait for the channel to open.
  // The byte count leaves out the piece headers.
  channel->messagesSent_++;
  channel->bytesSent_ += length;
  return 1;
}

// The order matters. The channel is stored first because OnChannelOpenNow fetches it through
// dcRef, and the state is read only after the handlers are connected. An opening in between is
// caught by the signal, the check or both, and being seen twice does no harm.
void AttachChannel(const std::shared_ptr<Channel>& channel, GstWebRTCDataChannel* dc) {
  channel->attach(dc);
  ConnectWeak(dc, "on-message-data", G_CALLBACK(OnMessageData), channel);
  ConnectWeak(dc, "on-message-string", G_CALLBACK(OnMessageString), channel);
  ConnectWeak(dc, "on-open", G_CALLBACK(OnChannelOpen), channel);
  ConnectWeak(dc, "on-close", G_CALLBACK(OnChannelClose), channel);
  // Opened before we listened: send what waited.
  if (ReadyState(dc) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) OnChannelOpenNow(channel);
}

// Creates the channel in webrtcbin.
bool MakeChannel(Peer& peer, const std::shared_ptr<Channel>& channel) {
  // The gate can already be closed here: rtc_close_datachannel may run after MaterializeChannels
  // has taken the channel off the pending list.
  if (!peer.webrtc_ || channel->gate_.closed()) return false;
  const int prio = channel->priority_ + 1;  // very low .. high in webrtcbin's numbering
  GstStructure* options = gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN,
                                            channel->ordered_ ? TRUE : FALSE, "priority",
                                            GST_TYPE_WEBRTC_PRIORITY_TYPE, prio, nullptr);
  GstWebRTCDataChannel* created = nullptr;
  g_signal_emit_by_name(peer.webrtc_.get(), "create-data-channel", channel->label_.c_str(), options, &created);
  gst_structure_free(options);
  // The action signal returns a reference that belongs to the caller, so it is adopted rather than
  // shared; attach then takes a second one for the channel.
  auto dc = GRef<GstWebRTCDataChannel>::adopt(created);
  if (!dc) {
    Trace("data channel '" + channel->label_ + "' not created");
    return false;
  }
  AttachChannel(channel, dc.get());
  return true;
}

// The content of a ping is ignored; its arrival alone is what counts.
void OnPing(GstWebRTCDataChannel*, GBytes*, gpointer data) {
  GuardedVoid("OnPing", [&] {
    if (auto peer = Target<Peer>(data)) NoteHeard(*peer);
  });
}

}  // namespace

// Counts a closing only for a channel that was counted as opened, and only once, though both the
// close signal and rtc_close_datachannel come here. Closings therefore do not outnumber openings.
void CountChannelClosed(Channel& channel) {
  if (!channel.countedOpen_ || channel.countedClosed_.exchange(true)) return;
  if (auto peer = channel.peer_.lock()) peer->channelsClosed_++;
}

// Returns a reference of its own, so the caller can go on using the object after dcLock_ is
// released, even if detach runs meanwhile.
GRef<GstWebRTCDataChannel> Channel::dcRef() {
  std::lock_guard<std::mutex> guard(dcLock_);
  return dc_;
}

void Channel::attach(GstWebRTCDataChannel* dc) {
  std::lock_guard<std::mutex> guard(dcLock_);
  dc_ = GRef<GstWebRTCDataChannel>::share(dc);
}

// Gives the stored reference to the caller, so that a final release happens outside dcLock_.
GRef<GstWebRTCDataChannel> Channel::detach() {
  std::lock_guard<std::mutex> guard(dcLock_);
  return std::move(dc_);
}

int64_t Channel::bufferedAmount() {
  auto dc = dcRef();
  const int64_t queued = QueuedIn(dc.get());
  std::lock_guard<std::mutex> guard(sendLock_);
  return queued + static_cast<int64_t>(unsentBytes_);
}

// Prepares a channel opened by the other side. It gets its label, framing mode and table entry
// before AttachChannel, because the handlers can fire as soon as they are connected. No receiver
// is set here; rtc_datachannel_observe does that later.
std::shared_ptr<Channel> WrapRemoteChannel(const std::shared_ptr<Peer>& peer, GstWebRTCDataChannel* dc) {
  auto channel = std::make_shared<Channel>();
  channel->peer_ = peer;
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  // The label comes back as a copy that has to be freed here; ordered_ decides whether incoming
  // data is treated as framed.
  g_object_get(dc, "label", &label, "ordered", &ordered, nullptr);
  channel->label_ = Str(label);
  g_free(label);
  channel->ordered_ = ordered;
  ObjectTable::instance().add(channel, peer->handle());
  {
    std::lock_guard<std::mutex> guard(peer->mediaLock_);
    peer->channels_.push_back(channel);
  }
  AttachChannel(channel, dc);
  // webrtcbin announces a channel the remote side opened once it is open.
  OnChannelOpenNow(channel);
  return channel;
}

GRef<GstWebRTCDataChannel> CreateLivenessChannel(Peer& peer) {
  if (!peer.webrtc_) return {};

  GstStructure* options =
      gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0,
                        "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, kLivenessChannelId, "priority",
                        GST_TYPE_WEBRTC_PRIORITY_TYPE, GST_WEBRTC_PRIORITY_TYPE_HIGH, nullptr);
  GstWebRTCDataChannel* created = nullptr;
  g_signal_emit_by_name(peer.webrtc_.get(), "create-data-channel", kLivenessLabel, options, &created);
  gst_structure_free(options);
  auto dc = GRef<GstWebRTCDataChannel>::adopt(created);
  if (!dc) {
    Trace("liveness channel not created");
    return {};
  }
  // Only binary messages are listened for, since SendPing sends its ping as data. shared_from_this
  // requires the connection to be held by a shared_ptr already.
  ConnectWeak(dc.get(), "on-message-data", G_CALLBACK(OnPing), peer.shared_from_this());
  return dc;
}

// The result tells whether the liveness channel is open, not whether a ping left: it is also true
// when the call came too soon or the send failed. With a ping at 10.0 s, a call at 11.5 s sends
// nothing and one at 12.0 s sends again.
bool SendPing(Peer& peer) {
  GRef<GstWebRTCDataChannel> dc;
  {
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    dc = peer.liveness_;
  }
  if (!dc || ReadyState(dc.get()) != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return false;
  const int64_t now = MonotonicUs();
  if (now - peer.lastPingSentUs_ < kPingIntervalUs) return true;
  // Set before the send, so a failing send is also retried only after the full interval.
  peer.lastPingSentUs_ = now;
  static const uint8_t kPing = 0;
  BytesRef bytes(g_bytes_new_static(&kPing, 1));
  GError* error = nullptr;
  if (!gst_webrtc_data_channel_send_data_full(dc.get(), bytes.get(), &error))
    Trace(std::string("ping not sent: ") + (error ? error->message : "?"));
  if (error) g_error_free(error);
  return true;
}

// Called when negotiation starts. The flag is set and the pending list taken under one hold of
// mediaLock_, the lock rtc_create_datachannel uses for its choice. A new channel is thus either in
// the list taken here or made by its creator, not both and not neither.
void MaterializeChannels(Peer& peer) {
  std::vector<std::shared_ptr<Channel>> pending;
  bool needLiveness = false;
  {
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    peer.negotiationStarted_ = true;
    pending.swap(peer.pendingChannels_);
    needLiveness = !peer.liveness_;
  }
  // The liveness channel has to come before the loop below, while its fixed stream id is still
  // free. It is created without mediaLock_, which is taken again only to store the result.
  if (needLiveness) {
    auto liveness = CreateLivenessChannel(peer);
    std::lock_guard<std::mutex> guard(peer.mediaLock_);
    peer.liveness_ = std::move(liveness);
  }
  for (auto& c : pending) MakeChannel(peer, c);
}

// Closes the gate first, so messages already posted to the dispatcher are dropped, then
// disconnects the handlers. The list must name the same functions that AttachChannel connects; one
// left out would go on being called.
void FinishChannel(const std::shared_ptr<Channel>& channel) {
  channel->gate_.close();
  auto dc = channel->dcRef();
  DisconnectHandlers(dc.get(), {reinterpret_cast<gpointer>(OnMessageData), reinterpret_cast<gpointer>(OnMessageString),
                                reinterpret_cast<gpointer>(OnChannelOpen), reinterpret_cast<gpointer>(OnChannelClose)});
}

void FinishLivenessChannel(GstWebRTCDataChannel* dc) {
  DisconnectHandlers(dc, {reinterpret_cast<gpointer>(OnPing)});
}

}  // namespace kovr

using namespace kovr;

extern "C" {

kovr_handle rtc_create_datachannel(kovr_handle pc, const char* label, const DCCallback* callback, int32_t ordered,
                                   int32_t priority) {
  return Guarded("rtc_create_datachannel", kovr_handle(0), [&]() -> kovr_handle {
    auto peer = ObjectTable::instance().get<Peer>(pc, Kind::Peer);
    if (!peer || !label) return 0;
    auto channel = std::make_shared<Channel>();
    channel->peer_ = peer;
    channel->label_ = label;
    channel->ordered_ = ordered != 0;
    // Values outside the range are pulled in: -1 becomes 0 and 7 becomes 3. MakeChannel adds 1 to
    // the result and depends on this range.
    channel->priority_ = std::clamp(priority, 0, 3);
    if (callback) channel->cb_ = *callback;
    // The creator has had its chance to pass a receiver, so nothing is collected in waiting_:
    // without a receive_message callback, incoming messages are dropped.
    channel->observed_ = true;
    bool now = false;
    {
      std::lock_guard<std::mutex> guard(peer->mediaLock_);
      now = peer->negotiationStarted_;
      if (!now) peer->pendingChannels_.push_back(channel);
      peer->channels_.push_back(channel);
    }
    ObjectTable::instance().add(channel, pc);
    // If webrtcbin refuses the channel, both registrations made above are undone, so the caller
    // gets 0 and no dead entry stays with the connection.
    if (now && !MakeChannel(*peer, channel)) {
      ObjectTable::instance().remove(channel->handle());
      std::lock_guard<std::mutex> guard(peer->mediaLock_);
      peer->channels_.erase(std::remove(peer->channels_.begin(), peer->channels_.end(), channel),
                            peer->channels_.end());
      return 0;
    }
    return channel->handle();
  });
}

int32_t rtc_close_datachannel(kovr_handle channel) {
  return Guarded("rtc_close_datachannel", int32_t(-1), [&]() -> int32_t {
    auto object = ObjectTable::instance().find(channel, Kind::Channel);
    if (!object) return -1;
    // The handle goes first, so a second close finds nothing and returns -1.
    ObjectTable::instance().remove(channel);
    auto c = std::static_pointer_cast<Channel>(object);
    FinishChannel(c);
    if (auto dc = c->dcRef()) gst_webrtc_data_channel_close(dc.get());
    // Needed by hand, because FinishChannel has just disconnected the close handler that would
    // otherwise count it.
    CountChannelClosed(*c);
    if (auto peer = c->peer_.lock()) {
      std::lock_guard<std::mutex> guard(peer->mediaLock_);
      // A channel closed before negotiation is taken off the pending list here, so
      // MaterializeChannels does not create it.
      peer->pendingChannels_.erase(std::remove(peer->pendingChannels_.begin(), peer->pendingChannels_.end(), c),
                                   peer->pendingChannels_.end());
      // The object stays with the connection (webrtcbin may still report on
      // it) but no longer counts as one of its channels.
      peer->channels_.erase(std::remove(peer->channels_.begin(), peer->channels_.end(), c), peer->channels_.end());
    }
    return 0;
  });
}

int32_t rtc_send_data(kovr_handle channel, const char* data, uint32_t length) {
  return Guarded("rtc_send_data", int32_t(0),
                 [&] { return SendMessage(channel, reinterpret_cast<const uint8_t*>(data), length, true); });
}

int32_t rtc_send_dataByte(kovr_handle channel, const uint8_t* data, uint32_t length) {
  return Guarded("rtc_send_dataByte", int32_t(0), [&] { return SendMessage(channel, data, length, false); });
}

int32_t rtc_datachannel_observe(kovr_handle channel, const DCCallback* callback) {
  return Guarded("rtc_datachannel_observe", int32_t(-1), [&]() -> int32_t {
    auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
    if (!c || !callback) return -1;
    auto peer = c->peer_.lock();
    if (!peer) return -1;
    // Copied because the switch may run later on the dispatcher, when the caller's struct may be
    // gone. The return value 0 then means the switch is queued, not done.
    const DCCallback cb = *callback;
    std::weak_ptr<Channel> weak = c;
    auto apply = [weak, cb](Peer&) {
      auto ch = weak.lock();
      if (!ch) return;
      ch->cb_ = cb;
      ch->observed_ = true;
      // Emptied before delivery: a callback may call rtc_datachannel_observe again, which on this
      // thread takes effect at once and would otherwise deliver the same messages twice.
      auto waiting = std::move(ch->waiting_);
      ch->waiting_.clear();
      for (auto& m : waiting) DeliverMessage(ch, std::move(m));
    };
    // Receivers are switched on the dispatcher thread so that messages stay in order.
    if (peer->dispatcher_.onWorker())
      apply(*peer);
    else
      peer->post(apply);
    return 0;
  });
}

int64_t rtc_get_buffered_amount(kovr_handle channel) {
  return Guarded("rtc_get_buffered_amount", int64_t(-2), [&]() -> int64_t {
    auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
    // -2 marks an unknown or closed channel, which keeps it apart from 0, an empty queue.
    if (!c || c->gate_.closed()) return -2;
    return c->bufferedAmount();
  });
}

int32_t rtc_get_dc_statistics(kovr_handle channel, int64_t* max_send_queue_size, uint32_t* messages_sent,
                              uint32_t* messages_received, int64_t* bytes_sent, int64_t* bytes_received) {
  return Guarded("rtc_get_dc_statistics", int32_t(0), [&]() -> int32_t {
    // Any output pointer may be null and is then skipped. The figures can be read as long as the
    // handle is in the table, whether or not the channel is open.
    auto c = ObjectTable::instance().get<Channel>(channel, Kind::Channel);
    if (!c) return 0;
    if (max_send_queue_size) *max_send_queue_size = kSendQueueCapacityBytes;
    if (messages_sent) *messages_sent = c->messagesSent_.load();
    if (messages_received) *messages_received = c->messagesReceived_.load();
    if (bytes_sent) *bytes_sent = c->bytesSent_.load();
    if (bytes_received) *bytes_received = c->bytesReceived_.load();
    return 1;
  });
}

}  // extern "C"
