#pragma once
// The REST API of the cloud service, independent of the HTTP server that carries it: one
// request in, one response out. Every path the main program's cloud client calls is served
// here with the JSON shapes that client reads. Handle() may run on several worker threads at
// once: the storage, the throttle and the connection grants lock themselves, and nothing else
// here changes after construction.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_connect_grants.h"
#include "cloudservice/cloud_service_config.h"
#include "cloudservice/cloud_storage.h"

struct TRestRequest {
  QByteArray method;                   // "GET", "POST", "PUT"
  QString path;                        // decoded path without the query
  QUrlQuery query;
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString source;                      // the peer's address
  bool secure = false;                 // came over HTTPS
};

struct TRestResponse {
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
};

class TCloudRestApi {
 public:
  // Body sizes a route takes; a larger body is refused before it is read.
  static constexpr qsizetype kNoBodyBytes = 4 * 1024;  // routes without a body (a stray "{}" passes)
  static constexpr qsizetype kJsonBodyBytes = 16 * 1024;
  static constexpr qsizetype kNoteBodyBytes = 64 * 1024;

  // What the server must know of a route before it reads a body.
  struct TRouteLimits {
    qsizetype maxBodyBytes = kNoBodyBytes;
    // The route checks a password with the deliberately slow hash.
    bool slow = false;
  };

  // The grants are shared with the gateway; without them the API keeps its own.
  TCloudRestApi(TCloudStorage& storage, const TCloudServiceConfig& config,
                TConnectGrants* grants = nullptr);

  TRestResponse Handle(const TRestRequest& request);

  // Seconds since the epoch; tests move it. Set before the first request.
  std::function<qint64()> nowSecs;
  // Sees every request before it is handled (tests compare bodies with it). Set before the
  // first request; called on the worker that handles the request.
  std::function<void(const TRestRequest&)> onRequest;
  // Takes the service's log lines (a handler's failure). Set before the first request.
  std::function<void(const QString&)> log;

  // The path a request names once the authentication path ("/rest") is taken off, so that
  // "/rest/api/x", "/restapi/x" and "/api/x" are one route.
  static QString CanonicalPath(const QString& path);

  // The limits of the route a method and path name (of the nearest route for an unknown one).
  TRouteLimits Limits(const QByteArray& method, const QString& path) const;

  // The check value a computer sends to switch its two-factor protection off.
  static QString MfaDisableCheck(const QString& deviceGuid, const QString& idRemote);

 private:
  using Handler = TRestResponse (TCloudRestApi::*)(const TRestRequest&, const QString& tail);
  struct Route {
    QByteArray method;
    QString path;
    bool prefix;
    Handler handler;
    TRouteLimits limits;
  };
  // The route a canonical path names (its tail in *tail); *pathKnown when some route has the
  // path with another method.
  const Route* FindRoute(const QByteArray& method, const QString& path, QString* tail,
                         bool* pathKnown) const;

  // The failure throttle around one proof (a password, a code) that the caller's address gives
  // for a target (an ID, an account): keys of the address, of the address and target, and of
  // the target.
  struct Guard {
    QString source;
    QString pair;
    QString target;
  };
  static constexpr qsizetype kMaxKeyChars = 256;

  TRestResponse Login(const TRestRequest& r, const QString&);
  TRestResponse OneTimeToken(const TRestRequest& r, const QString&);
  TRestResponse MfaLogin(const TRestRequest& r, const QString&);
  TRestResponse HostMfaCheck(const TRestRequest& r, const QString&);
  TRestResponse HostMfaRequest(const TRestRequest& r, const QString&);
  TRestResponse HostMfaEnable(const TRestRequest& r, const QString&);
  TRestResponse HostMfaDisable(const TRestRequest& r, const QString&);
  TRestResponse WhereIsHost(const TRestRequest& r, const QString&);
  TRestResponse Whois(const TRestRequest& r, const QString&);
  TRestResponse ControlConnectHost(const TRestRequest& r, const QString&);
  TRestResponse ControlDisconnectHost(const TRestRequest& r, const QString&);
  TRestResponse StartStats(const TRestRequest& r, const QString&);
  TRestResponse EndStats(const TRestRequest& r, const QString& tail);
  TRestResponse IsOnline(const TRestRequest& r, const QString&);
  TRestResponse Notes(const TRestRequest& r, const QString&);
  TRestResponse GetVersion(const TRestRequest& r, const QString&);
  TRestResponse IceServers(const TRestRequest& r, const QString&);
  TRestResponse GroupsLite(const TRestRequest& r, const QString&);
  TRestResponse ComputersOfGroup(const TRestRequest& r, const QString& tail);
  TRestResponse SearchComputers(const TRestRequest& r, const QString&);
  TRestResponse ComputersByPublicIp(const TRestRequest& r, const QString& tail);
  TRestResponse Marketing(const TRestRequest& r, const QString&);

  // Helpers.
  std::optional<TCloudAccount> Authenticated(const TRestRequest& r);
  // The caller's own ID when its request proves it: the ID it names ("From") together with
  // the device GUID ("Device-Guid") that ID's installation gave at its first join.
  std::optional<QString> ProvenCaller(const TRestRequest& r);
  TRestResponse TokenAnswer(const TCloudAccount& account);
  std::optional<TCloudAccount> PasswordStep(const TRestRequest& r, const QString& username,
                                            const QString& password, TRestResponse* refusal);
  TRestResponse SecondFactorAnswer(const TRestRequest& r, const TCloudAccount& account);
  bool CheckAccountPassword(const QString& username, const QString& password,
                            std::optional<TCloudAccount>* account);
  bool CheckAccessPassword(const TCloudComputer& computer, const QString& password,
                           const QString& hashedFlag);
  static Guard GuardFor(const TRestRequest& r, const QString& target);
  qint64 BlockedFor(const Guard& g);
  void RecordFailure(const Guard& g);
  void RecordSuccess(const Guard& g);
  QByteArray NewSessionCookie(const TRestRequest& r, const TCloudPending& pending);
  QString SessionCookie(const TRestRequest& r) const;
  nlohmann::ordered_json ComputerElement(const TCloudBookEntry& entry);

  TCloudStorage& storage_;
  TCloudServiceConfig config_;
  TFailureThrottle throttle_;
  TRateLimiter whoisLimiter_;  // who-is requests per address
  QString dummyHash_;  // spends the same time on unknown accounts as on known ones
  // The controller passed where-is-host for that host, so it may ask to connect to it and learn
  // the host's facts.
  std::unique_ptr<TConnectGrants> ownGrants_;
  TConnectGrants* connectGrants_ = nullptr;
  QList<Route> routes_;
};
