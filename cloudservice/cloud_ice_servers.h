#pragma once
// The ICE servers the service hands out (REST "iceservers" and the gateway's login response):
// the configured STUN and TURN addresses, the TURN ones with a time-limited credential of the
// caller's own, so no long-lived TURN password ever leaves the service.

#include <QList>
#include <QString>

#include "cloudservice/cloud_service_config.h"

struct TCloudIceServer {
  QString id;         // "stun0", "turn0", ...
  QString address;    // as configured without the query: "turn:host:3478"
  QString host;       // the host alone: "host"
  int port = 0;
  QString type;       // "stun" or "turn"
  QString transport;  // "udp" unless the configured address says otherwise
  QString username;   // TURN only
  QString password;   // TURN only
};

// TURN entries only when the service has a TURN secret; `user` names the caller in the
// credential (empty: a generic name).
QList<TCloudIceServer> CloudIceServers(const TCloudServiceConfig& config, const QString& user,
                                       qint64 nowSecs);
