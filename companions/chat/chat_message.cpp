/*
 * Keeps a room's participant list free of duplicates and converts chat messages to and from the
 * JSON object exchanged between computers. Outgoing times pass through GF_ChatTimeToText and
 * incoming ones through GF_ChatTimeFromText, so the two must agree on the format. The reader
 * starts from defaults and overwrites what it can use, so a partial object still yields a message.
 * The functions share no state except the header time format, which is worked out once.
 */
#include "companions/chat/chat_message.h"

#include <QLocale>
#include <QRegularExpression>

#include "foundation/date_helpers.h"
#include "foundation/pipe_protocol.h"

using MorvaneJson::Json;

namespace Chat {

bool TRoomChat::HasThisPartecipant(const QString& id) const { return _participants.contains(id, Qt::CaseInsensitive); }

// An ID differing only in case counts as present: after "ab1", adding "AB1" returns false and the
// first spelling stays.
bool TRoomChat::InsertParticipant(const QString& id) {
  if (HasThisPartecipant(id)) return false;
  _participants.append(id);
  return true;
}

void TRoomChat::RemoveParticipiant(const QString& id) {
  // Walks backwards because removeAt shifts the later items down; going forwards would skip the
  // one after each removal.
  for (int i = int(_participants.size()) - 1; i >= 0; --i)
    if (_participants.at(i).compare(id, Qt::CaseInsensitive) == 0) _participants.removeAt(i);
}

QString GF_ChatTimeText(const QDateTime& localTime) {
  // Headers group the messages of one minute, so seconds never show, whatever the locale's
  // short format holds.
  static const QString format = [] {
    QString f = QLocale().timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[^Hhmap ]?s+(\\.z+)?"));
    // The optional first character takes the separator along with the seconds: "HH:mm:ss" becomes
    // "HH:mm", and "h:mm:ss AP" becomes "h:mm AP". Letters of the other fields and spaces are
    // excluded so that they survive.
    f.remove(seconds);
    return f.trimmed();
  }();
  return QLocale().toString(localTime.time(), format);
}

QString GF_ChatTimeToText(const QDateTime& localTime) {
  return localTime.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QDateTime GF_ChatTimeFromText(const QString& text) {
  // Text without "Z" or an offset is read as local time already, so the conversion below leaves it
  // unchanged.
  const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) return {};
  return parsed.toLocalTime();
}

Json GF_ChatMessageToJson(const TChatMessage& m, TRoomType roomType) {
  Json info = Json::object();
  // The caller supplies the room type because TChatMessage has no field for it.
  info["type"] = roomType == TRoomType::RT_Host ? PipeProtocol::kRoomHost : PipeProtocol::kRoomControllers;
  info["ownerAdmin"] = MorvaneJson::toStd(m.FChatRoomInfo.FOwnerAdmin);
  info["startTime"] = MorvaneJson::toStd(GF_ChatTimeToText(m.FChatRoomInfo.FStartTime));
  Json peers = Json::array();
  for (const QString& peer : m.FChatRoomInfo.FPeers) peers.push_back(MorvaneJson::toStd(peer));
  info["peers"] = peers;
  Json out = Json::object();
  out["time"] = MorvaneJson::toStd(GF_ChatTimeToText(m.FTime));
  out["text"] = MorvaneJson::toStd(m.FText);
  out["SenderPeer"] = MorvaneJson::toStd(m.FSenderPeer);
  out["direction"] = MorvaneJson::toStd(m.FDirection);
  out["receiverPeer"] = MorvaneJson::toStd(m.FReceiverPeer);
  out["forwardMsg"] = "";
  out["chatRoomInfo"] = info;
  return out;
}

TChatMessage GF_ChatMessageFromJson(const Json& msgtopeer) {
  TChatMessage m;
  // Set first, so a missing or unreadable time leaves this value instead of an invalid QDateTime.
  m.FTime = GF_ZeroDateTime();
  m.FChatRoomInfo.FStartTime = GF_ZeroDateTime();
  if (const Json* v = MorvaneJson::member(msgtopeer, "time")) {
    const QDateTime t = GF_ChatTimeFromText(MorvaneJson::text(v));
    if (t.isValid()) m.FTime = t;
  }
  if (const Json* v = MorvaneJson::member(msgtopeer, "text")) m.FText = MorvaneJson::text(v);
  if (const Json* v = MorvaneJson::member(msgtopeer, "SenderPeer")) m.FSenderPeer = MorvaneJson::text(v);
  if (const Json* v = MorvaneJson::member(msgtopeer, "direction")) m.FDirection = MorvaneJson::text(v);
  // A "chatRoomInfo" that is not an object is skipped, leaving the owner and peers empty.
  if (const Json* info = MorvaneJson::member(msgtopeer, "chatRoomInfo"); info && info->is_object()) {
    if (const Json* v = MorvaneJson::member(*info, "ownerAdmin")) m.FChatRoomInfo.FOwnerAdmin = MorvaneJson::text(v);
    if (const Json* v = MorvaneJson::member(*info, "startTime")) {
      const QDateTime t = GF_ChatTimeFromText(MorvaneJson::text(v));
      if (t.isValid()) m.FChatRoomInfo.FStartTime = t;
    }
    if (const Json* peers = MorvaneJson::member(*info, "peers"); peers && peers->is_array()) {
      QStringList list;
      for (const Json& p : *peers) list.append(MorvaneJson::text(p));
      m.FChatRoomInfo.setPeers(list);
    }
  }
  return m;
}

}  // namespace Chat
