#pragma once
// The proxy the program's cloud traffic goes through: the REST calls and the gateway's
// WebSocket. It is set from the options page (at start-up and whenever the page is saved) and
// read by every REST call, on whatever thread that call runs, so it is kept behind one lock
// and handed out as a copy.
//
// Every connection through it is an HTTP CONNECT tunnel, also for a plain-HTTP address: the
// proxy carries bytes and never sees a request, a token or a cookie. The password is a secret:
// nothing here logs it, and TextForLog() leaves it out.

#include <QNetworkProxy>
#include <QString>

struct TCloudProxy {
  bool enabled = false;
  QString host;
  int port = 80;
  QString userName;
  QString password;  // plain; never logged

  bool operator==(const TCloudProxy& other) const = default;
  // "host:port" (with "user@" in front when a user is set): what a log or a label may show.
  QString TextForLog() const;
};

TCloudProxy GF_GetCloudProxy();
void GF_SetCloudProxy(const TCloudProxy& proxy);

// The Qt form of a proxy: an HTTP CONNECT proxy with its credentials, or no proxy at all when
// it is off or names no host (a connection then goes direct, never through the system's proxy).
// A proxy with a port outside 1..65535 keeps port 0, so connections through it fail.
QNetworkProxy GF_CloudNetworkProxy(const TCloudProxy& proxy);
// The one in force.
QNetworkProxy GF_CloudNetworkProxy();
