// The main window's pages against real neighbours: the sort arrows of the
// history and computer lists (clicked on their headers), the printers page
// reading a print scheduler of the test's own, and the about page's product
// buttons and outside pages with the web addresses of the installation's
// override file.

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>

#include "cloud/cloud_globals.h"
#include "mainwindow/account_options.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/history_page.h"
#include "mainwindow/language_list.h"
#include "mainwindow/printer_driver_download.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/web_addresses.h"
#include "tests/mainwindow/window_test_support.h"
#include "tests/support/private_cups_scheduler.h"

namespace {

using mwtest::WindowTest;

class PagesTest : public WindowTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowTest::SetUp();
    GV_OperatorInfo = CT_TOperatorInfo{};
    GV_OperatorInfo.sOperatorRole = "ADMIN";  // the whole history, not the home strip's four
    startInstallation();
  }
  void TearDown() override {
    GV_OperatorInfo = CT_TOperatorInfo{};
    WindowTest::TearDown();
  }
  void addSession(const QString& id, const QString& name, int minute) {
    const QString when = QStringLiteral("2026121710%1").arg(minute, 2, 10, QLatin1Char('0')) + "00";
    GV_UserDB->InsertHistoryHostConnection(id, name, "", "", "pw", "5.6.7.8", "192.168.1.20", "en", "IT", "Linux",
                                           "user", "2.1.0.0", "200", "113", when, "1", 75, "");
  }
  // A left click in the middle of a header section, as the user clicks it.
  static void clickHeader(QHeaderView* header, int section) {
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    const QPointF global = header->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
    QCoreApplication::processEvents();
  }
  static QStringList column(QTreeView* view, int c) {
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r) out << view->model()->index(r, c).data().toString();
    return out;
  }
  static QImage section(QTreeView* view, int c) {
    QHeaderView* h = view->header();
    return h->grab(QRect(h->sectionViewportPosition(c), 0, h->sectionSize(c), h->height())).toImage();
  }
};

// Clicking a column sorts by it with the arrow shown; clicking it again turns
// both round; another column starts ascending. The two lists keep their own
// orders.
TEST_F(PagesTest, HeaderClicksSortTheListsAndDrawTheArrow) {
  addSession("100000001", "charlie", 1);
  addSession("100000002", "alpha", 2);
  addSession("100000003", "bravo", 3);
  window().show();
  form->scGPToggleSwitch_ListCrono->setChecked(false);
  form->ShowPage(form->Page_Cronologia);
  form->history_->scGPCharGlyphButton_UpdateHistoryClick();
  QTreeView* history = form->history_->ListView();
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->model()->rowCount(), 3);
  const int name = THistoryListModel::cName;
  EXPECT_EQ(column(history, name), (QStringList{"bravo", "alpha", "charlie"}));  // newest first
  const QImage plain = section(history, name);

  clickHeader(history->header(), name);
  EXPECT_EQ(column(history, name), (QStringList{"alpha", "bravo", "charlie"}));
  EXPECT_TRUE(history->header()->isSortIndicatorShown());
  EXPECT_EQ(history->header()->sortIndicatorSection(), name);
  const QImage up = section(history, name);
  EXPECT_NE(up, plain) << "no arrow drawn";
  mwtest::screenshot(form.get(), "history_sorted_ascending");

  clickHeader(history->header(), name);
  EXPECT_EQ(column(history, name), (QStringList{"charlie", "bravo", "alpha"}));
  EXPECT_NE(section(history, name), up) << "the arrow did not turn round";
  // The rows' own data follow the sort (the menu and the double click read them
  // by row).
  EXPECT_EQ(history->model()->index(0, THistoryListModel::cRemoteId).data().toString(), "100000001");
  mwtest::screenshot(form.get(), "history_sorted_descending");

  clickHeader(history->header(), THistoryListModel::cId);
  EXPECT_EQ(column(history, THistoryListModel::cId), (QStringList{"100 000 001", "100 000 002", "100 000 003"}));
  EXPECT_EQ(history->header()->sortIndicatorSection(), int(THistoryListModel::cId));
  // A reload keeps the order the user chose.
  form->history_->scGPCharGlyphButton_UpdateHistoryClick();
  EXPECT_EQ(column(history, THistoryListModel::cId), (QStringList{"100 000 001", "100 000 002", "100 000 003"}));

  // The computers list: its first click on the name column sorts ascending,
  // whatever the history list did with the same column.
  std::vector<TComputerRef> computers;
  for (const char* n : {"delta", "echo", "bravo"}) {
    auto c = std::make_shared<TComputer2_0>();
    c->Fid_remote = QString::number(300000000 + int(computers.size()));
    c->Fname = QString::fromLatin1(n);
    computers.push_back(c);
  }
  form->addressBook_->computersModel_->setComputers(computers);
  QTreeView* list = form->addressBook_->scListView_Computers;
  // The page as it stands, without the address book's load (no cloud here).
  form->PGV_Main->setCurrentWidget(form->Page_Rubrica);
  list->setVisible(true);
  ASSERT_TRUE(
      mwtest::waitUntil([&] { return list->header()->sectionViewportPosition(TComputerListModel::cName) > 0; }));
  clickHeader(list->header(), TComputerListModel::cName);
  EXPECT_EQ(column(list, TComputerListModel::cName), (QStringList{"bravo", "delta", "echo"}));
  clickHeader(list->header(), TComputerListModel::cName);
  EXPECT_EQ(column(list, TComputerListModel::cName), (QStringList{"echo", "delta", "bravo"}));
  EXPECT_EQ(list->header()->sortIndicatorSection(), int(TComputerListModel::cName));
  EXPECT_EQ(column(history, THistoryListModel::cId), (QStringList{"100 000 001", "100 000 002", "100 000 003"}));
}

// The printers page says what the print system holds: nothing, a queue of that
// name not set up as the installation sets it up (it prints at once instead of
// holding the job for the program), or the installed queue. The installation
// window brings an old queue up to date.
TEST_F(PagesTest, PrintersPageTellsWhatThePrintSchedulerHolds) {
  ASSERT_TRUE(QFile::exists(PrivateCupsScheduler::kCupsd))
      << "cupsd is missing (scripts/install-deps installs cups-daemon)";
  window().show();
  struct Case {
    const char* name;
    QByteArray queue;
    bool installFirst;
    const char* shown;
  } cases[] = {
      {"no queue", "", false, "The Remote printer is not installed"},
      {"another printer only", "Office", false, "The Remote printer is not installed"},
      {"a queue that prints at once", "CUSTOM_REMOTE_PRINTER", false, "The Remote printer should be updated"},
      {"the installed queue", "", true, "The Remote printer is installed"},
      {"an old queue brought up to date", "CUSTOM_REMOTE_PRINTER", true, "The Remote printer is installed"},
  };
  form->scGPCharGlyphButton_OptionsClick();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateCupsScheduler scheduler;
    QString error;
    ASSERT_TRUE(scheduler.start(c.queue, "CUSTOM REMOTE PRINTER", false, &error)) << error.toStdString();
    form->accountParts_->printerQueue = [&] { return MW_CupsRemotePrinterQueue(scheduler.socket()); };
    if (c.installFirst) {
      // Through the options page's button and its window, as the user installs
      // it.
      form->scGPCharGlyphButton_PrintersClick();
      form->accountParts_->scGPButton_DownloadAndIstallPrinterSetup->click();
      QPointer<TFDownloadPrinterDriver> w = form->accountParts_->DownloadPrinterDriver;
      ASSERT_FALSE(w.isNull());
      ASSERT_TRUE(mwtest::waitUntil([&] { return w.isNull(); }, 30000));
      EXPECT_TRUE(prompt.asked.empty()) << prompt.texts_().join(" | ").toStdString()
                                        << scheduler.errorLog().toStdString();
    }
    form->scGPCharGlyphButton_PrintersClick();
    EXPECT_EQ(form->scGPLabel_PrinterMessage->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(form->scGPLabel_PrinterMessage->font().underline(),
              QByteArray(c.shown) != "The Remote printer is not installed");
    mwtest::screenshot(form.get(),
                       QStringLiteral("printers_page_%1").arg(QString::fromLatin1(c.name).replace(' ', '_')));
  }
  // A print system that cannot be reached offers no remote printer.
  form->accountParts_->printerQueue = [&] { return MW_CupsRemotePrinterQueue(dir.path() + "/no-such.sock"); };
  form->scGPCharGlyphButton_PrintersClick();
  EXPECT_EQ(form->scGPLabel_PrinterMessage->text(), "The Remote printer is not installed");
}

// The about page's three product buttons and its outside pages open the maker's
// pages on the site the override file names, with the interface language.
TEST_F(PagesTest, ProductButtonsOpenTheirPagesOnTheConfiguredSite) {
  QFile conf(dir.path() + "/SConf.ini");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write(
      "[WebSite]\nProductSite=https://products.example.org/"
      "\nPromotionHost=offers.example.org\n");
  conf.close();
  window().show();
  const QString lang = MW_CurrentLanguageValues().code;
  form->scGPCharGlyphButton_OptionsClick();
  form->scGPCharGlyphButton_aboutClick();
  QStringList expected;
  for (const TProductPage& page : MW_ProductPages()) {
    auto* button = form->findChild<QPushButton*>(QString::fromLatin1(page.objectName));
    ASSERT_NE(button, nullptr) << page.objectName;
    EXPECT_FALSE(button->text().isEmpty());
    button->click();
    expected << "https://products.example.org" + QString::fromLatin1(page.path) + "?lang=" + lang;
  }
  mwtest::screenshot(form.get(), "about_page_products");
  form->scGPCharGlyphButton_PrivacyPolicyClick();
  expected << "https://products.example.org/privacy-policy?lang=en";
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(MW_WebAddresses().promotionHost, "offers.example.org");
}

// A promotion opens in the browser in the user's language only when it is a page of the
// promotion site the override file names; one asked for while another is open is ignored.
TEST_F(PagesTest, PromotionOpensOnlyPagesOfThePromotionSite) {
  QFile conf(dir.path() + "/SConf.ini");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[WebSite]\nPromotionHost=offers.example.org\n");
  conf.close();
  window().show();
  const QString lang = MW_CurrentLanguageValues().code;
  form->ShowMarketingMessageForm("https://offers.example.org/spring?src=app&lang=xx", false);
  form->ShowMarketingMessageForm("https://www.morvaneremote.example/offer", false);  // the built-in host
  form->ShowMarketingMessageForm("http://offers.example.org/plain", false);
  form->_AdvWebPopBrowserShowing = true;
  form->ShowMarketingMessageForm("https://offers.example.org/second", false);
  form->_AdvWebPopBrowserShowing = false;
  EXPECT_EQ(opened, QStringList{"https://offers.example.org/spring?src=app&lang=" + lang});
}

TEST(WebAddresses, OverrideFileSetsTheSitesAndIgnoresWhatIsNoWebAddress) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toUtf8());
  struct Case {
    const char* file;
    const char* site;
    const char* promotionHost;
  } cases[] = {
      {nullptr, "https://www.morvaneremote.example", "www.morvaneremote.example"},
      {"[WebSite]\nProductSite=https://a.example//\nPromotionHost= "
       "offers.example \n",
       "https://a.example", "offers.example"},
      {"[WebSite]\nProductSite=javascript:alert(1)\n", "https://www.morvaneremote.example",
       "www.morvaneremote.example"},
      {"[WebSite]\nProductSite=file:///etc/passwd\n", "https://www.morvaneremote.example", "www.morvaneremote.example"},
      {"[RestAPI]\nURL=http://127.0.0.1\n", "https://www.morvaneremote.example", "www.morvaneremote.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    QFile::remove(home.path() + "/SConf.ini");
    if (c.file) {
      QFile f(home.path() + "/SConf.ini");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.file);
    }
    const TWebAddresses a = MW_WebAddresses();
    EXPECT_EQ(a.productSite, QString::fromLatin1(c.site));
    EXPECT_EQ(a.promotionHost, QString::fromLatin1(c.promotionHost));
  }
  qunsetenv("MORVANE_HOME");
  // The promotion check with the host the file names, and without any host.
  EXPECT_TRUE(MW_PromotionUrlAllowed("https://offers.example/spring?lang=en", "offers.example"));
  EXPECT_FALSE(MW_PromotionUrlAllowed("https://offers.example:443@evil.example/", "offers.example"));
  EXPECT_FALSE(MW_PromotionUrlAllowed("https://offers.example/", ""));
}

}  // namespace
