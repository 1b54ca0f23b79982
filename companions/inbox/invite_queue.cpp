/*
 * Holds invitations in arrival order and works out how long each stays valid. Deletion takes two
 * steps: marking sets a flag on the entry, which stays queued until RemoveInviteFromQueue takes it
 * out by index. The time functions form a chain: the expiry read from the code feeds the time
 * left, whose whole hours choose the strip colour.
 */
#include "companions/inbox/invite_queue.h"

#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"

TInviteInQueue::TInviteInQueue(const QString& id, const QString& code, const QString& note, const QString& remoteIdFrom,
                               const QString& arrivalDate, const QDateTime& dtScad, int hoursLeft,
                               const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                               const QString& ShareClipboard, const QString& NeedApprovation)
    : _id(id),
      _code(code),
      _note(note),
      _remoteIdFrom(remoteIdFrom),
      _arrivalDate(arrivalDate),
      _hoursLeft(hoursLeft),
      _dtScad(dtScad),
      _AllowFileSharing(AllowFileSharing),
      _AllowOnlyVieving(AllowOnlyVieving),
      _ShareClipboard(ShareClipboard),
      _NeedApprovation(NeedApprovation) {}

// The -1 for a missing id fails RemoveInviteFromQueue's range check, so passing it on removes
// nothing.
int TInviteQueue::FindInviteInQueue(const QString& id) const {
  for (int i = int(items_.size()) - 1; i >= 0; --i)
    if (items_.at(i)->Id() == id) return i;
  return -1;
}

bool TInviteQueue::MarkInviteToRemove(const QString& id) {
  for (const TInviteRef& invite : items_) {
    if (invite->Id() != id) continue;
    invite->setToRemove(true);
    return true;
  }
  return false;
}

void TInviteQueue::MarkAllToRemove() {
  for (const TInviteRef& invite : items_) invite->setToRemove(true);
}

// Later entries move down by one, so a loop that removes while walking must allow for the shift.
void TInviteQueue::RemoveInviteFromQueue(int index) {
  if (index >= 0 && index < items_.size()) items_.removeAt(index);
}

QDateTime GF_InviteExpiry(const QString& code) {
  const QString plain = DecryptWithPassPhrase(code, MorvaneSecrets::invitationKey());
  return UTCToLocalTime(CompactStrToDateTime(plain.left(14), true));
}

namespace {

// At least two digits, the sign in front of them.
QString twoDigits(qint64 value) {
  // The sign comes off before padding, so -5 gives "-05"; padding the signed number to width two
  // would leave "-5".
  const QString digits = QStringLiteral("%1").arg(value < 0 ? -value : value, 2, 10, QLatin1Char('0'));
  return value < 0 ? u'-' + digits : digits;
}

}  // namespace

// With 50 hours 5 minutes left the text is "2:2:05" and hoursLeft 50; 23 and a half hours give
// "0:23:30". Fractions are cut towards zero, so 30 minutes after expiry the text is "0:-30" and
// hoursLeft is still 0.
TInviteTimeLeft GF_InviteTimeLeft(const QDateTime& expiry, const QDateTime& now) {
  constexpr qint64 kTicksPerMs = 10000;
  constexpr qint64 kTicksPerMinute = 600000000LL;
  constexpr qint64 kTicksPerHour = 36000000000LL;
  constexpr qint64 kTicksPerDay = 864000000000LL;
  const qint64 ticks = now.msecsTo(expiry) * kTicksPerMs;
  const double totalHours = double(ticks) / double(kTicksPerHour);
  const double totalDays = double(ticks) / double(kTicksPerDay);
  const qint64 hoursPart = (ticks / kTicksPerHour) % 24;
  const qint64 minutesPart = (ticks / kTicksPerMinute) % 60;
  TInviteTimeLeft result;
  result.hoursLeft = int(qint64(totalHours));
  if (totalHours > 23)
    result.text = QString::number(qint64(totalDays)) + u':' + QString::number(hoursPart) + u':' + twoDigits(minutesPart);
  else
    result.text = QString::number(qint64(totalHours)) + u':' + twoDigits(minutesPart);
  return result;
}

QColor GF_InviteStripColor(int hoursLeft) {
  if (hoursLeft < 0) return QColor(0x7F, 0x7F, 0x7F);
  if (hoursLeft < 2) return QColor(128, 255, 128);
  return QColor(0, 255, 64);
}
