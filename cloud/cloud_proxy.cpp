#include "cloud/cloud_proxy.h"

#include <mutex>

namespace {
std::mutex proxyLock;
TCloudProxy currentProxy;  // under proxyLock
}  // namespace

QString TCloudProxy::TextForLog() const {
  const QString where = host + QLatin1Char(':') + QString::number(port);
  return userName.isEmpty() ? where : userName + QLatin1Char('@') + where;
}

TCloudProxy GF_GetCloudProxy() {
  std::lock_guard<std::mutex> lock(proxyLock);
  return currentProxy;
}

void GF_SetCloudProxy(const TCloudProxy& proxy) {
  std::lock_guard<std::mutex> lock(proxyLock);
  currentProxy = proxy;
}

QNetworkProxy GF_CloudNetworkProxy(const TCloudProxy& proxy) {
  // The system's proxy setting often names the proxy as a URL ("http://proxy.lan:3128", kept as
  // host "http://proxy.lan"); a CONNECT proxy is spoken to in plain HTTP, so that scheme is
  // no part of its host name.
  QString host = proxy.host.trimmed();
  if (host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) host = host.mid(7);
  if (!proxy.enabled || host.isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  // A port that no proxy can listen on stays unusable, so the user sees the link fail through
  // the proxy they chose rather than the traffic leaving without it.
  const quint16 port = proxy.port > 0 && proxy.port <= 65535 ? quint16(proxy.port) : 0;
  QNetworkProxy p(QNetworkProxy::HttpProxy, host, port);
  if (!proxy.userName.isEmpty()) {
    p.setUser(proxy.userName);
    p.setPassword(proxy.password);
  }
  // Without the caching capability Qt tunnels plain HTTP as well instead of handing the proxy
  // the request itself; the gateway's host name is resolved by the proxy, as a browser's is.
  p.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
  return p;
}

QNetworkProxy GF_CloudNetworkProxy() { return GF_CloudNetworkProxy(GF_GetCloudProxy()); }
