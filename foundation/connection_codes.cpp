/*
 * Writes and reads the text codes that carry an expiry, a remote ID and a password part. Both
 * writers lay out the same plain text and differ only in what they put in the password part and
 * how they protect the whole; both readers undo the protection and hand the text to parsePlain,
 * which fills a TConnectionCode. The checkers then reduce that structure to an ID or a yes or no.
 * Expiries are UTC inside a code and local in the structure, so they are compared with the clock
 * in local time.
 */
#include "foundation/connection_codes.h"

#include <QRegularExpression>
#include <stdexcept>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/remote_id_rules.h"
#include "foundation/txt_file_log.h"

namespace {

constexpr int kExpiryChars = 14;
constexpr int kIdChars = 9;
constexpr int kHeaderChars = kExpiryChars + kIdChars;
// Longest password part a connection string may carry.
constexpr int kMaxPasswordChars = 128;

QString displayTime(const QDateTime& local) { return local.toString(QStringLiteral("dd/MM/yyyy hh:mm")); }

// Cuts by position; left() and mid() return what there is on a short text, so nothing here needs a
// length check first. An empty text gives an empty ID and password part, and validId stays false.
TConnectionCode parsePlain(const QString& plain, bool readable) {
  TConnectionCode code;
  code.readable = readable && plain.size() >= kHeaderChars;
  const QDateTime expiryUtc = CompactStrToDateTime(plain.left(kExpiryChars), true);
  // The zero date-time is passed on unconverted, because a time zone shift would make it differ
  // from GF_ZeroDateTime().
  code.expiryLocal = expiryUtc == GF_ZeroDateTime() ? GF_ZeroDateTime() : UTCToLocalTime(expiryUtc);
  code.remoteId = plain.mid(kExpiryChars, kIdChars);
  code.passwordPart = plain.mid(kHeaderChars).trimmed();
  // An expiry equal to the present moment already counts as expired.
  code.expired = !(code.expiryLocal > MorvaneClock::now());
  code.validId = GF_IsValidRemoteID(code.remoteId) && code.remoteId.size() == kIdChars;
  return code;
}

// The expiry is judged first, so an expired code with a bad ID logs only the expiry. readable
// needs no test: a 9-character ID after the first 14 characters implies the 23 that parsePlain
// asks for.
QString checkCode(const TConnectionCode& code) {
  if (code.expired) {
    GF_Log("[CheckConnectionCODE] String validity expired " + displayTime(code.expiryLocal));
    return {};
  }
  if (!code.validId) {
    GF_Log("[CheckConnectionCODE] invalid id " + code.remoteId);
    return {};
  }
  return code.remoteId;
}

}  // namespace

// remoteId must be exactly 9 characters, as nothing separates the parts: after an 8-character ID,
// readers would take the first password character as the ninth of the ID.
QString GF_MakePlainConnectionCode(const QDateTime& expiry, const QString& remoteId, const QString& passwordPart) {
  return DateTimeToCompactStr(expiry.toUTC()) + remoteId + passwordPart;
}

QDateTime GF_ConnectionCodeExpiry(qint64 validitySeconds) {
  return LocalTimeToUTC(MorvaneClock::now()).addSecs(validitySeconds);
}

QString GF_MakeScrambledConnString(const QString& remoteId, const QString& hostPassword, qint64 validitySeconds) {
  return XorHexEncode(GF_MakePlainConnectionCode(GF_ConnectionCodeExpiry(validitySeconds), remoteId, hostPassword));
}

QString GF_MakeInviteConnString(const QString& remoteId, const QString& hostPassword, qint64 validitySeconds) {
  // The digest fills 64 characters, so the plain code is 14 + 9 + 64 = 87 characters long.
  return EncryptWithPassPhrase(
      GF_MakePlainConnectionCode(GF_ConnectionCodeExpiry(validitySeconds), remoteId, SHA256Hex(hostPassword)),
      MorvaneSecrets::invitationKey());
}

// "2 hours" gives n = 2 and the unit "hour", so 2 * 3600 = 7200. Case does not matter, and the
// unit may stand anywhere in the text. A number too large for 64 bits is read as 0, which makes
// the result 0.
qint64 GF_InvitationValiditySeconds(const QString& choice) {
  // The leading number of the text, however many digits it has ("2 hours" as well as
  // "10 minutes").
  static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)"));
  const QRegularExpressionMatch m = number.match(choice);
  if (!m.hasMatch()) return 0;
  const qint64 n = m.captured(1).toLongLong();
  const QString lower = choice.toLower();
  if (lower.contains(QLatin1String("minute"))) return n * 60;
  if (lower.contains(QLatin1String("hour"))) return n * 3600;
  if (lower.contains(QLatin1String("day"))) return n * 86400;
  return 0;
}

// Keeps the order and any duplicates. " 123456789 " is accepted without its blanks, while "12345"
// only raises the count. skipped may be null.
QStringList GF_InvitationRecipients(const QStringList& recipients, int* skipped) {
  static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
  QStringList ok;
  int rejected = 0;
  for (const QString& r : recipients) {
    const QString t = r.trimmed();
    if (nineDigits.match(t).hasMatch()) ok.append(t);
    else ++rejected;
  }
  if (skipped) *skipped = rejected;
  return ok;
}

// XorHexDecode throws on a pair that is not hexadecimal; the handler turns that into an ordinary
// structure with readable false, so callers need no handling of their own.
TConnectionCode GF_ReadScrambledConnString(const QString& code) {
  try {
    return parsePlain(XorHexDecode(code.trimmed()), true);
  } catch (...) {
    GF_LogCurrentException("[GF_ReadScrambledConnString]");
    return parsePlain(QString(), false);
  }
}

TConnectionCode GF_ReadInviteConnString(const QString& code) {
  try {
    const QString plain = DecryptWithPassPhrase(code.trimmed(), MorvaneSecrets::invitationKey());
    // A failed deciphering comes back as an empty text, not as an exception, so emptiness is what
    // marks the code unreadable.
    return parsePlain(plain, !plain.isEmpty());
  } catch (...) {
    GF_LogCurrentException("[GF_ReadInviteConnString]");
    return parsePlain(QString(), false);
  }
}

bool GF_IsValidScrambledConnString(const QString& Text) {
  try {
    // Every connection string this program writes: 46 digits of expiry and ID plus two per
    // password character, all hexadecimal.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
    const QString t = Text.trimmed();
    if (!hex.match(t).hasMatch()) return false;
    // Accepts 2 * 24 = 48 to 2 * 151 = 302 digits, so at least one password character is required.
    // Testing the shape before decoding also keeps ordinary typed text from being logged as a
    // decoding error.
    if (t.size() % 2 != 0 || t.size() < 2 * (kHeaderChars + 1) || t.size() > 2 * (kHeaderChars + kMaxPasswordChars))
      return false;
    const TConnectionCode code = GF_ReadScrambledConnString(t);
    return code.readable && !code.expired;
  } catch (...) {
    GF_LogCurrentException("[GF_IsValidScrambledConnString]");
    return false;
  }
}

QString CheckConnectionCODE(const QString& Code) {
  try {
    if (Code.isEmpty()) {
      GF_Log(QStringLiteral("[CheckConnectionCODE] invalid id "));
      return {};
    }
    return checkCode(GF_ReadScrambledConnString(Code));
  } catch (...) {
    GF_LogCurrentException("[CheckConnectionCODE]");
    return {};
  }
}

QString CheckConnectionCODE(const QString& Code, QDateTime& Expiry) {
  try {
    if (Code.isEmpty()) {
      GF_Log(QStringLiteral("[CheckConnectionCODE] invalid id "));
      return {};
    }
    const TConnectionCode code = GF_ReadInviteConnString(Code);
    // Set before the check, so the caller learns the expiry even of a refused code. With an empty
    // Code, Expiry keeps the value it came with.
    Expiry = code.expiryLocal;
    return checkCode(code);
  } catch (...) {
    GF_LogCurrentException("[CheckConnectionCODE]");
    return {};
  }
}

bool GF_isValidInviteConnString(const QString& Code) {
  try {
    const TConnectionCode code = GF_ReadInviteConnString(Code);
    return code.readable && !code.expired;
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_isValidInviteConnString] error " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}
