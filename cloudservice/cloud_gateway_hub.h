#pragma once
// The gateway's side of the protocol, apart from the network: each joined installation is a link
// with a number; texts come in through Text(), answers and relayed messages leave through the
// transport. It answers the join ("login") with the installation's identity, ICE servers with
// time-limited credentials, account state and public address; keeps the registry of joined IDs;
// relays peer messages to their addressee stamped with the sender's authenticated ID; handles
// the account and address-book messages; sends "ping" and drops links that stop answering;
// delivers what the administration pushed (notifications, commands).
//
// What it refuses: a join without the access password or with a wrong "control" digest; a join
// for a known ID that proves neither the stored access password nor the installation's device
// GUID; more new installations from one address than an hour's allowance; repeated failures from one source (per source, and per source and target); a peer
// message whose "from" is not the sender, that carries a "cmd" key, whose type the installations
// do not speak, or that asks to connect (or negotiates) without the caller's where-is-host grant
// for that host; floods above the rate
// per link. Gateway traffic is logged without passwords, tokens or SDPs.
//
// Lives on one thread (the service's); the slow hash work runs through runSlow, whose `done`
// comes back on that thread. Not locked.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_connect_grants.h"
#include "cloudservice/cloud_service_config.h"
#include "cloudservice/cloud_storage.h"
#include "foundation/json_message.h"

// What the hub needs of the network side.
class IGatewayTransport {
 public:
  virtual ~IGatewayTransport() = default;
  virtual void Send(quint64 link, const QByteArray& text) = 0;
  // Closes the link; Closed() follows (possibly later) from the network side.
  virtual void Close(quint64 link, int code, const QString& reason) = 0;
};

class TGatewayHub {
 public:
  // WebSocket close codes the hub uses.
  static constexpr int kClosePolicy = 1008;
  static constexpr int kCloseGoingAway = 1001;
  static constexpr int kCloseReplaced = 4000;
  static constexpr int kCloseInternal = 1011;

  TGatewayHub(TCloudStorage& storage, const TCloudServiceConfig& config, TConnectGrants& grants,
              IGatewayTransport& transport);
  ~TGatewayHub();
  TGatewayHub(const TGatewayHub&) = delete;
  TGatewayHub& operator=(const TGatewayHub&) = delete;

  // Milliseconds of a monotonic or wall clock (tests move it); wall-clock seconds for expiry
  // of tokens, grants and pushed items come from nowSecs.
  std::function<qint64()> nowMs;
  std::function<qint64()> nowSecs;
  // Runs `work` off the hub's thread and then `done` on it. Default: both at once, inline.
  std::function<void(std::function<void()> work, std::function<void()> done)> runSlow;
  // One line per event; never a secret. Default: nothing.
  std::function<void(const QString&)> log;

  // A new link from `source` (the peer's address); its number is never reused.
  quint64 Open(const QString& source);
  void Text(quint64 link, const QByteArray& text);
  // The network side lost the link (or finished closing it).
  void Closed(quint64 link);
  // Deadlines (join, ping answer), pings and the administration's pushed items; call about once
  // a second.
  void Tick();

  // State, for the server and tests.
  int LinkCount() const { return static_cast<int>(links_.size()); }
  int JoinedCount() const { return static_cast<int>(joined_.size()); }
  bool IsJoined(const QString& id) const { return joined_.contains(id); }
  QString JoinedIdOf(quint64 link) const;

  // The texts the administration queues for a computer.
  static QByteArray CommandMessage(const QString& word);
  static bool IsCommandWord(const QString& word);
  // A notification object as pushed: "msg":"notification" first, then the given members
  // (which must hold "type"); nothing when that is not so or the object carries "cmd".
  static std::optional<QByteArray> NotificationMessage(const MorvaneJson::Json& members);

  // The join's "control" check value for a password (the proof constant of the settings).
  static QString ControlDigest(const QString& accessPassword);

 private:
  struct Link;
  struct JoinJob;
  struct OperatorJob;
  using Json = MorvaneJson::Json;

  Link* find(quint64 link);
  void send(Link& l, const QByteArray& text);
  void close(Link& l, int code, const QString& reason);
  void say(const QString& line) const;
  bool allowRate(Link& l);
  bool allowRegistration(const QString& source);

  void onLogin(Link& l, const Json& m);
  void finishLogin(quint64 handle, const std::shared_ptr<JoinJob>& job);
  void refuseLogin(Link& l, const char* result, const QString& why);
  void failLogin(Link& l, const QString& why);
  void onUpdateLogin(Link& l, const Json& m);
  void onUpdateDisplaySettings(Link& l, const Json& m);
  void onAddToBook(Link& l, const Json& m);
  void onAutoAddToBook(Link& l, const Json& m);
  void onRemFromBook(Link& l, const Json& m);
  void onPeerMessage(Link& l, const Json& m);

  // The operator step shared by the join and "updatelogin1": by token or by user name and
  // password (slow part in `work`), then the account that was proven, if any.
  std::shared_ptr<OperatorJob> prepareOperator(const Link& l, const Json& m, const char* tokenKey);
  static void runOperator(OperatorJob& job);
  std::optional<TCloudAccount> finishOperator(Link& l, OperatorJob& job);
  void addOperatorAnswer(Json& answer, const Link& l);

  Json iceServers(const QString& user) const;
  Json versionInfo(bool beta) const;
  Json addressBooks(const QString& id) const;
  void mergeFacts(const QString& id, const Json& m, const QString& source);
  bool checkOwnControl(const Link& l, const Json& m) const;
  void deliverOutboxFor(Link& l);
  void pollOutbox();
  void notifyHostInBook(const QString& id, const TCloudAccount& master);

  TCloudStorage& storage_;
  TCloudServiceConfig config_;
  TConnectGrants& grants_;
  IGatewayTransport& transport_;
  TFailureThrottle throttle_;
  QString dummyHash_;  // spends the same time on unknown accounts as on known ones
  quint64 nextHandle_ = 1;
  QHash<quint64, std::shared_ptr<Link>> links_;
  QHash<QString, quint64> joined_;  // remote ID -> link
  struct Bucket {
    double tokens = 0;
    qint64 refilledMs = 0;
  };
  QHash<QString, Bucket> registrations_;  // source -> new installations it may still register
  qint64 lastOutboxId_ = 0;
  qint64 nextOutboxPollMs_ = 0;
};
