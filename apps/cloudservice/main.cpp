// The cloud service program: serves the REST API on one address and port and the WebSocket
// gateway on a port of its own, with its data in one SQLite file created on first start.
// Administration runs from the same command line and exits.
//
//   cloudservice [--db FILE] [--listen ADDR] [--port N] [--cert FILE --key FILE]
//                [--stun URL]... [--turn URL]... [--turn-secret S] [--turn-ttl SECONDS]
//                [--token-lifetime SECONDS] [--hash-iterations N] [--update-link URL]
//                [--workers N] [--request-timeout SECONDS] [--idle-timeout SECONDS]
//                [--max-connections N] [--max-per-source N] [--max-checks-per-source N]
//                [--whois-rate PER_MINUTE] [--purge-interval SECONDS] [--throttle-threshold N]
//                [--gateway-port N] [--gateway-path PATH] [--no-gateway]
//                [--gateway-ping SECONDS] [--gateway-pong-timeout SECONDS]
//                [--gateway-join-timeout SECONDS] [--gateway-max-connections N]
//                [--gateway-max-per-source N] [--gateway-rate MESSAGES_PER_SECOND]
//                [--gateway-burst N] [--gateway-registrations-per-hour N]
//                [--gateway-outbox-poll MS] [--quiet]
//
// The REST server closes a connection whose request does not arrive whole within the request
// time-out (default 10 s), or that stays silent past the idle time-out (default 30 s); it takes
// at most --max-connections (default 10000) connections, --max-per-source (default 256) from one
// address and --max-checks-per-source (default 8) password checks of one address at once.
// Who-is requests are limited per address (default 60 a minute). An address that fails
// --throttle-threshold times (default 5) to give a password or code is blocked for a while.
// Expired tokens are deleted every --purge-interval seconds (default 300).
//
// The gateway writes one line per join, refusal and dropped link to standard error, the REST
// server one per refused connection (never a password, token or SDP); --quiet leaves them out.
//   cloudservice [--db FILE] --add-account EMAIL PASSWORD [--admin] [--first NAME] [--last NAME]
//   cloudservice [--db FILE] --enable-2fa EMAIL
//   cloudservice [--db FILE] --add-computer ID PASSWORD [--guid G] [--device-guid G] [--name N]
//                [--online]
//   cloudservice [--db FILE] --add-group EMAIL NAME
//   cloudservice [--db FILE] --add-to-book EMAIL GROUP_ID ID [--name N]
//   cloudservice [--db FILE] --publish-version A.B.C.D [--link URL] [--sha256 HEX] [--priority N]
//                [--beta]   (--sha256: SHA-256 of the package at the link; clients refuse others)
//   cloudservice [--db FILE] --add-message JSON   (one promotional message; "id" required)
//   cloudservice [--db FILE] --push-command ID WORD   (disconnect, terminate, update, uninstall)
//   cloudservice [--db FILE] --push-notification ID JSON   (an object with "type")
//
// Pushed commands and notifications wait in the database until the running service hands them
// to the computer's gateway link ([--expires SECONDS], default 600). Adding a computer to an
// address book pushes the "hostinbook" notification to it.
//
// A password given as "-" is read from the first line of standard input, so it does not show in
// the process list. The TURN secret may come from the environment variable
// MORVANE_TURN_SECRET for the same reason.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <optional>

#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_gateway_hub.h"
#include "cloudservice/cloud_server.h"
#include "foundation/gateway_protocol.h"

namespace {

QTextStream& out() {
  static QTextStream s(stdout);
  return s;
}
QTextStream& err() {
  static QTextStream s(stderr);
  return s;
}

int usage(const QString& why) {
  err() << "cloudservice: " << why << "\n"
        << "see the top of apps/cloudservice/main.cpp for the options\n";
  err().flush();
  return 2;
}

QString readSecret(const QString& given) {
  if (given != QLatin1String("-")) return given;
  std::string line;
  std::getline(std::cin, line);
  return QString::fromStdString(line);
}

QString defaultDatabasePath() {
  const QString home = qEnvironmentVariable("MORVANE_HOME");
  if (home.isEmpty()) return QStringLiteral("cloudservice.db");
  QDir(home).mkpath(QStringLiteral("cloudservice"));
  return home + QStringLiteral("/cloudservice/cloudservice.db");
}

struct Args {
  TCloudServiceConfig config;
  QString command;          // "", "add-account", ...
  QStringList positional;   // the command's arguments
  bool admin = false;
  bool online = false;
  bool beta = false;
  bool quiet = false;
  int priority = 0;
  int expiresSeconds = 0;  // 0: the configured lifetime of pushed items
  QString link;
  QString sha256;
  QString first, last, guid, deviceGuid, name;
};

std::optional<Args> parse(const QStringList& argv, QString* why) {
  Args a;
  a.config.databasePath = defaultDatabasePath();
  a.config.turnSecret = qEnvironmentVariable("MORVANE_TURN_SECRET");
  const QStringList commands{"--add-account",  "--enable-2fa",       "--add-computer",
                             "--add-group",    "--add-to-book",      "--publish-version",
                             "--add-message",  "--push-command",     "--push-notification"};
  for (int i = 1; i < argv.size(); ++i) {
    const QString o = argv[i];
    auto value = [&](QString* target) {
      if (i + 1 >= argv.size()) {
        *why = o + QStringLiteral(" needs a value");
        return false;
      }
      *target = argv[++i];
      return true;
    };
    auto number = [&](int* target) {
      QString v;
      if (!value(&v)) return false;
      bool ok = false;
      *target = v.toInt(&ok);
      if (!ok || *target < 0) *why = o + QStringLiteral(" needs a number");
      return ok && *target >= 0;
    };
    QString v;
    int n = 0;
    if (o == QLatin1String("--db")) {
      if (!value(&a.config.databasePath)) return std::nullopt;
    } else if (o == QLatin1String("--listen")) {
      if (!value(&v) || !a.config.address.setAddress(v)) {
        *why = QStringLiteral("--listen needs an address");
        return std::nullopt;
      }
    } else if (o == QLatin1String("--port")) {
      if (!number(&n) || n > 65535) return std::nullopt;
      a.config.port = static_cast<quint16>(n);
    } else if (o == QLatin1String("--cert")) {
      if (!value(&a.config.certFile)) return std::nullopt;
    } else if (o == QLatin1String("--key")) {
      if (!value(&a.config.keyFile)) return std::nullopt;
    } else if (o == QLatin1String("--stun")) {
      if (!value(&v)) return std::nullopt;
      a.config.stunUrls << v;
    } else if (o == QLatin1String("--turn")) {
      if (!value(&v)) return std::nullopt;
      a.config.turnUrls << v;
    } else if (o == QLatin1String("--turn-secret")) {
      if (!value(&a.config.turnSecret)) return std::nullopt;
    } else if (o == QLatin1String("--turn-ttl")) {
      if (!number(&a.config.turnTtlSeconds)) return std::nullopt;
    } else if (o == QLatin1String("--token-lifetime")) {
      if (!number(&a.config.tokenLifetimeSeconds)) return std::nullopt;
    } else if (o == QLatin1String("--hash-iterations")) {
      if (!number(&a.config.hashIterations) || a.config.hashIterations < 1000) {
        *why = QStringLiteral("--hash-iterations needs a number of at least 1000");
        return std::nullopt;
      }
    } else if (o == QLatin1String("--update-link")) {
      if (!value(&a.config.updateLink)) return std::nullopt;
    } else if (o == QLatin1String("--workers")) {
      if (!number(&a.config.workerThreads)) return std::nullopt;
    } else if (o == QLatin1String("--request-timeout")) {
      if (!number(&a.config.httpRequestTimeoutSeconds) || a.config.httpRequestTimeoutSeconds < 1)
        return std::nullopt;
    } else if (o == QLatin1String("--idle-timeout")) {
      if (!number(&a.config.httpIdleTimeoutSeconds) || a.config.httpIdleTimeoutSeconds < 1) return std::nullopt;
    } else if (o == QLatin1String("--max-connections")) {
      if (!number(&a.config.httpMaxConnections) || a.config.httpMaxConnections < 1) return std::nullopt;
    } else if (o == QLatin1String("--max-per-source")) {
      if (!number(&a.config.httpMaxPerSource) || a.config.httpMaxPerSource < 1) return std::nullopt;
    } else if (o == QLatin1String("--max-checks-per-source")) {
      if (!number(&a.config.httpMaxSlowPerSource) || a.config.httpMaxSlowPerSource < 1) return std::nullopt;
    } else if (o == QLatin1String("--whois-rate")) {
      if (!number(&a.config.whoisPerMinute) || a.config.whoisPerMinute < 1) return std::nullopt;
    } else if (o == QLatin1String("--throttle-threshold")) {
      if (!number(&a.config.throttleThreshold) || a.config.throttleThreshold < 1) return std::nullopt;
    } else if (o == QLatin1String("--purge-interval")) {
      if (!number(&a.config.purgeIntervalSeconds) || a.config.purgeIntervalSeconds < 1) return std::nullopt;
    } else if (o == QLatin1String("--gateway-port")) {
      if (!number(&n) || n > 65535) return std::nullopt;
      a.config.gatewayPort = static_cast<quint16>(n);
    } else if (o == QLatin1String("--gateway-path")) {
      if (!value(&a.config.gatewayPath)) return std::nullopt;
      if (!a.config.gatewayPath.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("--gateway-path starts with /");
        return std::nullopt;
      }
    } else if (o == QLatin1String("--no-gateway")) {
      a.config.gatewayEnabled = false;
    } else if (o == QLatin1String("--gateway-ping")) {
      if (!number(&a.config.gatewayPingSeconds) || a.config.gatewayPingSeconds < 1) return std::nullopt;
    } else if (o == QLatin1String("--gateway-pong-timeout")) {
      if (!number(&a.config.gatewayPongTimeoutSeconds) || a.config.gatewayPongTimeoutSeconds < 1)
        return std::nullopt;
    } else if (o == QLatin1String("--gateway-join-timeout")) {
      if (!number(&a.config.gatewayJoinTimeoutSeconds) || a.config.gatewayJoinTimeoutSeconds < 1)
        return std::nullopt;
    } else if (o == QLatin1String("--gateway-max-connections")) {
      if (!number(&a.config.gatewayMaxConnections)) return std::nullopt;
    } else if (o == QLatin1String("--gateway-max-per-source")) {
      if (!number(&a.config.gatewayMaxPerSource)) return std::nullopt;
    } else if (o == QLatin1String("--gateway-rate")) {
      if (!number(&a.config.gatewayMessagesPerSecond) || a.config.gatewayMessagesPerSecond < 1)
        return std::nullopt;
    } else if (o == QLatin1String("--gateway-burst")) {
      if (!number(&a.config.gatewayMessageBurst) || a.config.gatewayMessageBurst < 1) return std::nullopt;
    } else if (o == QLatin1String("--gateway-registrations-per-hour")) {
      if (!number(&a.config.gatewayRegistrationsPerHour) || a.config.gatewayRegistrationsPerHour < 1)
        return std::nullopt;
    } else if (o == QLatin1String("--gateway-outbox-poll")) {
      if (!number(&a.config.gatewayOutboxPollMs) || a.config.gatewayOutboxPollMs < 10) return std::nullopt;
    } else if (o == QLatin1String("--expires")) {
      if (!number(&a.expiresSeconds) || a.expiresSeconds < 1) return std::nullopt;
    } else if (o == QLatin1String("--quiet")) {
      a.quiet = true;
    } else if (o == QLatin1String("--admin")) {
      a.admin = true;
    } else if (o == QLatin1String("--online")) {
      a.online = true;
    } else if (o == QLatin1String("--beta")) {
      a.beta = true;
    } else if (o == QLatin1String("--priority")) {
      if (!number(&a.priority)) return std::nullopt;
    } else if (o == QLatin1String("--link")) {
      if (!value(&a.link)) return std::nullopt;
    } else if (o == QLatin1String("--sha256")) {
      if (!value(&a.sha256)) return std::nullopt;
      a.sha256 = a.sha256.trimmed().toLower();
      static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
      if (!hex.match(a.sha256).hasMatch()) {
        *why = QStringLiteral("--sha256 needs 64 hexadecimal digits");
        return std::nullopt;
      }
    } else if (o == QLatin1String("--first")) {
      if (!value(&a.first)) return std::nullopt;
    } else if (o == QLatin1String("--last")) {
      if (!value(&a.last)) return std::nullopt;
    } else if (o == QLatin1String("--guid")) {
      if (!value(&a.guid)) return std::nullopt;
    } else if (o == QLatin1String("--device-guid")) {
      if (!value(&a.deviceGuid)) return std::nullopt;
    } else if (o == QLatin1String("--name")) {
      if (!value(&a.name)) return std::nullopt;
    } else if (commands.contains(o)) {
      if (!a.command.isEmpty()) {
        *why = QStringLiteral("one administration command at a time");
        return std::nullopt;
      }
      a.command = o.mid(2);
    } else if (!o.startsWith(QLatin1String("--")) && !a.command.isEmpty()) {
      a.positional << o;
    } else {
      *why = QStringLiteral("unknown option ") + o;
      return std::nullopt;
    }
  }
  return a;
}

// Lets the service hold many connections: the soft descriptor limit goes up to the hard one.
// The limit it ends with.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

int administer(const Args& a) {
  const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() +
                           (a.expiresSeconds > 0 ? a.expiresSeconds : a.config.gatewayOutboxLifetimeSeconds);
  auto pushExpiry = [expiresAt] { return expiresAt; };
  TCloudStorage storage;
  QString error;
  if (!storage.Open(a.config.databasePath, &error)) return usage(error);
  const QStringList& p = a.positional;
  auto need = [&](int count) { return p.size() == count; };

  if (a.command == QLatin1String("add-account")) {
    if (!need(2)) return usage(QStringLiteral("--add-account EMAIL PASSWORD"));
    const QString password = readSecret(p[1]);
    if (password.isEmpty()) return usage(QStringLiteral("the password is empty"));
    auto id = storage.AddAccount(p[0], CloudAuth::HashSecret(password, a.config.hashIterations),
                                 a.admin ? QStringLiteral("ADMIN") : QStringLiteral("USER"),
                                 a.first, a.last, &error);
    if (!id) return usage(QStringLiteral("cannot add the account: ") + error);
    out() << "account " << *id << "\n";
  } else if (a.command == QLatin1String("enable-2fa")) {
    if (!need(1)) return usage(QStringLiteral("--enable-2fa EMAIL"));
    auto account = storage.FindAccount(p[0]);
    if (!account) return usage(QStringLiteral("no such account"));
    const QString secret = CloudAuth::Base32(CloudAuth::NewTotpSecret());
    storage.SetAccountTotp(account->id, secret, true);
    out() << "TOTP secret: " << secret << "\n"
          << "otpauth://totp/Morvane%20Remote:" << account->username << "?secret=" << secret
          << "&issuer=Morvane%20Remote\n";
  } else if (a.command == QLatin1String("add-computer")) {
    if (!need(2)) return usage(QStringLiteral("--add-computer ID PASSWORD"));
    const QString password = readSecret(p[1]);
    if (password.isEmpty()) return usage(QStringLiteral("the password is empty"));
    if (!storage.UpsertComputer(p[0], a.guid,
                                CloudAuth::HashAccessPassword(password, a.config.hashIterations)))
      return usage(QStringLiteral("cannot add the computer"));
    nlohmann::ordered_json facts = storage.FindComputer(p[0])->facts;
    if (!a.deviceGuid.isEmpty()) facts["device_guid"] = a.deviceGuid.toStdString();
    if (!a.name.isEmpty()) facts["computer_name"] = a.name.toStdString();
    storage.SetComputerFacts(p[0], facts);
    storage.SetComputerOnline(p[0], a.online);
    out() << "computer " << p[0] << "\n";
  } else if (a.command == QLatin1String("add-group")) {
    if (!need(2)) return usage(QStringLiteral("--add-group EMAIL NAME"));
    auto account = storage.FindAccount(p[0]);
    if (!account) return usage(QStringLiteral("no such account"));
    auto id = storage.AddGroup(account->masterId, p[1]);
    if (!id) return usage(QStringLiteral("cannot add the group"));
    out() << "group " << *id << "\n";
  } else if (a.command == QLatin1String("add-to-book")) {
    if (!need(3)) return usage(QStringLiteral("--add-to-book EMAIL GROUP_ID ID"));
    auto account = storage.FindAccount(p[0]);
    if (!account) return usage(QStringLiteral("no such account"));
    auto id = storage.AddToBook(account->masterId, p[1].toLongLong(), p[2], a.name, QString());
    if (!id) return usage(QStringLiteral("no such group in this account"));
    // The computer learns it at once when it is joined, else at its next join.
    auto master = storage.AccountById(account->masterId);
    nlohmann::ordered_json n{{"type", GatewayProtocol::kTypeHostInBook},
                             {"from", (master ? master->username : account->username).toStdString()},
                             {"id_master_account", QString::number(account->masterId).toStdString()}};
    if (auto body = TGatewayHub::NotificationMessage(n))
      storage.PushToGateway(p[2], QString::fromUtf8(*body), pushExpiry());
    out() << "entry " << *id << "\n";
  } else if (a.command == QLatin1String("publish-version")) {
    if (!need(1)) return usage(QStringLiteral("--publish-version A.B.C.D"));
    const QStringList parts = p[0].split(QLatin1Char('.'));
    TCloudVersion v;
    bool ok = parts.size() == 4;
    int* numbers[] = {&v.major, &v.minor, &v.release, &v.build};
    for (int i = 0; ok && i < 4; ++i) *numbers[i] = parts[i].toInt(&ok);
    if (!ok) return usage(QStringLiteral("the version is four numbers A.B.C.D"));
    v.number = p[0];
    v.link = a.link;
    v.sha256 = a.sha256;
    v.priority = a.priority;
    v.isBeta = a.beta;
    v.dateOfRelease = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (!storage.SetVersion(v)) return usage(QStringLiteral("cannot publish the version"));
    out() << "version " << v.number << "\n";
  } else if (a.command == QLatin1String("push-command")) {
    if (!need(2)) return usage(QStringLiteral("--push-command ID WORD"));
    if (!TGatewayHub::IsCommandWord(p[1]))
      return usage(QStringLiteral("the command is one of disconnect, terminate, update, uninstall"));
    if (!storage.PushToGateway(p[0].trimmed(), QString::fromUtf8(TGatewayHub::CommandMessage(p[1])), pushExpiry()))
      return usage(QStringLiteral("cannot queue the command"));
    out() << "command queued\n";
  } else if (a.command == QLatin1String("push-notification")) {
    if (!need(2)) return usage(QStringLiteral("--push-notification ID JSON"));
    const QByteArray text = p[1].toUtf8();
    const auto members = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    const auto body = TGatewayHub::NotificationMessage(members);
    if (!body) return usage(QStringLiteral("the notification is a JSON object with a \"type\" and no \"cmd\""));
    if (!storage.PushToGateway(p[0].trimmed(), QString::fromUtf8(*body), pushExpiry()))
      return usage(QStringLiteral("cannot queue the notification"));
    out() << "notification queued\n";
  } else if (a.command == QLatin1String("add-message")) {
    if (!need(1)) return usage(QStringLiteral("--add-message JSON"));
    const QByteArray text = p[0].toUtf8();
    const auto message = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (!message.is_object() || !message.contains("id"))
      return usage(QStringLiteral("the message is a JSON object with an \"id\""));
    if (!storage.AddMarketingMessage(message)) return usage(QStringLiteral("cannot add the message"));
    out() << "message added\n";
  }
  out().flush();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QString why;
  const std::optional<Args> args = parse(app.arguments(), &why);
  if (!args) return usage(why);
  if (!args->command.isEmpty()) return administer(*args);

  const rlim_t descriptors = raiseDescriptorLimit();
  TCloudService service(args->config);
  QString error;
  if (!service.Start(&error)) {
    err() << "cloudservice: " << error << "\n";
    err().flush();
    return 1;
  }
  out() << "cloudservice listening on " << (service.Secure() ? "https://" : "http://")
        << args->config.address.toString() << ":" << service.Port() << "\n"
        << "PORT=" << service.Port() << "\n";
  const bool quiet = args->quiet;
  auto logLine = [quiet](const QString& line) {
    if (quiet) return;
    err() << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << " " << line << "\n";
    err().flush();
  };
  logLine(QStringLiteral("descriptor limit %1").arg(static_cast<qulonglong>(descriptors)));
  service.Http()->log = logLine;
  service.Api().log = logLine;
  if (service.Gateway()) {
    out() << "gateway listening on " << (service.Gateway()->Secure() ? "wss://" : "ws://")
          << args->config.address.toString() << ":" << service.GatewayPort() << args->config.gatewayPath << "\n"
          << "GATEWAY_PORT=" << service.GatewayPort() << "\n";
    service.Gateway()->log = logLine;
  }
  out().flush();
  return app.exec();
}
