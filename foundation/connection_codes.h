#pragma once
// Connection codes: one plain layout, two protected forms.
//
// Plain code: characters 1-14 the expiry "yyyymmddhhnnss" in UTC, 15-23 the sender's 9-digit
// remote ID, 24 to the end the password part (readers trim it).
//  - Scrambled (XorHexEncode): carries the host password; connection strings, the temporary
//    QR string and "invite" codes. 46 + 2 x (password length) hexadecimal digits.
//  - Enciphered invitation (EncryptWithPassPhrase under the invitation key): carries
//    SHA256Hex of the host password, never the password; session invitations.
// A code is valid while its expiry lies strictly in the future (MorvaneClock). Every
// installation reads the codes of every other: the scramble table and the invitation key are
// the same built-in values everywhere. Readers never raise and never log a password.
// Stateless; any thread.

#include <QDateTime>
#include <QString>
#include <QStringList>

// Validities the writers use.
inline constexpr int kTemporaryConnStringSeconds = 7200;
inline constexpr int kInviteCodeSeconds = 60 * 60;
// Peer messages that carry codes.
inline constexpr const char* kPeerMsgInvite = "invite";
inline constexpr const char* kPeerMsgSessionInvite = "session_invite";

// The plain layout for an expiry (in any time zone; written in UTC).
QString GF_MakePlainConnectionCode(const QDateTime& expiry, const QString& remoteId, const QString& passwordPart);
// The expiry of a code made now with the given validity, in UTC.
QDateTime GF_ConnectionCodeExpiry(qint64 validitySeconds);
// A scrambled code (connection string, temporary string, "invite" code).
QString GF_MakeScrambledConnString(const QString& remoteId, const QString& hostPassword, qint64 validitySeconds);
// An enciphered session invitation: the password part is SHA256Hex of the host password.
QString GF_MakeInviteConnString(const QString& remoteId, const QString& hostPassword, qint64 validitySeconds);

// The validity chosen in the invitation dialog ("10 minutes", "2 hours", "5 days", ...) in
// seconds; 0 when the text names no number or no unit.
qint64 GF_InvitationValiditySeconds(const QString& choice);
// Recipients of a session invitation: the trimmed texts that are 9 digits; *skipped counts
// the others (the sending reports failure when any was skipped).
QStringList GF_InvitationRecipients(const QStringList& recipients, int* skipped);

// What a reader learns from a code.
struct TConnectionCode {
  bool readable = false;   // unscrambled / deciphered into the layout
  QDateTime expiryLocal;   // expiry in local time (the zero date-time when unreadable)
  QString remoteId;        // characters 15-23
  QString passwordPart;    // characters 24.., trimmed
  bool expired = true;
  bool validId = false;
  bool valid() const { return readable && !expired && validId; }
};
TConnectionCode GF_ReadScrambledConnString(const QString& code);
TConnectionCode GF_ReadInviteConnString(const QString& code);

// Whether a text typed into the ID field is a connection string.
bool GF_IsValidScrambledConnString(const QString& Text);
// The sender's ID of a valid scrambled code, else empty (logs why).
QString CheckConnectionCODE(const QString& Code);
// The sender's ID of a valid enciphered invitation, else empty; Expiry gets the local expiry.
QString CheckConnectionCODE(const QString& Code, QDateTime& Expiry);
// Whether an enciphered invitation has not yet expired.
bool GF_isValidInviteConnString(const QString& Code);
