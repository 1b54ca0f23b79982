/*
 * Works out which web addresses the program opens and which promotion addresses it accepts.
 * MW_WebAddresses starts from the defaults and replaces each one separately from the override
 * file; its result feeds the promotion check and the product page addresses.
 */
#include "mainwindow/web_addresses.h"

#include <QUrl>
#include <QUrlQuery>

#include "foundation/endpoints.h"
#include "foundation/own_ini_file.h"

namespace {

constexpr const char* kSection = "WebSite";
constexpr const char* kDefaultProductSite = "https://www.morvaneremote.example";
constexpr const char* kDefaultPromotionHost = "www.morvaneremote.example";

}  // namespace

TWebAddresses MW_WebAddresses() {
  TWebAddresses a{QString::fromLatin1(kDefaultProductSite), QString::fromLatin1(kDefaultPromotionHost)};
  const QString file = GF_ServerConfigFilePath();
  if (file.isEmpty()) return a;
  const TOwnIniFile ini(file);
  const QString section = QString::fromLatin1(kSection);
  const QString site = ini.ReadString(section, QStringLiteral("ProductSite"), QString()).trimmed();
  // Only a web address counts; anything else keeps the default rather than
  // opening nonsense.
  const QUrl siteUrl(site, QUrl::StrictMode);
  // A value without a scheme, such as a bare host name, fails this test and the default stays.
  if (!site.isEmpty() && siteUrl.isValid() && !siteUrl.host().isEmpty() &&
      (siteUrl.scheme() == QLatin1String("https") || siteUrl.scheme() == QLatin1String("http"))) {
    // Trailing slashes go because the page paths begin with one.
    a.productSite = site;
    while (a.productSite.endsWith(u'/')) a.productSite.chop(1);
  }
  const QString host = ini.ReadString(section, QStringLiteral("PromotionHost"), QString()).trimmed();
  // Compared later with a URL's whole host, so a value that includes a scheme would match no
  // promotion.
  if (!host.isEmpty()) a.promotionHost = host;
  return a;
}

// An empty promotion host refuses every address.
bool MW_PromotionUrlAllowed(const QString& url, const QString& promotionHost) {
  const QUrl parsed(url, QUrl::StrictMode);
  // No user part either: "https://host@elsewhere/" names another host to a
  // reader.
  return !promotionHost.isEmpty() && parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
         parsed.userInfo().isEmpty() && parsed.host().compare(promotionHost, Qt::CaseInsensitive) == 0;
}

const QList<TProductPage>& MW_ProductPages() {
  // Built once at the first call, so the returned reference stays valid between calls.
  static const QList<TProductPage> pages = {
      {"scGPButton_ProductRemote", "Morvane Remote", "/products/remote"},
      {"scGPButton_ProductConsole", "Morvane Console", "/products/console"},
      {"scGPButton_ProductPrinter", "Morvane Remote Printer", "/products/remote-printer"},
  };
  return pages;
}

QString MW_ProductPageUrl(const TWebAddresses& addresses, const TProductPage& page, const QString& languageCode) {
  QUrl url(addresses.productSite + QString::fromLatin1(page.path));
  QUrlQuery query;
  // An empty code falls back to English; "it" on the first page gives "/products/remote?lang=it"
  // after the site.
  query.addQueryItem(QStringLiteral("lang"), languageCode.isEmpty() ? QStringLiteral("en") : languageCode);
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}
