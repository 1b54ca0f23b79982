#pragma once
// The chat's data model: rooms, messages and the "msgtopeer" object that carries one message
// from this computer's chat to another computer's chat (through both main programs and the
// session between them).
//
// Times travel in UTC ("yyyy-MM-ddThh:mm:ss.zzzZ") and are shown in local time, so two
// computers in different time zones agree on when a message was written. Plain data; used on
// the user-interface thread.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "foundation/json_message.h"

namespace Chat {

enum class TRoomType { RT_Control = 0, RT_Host };
enum class TChatMsgType { RTC_MSG_SELF = 0, RTC_MSG_FRIEND, RTC_MSG_LOGIN, RTC_MSG_LOGOUT, RTC_MSG_ERROR, RTC_MSG_NONE };

struct TChatRoomInfo {
  QString FOwnerAdmin;
  QDateTime FStartTime;  // local time
  QStringList FPeers;
  void setPeers(const QStringList& peers) { FPeers = peers; }
};

struct TChatMessage {
  QString FText;
  QDateTime FTime;  // local time
  QString FSenderPeer;
  QString FReceiverPeer;
  QString FDirection;
  QString FForwardMsg;
  TChatRoomInfo FChatRoomInfo;
};

// One room: its kind and its participants (remote IDs).
class TRoomChat {
 public:
  explicit TRoomChat(TRoomType type) : _RoomType(type) {}
  TRoomType RoomType() const { return _RoomType; }
  const QStringList& Participants() const { return _participants; }
  // Compared without regard to case.
  bool HasThisPartecipant(const QString& id) const;
  // True when added (it was not a participant yet).
  bool InsertParticipant(const QString& id);
  void RemoveParticipiant(const QString& id);

 private:
  TRoomType _RoomType;
  QStringList _participants;
};

// A time as the room's headers show it: the locale's short time, to the minute.
QString GF_ChatTimeText(const QDateTime& localTime);
// The wire form of a time: UTC, milliseconds, "Z".
QString GF_ChatTimeToText(const QDateTime& localTime);
// A wire time back in local time; an invalid QDateTime when the text is no ISO 8601 time.
QDateTime GF_ChatTimeFromText(const QString& text);

// The "msgtopeer" object, keys in their fixed order; "type" "H" for a host room, else "C".
MorvaneJson::Json GF_ChatMessageToJson(const TChatMessage& message, TRoomType roomType);
// Reads a received "msgtopeer" object; each key only when present.
TChatMessage GF_ChatMessageFromJson(const MorvaneJson::Json& msgtopeer);

}  // namespace Chat
