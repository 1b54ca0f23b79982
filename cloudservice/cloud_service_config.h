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
};
