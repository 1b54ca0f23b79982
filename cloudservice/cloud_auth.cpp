/*
 * Derives, checks and formats the service's credentials, and keeps two in-memory tables that slow
 * down repeated attempts. Hashing and verifying share one PBKDF2 helper and one text layout, so
 * both must change together or stored hashes stop matching. The one-time-code functions work on
 * raw secret bytes, with base32 as the text form of a secret. The throttle and the rate limiter
 * take the time from their caller, seconds for the first and milliseconds for the second, and hold
 * their mutex for a whole call.
 */
#include "cloudservice/cloud_auth.h"

#include <liboath/oath.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QCryptographicHash>

#include "foundation/crypto_helpers.h"
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace CloudAuth {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kTotpDigits = 6;
constexpr int kTotpStepSeconds = 30;

// Throws on failure, because the zero-filled buffer would otherwise pass for a hash. Callers that
// run on a worker thread have to catch it.
QByteArray pbkdf2(const QByteArray& secret, const QByteArray& salt, int iterations) {
  QByteArray out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

// Throws on failure too, so that the zero-filled buffer cannot end up as a salt, a token or a TOTP
// secret.
QByteArray randomBytes(int n) {
  QByteArray out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

struct OathInit {
  OathInit() { oath_init(); }
};
// A function-local static is initialised once even when several threads arrive together, so
// oath_init has finished before any caller goes on to use the library.
void ensureOath() { static OathInit once; }

}  // namespace

QString HashSecret(const QString& secret, int iterations) {
  // The salt differs on each call, so hashing one secret twice gives two different strings. Stored
  // hashes cannot be compared as text; VerifySecret has to recompute them.
  const QByteArray salt = randomBytes(kSaltBytes);
  const QByteArray hash = pbkdf2(secret.toUtf8(), salt, iterations);
  return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool VerifySecret(const QString& secret, const QString& stored) {
  // The base64 alphabet has no '$', so a string made by HashSecret splits into exactly four parts.
  const QStringList parts = stored.split(QLatin1Char('$'));
  if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) return false;
  bool ok = false;
  // The count comes from the stored text, not from the current default, so older hashes still
  // verify after the default changes.
  const int iterations = parts[1].toInt(&ok);
  if (!ok || iterations < 1) return false;
  const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
  const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
  // CRYPTO_memcmp below reads kHashBytes from both buffers, so a decoded hash of any other length
  // has to be turned away here.
  if (salt.isEmpty() || expected.size() != kHashBytes) return false;
  const QByteArray actual = pbkdf2(secret.toUtf8(), salt, iterations);
  return CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
}

// To check such a hash, VerifySecret must be given SHA256Hex(password), not the password itself.
QString HashAccessPassword(const QString& password, int iterations) {
  return HashSecret(SHA256Hex(password), iterations);
}

QString RandomHex(int bytes) { return QString::fromLatin1(randomBytes(bytes).toHex()); }

QString TokenDigest(const QString& token) {
  return QString::fromLatin1(
      QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray NewTotpSecret() { return randomBytes(20); }

// Returns an empty string when encoding fails. The library allocates the output, which is freed
// once copied. A 20-byte secret gives 160 / 5 = 32 characters without padding; for other lengths
// the trailing '=' are cut off.
QString Base32(const QByteArray& secret) {
  ensureOath();
  char* out = nullptr;
  size_t outLen = 0;
  if (oath_base32_encode(secret.constData(), static_cast<size_t>(secret.size()), &out, &outLen) !=
      OATH_OK)
    return QString();
  QString result = QString::fromLatin1(out, static_cast<qsizetype>(outLen));
  free(out);
  while (result.endsWith(QLatin1Char('='))) result.chop(1);
  return result;
}

// Accepts a secret as people type it, so "abcd efgh" becomes "ABCDEFGH". The decoder wants full
// groups of eight, so missing padding is put back: 26 characters get six '='.
QByteArray FromBase32(const QString& text) {
  ensureOath();
  QByteArray in = text.trimmed().toUpper().toLatin1();
  in.replace(' ', QByteArray());
  while (in.size() % 8 != 0) in.append('=');
  char* out = nullptr;
  size_t outLen = 0;
  if (oath_base32_decode(in.constData(), static_cast<size_t>(in.size()), &out, &outLen) != OATH_OK)
    return QByteArray();
  QByteArray result(out, static_cast<qsizetype>(outLen));
  free(out);
  return result;
}

QString TotpCode(const QByteArray& secret, qint64 unixTime) {
  ensureOath();
  // One char more than the digits, for the terminating zero the library writes.
  char code[kTotpDigits + 1] = {0};
  if (oath_totp_generate(secret.constData(), static_cast<size_t>(secret.size()),
                         static_cast<time_t>(unixTime), kTotpStepSeconds, 0, kTotpDigits,
                         code) != OATH_OK)
    return QString();
  return QString::fromLatin1(code);
}

bool TotpValid(const QByteArray& secret, const QString& code, qint64 unixTime) {
  ensureOath();
  const QByteArray c = code.trimmed().toLatin1();
  if (secret.isEmpty() || c.size() != kTotpDigits) return false;
  for (char ch : c)
    if (ch < '0' || ch > '9') return false;
  // The window of 1 covers the neighbouring steps: at time 95, which is step 3, the codes of steps
  // 2, 3 and 4 pass. The result is the position of the match, or negative when there is none.
  const int rc = oath_totp_validate(secret.constData(), static_cast<size_t>(secret.size()),
                                    static_cast<time_t>(unixTime), kTotpStepSeconds, 0, 1,
                                    c.constData());
  return rc >= 0;
}

TurnCredential MakeTurnCredential(const QString& sharedSecret, const QString& user,
                                  qint64 expiryUnixTime) {
  TurnCredential cred;
  // The expiry is part of the signed name, so changing it or the user makes the password wrong.
  // Expiry 1700000000 and user "42" sign "1700000000:42".
  cred.username = QString::number(expiryUnixTime) + QLatin1Char(':') + user;
  const QByteArray key = sharedSecret.toUtf8();
  const QByteArray msg = cred.username.toUtf8();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.constData(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.constData()), static_cast<size_t>(msg.size()),
       mac, &macLen);
  cred.password = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(mac), static_cast<qsizetype>(macLen)).toBase64());
  return cred;
}

}  // namespace CloudAuth

namespace {
// Many distinct keys must not grow a table without bound.
constexpr qsizetype kMaxKeys = 100000;
}  // namespace

// Values below 1 are raised to 1, and a maximum below the base is raised to the base. The last
// initialiser reads baseBlockSeconds_, so that member must stay declared before maxBlockSeconds_.
TFailureThrottle::TFailureThrottle(int threshold, int baseBlockSeconds, int maxBlockSeconds)
    : threshold_(std::max(1, threshold)),
      baseBlockSeconds_(std::max(1, baseBlockSeconds)),
      maxBlockSeconds_(std::max(baseBlockSeconds_, maxBlockSeconds)) {}

bool TFailureThrottle::forgotten(const Entry& e, qint64 nowSecs) const {
  return e.blockedUntil <= nowSecs && nowSecs - e.lastFailure >= maxBlockSeconds_;
}

qint64 TFailureThrottle::BlockedFor(const QString& key, qint64 nowSecs) const {
  std::lock_guard<std::mutex> lock(tableLock_);
  auto it = table_.constFind(key);
  if (it == table_.constEnd() || it->blockedUntil <= nowSecs) return 0;
  return it->blockedUntil - nowSecs;
}

int TFailureThrottle::Failures(const QString& key, qint64 nowSecs) const {
  std::lock_guard<std::mutex> lock(tableLock_);
  auto it = table_.constFind(key);
  if (it == table_.constEnd() || forgotten(*it, nowSecs)) return 0;
  return it->failures;
}

void TFailureThrottle::RecordFailure(const QString& key, qint64 nowSecs) {
  std::lock_guard<std::mutex> lock(tableLock_);
  if (table_.size() >= kMaxKeys) {
    for (auto it = table_.begin(); it != table_.end();)
      it = it->blockedUntil <= nowSecs ? table_.erase(it) : std::next(it);
  }
  Entry& e = table_[key];
  // A new entry is all zeros, and resetting it changes nothing. An old one starts again at one
  // failure instead of continuing its doubling.
  if (forgotten(e, nowSecs)) e = Entry{};
  ++e.failures;
  e.lastFailure = nowSecs;
  if (e.failures >= threshold_) {
    // With threshold 5, base 10 and maximum 300, the fifth failure blocks for 10 seconds, the
    // sixth for 20, and the tenth for 300 instead of 320. The limit of 30 keeps the shift within
    // 64 bits.
    const int doublings = std::min(e.failures - threshold_, 30);
    const qint64 block =
        std::min<qint64>(static_cast<qint64>(baseBlockSeconds_) << doublings, maxBlockSeconds_);
    e.blockedUntil = nowSecs + block;
  }
}

void TFailureThrottle::RecordSuccess(const QString& key) {
  std::lock_guard<std::mutex> lock(tableLock_);
  table_.remove(key);
}

TRateLimiter::TRateLimiter(int perMinute, int burst)
    : perMs_(std::max(1, perMinute) / 60000.0), burst_(std::max(1, burst)) {}

bool TRateLimiter::Allow(const QString& key, qint64 nowMs) {
  std::lock_guard<std::mutex> lock(bucketsLock_);
  auto refill = [this, nowMs](Bucket& b) {
    // At 60 requests a minute perMs_ is 0.001, so 500 ms add half a token.
    b.tokens = std::min(burst_, b.tokens + static_cast<double>(nowMs - b.refilledMs) * perMs_);
    b.refilledMs = nowMs;
  };
  if (buckets_.size() >= kMaxKeys) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      refill(*it);
      // A bucket that is full again behaves like a missing one, since a new key starts with a full
      // burst, so erasing it loses nothing.
      it = it->tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  auto it = buckets_.find(key);
  if (it == buckets_.end()) it = buckets_.insert(key, Bucket{burst_, nowMs});
  refill(*it);
  if (it->tokens < 1.0) return false;
  it->tokens -= 1.0;
  return true;
}
