// The pages of the main window and their navigation, outside pages and the promotion, the
// busy bar, the sort arrows of the lists, host aliases, and the rebranded layout.

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <QUrlQuery>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/process_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "mainwindow/account_options.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/dialogs/styled_dialog.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/history_page.h"
#include "mainwindow/language_list.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/printer_driver_download.h"
#include "mainwindow/rebranding_info_frame.h"
#include "mainwindow/settings_table.h"
#include "mainwindow/shadow_form.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/web_addresses.h"
#include "mainwindow/working_thread_bar.h"
#include "platform/os/platform_os.h"

// ------------------------------------------------------------------------- pages ---

void TPrimaryForm::ShowPage(QWidget* page) {
  // A null page or the page already shown ends here, so PGV_MainChangePage does not repeat its
  // refreshes for a second click on the same button.
  if (!page || PGV_Main->currentWidget() == page) return;
  ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
  // Leaving the options page with unsaved changes: asked once per run.
  if (PGV_Main->currentWidget() == Page_Opzioni && page != Page_Opzioni && !settingsPage_.ConfirmLeave()) return;
  // Reached only when the options page let the user go. The widget is switched first, then
  // PGV_MainChangePage loads what the page needs and checks its menu button.
  PGV_Main->setCurrentWidget(page);
  PGV_MainChangePage(page);
}

// Brings the contents and the menu button in line with the page just shown. Until the first
// history load both history views are hidden, whichever page is opened, so no empty view shows.
// prevPage_ is written last, so the code before it still sees the earlier value.
void TPrimaryForm::PGV_MainChangePage(QWidget* page) {
  if (!_firstLoadedHistory) {
    scScrollBox_History->setVisible(false);
    scListView_ListCrono->setVisible(false);
  }
  addressBook_->HideUntilFirstLoad();
  if (page == Page_Cronologia) {
    // Only a ListCronoType of 1 means cards; other values, and a missing user database, mean the
    // list.
    const bool cards = GV_UserDB && int(GV_UserDB->GetConfigValueN(QStringLiteral("ListCronoType"))) == 1;
    {
      // The inner block ends fill right after the switch is set, before the history load below
      // starts.
      TSettingsPage::TFillQuietly fill(settingsPage_);
      scGPToggleSwitch_ListCrono->setChecked(cards);
    }
    // Runs on the first visit only. The view that matches the switch is made visible before
    // onLoadHistory is called with the same choice; later visits leave the views as they are.
    if (!_firstLoadedHistory) {
      _updateHistoryConnStatus = true;
      scScrollBox_History->setVisible(cards);
      scListView_ListCrono->setVisible(!cards);
      if (onLoadHistory) onLoadHistory(cards);
      _firstLoadedHistory = true;
    }
    scGPCharGlyphButton_History->setChecked(true);
  } else if (page == Page_Home) {
    // A rebranded program does not refresh the last hosts here; otherwise every switch to the home
    // page does.
    if (!GF_State()->GV_bIsRebranded && onRefreshLastHosts) onRefreshLastHosts();
    scGPCharGlyphButton_ControlloRemoto->setChecked(true);
  } else if (page == Page_Rubrica) {
    addressBook_->PageShown();
  } else if (page == Page_Opzioni) {
    scGPCharGlyphButton_Options->setChecked(true);
  }
  prevPage_ = page;
}

void TPrimaryForm::scGPButton7Click() { scGPCharGlyphButton_OptionsClick(); }

void TPrimaryForm::scGPCharGlyphButton_ConnectionClick() {
  scGPCharGlyphButton_Connection->setChecked(true);
  // The options bodies are picked by position: 3 for the connection, 4 for the printers, 5 for the
  // about page. Inserting or moving a page in scGPPageViewer_BodyOpzioni means changing these
  // numbers too. The panel of buttons at the right is shown here and hidden for the other two.
  scGPPageViewer_BodyOpzioni->setCurrentIndex(3);
  scGPPanel_RightButtonContainer->setVisible(true);
}

// The switch to the printer page stands after the catch, so the page opens even when the query
// throws; the label then keeps the text it had, because it is written at the end of the try block.
void TPrimaryForm::scGPCharGlyphButton_PrintersClick() {
  try {
    // The remote printer is the print system's queue that the installation makes; the page says
    // what the print system holds now. A print system that cannot be asked has no remote
    // printer to offer either.
    QString message = QStringLiteral("The Remote printer is not installed");
    QFont f = scGPLabel_PrinterMessage->font();
    f.setUnderline(false);
    // Missing accountParts_ or a missing factory gives a null queue, which below counts as an
    // unknown state, the same as a query that failed.
    std::unique_ptr<IRemotePrinterQueue> queue =
        accountParts_ && accountParts_->printerQueue ? accountParts_->printerQueue() : nullptr;
    QString error;
    const std::optional<TRemotePrinterState> state = queue ? queue->State(&error) : std::nullopt;
    if (!state) GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_PrintersClick] ") + error);
    // An unknown state and NotInstalled both keep the default message without underline. A printer
    // that should be updated is still an installed one, so only its message is replaced and the
    // underline stays.
    if (state && *state != TRemotePrinterState::NotInstalled) {
      message = QStringLiteral("The Remote printer is installed");
      f.setUnderline(true);
      if (*state == TRemotePrinterState::ShouldBeUpdated) {
        GF_Log(QStringLiteral("MR Printer not updated"));
        message = QStringLiteral("The Remote printer should be updated");
      }
    }
    scGPLabel_PrinterMessage->setFont(f);
    scGPLabel_PrinterMessage->setText(LF_TradStr(message));
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPCharGlyphButton_PrintersClick] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  scGPCharGlyphButton_Printers->setChecked(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(4);
  scGPPanel_RightButtonContainer->setVisible(false);
}

void TPrimaryForm::scGPCharGlyphButton_aboutClick() {
  scGPPanel_RightButtonContainer->setVisible(false);
  scGPCharGlyphButton_about->setChecked(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(5);
  // Puts the update button back to its start before CheckForUpdate runs: its panel has no width
  // until something widens it again, a Tag of 2 falls back to 1 while other values stay, and the
  // button is enabled.
  scGPPanel_UpdateButton->setFixedWidth(0);
  if (scGPButton_Update->property("Tag").toInt() == 2) scGPButton_Update->setProperty("Tag", 1);
  scGPButton_Update->setEnabled(true);
  const auto state = GF_State();
  scGPLabel_Version->setText(LF_TradStr(QStringLiteral("Current Version")) + u' ' +
                             QString::number(state->GV_ProgramVersion[0]) + u'.' +
                             QString::number(state->GV_ProgramVersion[1]) + u'.' +
                             QString::number(state->GV_ProgramVersion[2]) + u'.' +
                             QString::number(state->GV_ProgramVersion[3]) + QStringLiteral(" (x64)"));
  CheckForUpdate();
}

void TPrimaryForm::scGPCharGlyphButton_PrivacyPolicyClick() {
  // Italian users get the Italian page and all others the English one; the licence page below
  // follows the same rule.
  const bool italian = GV_sCurrentLanguageName() == QLatin1String("Italian");
  OpenOutsidePage(MW_WebAddresses().productSite + QStringLiteral("/privacy-policy?lang=") +
                  (italian ? QStringLiteral("it") : QStringLiteral("en")));
}

void TPrimaryForm::scGPCharGlyphButton_EULAClick() {
  const bool italian = GV_sCurrentLanguageName() == QLatin1String("Italian");
  OpenOutsidePage(MW_WebAddresses().productSite + QStringLiteral("/eula?lang=") +
                  (italian ? QStringLiteral("it") : QStringLiteral("en")));
}

// Makes one button for each product page. The click keeps a copy of the object name instead of a
// reference to the table entry, and ProductButtonClick finds the entry again by that name, so the
// names in the table must differ from each other.
void TPrimaryForm::buildProductButtons() {
  QLayout* row = scGPPanel_MorvaneProductBackground->layout();
  for (const TProductPage& page : MW_ProductPages()) {
    auto* b = new QPushButton(QString::fromLatin1(page.caption), scGPPanel_MorvaneProductBackground);
    const QString name = QString::fromLatin1(page.objectName);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    if (row) row->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, this, [this, name]() { ProductButtonClick(name); });
  }
  // The stretch is added last, so it takes the spare room after the buttons. A missing layout, or
  // one that is not a box, gives a null cast and gets no stretch.
  if (auto* box = qobject_cast<QBoxLayout*>(row)) box->addStretch(1);
}

// The address is built at the click, not when the button is made, so it carries the language in
// use at that moment. A name that is not in the table opens nothing.
void TPrimaryForm::ProductButtonClick(const QString& objectName) {
  for (const TProductPage& page : MW_ProductPages())
    if (objectName == QLatin1String(page.objectName))
      OpenOutsidePage(MW_ProductPageUrl(MW_WebAddresses(), page, MW_CurrentLanguageValues().code));
}

void TPrimaryForm::scGPCharGlyphButton_AdminAreaClick() { operatorLogin_->OpenWebAdminArea(scGPCharGlyphButton_AdminArea); }

// Judges whether a web link can be opened, with the cheap questions first: an environment
// variable, then two searches for programs, and a child process only at the end. For BROWSER it is
// enough that the variable is not empty; the command it names is not tried.
bool MW_WebBrowserAvailable() {
  if (!qEnvironmentVariableIsEmpty("BROWSER")) return true;
  // Debian's alternative for the browser exists only while one is installed.
  if (!QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).isEmpty()) return true;
  // Otherwise the desktop's handler of web links, when it names one.
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) return false;
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                           QStringLiteral("x-scheme-handler/https")});
  // The caller is held up for at most about 5 seconds, plus up to 1 more so that the killed
  // process is gone before query is destroyed. A process that failed to start also ends here and
  // counts as no browser.
  if (!query.waitForFinished(5000)) {
    query.kill();
    query.waitForFinished(1000);
    return false;
  }
  // Exit code 0 alone is not enough: blank output means that no handler was named.
  return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

bool TPrimaryForm::OpenOutsidePage(const QString& url) {
  // Both ways below report success once a handler was started, also when that handler finds
  // no browser and the page never opens; so a browser is looked for first, and without one
  // the user is given the address to open elsewhere.
  if (env_.webBrowserAvailable && env_.webBrowserAvailable()) {
    // Through the pipe bridge, so the page opens in the user's own desktop session.
    if (GF_OpenURL(url)) return true;
    // Tried only after the pipe bridge reported failure, so a page is not opened twice.
    if (env_.openUrlInShell(url)) return true;
  }
  GF_Log(QStringLiteral("[TPrimaryForm.OpenOutsidePage] no web browser for ") + url, true);
  prompt().ShowInformation(QStringLiteral("Notice"),
                           QStringLiteral("No web browser could be opened. Please open this address yourself: @1"),
                           {url});
  // The user has been told by now, so a caller that gets false needs no message of its own.
  return false;
}

// -------------------------------------------------------------------- promotion ---

bool TPrimaryForm::PromotionUrlAllowed(const QString& url, const QString& promotionHost) {
  return MW_PromotionUrlAllowed(url, promotionHost);
}

void TPrimaryForm::ShowMarketingMessageForm(const QString& url, bool modal) {
  Q_UNUSED(modal);
  // Drops a call that arrives while an earlier promotion is still being opened. The flag must be
  // cleared on every way out after it is set, hence the reset in the handler as well; left set, it
  // would block all later promotions.
  if (_AdvWebPopBrowserShowing) return;
  // The page in the user's language; an address with a query of its own keeps it.
  QUrl withLanguage(url);
  // The old lang entry goes before the new one is added, so it cannot appear twice: with the
  // language code it, the query id=7&lang=en becomes id=7&lang=it.
  QUrlQuery query(withLanguage);
  query.removeAllQueryItems(QStringLiteral("lang"));
  query.addQueryItem(QStringLiteral("lang"), MW_CurrentLanguageValues().code);
  withLanguage.setQuery(query);
  // The check and the opening below both use this string, so what was approved is exactly what is
  // opened.
  const QString address = withLanguage.toString(QUrl::FullyEncoded);
  try {
    GF_Log("[TPrimaryForm.ShowMarketingMessageForm] START with url " + url);
    // Only the promotion site itself: its https pages on its exact host.
    if (!PromotionUrlAllowed(address, MW_WebAddresses().promotionHost)) {
      GF_Log("[TPrimaryForm.ShowMarketingMessageForm] refused " + url, true);
      return;
    }
    // The promotion opens in the user's browser: this build has no web view of its own.
    _AdvWebPopBrowserShowing = true;
    OpenOutsidePage(address);
    _AdvWebPopBrowserShowing = false;
  } catch (const std::exception& e) {
    _AdvWebPopBrowserShowing = false;
    GF_Log("[TPrimaryForm.ShowMarketingMessageForm] error " + QString::fromLocal8Bit(e.what()) + " trying url " +
               address,
           true);
  }
}

// --------------------------------------------------------------------- busy bar ---

void TPrimaryForm::ShowThreadBar() {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [this]() { ShowThreadBar(); });
    return;
  }
  // The visible panel stands for a running bar. Calls are not counted: a second one changes
  // nothing, and a single HideThreadBar ends the bar however often it was asked for.
  if (pnlThreadBar->isVisible()) return;
  pnlThreadBar->setVisible(true);
  const QRect pages = PGV_Main->geometry();
  // The message strip takes the position and width of the pages but its own preferred height, and
  // is raised so that the pages do not cover it.
  pnlProgressMsg->setGeometry(pages.x(), pages.y(), pages.width(), pnlProgressMsg->sizeHint().height());
  pnlProgressMsg->setVisible(true);
  pnlProgressMsg->raise();
  // The panel was made visible a moment ago; running the layout now lets rect() below give its
  // real size instead of an earlier one.
  if (QLayout* layout = scGPPanelContainerThreadBar->layout()) layout->activate();
  const QRect area = pnlThreadBar->rect();
  _objThreadProgBar = new TWorkingThreadBar(pnlThreadBar, area, pnlThreadBar->palette().color(QPalette::Window),
                                            MorvaneColours::kAccent, 25);
  // Lets the bar be painted before the caller goes on to work that may hold up the GUI thread.
  // Other waiting events run here too, so handlers can be entered before this call returns.
  QCoreApplication::processEvents();
}

// Must be called on the GUI thread, since unlike ShowThreadBar it does not move itself there. With
// no bar running it just hides the panels.
void TPrimaryForm::HideThreadBar() {
  pnlThreadBar->setVisible(false);
  pnlProgressMsg->setVisible(false);
  if (_objThreadProgBar) {
    // The bar is stopped first and deleted later by the event loop, so it is not destroyed under a
    // call of its own. Clearing the pointer at once keeps a second call from touching it.
    _objThreadProgBar->Terminate();
    _objThreadProgBar->deleteLater();
    _objThreadProgBar = nullptr;
  }
  QCoreApplication::processEvents();
}

// ------------------------------------------------------------------ sort arrows ---

namespace {

// A click on a column of a list: the same column again turns the order round, another column
// sorts ascending by it. The header shows the arrow up for ascending and down for descending
// (Qt's header draws the other way round for its own orders, hence the swap), and the rows
// follow the arrow.
void applySortArrow(QTreeView* view, int& columnToSort, bool& ascending, int column) {
  // columnToSort and ascending refer to members of the window, so each list remembers its order
  // from one click to the next.
  if (column == columnToSort) {
    ascending = !ascending;
  } else {
    columnToSort = column;
    ascending = true;
  }
  if (!view || !view->model() || column < 0) return;
  QHeaderView* header = view->header();
  header->setSortIndicatorShown(true);
  // Example: a first click on column 2 leaves ascending true, so the header gets DescendingOrder
  // and the rows AscendingOrder; a second click makes it false and both turn round. Changing one
  // of the two lines alone would make the arrow contradict the rows.
  header->setSortIndicator(column, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
  view->model()->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace

void TPrimaryForm::SetSortIndicatorComputers(int Column) {
  applySortArrow(addressBook_ ? addressBook_->scListView_Computers : nullptr, ColumnToSort, Ascending, Column);
}

void TPrimaryForm::SetSortIndicatorHistory(int Column) {
  // The history list keeps an order of its own: a click there does not turn the computers'
  // order round.
  applySortArrow(history_ ? history_->ListView() : nullptr, historyColumnToSort_, historyAscending_, Column);
}

void TPrimaryForm::InsertHostAlias(const QString& idRemote, const QString& alias) {
  // Without an id or a user database the alias is dropped silently. An empty alias is not stopped
  // here and reaches the database call.
  if (idRemote.isEmpty() || !GV_UserDB) return;
  GV_UserDB->InsertAlias(idRemote, alias);
}

// ------------------------------------------------------------- rebranded layout ---

void TPrimaryForm::ApplyRebrandedLayout() {
  if (!GF_State()->GV_bIsRebranded) return;
  if (GF_RebrandingCompactWindow()) {
    scGPPanel_LogoSxTopContainer->setFixedWidth(37);
    scGPPanelContainerThreadBar->setVisible(false);
    scGPLabelLab_AppTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (QWidget* w : std::initializer_list<QWidget*>{
             scGPButton_DoUpdate, scGPCharGlyphButton_AddressBook, scGPCharGlyphButton_AdminArea,
             scGPCharGlyphButton_History, scGPLabel_ControlRemote, ed_IDTargetHost, scGPPasswordEdit_HomeConnect,
             scGPCharImage_Lock, BT_connetti})
      w->setVisible(false);
    scGPCharGlyphButton_Anonymous->setEnabled(false);
    // The compact window also loses its control buttons, unless the rebranding asks to show them.
    if (!GF_RebrandingShowControlButtons()) {
      for (QWidget* w : std::initializer_list<QWidget*>{scGPCharGlyphButton_ControlloRemoto,
                                                        scGPCharGlyphButton_Options, scGPCharGlyphButton_MakeInvite,
                                                        scGPCharGlyphButton_BadgeInvite})
        w->setVisible(false);
    }
  }
  // Stands after the compact block and so has the last word on the two invitation buttons,
  // whatever that block did to them.
  const bool invitations = GF_RebrandingInvitationsEnabled();
  scGPCharGlyphButton_MakeInvite->setVisible(invitations);
  scGPCharGlyphButton_BadgeInvite->setVisible(invitations);
}

// Fits the home and options pages to the company data and can be run again. The logos and the
// frame are made once, with a null rebrandingFrame_ marking the first pass; the company texts are
// written again on each pass that has a company name.
void TPrimaryForm::populateRebrandedInfosInMainFormaControlPanel() {
  const QString company = GF_RebrandingCompanyName();
  const bool compact = GF_RebrandingCompactWindow();
  if (GF_State()->GV_bIsRebranded) {
    // The "Run as an administrator" button sits at the right of the top bar.
    scGPButton_Elevate->setProperty("alignRight", !compact);
  }
  // Without a company name the standard panels are shown again and nothing below runs.
  if (company.isEmpty()) {
    scScrollBox_LastConnList->setVisible(true);
    scGPPanel_RebrInfo->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{scGPCharGlyphButton_Support, scGPCharGlyphButton_EULA,
                                                      scGPCharGlyphButton_PrivacyPolicy,
                                                      scGPPanel_MorvaneProductBackground, scGPPanel_Informative})
      w->setVisible(true);
    return;
  }
  GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - sRebrComanyName: " + company);
  scGPLabelLab_AppTitle->setText(GF_GetProductName());
  // The compact window shows the company at the left in place of the inbound connections, the full
  // one in scGPPanel_RebrInfo in place of the last connections. The frame made further down picks
  // its parent by the same flag, so the two choices must stay in step.
  if (compact) {
    scGPPanel_RebrInfoLeft->setVisible(true);
    scScrollBox_LastInboundConnList->setVisible(false);
  } else {
    scScrollBox_LastConnList->setVisible(false);
    scGPPanel_RebrInfo->setVisible(true);
  }
  const bool customIcon = GF_GetRebrandingCustomIcon();
  // Must be read before the frame is created below, after which it would be false.
  const bool firstTime = rebrandingFrame_ == nullptr;
  if (customIcon && firstTime) {
    GF_Log(QStringLiteral("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - GF_GetRebrandingCustomIcon: True"));
    auto replaceLogo = [&](QWidget* container) {
      // Only labels directly in the container are removed. findChildren returns a list of its own,
      // so deleting while walking it does not disturb the loop.
      for (QLabel* image : container->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) delete image;
      auto* icon = new QLabel(container);
      icon->setObjectName(QStringLiteral("imgRebrandedIcon"));
      icon->setFixedSize(48, 48);
      icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
      auto* names = new QWidget(container);
      auto* namesLayout = new QVBoxLayout(names);
      QFont f = font();
      f.setFamily(QString::fromLatin1(kDialogFontName));
      f.setPointSize(10);
      for (const QString& text : {GF_GetProductName(), company}) {
        auto* l = new QLabel(text, names);
        l->setFont(f);
        namesLayout->addWidget(l);
      }
      // The container owns both widgets as their parent; the layout only places them.
      if (container->layout()) {
        container->layout()->addWidget(icon);
        container->layout()->addWidget(names);
      }
    };
    replaceLogo(scGPPanel_ContainerLogo);
    for (QWidget* w : std::initializer_list<QWidget*>{scGPCharGlyphButton_Support, scGPCharGlyphButton_EULA,
                                                      scGPCharGlyphButton_PrivacyPolicy})
      w->setVisible(false);
    GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - SEZIONE UPDATE DELLE OPZIONI: " + company);
    replaceLogo(scGPPanel_ContainerLogoRemote);
    scGPPanel_MorvaneProductBackground->setVisible(false);
    scGPPanel_Informative->setVisible(false);
    GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - SEZIONE LOGIN DELL HOME PAGE: " + company);
  }
  if (!rebrandingFrame_) {
    rebrandingFrame_ = new TFrameRebrandingInfo(this, compact ? scGPPanel_RebrInfoLeft : scGPPanel_RebrInfo);
  }
  rebrandingFrame_->scGPLabel_Factory->setText(company);
  rebrandingFrame_->scGPLabel_Website->setText(GF_RebrandingCompanyWebsite());
  rebrandingFrame_->scGPLabel_Mail->setText(GF_RebrandingCompanyMail());
  rebrandingFrame_->scGPLabel_Phone->setText(GF_RebrandingCompanyPhone());
  // Without a custom icon the picture in the frame is left as the frame made it.
  if (customIcon) rebrandingFrame_->Image_LogoFrame->setPixmap(GV_RebrandingLargeIcon());
  GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - ALTRE INFOS WEB: " + GF_RebrandingCompanyWebsite());
  GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - ALTRE INFOS EMAIL: " + GF_RebrandingCompanyMail());
  GF_Log("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - ALTRE INFOS TEL: " + GF_RebrandingCompanyPhone());
}
