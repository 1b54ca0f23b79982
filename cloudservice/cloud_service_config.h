#pragma once
// Settings of one cloud service instance, from its command line.

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "cloudservice/cloud_auth.h"

struct TCloudServiceConfig {
  QString databasePath = QStringLiteral("cloudservice.db");
  QHostAddress address = QHostAddress(QHostAddress::LocalHost);
  quint16 port = 0;  // 0: a free port, printed at start
  QString certFile;  // HTTPS when both are given
  QString keyFile;

  // ICE servers handed to clients: "stun:host:port" and "turn:host:port?transport=udp".
  QStringList stunUrls;
  QStringList turnUrls;
  QString turnSecret;  // coturn's static-auth-secret; no TURN entries without it
  int turnTtlSeconds = 86400;

  int tokenLifetimeSeconds = 3600;
  int oneTimeLifetimeSeconds = 300;  // one-time tokens, host tokens, two-factor steps
  int hashIterations = CloudAuth::kDefaultHashIterations;

  // Repeated failures per ID, per account and per source address.
  int throttleThreshold = 5;
  int throttleBaseSeconds = 30;
  int throttleMaxSeconds = 3600;

  QString mfaIssuer = QStringLiteral("Morvane Remote");
  QString updateLink;  // download address of the published version

  // Threads for the REST requests, and as many again for the password checks (REST and the
  // gateway's), so a flood of slow checks never holds up the cheap routes; 0: one per core for
  // the password checks and a few for the rest.
  int workerThreads = 0;

  // The HTTP(S) server of the REST API.
  int httpRequestTimeoutSeconds = 10;  // a request's head and body, a new connection's TLS handshake
  int httpIdleTimeoutSeconds = 30;     // a kept-alive connection with no request begun
  int httpMaxConnections = 10000;
  int httpMaxPerSource = 256;
  int httpMaxSlowPerSource = 8;  // password checks of one address waiting or running at once
  int whoisPerMinute = 60;       // who-is requests one address may make (also the burst)
  int purgeIntervalSeconds = 300;  // expired tokens and two-factor steps are deleted this often

  // The WebSocket gateway: on the service's address, its own port (0: a free one, printed at
  // start), wss with the service's certificate, plain ws only on a loopback address.
  bool gatewayEnabled = true;
  quint16 gatewayPort = 0;
  QString gatewayPath = QStringLiteral("/socket/websocket");
  int gatewayPingSeconds = 30;         // "ping" to every joined link this often
  int gatewayPongTimeoutSeconds = 10;  // a link that does not answer "pong" in time is dropped
  int gatewayJoinTimeoutSeconds = 10;  // a link that does not join in time is dropped
  int gatewayHandshakeTimeoutMs = 5000;  // TLS and WebSocket handshake of a new connection
  int gatewayMaxMessageBytes = 256 * 1024;
  int gatewayMaxConnections = 20000;
  int gatewayMaxPerSource = 500;
  int gatewayMessagesPerSecond = 100;  // sustained per link; above a burst the link is dropped
  int gatewayMessageBurst = 400;
  int gatewayRegistrationsPerHour = 60;  // new installations one address may register
  int gatewayOutboxPollMs = 1000;      // how often pushed notifications and commands are picked up
  int gatewayOutboxLifetimeSeconds = 600;  // a pushed command or notification waits this long
};
