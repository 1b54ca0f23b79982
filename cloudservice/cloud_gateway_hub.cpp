/*
 * Runs the gateway's protocol on numbered links: it joins computers, relays messages between them,
 * edits address books and pushes stored items. Text limits the rate and dispatches by message
 * kind, and all but a login needs a joined link. Hashing is split in two: a work step that touches
 * only its own job data and may run on another thread, and a done step that finds the link again
 * and changes hub state. links_ owns the links, joined_ maps an ID to its current link, and Tick
 * drives timeouts, pings and the outbox.
 */
#include "cloudservice/cloud_gateway_hub.h"

#include <openssl/crypto.h>

#include <QDateTime>
#include <QUuid>
#include <algorithm>

#include "cloudservice/cloud_ice_servers.h"
#include "foundation/gateway_protocol.h"
#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"
#include "foundation/exception_text.h"

namespace GW = GatewayProtocol;

namespace {

using Json = MorvaneJson::Json;
using MorvaneJson::toQ;
using MorvaneJson::toStd;

// A stored fact is cut to this many characters: the facts are shown to others and kept.
constexpr qsizetype kMaxFactChars = 1024;
constexpr int kOutboxBatch = 500;

// Facts of a join kept for the REST API (whois, connection reports, the address book), by the
// name the join uses and the name the REST answers use.
const std::pair<const char*, const char*> kJoinFacts[] = {
    {"country", "country"},
    {"language", "language"},
    {"ipaddress_lan", "ipaddress_lan"},
    {"os_version_number", "os_version_number"},
    {"os_version_full", "os_version_full"},
    {"computer_name", "computer_name"},
    {"computer_descr", "computer_descr"},
    {"organization_name", "organization_name"},
    {"version_remote", "version_remote"},
    {"service", "service"},
    {"screen_width", "screen_width"},
    {"screen_height", "screen_height"},
    {"username", "username"},
    {"device", "device"},
    {"device_guid", "device_guid"},
    {"pc_ram", "ram"},
    {"pc_cpu", "cpu"},
    {"num_monitor", "num_monitor"},
    {"allowonlyviewing", "allowonlyviewing"},
    {"notallowaddaddressbook", "notallowaddaddressbook"},
    {"active_monitor", "active_monitor"},
    {"mac_address", "mac_address"},
};

// Peer messages that belong to a connection between two computers: relayed only between a
// controller and a host for which the controller passed where-is-host.
bool pairBound(const QString& type) {
  for (const char* t : {GW::kPeerOffer, GW::kPeerAnswer, GW::kPeerCandidate, GW::kPeerNotAllowed,
                        GW::kPeerConErr})
    if (type == QLatin1String(t)) return true;
  return false;
}

// Peer messages that start without a where-is-host (an invitation, a wake-on-LAN request and
// its answer): relayed to any joined computer.
bool grantFree(const QString& type) {
  for (const char* t : {GW::kPeerInvite, GW::kPeerSessionInvite, GW::kPeerWol, GW::kPeerWolOk})
    if (type == QLatin1String(t)) return true;
  return false;
}

QString field(const Json& m, const char* key) { return MorvaneJson::text(m, key, false); }

// Removes spaces, so an ID written "123 456 789" equals "123456789" in comparisons and table keys.
QString idField(const Json& m, const char* key) { return field(m, key).remove(QLatin1Char(' ')); }

// Compares with '0' and '9' directly, because QChar::isDigit would also accept digits of other
// scripts.
bool validId(const QString& id) {
  if (id.size() != 9) return false;
  for (QChar c : id)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// Two empty values do not match, so a computer with no stored device GUID cannot be claimed by a
// join that sends none. The sizes are compared first because CRYPTO_memcmp reads the same number
// of bytes from both.
bool sameSecret(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  return x.size() == y.size() && !x.isEmpty() && CRYPTO_memcmp(x.constData(), y.constData(), x.size()) == 0;
}

QByteArray dump(const Json& j) { return MorvaneJson::dump(j, MorvaneJson::Escape::Ascii); }

QString newGuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The stored form a where-is-host check compares with: the SHA-256 digest, given as it is when
// the client says the password already is one.
QString accessDigest(const QString& password, const QString& hashedFlag) {
  // A ready digest is upper-cased because VerifySecret works on the exact text: the same digest in
  // lower case would give a different hash.
  return hashedFlag == QLatin1String("1") ? password.trimmed().toUpper() : SHA256Hex(password);
}

}  // namespace

// ------------------------------------------------------------------------------ records

struct TGatewayHub::Link {
  // A link starts Open, is Checking while its join is hashed, and then becomes Joined. A failed
  // join puts it back to Open just before it is closed. Gone is final: nothing more is sent, and
  // the record waits for Closed to remove it.
  enum class State { Open, Checking, Joined, Gone };
  quint64 handle = 0;
  QString source;
  State state = State::Open;
  QString id;
  QString guid;
  std::optional<TCloudAccount> account;  // the operator proven on this link
  QString token;                         // the access token handed to it
  qint64 tokenExpiresAt = 0;             // seconds
  qint64 joinDeadlineMs = 0;
  qint64 nextPingMs = 0;
  qint64 pongDeadlineMs = 0;  // 0: no ping waiting
  double rateTokens = 0;
  qint64 rateRefillMs = 0;
  // Messages refused in a row; one served message sets it back to 0.
  int overRate = 0;
  bool busy = false;  // a slow step of "updatelogin1", "addtobook" or "autoaddtobook" runs
};

// Carries one operator login through prepareOperator, runOperator and finishOperator. The middle
// step may run on another thread, so it reads what was gathered here and writes passwordOk,
// without touching storage or the link.
struct TGatewayHub::OperatorJob {
  bool asked = false;    // the message named an operator (token or user)
  bool blocked = false;  // the source is blocked for this account
  QString user;
  QString password;
  QString storedHash;    // the account's hash, or the dummy one
  std::optional<TCloudAccount> account;
  QString token;          // a token presented and found valid
  qint64 tokenExpiresAt = 0;
  bool passwordOk = false;
  QStringList keys;
};

// Carries a join across the slow step. Known means the ID is stored, Register that the client
// named an ID that is not stored, and Allocate that it named none. For a known computer,
// passwordOk false with a filled newHash means that the password is new but the device GUID
// matched.
struct TGatewayHub::JoinJob {
  enum class Kind { Known, Register, Allocate };
  Kind kind = Kind::Known;
  QString id;
  QString password;
  QString deviceGuid;
  QString storedHash;
  QString storedDeviceGuid;
  QString storedGuid;
  bool passwordOk = false;
  QString newHash;  // to store: the password changed (or the computer is new)
  QStringList keys;
  Json message;
  std::shared_ptr<OperatorJob> op;
  QString failure;  // why the slow work broke off, when it did
};

// ------------------------------------------------------------------------------ basics

TGatewayHub::TGatewayHub(TCloudStorage& storage, const TCloudServiceConfig& config,
                         TConnectGrants& grants, IGatewayTransport& transport)
    : storage_(storage),
      config_(config),
      grants_(grants),
      transport_(transport),
      throttle_(config.throttleThreshold, config.throttleBaseSeconds, config.throttleMaxSeconds) {
  nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  nowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
  // The default runs both steps inline, so done may have finished before runSlow returns. Callers
  // therefore set Checking or busy before the call; set afterwards, the flag would stay on the
  // link for good.
  runSlow = [](std::function<void()> work, std::function<void()> done) {
    work();
    done();
  };
  // Checked in place of a missing hash, so an unknown ID or account costs the same work as a wrong
  // password. It uses the configured iteration count for that reason.
  dummyHash_ = CloudAuth::HashSecret(CloudAuth::RandomHex(16), config_.hashIterations);
}

TGatewayHub::~TGatewayHub() = default;

QString TGatewayHub::ControlDigest(const QString& accessPassword) {
  return GW::ControlDigest(accessPassword, MorvaneSecrets::gatewayProofConstant());
}

bool TGatewayHub::IsCommandWord(const QString& word) {
  for (const char* w : {GW::kCmdDisconnect, GW::kCmdTerminate, GW::kCmdUpdate, GW::kCmdUninstall})
    if (word == QLatin1String(w)) return true;
  return false;
}

QByteArray TGatewayHub::CommandMessage(const QString& word) {
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgCmd));
  j[GW::kCmd] = toStd(word);
  return dump(j);
}

// Builds a notification from the caller's members, or returns nothing when they are no object,
// have no text type or carry a command. A message kind among the members is skipped, so it cannot
// replace the one set here.
std::optional<QByteArray> TGatewayHub::NotificationMessage(const Json& members) {
  if (!members.is_object() || !members.contains(GW::kType) || !members.at(GW::kType).is_string())
    return std::nullopt;
  if (MorvaneJson::member(members, GW::kCmd, true)) return std::nullopt;
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgNotification));
  for (auto it = members.begin(); it != members.end(); ++it)
    if (it.key() != GW::kMsg) j[it.key()] = it.value();
  return dump(j);
}

// The pointer is good until Closed removes the record. Slow steps keep the handle instead and call
// this again when they end.
TGatewayHub::Link* TGatewayHub::find(quint64 link) {
  auto it = links_.find(link);
  return it == links_.end() ? nullptr : it->get();
}

QString TGatewayHub::JoinedIdOf(quint64 link) const {
  auto it = links_.constFind(link);
  return it != links_.constEnd() && (*it)->state == Link::State::Joined ? (*it)->id : QString();
}

void TGatewayHub::say(const QString& line) const {
  if (log) log(QStringLiteral("[gateway] ") + line);
}

void TGatewayHub::send(Link& l, const QByteArray& text) {
  if (l.state != Link::State::Gone) transport_.Send(l.handle, text);
}

void TGatewayHub::close(Link& l, int code, const QString& reason) {
  // A second close does nothing, so callers need not check whether an earlier step has already
  // closed the link.
  if (l.state == Link::State::Gone) return;
  if (l.state == Link::State::Joined) {
    auto it = joined_.find(l.id);
    // The computer goes offline only if joined_ still names this link; a newer link for the same
    // ID keeps its entry.
    if (it != joined_.end() && it.value() == l.handle) {
      joined_.erase(it);
      storage_.SetComputerOnline(l.id, false);
    }
  }
  // Set before the transport is called, so anything that comes back from there already finds the
  // link closed. The record itself stays in links_ until Closed.
  l.state = Link::State::Gone;
  transport_.Close(l.handle, code, reason);
}

quint64 TGatewayHub::Open(const QString& source) {
  auto l = std::make_shared<Link>();
  // Handles count upwards and are not reused, so a slow step that ends late finds no link rather
  // than somebody else's.
  l->handle = nextHandle_++;
  l->source = source;
  const qint64 now = nowMs();
  l->joinDeadlineMs = now + qint64(config_.gatewayJoinTimeoutSeconds) * 1000;
  // The bucket starts full, so a new link may send its whole burst at once.
  l->rateTokens = config_.gatewayMessageBurst;
  l->rateRefillMs = now;
  links_.insert(l->handle, l);
  return l->handle;
}

void TGatewayHub::Closed(quint64 link) {
  Link* l = find(link);
  if (!l) return;
  // A link still Joined here ended without close(), so it is taken out of joined_ and marked
  // offline now. After close() the state is Gone and just the record is left to remove.
  if (l->state == Link::State::Joined) {
    auto it = joined_.find(l->id);
    if (it != joined_.end() && it.value() == link) {
      joined_.erase(it);
      storage_.SetComputerOnline(l->id, false);
      say(QStringLiteral("%1 left").arg(l->id));
    }
  }
  l->state = Link::State::Gone;
  links_.remove(link);
}

// A bucket of `burst` messages refilled at the sustained rate; a link that keeps sending with
// the bucket empty for a whole burst is dropped, a short excess is only not served.
bool TGatewayHub::allowRate(Link& l) {
  const qint64 now = nowMs();
  const double rate = std::max(1, config_.gatewayMessagesPerSecond);
  const double burst = std::max(1, config_.gatewayMessageBurst);
  // At 10 messages a second, 250 ms add 2.5 tokens, up to the burst. The lower bound of 0 keeps a
  // clock that was set back from taking tokens away.
  l.rateTokens = std::min(burst, l.rateTokens + double(std::max<qint64>(0, now - l.rateRefillMs)) * rate / 1000.0);
  l.rateRefillMs = now;
  if (l.rateTokens >= 1.0) {
    l.rateTokens -= 1.0;
    l.overRate = 0;
    return true;
  }
  // With a burst of 40, the fortieth refused message in a row closes the link. The caller gets
  // false either way and must not serve the message.
  if (++l.overRate >= burst) {
    say(QStringLiteral("link %1 (%2) dropped: too many messages").arg(l.handle).arg(l.source));
    close(l, kClosePolicy, QStringLiteral("too many messages"));
  }
  return false;
}

// A bucket of an hour's registrations per source, refilled evenly: a new installation costs the
// service a stored computer, so one address cannot make it store them without end.
bool TGatewayHub::allowRegistration(const QString& source) {
  const double capacity = std::max(1, config_.gatewayRegistrationsPerHour);
  const qint64 now = nowMs();
  constexpr qsizetype kMaxSources = 100000;
  if (registrations_.size() >= kMaxSources) registrations_.clear();  // all that is lost is a wait
  auto it = registrations_.find(source);
  if (it == registrations_.end()) it = registrations_.insert(source, Bucket{capacity, now});
  // With 20 registrations an hour, half an hour gives back 10 and a single one takes three
  // minutes. The tokens are fractions, so short intervals are not lost to rounding.
  it->tokens = std::min(capacity, it->tokens + double(std::max<qint64>(0, now - it->refilledMs)) * capacity / 3600000.0);
  it->refilledMs = now;
  if (it->tokens < 1.0) return false;
  it->tokens -= 1.0;
  return true;
}

void TGatewayHub::Text(quint64 link, const QByteArray& text) {
  try {
    Link* l = find(link);
    if (!l || l->state == Link::State::Gone) return;
    // Charged before anything is parsed, so malformed text and pongs use up the bucket as well.
    if (!allowRate(*l)) return;
    // A pong is a fixed text and not JSON, so it has to be recognised before parsing. Clearing the
    // deadline is what lets Tick send the next ping.
    if (text == GW::kPong) {
      l->pongDeadlineMs = 0;
      return;
    }
    const auto m = MorvaneJson::parseObject(text);
    if (!m) return;  // not a JSON object: nothing to answer
    const QString msg = field(*m, GW::kMsg);
    // Passed on in any live state; onLogin itself ignores it unless the link is still Open.
    if (msg == QLatin1String(GW::kMsgLogin)) return onLogin(*l, *m);
    if (l->state != Link::State::Joined) return;  // everything else needs a join
    if (msg == QLatin1String(GW::kMsgMessage)) return onPeerMessage(*l, *m);
    if (msg == QLatin1String(GW::kMsgUpdateLogin1)) return onUpdateLogin(*l, *m);
    if (msg == QLatin1String(GW::kMsgUpdateDisplaySettings)) return onUpdateDisplaySettings(*l, *m);
    if (msg == QLatin1String(GW::kMsgAddToBook)) return onAddToBook(*l, *m);
    if (msg == QLatin1String(GW::kMsgAutoAddToBook)) return onAutoAddToBook(*l, *m);
    if (msg == QLatin1String(GW::kMsgRemFromBook)) return onRemFromBook(*l, *m);
  } catch (const std::exception& e) {
    say(QStringLiteral("[TGatewayHub.Text] EX ") + QString::fromUtf8(e.what()));
  }
}

void TGatewayHub::Tick() {
  try {
    const qint64 now = nowMs();
    // The copy shares ownership of the links, so each stays valid and the loop stays sound even if
    // closing one removes it from links_ at once.
    QList<std::shared_ptr<Link>> snapshot = links_.values();
    for (const auto& l : snapshot) {
      switch (l->state) {
        case Link::State::Open:
          if (now >= l->joinDeadlineMs) {
            say(QStringLiteral("link %1 (%2) dropped: no join").arg(l->handle).arg(l->source));
            close(*l, kClosePolicy, QStringLiteral("no join"));
          }
          break;
        case Link::State::Joined:
          // With pings every 30 seconds and a timeout of 10, a ping at second 30 must be answered
          // by second 40, and the next is due at 60. While an answer is outstanding no further
          // ping goes out, even if the interval is shorter than the timeout.
          if (l->pongDeadlineMs != 0 && now >= l->pongDeadlineMs) {
            say(QStringLiteral("%1 dropped: no answer to ping").arg(l->id));
            close(*l, kCloseGoingAway, QStringLiteral("no answer to ping"));
          } else if (l->pongDeadlineMs == 0 && now >= l->nextPingMs) {
            send(*l, GW::kPing);
            l->pongDeadlineMs = now + qint64(config_.gatewayPongTimeoutSeconds) * 1000;
            l->nextPingMs = now + qint64(config_.gatewayPingSeconds) * 1000;
          }
          break;
        // A Checking link has no deadline here, because its time is spent on our own hashing. A
        // Gone link just waits for Closed.
        default:
          break;
      }
    }
    if (now >= nextOutboxPollMs_) {
      nextOutboxPollMs_ = now + config_.gatewayOutboxPollMs;
      pollOutbox();
    }
  } catch (const std::exception& e) {
    say(QStringLiteral("[TGatewayHub.Tick] EX ") + QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------------- join

// A join that broke off on our side (storage) is closed as a server error, not answered as a
// wrong password: the installation keeps its credentials and tries again.
void TGatewayHub::failLogin(Link& l, const QString& why) {
  say(QStringLiteral("join from %1 failed: %2").arg(l.source, why));
  close(l, kCloseInternal, QStringLiteral("internal error"));
}

// The answer goes out before the close, since send() drops everything for a link that is Gone. The
// result is repeated as the close reason.
void TGatewayHub::refuseLogin(Link& l, const char* result, const QString& why) {
  say(QStringLiteral("join from %1 refused: %2").arg(l.source, why));
  Json answer = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgResponse));
  answer[GW::kType] = GW::kTypeLogin;
  answer[GW::kResult] = result;
  send(l, dump(answer));
  close(l, kClosePolicy, QString::fromLatin1(result));
}

// Does the storage and throttle part of an operator login on the hub's thread. A valid token whose
// account still exists settles it without a password. Otherwise the user name and password are
// tried, if a name was given.
std::shared_ptr<TGatewayHub::OperatorJob> TGatewayHub::prepareOperator(const Link& l, const Json& m,
                                                                       const char* tokenKey) {
  auto job = std::make_shared<OperatorJob>();
  const QString token = field(m, tokenKey);
  job->user = field(m, GW::kOperatorUser).trimmed();
  if (!token.isEmpty()) {
    job->asked = true;
    auto t = storage_.FindToken(CloudAuth::TokenDigest(token), QStringLiteral("access"), nowSecs());
    if (t) {
      job->account = storage_.AccountById(t->accountId);
      if (job->account) {
        job->token = token;
        job->tokenExpiresAt = t->expiresAt;
        return job;
      }
    }
  }
  // With a bad token and no user name, asked is already set while storedHash and keys stay empty.
  // runOperator then does nothing, and finishOperator logs a refusal without recording a failure.
  if (job->user.isEmpty()) return job;
  job->asked = true;
  job->password = field(m, GW::kOperatorPwd);
  // The source key is shared with joins and address book requests, so failures of all three add up
  // for one address. The second key counts this account from this address, in lower case so that
  // spelling cannot split the count.
  job->keys = QStringList{QStringLiteral("gw-src:") + l.source,
                          QStringLiteral("gw-account:") + l.source + QLatin1Char('|') + job->user.toLower()};
  qint64 blocked = 0;
  for (const QString& k : job->keys) blocked = std::max(blocked, throttle_.BlockedFor(k, nowSecs()));
  // The longest block among the keys decides, and a blocked login does no hash work.
  if (blocked > 0) {
    job->blocked = true;
    return job;
  }
  job->account = storage_.FindAccount(job->user);
  job->storedHash = job->account ? job->account->passwordHash : dummyHash_;
  return job;
}

void TGatewayHub::runOperator(OperatorJob& job) {
  if (!job.asked || job.blocked || !job.token.isEmpty() || job.storedHash.isEmpty()) return;
  // The account test comes last, so the hash is computed for an unknown user too, and a match with
  // the dummy hash still does not count.
  job.passwordOk = CloudAuth::VerifySecret(job.password, job.storedHash) && job.account.has_value();
}

// Applies the result to the link. The previous operator is cleared first, so an updatelogin1 that
// names nobody, or fails, logs the operator out of this link.
std::optional<TCloudAccount> TGatewayHub::finishOperator(Link& l, OperatorJob& job) {
  l.account.reset();
  l.token.clear();
  l.tokenExpiresAt = 0;
  // An attempt made during a block is not recorded as a failure, so it does not lengthen the
  // block.
  if (!job.asked || job.blocked) return std::nullopt;
  if (!job.token.isEmpty()) {
    l.account = job.account;
    l.token = job.token;
    l.tokenExpiresAt = job.tokenExpiresAt;
    return l.account;
  }
  if (!job.passwordOk) {
    for (const QString& k : job.keys) throttle_.RecordFailure(k, nowSecs());
    say(QStringLiteral("operator login for %1 from %2 refused").arg(l.id, l.source));
    return std::nullopt;
  }
  // Clears the account key alone. The source key keeps its count, so one good login does not wipe
  // out the same address's failures on other accounts.
  throttle_.RecordSuccess(job.keys.value(1));
  // A password alone never gives a token to an account with a second factor: that login goes
  // through the REST API's one-time-code step.
  if (job.account->totpEnabled) return std::nullopt;
  l.account = job.account;
  l.token = CloudAuth::RandomHex(32);
  l.tokenExpiresAt = nowSecs() + config_.tokenLifetimeSeconds;
  // Storage gets the digest; the token itself stays on the link so that addOperatorAnswer can hand
  // it over.
  storage_.PutToken(CloudAuth::TokenDigest(l.token),
                    TCloudToken{QStringLiteral("access"), l.account->id, QString(), l.tokenExpiresAt});
  return l.account;
}

void TGatewayHub::addOperatorAnswer(Json& answer, const Link& l) {
  // Without a proven operator the answer simply lacks these members. A failed operator login does
  // not fail the computer's own join.
  if (!l.account || l.token.isEmpty()) return;
  const TCloudAccount& a = *l.account;
  answer[GW::kAccessToken] = toStd(l.token);
  // A token that ran out in the meantime is reported as 0 seconds, not as a negative number.
  answer[GW::kExpiresIn] = std::max<qint64>(0, l.tokenExpiresAt - nowSecs());
  answer["email"] = toStd(a.username);
  answer["firstname"] = toStd(a.firstname);
  answer["lastname"] = toStd(a.lastname);
  answer[GW::kMaUsername] = toStd(a.masterUsername);
  answer["roles"] = toStd(a.roles);
  answer["username"] = toStd(a.username);
  answer["id_user"] = toStd(QString::number(a.id));
  answer[GW::kIdMasterAccount] = toStd(QString::number(a.masterId));
}

// Checks a join in rising order of cost: the message itself, the throttle, storage, the
// registration bucket and finally the hash on the slow path. Each refusal returns before the next
// stage, so a malformed or blocked join starts no hashing.
void TGatewayHub::onLogin(Link& l, const Json& m) {
  if (l.state != Link::State::Open) return;  // one join per link
  auto job = std::make_shared<JoinJob>();
  job->id = idField(m, GW::kIdRemote);
  job->password = field(m, GW::kPasswordRemote);
  job->deviceGuid = field(m, GW::kDeviceGuid).trimmed();
  // Copied, because the parsed message ends with this call while finishLogin still needs its
  // facts.
  job->message = m;
  if (job->password.isEmpty()) return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("no access password"));
  if (!sameSecret(field(m, GW::kControl).toLower(), ControlDigest(job->password)))
    return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("wrong control digest"));
  if (!job->id.isEmpty() && !validId(job->id))
    return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("not an ID"));
  // onAddToBook builds the same two keys, so wrong passwords for one computer count together
  // whether they come from joins or from address book requests. For a join without an ID the
  // second key ends in '|'.
  job->keys = QStringList{QStringLiteral("gw-src:") + l.source,
                          QStringLiteral("gw-pair:") + l.source + QLatin1Char('|') + job->id};
  qint64 blocked = 0;
  for (const QString& k : job->keys) blocked = std::max(blocked, throttle_.BlockedFor(k, nowSecs()));
  if (blocked > 0) return refuseLogin(l, GW::kResultBlocked, QStringLiteral("too many failures"));

  if (job->id.isEmpty()) {
    job->kind = JoinJob::Kind::Allocate;
  } else if (auto c = storage_.FindComputer(job->id)) {
    job->kind = JoinJob::Kind::Known;
    job->storedHash = c->accessHash;
    job->storedGuid = c->guid;
    job->storedDeviceGuid = MorvaneJson::text(c->facts, GW::kDeviceGuid, false);
  } else {
    job->kind = JoinJob::Kind::Register;
  }
  // Known computers pass without a charge. For the others the token is spent here, before it is
  // clear whether the join succeeds.
  if (job->kind != JoinJob::Kind::Known && !allowRegistration(l.source))
    return refuseLogin(l, GW::kResultBlocked, QStringLiteral("too many new installations from this address"));
  job->op = prepareOperator(l, m, GW::kToken);
  // Set before the slow step: it makes a second login on this link fall through and stops Tick
  // from applying the join deadline meanwhile.
  l.state = Link::State::Checking;
  const quint64 handle = l.handle;
  const int iterations = config_.hashIterations;
  const QString dummy = dummyHash_;
  runSlow(
      [job, iterations, dummy] {
        // Nothing may escape from here. Hashing can throw, and if done were not called the link
        // would stay in Checking, which Tick does not time out.
        try {
          if (job->kind == JoinJob::Kind::Known) {
            // The stored value is a hash of the password's digest, so the digest is what gets
            // verified. The last test keeps a match with the dummy hash from counting as a login.
            job->passwordOk = CloudAuth::VerifySecret(SHA256Hex(job->password),
                                                      job->storedHash.isEmpty() ? dummy : job->storedHash) &&
                              !job->storedHash.isEmpty();
            // A new access password (the automatic one changes at every start) is taken when
            // the installation proves itself by its device GUID.
            if (!job->passwordOk && sameSecret(job->deviceGuid, job->storedDeviceGuid))
              job->newHash = CloudAuth::HashAccessPassword(job->password, iterations);
          } else {
            job->newHash = CloudAuth::HashAccessPassword(job->password, iterations);
          }
          // Both hash checks share this one slow step, so finishLogin can answer the join and the
          // operator login together.
          runOperator(*job->op);
        } catch (...) {
          job->passwordOk = false;
          job->newHash.clear();
          job->failure = GF_CurrentExceptionText();
        }
      },
      [this, handle, job] { finishLogin(handle, job); });
}

// Ends a join on the hub's thread: it decides by kind, stores what changed, replaces an older link
// and sends the answer. The computer has to be stored before mergeFacts, which skips an unknown
// ID.
void TGatewayHub::finishLogin(quint64 handle, const std::shared_ptr<JoinJob>& job) {
  try {
    Link* lp = find(handle);
    if (!lp || lp->state != Link::State::Checking) return;
    Link& l = *lp;
    // Back to Open, so that a refusal closes a link that was not joined yet. If storage throws
    // further down, the join deadline applies to the link again.
    l.state = Link::State::Open;
    if (!job->failure.isEmpty()) {
      // Our own failure is no verdict on the password: the client is told to come back later.
      say(QStringLiteral("[TGatewayHub.onLogin] EX ") + job->failure);
      return close(l, kCloseInternal, QStringLiteral("internal error"));
    }
    QString id = job->id;
    QString guid = job->storedGuid;
    switch (job->kind) {
      case JoinJob::Kind::Known:
        // Both must be missing for a refusal: a filled newHash means the device GUID vouched for a
        // changed password.
        if (!job->passwordOk && job->newHash.isEmpty()) {
          for (const QString& k : job->keys) throttle_.RecordFailure(k, nowSecs());
          return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("wrong access password for ") + id);
        }
        if (guid.isEmpty()) guid = newGuid();
        // Storage is written only when something changed. If just the GUID was missing, the stored
        // hash is kept, so an ordinary repeated join writes no credentials.
        if (!job->newHash.isEmpty() || guid != job->storedGuid) {
          const QString hash = job->newHash.isEmpty() ? job->storedHash : job->newHash;
          if (!storage_.UpsertComputer(id, guid, hash)) return failLogin(l, QStringLiteral("cannot store ") + id);
        }
        break;
      case JoinJob::Kind::Register:
        // Someone else may have taken the ID while the hash was made.
        if (job->newHash.isEmpty() || storage_.FindComputer(id))
          return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("ID taken meanwhile: ") + id);
        guid = newGuid();
        if (!storage_.UpsertComputer(id, guid, job->newHash)) return failLogin(l, QStringLiteral("cannot store ") + id);
        break;
      case JoinJob::Kind::Allocate: {
        guid = newGuid();
        // Storage picks the ID, and an empty result means it could not give one.
        auto allocated = job->newHash.isEmpty() ? std::nullopt : storage_.AllocateComputer(guid, job->newHash);
        if (!allocated) return refuseLogin(l, GW::kResultUnauthorized, QStringLiteral("no free ID"));
        id = *allocated;
        break;
      }
    }
    // Clears the count for this computer from this address, not the count of the whole address.
    throttle_.RecordSuccess(job->keys.value(1));
    mergeFacts(id, job->message, l.source);

    // A newer join of the same installation wins: the older link is likely dead already.
    auto previous = joined_.find(id);
    // The old entry goes first, then the old link is closed and the new one entered below, so
    // joined_ holds one link for an ID. If the old link is already missing from links_, the insert
    // overwrites its entry.
    if (previous != joined_.end() && previous.value() != handle) {
      if (Link* old = find(previous.value())) {
        joined_.erase(previous);
        old->state = Link::State::Open;  // not joined any more: closing must not mark it offline
        say(QStringLiteral("%1 joined again from %2; the older link is closed").arg(id, l.source));
        close(*old, kCloseReplaced, QStringLiteral("joined again elsewhere"));
      }
    }
    l.state = Link::State::Joined;
    l.id = id;
    l.guid = guid;
    joined_.insert(id, handle);
    l.nextPingMs = nowMs() + qint64(config_.gatewayPingSeconds) * 1000;
    // Needs l.id set above, since a refusal is logged under that ID.
    finishOperator(l, *job->op);
    say(QStringLiteral("%1 joined from %2%3").arg(id, l.source,
                                                  l.account ? QStringLiteral(" (operator ") + l.account->username + QLatin1Char(')')
                                                            : QString()));

    Json answer = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgResponse));
    answer[GW::kType] = GW::kTypeLogin;
    answer[GW::kResult] = GW::kResultAuthorized;
    answer[GW::kIdRemote] = toStd(id);
    answer[GW::kGuidRemote] = toStd(guid);
    answer[GW::kYourIp] = toStd(l.source);
    addOperatorAnswer(answer, l);
    answer[GW::kAddressBooks] = addressBooks(id);
    answer[GW::kIceServers] = iceServers(id);
    answer[GW::kInfoVersion] = versionInfo(field(job->message, GW::kBetaChannel) == QLatin1String("1"));
    send(l, dump(answer));
    // Comes after the answer, so the client learns its ID and result before the first pushed item
    // reaches it.
    deliverOutboxFor(l);
  } catch (const std::exception& e) {
    say(QStringLiteral("[TGatewayHub.finishLogin] EX ") + QString::fromUtf8(e.what()));
  }
}

// The join's facts kept for the REST API, and the computer marked online.
void TGatewayHub::mergeFacts(const QString& id, const Json& m, const QString& source) {
  auto c = storage_.FindComputer(id);
  if (!c) return;
  Json facts = c->facts.is_object() ? c->facts : Json::object();
  // The device GUID first seen stays: it is what lets the installation in again after its
  // automatic access password changed, so a join that only knew the password cannot move it.
  const bool deviceKnown = !MorvaneJson::text(facts, GW::kDeviceGuid, false).isEmpty();
  // Only the listed members are taken from the message, some under another name: "pc_ram" is
  // stored as "ram". A member that is absent leaves the earlier fact in place.
  for (const auto& [from, to] : kJoinFacts) {
    const Json* v = MorvaneJson::member(m, from, false);
    if (!v || (deviceKnown && std::string_view(to) == GW::kDeviceGuid)) continue;
    facts[to] = toStd(MorvaneJson::text(v).left(kMaxFactChars));
  }
  // The address comes from the connection, not from the message, so a client cannot choose it.
  facts[GW::kIpAddressPublic] = toStd(source);
  facts["last_login_time"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  storage_.SetComputerJoined(id, facts);
}

Json TGatewayHub::addressBooks(const QString& id) const {
  Json list = Json::array();
  for (const TCloudBookHolder& b : storage_.BooksHolding(id))
    list.push_back(Json{{"company", toStd(b.masterUsername)},
                        {"id", toStd(QString::number(b.masterId))},
                        {GW::kMaUsername, toStd(b.masterUsername)}});
  return list;
}

Json TGatewayHub::iceServers(const QString& user) const {
  Json list = Json::array();
  // Called with the current time at every join, so the list is made anew for this computer instead
  // of being kept.
  for (const TCloudIceServer& e : CloudIceServers(config_, user, nowSecs())) {
    Json element{{"id", toStd(e.id)},
                 {"url", toStd(e.host)},
                 {"tipo", toStd(e.type)},
                 {"port", toStd(QString::number(e.port))}};
    element["username"] = toStd(e.username);
    element["password"] = toStd(e.password);
    element["transport"] = toStd(e.transport);
    list.push_back(element);
  }
  return list;
}

Json TGatewayHub::versionInfo(bool beta) const {
  Json list = Json::array();
  auto v = storage_.LatestVersion(beta);
  // With no version stored the client gets an empty list, so the member is present in the answer
  // either way.
  if (!v) return list;
  list.push_back(Json{{"link", toStd(v->link)},
                      {"major", toStd(QString::number(v->major))},
                      {"minor", toStd(QString::number(v->minor))},
                      {"release", toStd(QString::number(v->release))},
                      {"build", toStd(QString::number(v->build))},
                      {"priority", toStd(QString::number(v->priority))},
                      {"is_beta", v->isBeta ? "1" : "0"},
                      {"date_of_release", toStd(v->dateOfRelease)}});
  return list;
}

// --------------------------------------------------------------- account and display

bool TGatewayHub::checkOwnControl(const Link& l, const Json& m) const {
  // The message must name the link's own ID, and its control digest must fit the password sent
  // with it. The stored hash is not consulted, which is how a renewed password gets through.
  if (idField(m, GW::kIdRemote) != l.id) return false;
  return sameSecret(field(m, GW::kControl).toLower(), ControlDigest(field(m, GW::kPasswordRemote)));
}

// Stores a joined computer's changed facts at once, and its access password and operator after the
// slow step. A second request during that step is dropped without an answer.
void TGatewayHub::onUpdateLogin(Link& l, const Json& m) {
  if (l.busy) return;
  if (!checkOwnControl(l, m)) {
    say(QStringLiteral("%1: updatelogin1 for another ID or with a wrong control digest ignored").arg(l.id));
    return;
  }
  if (auto c = storage_.FindComputer(l.id)) {
    Json facts = c->facts.is_object() ? c->facts : Json::object();
    // Members missing from the message keep their stored value, because the loop writes into a
    // copy of the existing facts.
    for (const char* key : {"organization_name", "computer_descr", "allowonlyviewing", "notallowaddaddressbook"})
      if (const Json* v = MorvaneJson::member(m, key, false)) facts[key] = toStd(MorvaneJson::text(v).left(kMaxFactChars));
    storage_.SetComputerFacts(l.id, facts);
  }
  auto op = prepareOperator(l, m, GW::kTokenUser);
  const QString password = field(m, GW::kPasswordRemote);
  auto newHash = std::make_shared<QString>();
  auto failure = std::make_shared<QString>();
  const int iterations = config_.hashIterations;
  const quint64 handle = l.handle;
  // Keeps a second slow step off this link. It is set before runSlow because the inline version
  // clears it again before returning.
  l.busy = true;
  runSlow(
      [op, password, newHash, failure, iterations] {
        try {
          // The access password was renewed (or is the same): where-is-host checks the new one.
          if (!password.isEmpty()) *newHash = CloudAuth::HashAccessPassword(password, iterations);
          runOperator(*op);
        } catch (...) {
          newHash->clear();
          *failure = GF_CurrentExceptionText();
        }
      },
      [this, handle, op, newHash, failure] {
        if (!failure->isEmpty()) say(QStringLiteral("[TGatewayHub.onUpdateLogin] EX ") + *failure);
        Link* lp = find(handle);
        if (!lp || lp->state != Link::State::Joined) return;
        lp->busy = false;
        // An empty newHash means that no password was sent or that hashing failed; both leave the
        // stored hash alone. The GUID is the one from the join, so the computer keeps its
        // identity.
        if (!newHash->isEmpty() && !storage_.UpsertComputer(lp->id, lp->guid, *newHash))
          say(QStringLiteral("[TGatewayHub.onUpdateLogin] cannot store the new access password of ") + lp->id);
        finishOperator(*lp, *op);
        Json answer = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgResponse));
        answer[GW::kType] = GW::kTypeUpdateLogin;
        answer[GW::kYourIp] = toStd(lp->source);
        addOperatorAnswer(answer, *lp);
        send(*lp, dump(answer));
      });
}

void TGatewayHub::onUpdateDisplaySettings(Link& l, const Json& m) {
  if (!checkOwnControl(l, m)) return;
  auto c = storage_.FindComputer(l.id);
  if (!c) return;
  Json facts = c->facts.is_object() ? c->facts : Json::object();
  for (const char* key : {"screen_width", "screen_height", "num_monitor", "active_monitor"})
    if (const Json* v = MorvaneJson::member(m, key, false)) facts[key] = toStd(MorvaneJson::text(v).left(kMaxFactChars));
  storage_.SetComputerFacts(l.id, facts);
}

// ------------------------------------------------------------------------ address books

void TGatewayHub::notifyHostInBook(const QString& id, const TCloudAccount& master) {
  auto it = joined_.constFind(id);
  if (it == joined_.constEnd()) return;  // its next join lists the book anyway
  Link* host = find(it.value());
  if (!host) return;
  Json n = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgNotification));
  n[GW::kType] = GW::kTypeHostInBook;
  // The book belongs to the master account, so its name and number are sent even when a
  // sub-account added the computer.
  n[GW::kFrom] = toStd(master.masterUsername);
  n[GW::kIdMasterAccount] = toStd(QString::number(master.masterId));
  send(*host, dump(n));
}

// Adds another computer to the book of this link's operator once its access password has been
// proven. Every refusal in this method is answered with an error text, except that a link gone by
// the end of the slow step gets nothing.
void TGatewayHub::onAddToBook(Link& l, const Json& m) {
  const QString target = idField(m, GW::kIdTarget);
  // Takes the link as an argument instead of capturing it, because the done step has to answer on
  // the link it has looked up again.
  auto answer = [this, target](Link& to, const QString& error) {
    Json n = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgNotification));
    n[GW::kType] = GW::kTypeAddToBook;
    n[GW::kError] = toStd(error);
    n[GW::kResult] = error.isEmpty() ? GW::kResultOk : GW::kResultKo;
    n[GW::kIdRemote] = toStd(target);
    send(to, dump(n));
  };
  if (l.busy) return answer(l, QStringLiteral("Busy, try again"));
  if (!l.account) return answer(l, QStringLiteral("Not logged in to an account"));
  if (!validId(target)) return answer(l, QStringLiteral("Not a valid ID"));
  const QStringList keys{QStringLiteral("gw-src:") + l.source,
                         QStringLiteral("gw-pair:") + l.source + QLatin1Char('|') + target};
  qint64 blocked = 0;
  for (const QString& k : keys) blocked = std::max(blocked, throttle_.BlockedFor(k, nowSecs()));
  if (blocked > 0) return answer(l, QStringLiteral("Too many failed attempts. Try again later."));
  const qint64 masterId = l.account->masterId;
  std::optional<qint64> group;
  bool groupOk = false;
  const qint64 wantedGroup = MorvaneJson::number(m, GW::kIdGroup, 0, false);
  // A named group has to belong to this master account. Without a positive number the lookup falls
  // back to "Default". Past the check below group holds a value, which the done step relies on
  // when it dereferences it.
  if (MorvaneJson::member(m, GW::kIdGroup, false) && wantedGroup > 0) {
    groupOk = storage_.FindGroup(masterId, wantedGroup).has_value();
    group = wantedGroup;
  } else {
    group = storage_.FirstGroup(masterId, QStringLiteral("Default"));
    groupOk = group.has_value();
  }
  if (!groupOk) return answer(l, QStringLiteral("No such group"));
  auto computer = storage_.FindComputer(target);
  // An unknown computer leaves this empty. The slow step then checks the dummy hash, and the
  // requester gets the same answer as for a wrong password.
  const QString stored = computer ? computer->accessHash : QString();
  const QString digest = accessDigest(field(m, GW::kPasswordTarget), field(m, GW::kHashedPassword));
  auto ok = std::make_shared<bool>(false);
  auto failure = std::make_shared<QString>();
  const QString dummy = dummyHash_;
  const quint64 handle = l.handle;
  const TCloudAccount account = *l.account;
  // While this is set updatelogin1 is ignored, so the operator cannot change between the checks
  // above and the entry made in the done step.
  l.busy = true;
  runSlow(
      [ok, failure, digest, stored, dummy] {
        try {
          *ok = CloudAuth::VerifySecret(digest, stored.isEmpty() ? dummy : stored) && !stored.isEmpty();
        } catch (...) {
          *ok = false;
          *failure = GF_CurrentExceptionText();
        }
      },
      [this, handle, ok, failure, keys, target, masterId, group, account, answer] {
        if (!failure->isEmpty()) say(QStringLiteral("[TGatewayHub.onAddToBook] EX ") + *failure);
        Link* lp = find(handle);
        if (!lp || lp->state != Link::State::Joined) return;
        lp->busy = false;
        // A failed hash computation also ends here, since it leaves ok false, and it counts as a
        // failure for both keys.
        if (!*ok) {
          for (const QString& k : keys) throttle_.RecordFailure(k, nowSecs());
          say(QStringLiteral("%1: addtobook %2 refused").arg(lp->id, target));
          return answer(*lp, QStringLiteral("Target computer not found or incorrect password"));
        }
        throttle_.RecordSuccess(keys.value(1));
        // A computer already in the book is left as it is, and the request still succeeds and
        // notifies the host. The facts are read again because they may have changed during the
        // slow step.
        if (!storage_.IsInBook(masterId, target)) {
          auto c = storage_.FindComputer(target);
          const Json facts = c ? c->facts : Json::object();
          if (!storage_.AddToBook(masterId, *group, target, MorvaneJson::text(facts, "computer_name", false),
                                  MorvaneJson::text(facts, "computer_descr", false)))
            return answer(*lp, QStringLiteral("Cannot add the computer"));
        }
        answer(*lp, QString());
        notifyHostInBook(target, account);
      });
}

// Lets a computer put itself into an account's book, given its own access password. Nothing is
// sent back on a refusal; success shows as the notification that the host is in a book.
void TGatewayHub::onAutoAddToBook(Link& l, const Json& m) {
  if (l.busy) return;
  if (idField(m, GW::kIdTarget) != l.id) return;  // a computer adds only itself
  auto account = storage_.FindAccount(field(m, GW::kMaUsername).trimmed());
  if (!account) {
    say(QStringLiteral("%1: autoaddtobook for an unknown account").arg(l.id));
    return;
  }
  // The named account may be a sub-account, so the entry is made for its master, which owns the
  // book.
  auto master = storage_.AccountById(account->masterId);
  if (!master) return;
  auto computer = storage_.FindComputer(l.id);
  const QString stored = computer ? computer->accessHash : QString();
  const QString digest = accessDigest(field(m, GW::kPasswordTarget), field(m, GW::kHashedPassword));
  auto ok = std::make_shared<bool>(false);
  auto failure = std::make_shared<QString>();
  const quint64 handle = l.handle;
  const TCloudAccount owner = *master;
  l.busy = true;
  runSlow(
      [ok, failure, digest, stored] {
        try {
          *ok = !stored.isEmpty() && CloudAuth::VerifySecret(digest, stored);
        } catch (...) {
          *ok = false;
          *failure = GF_CurrentExceptionText();
        }
      },
      [this, handle, ok, failure, owner] {
        if (!failure->isEmpty()) say(QStringLiteral("[TGatewayHub.onAutoAddToBook] EX ") + *failure);
        Link* lp = find(handle);
        if (!lp || lp->state != Link::State::Joined) return;
        lp->busy = false;
        if (!*ok) {
          say(QStringLiteral("%1: autoaddtobook with a wrong password").arg(lp->id));
          return;
        }
        // An existing entry is not added again, but the notification below is still sent, so
        // repeating the request does no harm.
        if (!storage_.IsInBook(owner.masterId, lp->id)) {
          auto group = storage_.FirstGroup(owner.masterId, QStringLiteral("Default"));
          auto c = storage_.FindComputer(lp->id);
          const Json facts = c ? c->facts : Json::object();
          if (!group || !storage_.AddToBook(owner.masterId, *group, lp->id,
                                            MorvaneJson::text(facts, "computer_name", false),
                                            MorvaneJson::text(facts, "computer_descr", false)))
            return;
        }
        notifyHostInBook(lp->id, owner);
      });
}

void TGatewayHub::onRemFromBook(Link& l, const Json& m) {
  if (idField(m, GW::kIdRemote) != l.id) return;
  bool ok = false;
  const qint64 masterId = field(m, GW::kIdLicense).trimmed().toLongLong(&ok);
  // Text that is not a number, or a book that did not hold this computer, ends quietly: the
  // notification is sent only when an entry was really removed.
  if (!ok || storage_.RemoveFromBook(masterId, l.id) == 0) return;
  Json n = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgNotification));
  n[GW::kType] = GW::kTypeRemFromBook;
  n[GW::kFrom] = toStd(QString::number(masterId));
  send(l, dump(n));
}

// --------------------------------------------------------------------------- peer relay

void TGatewayHub::onPeerMessage(Link& l, const Json& m) {
  const QString type = field(m, GW::kType);
  const QString to = idField(m, GW::kTo);
  // Commands come only from the gateway itself; the receiving program must never see one in
  // a message another installation wrote.
  if (MorvaneJson::member(m, GW::kCmd, true)) {
    say(QStringLiteral("%1: peer message carrying a command dropped").arg(l.id));
    return;
  }
  // Member names are compared without regard to case, so every spelling of the sender is examined.
  // An empty claim passes, since the copy below is stamped with the real ID anyway.
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (QString::fromStdString(it.key()).compare(QLatin1String(GW::kFrom), Qt::CaseInsensitive) != 0) continue;
    const QString claimed = MorvaneJson::text(it.value()).remove(QLatin1Char(' '));
    if (!claimed.isEmpty() && claimed != l.id) {
      say(QStringLiteral("%1: peer message claiming to be from %2 dropped").arg(l.id, claimed));
      return;
    }
  }
  if (type.isEmpty() || to.isEmpty()) return;
  // The installations speak only these types; anything else would reach a program that does
  // not expect it from a stranger.
  if (type != QLatin1String(GW::kPeerInit) && !pairBound(type) && !grantFree(type)) {
    say(QStringLiteral("%1: peer message of an unknown type to %2 dropped").arg(l.id, to));
    return;
  }
  auto target = joined_.constFind(to);
  Link* t = target == joined_.constEnd() ? nullptr : find(target.value());
  // An unknown ID, one that is not connected and the sender's own ID all get the same answer.
  if (!t || to == l.id) {
    send(l, GW::kIdNotFound);
    return;
  }
  const qint64 now = nowSecs();
  // A connection request needs a grant in the sender's own direction, while the negotiation
  // accepts one in either. If A holds a grant for H, A may send the request and H's answer gets
  // back to A, but a request from H to A is dropped.
  if (type == QLatin1String(GW::kPeerInit)) {
    if (!grants_.Allows(l.id, to, now)) {
      say(QStringLiteral("%1: connection request to %2 without where-is-host dropped").arg(l.id, to));
      return;
    }
    // Called for its renewal; the permission was already settled by the line above it.
    grants_.AllowsPair(l.id, to, now, true);
  } else if (pairBound(type) && !grants_.AllowsPair(l.id, to, now, true)) {
    say(QStringLiteral("%1: %2 to %3 outside a granted connection dropped").arg(l.id, type, to));
    return;
  }
  // Stamped by the gateway: who sent it and from which address, whatever the sender wrote.
  Json out = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgMessage));
  out[GW::kFrom] = toStd(l.id);
  bool addressWritten = false;
  bool typeWritten = false;
  for (auto it = m.begin(); it != m.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    if (key.compare(QLatin1String(GW::kMsg), Qt::CaseInsensitive) == 0 ||
        key.compare(QLatin1String(GW::kFrom), Qt::CaseInsensitive) == 0)
      continue;
    // The receiver may read member names without regard to case: the copy carries the one
    // type that was checked here, never a second spelling beside it.
    if (key.compare(QLatin1String(GW::kType), Qt::CaseInsensitive) == 0) {
      // The value comes from the check above. If the message has both "type" and "Type", the first
      // one met writes the checked value under the standard name and the second is left out.
      if (!typeWritten) out[GW::kType] = toStd(type);
      typeWritten = true;
      continue;
    }
    if (key.compare(QLatin1String(GW::kIpAddressPublic), Qt::CaseInsensitive) == 0) {
      if (!addressWritten) out[GW::kIpAddressPublic] = toStd(l.source);
      addressWritten = true;
      continue;
    }
    out[it.key()] = it.value();
  }
  // Adds the sender's address when the message had no such member, so the receiver finds it in
  // every relayed message.
  if (!addressWritten) out[GW::kIpAddressPublic] = toStd(l.source);
  send(*t, dump(out));
}

// ----------------------------------------------------------------------- pushed items

void TGatewayHub::deliverOutboxFor(Link& l) {
  // Hands over what piled up while the computer was away. Items are deleted after they are sent,
  // so a stop between the two steps repeats an item instead of losing it.
  for (const TCloudOutboxItem& item : storage_.GatewayOutboxFor(l.id, nowSecs())) {
    send(l, item.body.toUtf8());
    storage_.DeleteOutboxItem(item.id);
    say(QStringLiteral("%1: pushed item %2 delivered").arg(l.id).arg(item.id));
  }
}

void TGatewayHub::pollOutbox() {
  for (const TCloudOutboxItem& item : storage_.GatewayOutboxAfter(lastOutboxId_, nowSecs(), kOutboxBatch)) {
    // Moves past items of absent computers as well, so later polls do not read them again. They
    // stay stored, and deliverOutboxFor finds them by ID at the next join.
    lastOutboxId_ = std::max(lastOutboxId_, item.id);
    auto it = joined_.constFind(item.idRemote);
    if (it == joined_.constEnd()) continue;  // delivered when the computer joins
    Link* l = find(it.value());
    if (!l) continue;
    send(*l, item.body.toUtf8());
    storage_.DeleteOutboxItem(item.id);
    say(QStringLiteral("%1: pushed item %2 delivered").arg(item.idRemote).arg(item.id));
  }
}
