#pragma once
// Credentials of the cloud service: slow salted password hashes, random tokens, TOTP codes,
// time-limited TURN credentials and the throttle of repeated failures. No state except the
// throttle's table; every function may run on any thread.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>

namespace CloudAuth {

// Default PBKDF2-HMAC-SHA256 iteration count of new hashes.
constexpr int kDefaultHashIterations = 100000;

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" with a fresh 16-byte salt.
QString HashSecret(const QString& secret, int iterations = kDefaultHashIterations);
// Constant-time comparison against a stored hash; false for anything malformed.
bool VerifySecret(const QString& secret, const QString& stored);

// The stored form of a computer's access password: a slow hash of its SHA-256 digest, so a
// client may prove it with either the password or the digest.
QString HashAccessPassword(const QString& password, int iterations = kDefaultHashIterations);

// Random bytes from OpenSSL as lower-case hex (2 digits per byte).
QString RandomHex(int bytes);
// SHA-256 of a token, as tokens are stored: a database leak gives no usable token.
QString TokenDigest(const QString& token);

// TOTP (RFC 6238, 30-second steps, 6 digits) over raw secret bytes.
QByteArray NewTotpSecret();                        // 20 random bytes
QString Base32(const QByteArray& secret);          // for authenticator apps
QByteArray FromBase32(const QString& text);        // empty when not base32
QString TotpCode(const QByteArray& secret, qint64 unixTime);
// Accepts the code of the current step and of one step either side.
bool TotpValid(const QByteArray& secret, const QString& code, qint64 unixTime);

// TURN REST credentials as coturn's use-auth-secret expects: user name "expiry:user" and
// password base64(HMAC-SHA1(secret, user name)).
struct TurnCredential {
  QString username;
  QString password;
};
TurnCredential MakeTurnCredential(const QString& sharedSecret, const QString& user,
                                  qint64 expiryUnixTime);

}  // namespace CloudAuth

// Counts failures per key ("src:127.0.0.1", "pair:127.0.0.1|id:123456789", "id:123456789");
// after `threshold` failures a key is blocked for baseBlockSeconds, doubling with each further
// failure up to maxBlockSeconds. A success clears only the key it names. A key whose last failure
// lies maxBlockSeconds back (and is no longer blocked) is forgotten, so a shared address that
// mistypes now and then is not blocked for good. Guarded by tableLock_.
class TFailureThrottle {
 public:
  TFailureThrottle(int threshold, int baseBlockSeconds, int maxBlockSeconds);
  // Seconds the key is still blocked at `nowSecs`; 0 when it may try.
  qint64 BlockedFor(const QString& key, qint64 nowSecs) const;
  // Failures counted for the key and not forgotten at `nowSecs`.
  int Failures(const QString& key, qint64 nowSecs) const;
  void RecordFailure(const QString& key, qint64 nowSecs);
  void RecordSuccess(const QString& key);

 private:
  struct Entry {
    int failures = 0;
    qint64 blockedUntil = 0;
    qint64 lastFailure = 0;
  };
  bool forgotten(const Entry& e, qint64 nowSecs) const;

  const int threshold_;
  const int baseBlockSeconds_;
  const int maxBlockSeconds_;
  mutable std::mutex tableLock_;
  QHash<QString, Entry> table_;
};

// Requests per key (a source address) as a token bucket: `burst` at once, then `perMinute`
// a minute. Guarded by bucketsLock_; the table forgets full buckets when it grows large.
class TRateLimiter {
 public:
  TRateLimiter(int perMinute, int burst);
  // Takes one request from the key's bucket; false when it is empty.
  bool Allow(const QString& key, qint64 nowMs);

 private:
  struct Bucket {
    double tokens = 0;
    qint64 refilledMs = 0;
  };
  const double perMs_;
  const double burst_;
  std::mutex bucketsLock_;
  QHash<QString, Bucket> buckets_;
};
