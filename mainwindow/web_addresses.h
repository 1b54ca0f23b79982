#pragma once
// The maker's web addresses the main window opens: the product site (privacy
// policy, licence agreement, the product pages of the about page) and the
// promotion site's host, the only host whose pages a promotion may open.
//
// Each has a built-in default and can be set in the section "WebSite" of the
// endpoint override file (SConf.ini, see foundation/endpoints.h), beside the
// cloud endpoints an installation or a test points elsewhere:
//   [WebSite]
//   ProductSite=https://www.example.org
//   PromotionHost=offers.example.org

#include <QList>
#include <QString>

struct TWebAddresses {
  QString productSite;    // scheme and host, no trailing "/"
  QString promotionHost;  // a bare host name
};

// The addresses in force (read from the override file at each call: it is
// small, and the pages that open an address are clicked rarely).
TWebAddresses MW_WebAddresses();

// A promotion address the window may open: an https address on exactly the
// promotion host.
bool MW_PromotionUrlAllowed(const QString& url, const QString& promotionHost);

// The product pages of the about page: the button's name, its caption and the
// page's path on the product site.
struct TProductPage {
  const char* objectName;
  const char* caption;
  const char* path;
};
const QList<TProductPage>& MW_ProductPages();
// The address a product button opens: the page on the product site with the
// user-interface language's short code.
QString MW_ProductPageUrl(const TWebAddresses& addresses, const TProductPage& page, const QString& languageCode);
