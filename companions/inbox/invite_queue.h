#pragma once
// The invitation inbox's model: one TInviteInQueue per received invitation, the queue the
// window and its list thread share, and the reading of an invitation's expiry and remaining
// time.
//
// The queue is changed only on the user-interface thread: the pipe reader appends and updates
// entries, the delete actions mark them, and the list thread's pass (which turns entries into
// rows and removes the deleted ones) is run there too. So no lock is needed and an entry
// never leaves the queue while its row is being made.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class TInviteInQueue {
 public:
  TInviteInQueue(const QString& id, const QString& code, const QString& note, const QString& remoteIdFrom,
                 const QString& arrivalDate, const QDateTime& dtScad, int hoursLeft, const QString& AllowFileSharing,
                 const QString& AllowOnlyVieving, const QString& ShareClipboard, const QString& NeedApprovation);

  QString Id() const { return _id; }
  QString Code() const { return _code; }
  QString Note() const { return _note; }
  QString RemoteIdFrom() const { return _remoteIdFrom; }
  QString ArrivalDate() const { return _arrivalDate; }
  QString timeLeft() const { return _timeleft; }
  void setTimeLeft(const QString& text) { _timeleft = text; }
  int HoursLeft() const { return _hoursLeft; }
  void setHoursLeft(int hours) { _hoursLeft = hours; }
  QDateTime DtScad() const { return _dtScad; }
  bool ToRemove() const { return _ToRemove; }
  void setToRemove(bool on) { _ToRemove = on; }
  bool Deleted() const { return _deleted; }
  void setDeleted(bool on) { _deleted = on; }
  QString AllowFileSharing() const { return _AllowFileSharing; }
  QString AllowOnlyVieving() const { return _AllowOnlyVieving; }
  QString ShareClipboard() const { return _ShareClipboard; }
  QString NeedApprovation() const { return _NeedApprovation; }

 private:
  QString _id;
  QString _code;
  QString _note;
  QString _remoteIdFrom;
  QString _arrivalDate;
  QString _timeleft;
  int _hoursLeft = 0;
  QDateTime _dtScad;
  bool _ToRemove = false;
  bool _deleted = false;
  QString _AllowFileSharing;
  QString _AllowOnlyVieving;
  QString _ShareClipboard;
  QString _NeedApprovation;
};

using TInviteRef = std::shared_ptr<TInviteInQueue>;

// InviteQueue: the invitations in order of arrival.
class TInviteQueue {
 public:
  void AddInviteToQueue(const TInviteRef& invite) { items_.append(invite); }
  // Index of the entry with that id, searched from the end; -1 when absent.
  int FindInviteInQueue(const QString& id) const;
  // Marks the first entry with that id; false when none.
  bool MarkInviteToRemove(const QString& id);
  void MarkAllToRemove();
  void RemoveInviteFromQueue(int index);
  void Clear() { items_.clear(); }
  int Count() const { return int(items_.size()); }
  TInviteRef At(int index) const { return items_.value(index); }
  const QList<TInviteRef>& Items() const { return items_; }

 private:
  QList<TInviteRef> items_;
};

// The expiry of an invitation code in local time: the code deciphered with the invitation
// key, its first 14 characters read as "yyyymmddhhnnss" in UTC. The zero date-time (in local
// time) when the code cannot be read.
QDateTime GF_InviteExpiry(const QString& code);

// The remaining validity: "days:hours:mm" above 23 hours, else "hours:mm"; hoursLeft the whole
// hours (negative once expired).
struct TInviteTimeLeft {
  QString text;
  int hoursLeft = 0;
};
TInviteTimeLeft GF_InviteTimeLeft(const QDateTime& expiry, const QDateTime& now);

// The row's left strip: bright green with two hours or more, light green below, grey once
// more than an hour has passed.
QColor GF_InviteStripColor(int hoursLeft);
