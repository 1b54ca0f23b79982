/*
 * Builds the address book page and keeps its groups and computers in step with the cloud.
 * Refreshes and group clicks become load requests in a queue, which runs one TRestThread at a
 * time; restFinished stores the result in the shared lists and then runs the request's follow-up,
 * which redraws tiles or list views. Selecting a group during a redraw can queue a further load
 * for its computers. The widgets, the lists and the queue are handled on the page's own thread,
 * and the search and view controls stay disabled until the queue is empty.
 */
#include "mainwindow/address_book_page.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/last_connections.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

// Names the paging frames' panel carries: a refresh with this sender only redraws.
constexpr const char* kPagingSenderName = "scGPPanel_BackGround";
// Error text with which a load reports that a second factor is needed; restFinished compares the
// whole message with it.
constexpr const char* kRequire2FA = "Require2FA";
constexpr const char* kNoComputerHint = "Click on single group to view the related computers";
const QColor kAccent(244, 67, 12);
const QColor kOnline(78, 219, 36);
const QColor kGray(0x80, 0x80, 0x80);

QLabel* plainLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  return AB_PlainLabel(parent, name, text);
}

// Colours a tile and the labels inside it. It reaches only labels that already exist, which is why
// the tile constructors set their look as the last step.
void setBackground(QWidget* w, const QColor& fill, const QColor& text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, fill);
  p.setColor(QPalette::WindowText, text);
  w->setAutoFillBackground(true);
  w->setPalette(p);
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->objectName() == QLatin1String("scGPCharImage_ConnectionStatus")) continue;  // keeps its state colour
    QPalette lp = l->palette();
    lp.setColor(QPalette::WindowText, text);
    l->setPalette(lp);
  }
}

// The layout that holds `w` directly, searched from `root`.
QBoxLayout* layoutHolding(QLayout* root, QWidget* w) {
  if (!root) return nullptr;
  // Only a box layout is of use to the caller, so a holder of another kind gives null, just as a
  // widget that is not found does. The search follows nested layouts but does not enter the
  // layouts of child widgets.
  if (root->indexOf(w) >= 0) return qobject_cast<QBoxLayout*>(root);
  for (int i = 0; i < root->count(); ++i)
    if (QLayout* child = root->itemAt(i)->layout())
      if (QBoxLayout* found = layoutHolding(child, w)) return found;
  return nullptr;
}


}  // namespace

// The format is set to plain text before the text goes in. Names and descriptions come from the
// cloud, and Qt's automatic detection would otherwise render one that looks like markup instead of
// showing it letter by letter.
QLabel* AB_PlainLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// Qt guesses whether a tooltip is rich text. Here it is made rich on purpose with the content
// escaped, so special characters appear as typed and line breaks survive. Empty text is returned
// as it is, because a wrapped empty text would still count as a tooltip.
QString AB_PlainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// ------------------------------------------------------------------------------ tiles ---

TFormGroupItem::TFormGroupItem(const TGroup2_0& group, QWidget* parent) : QFrame(parent), _idgroup(group.Fid_group) {
  setFixedSize(183, 50);
  setCursor(Qt::PointingHandCursor);
  setFrameShape(QFrame::StyledPanel);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(8, 4, 8, 4);
  l->addWidget(plainLabel(this, "scGPLabel_NomeGruppo", group.Fname_group));
  l->addWidget(plainLabel(this, "scGPLabel_DettagliGruppo", AB_ComputerCountText(group.Fnum_computers)));
  setSelectedLook(false);
}

void TFormGroupItem::setSelectedLook(bool selected) {
  setProperty("selected", selected);
  // setBackground changes only the Window and WindowText roles, so the Button colour is still the
  // original one when a selected tile is turned back.
  setBackground(this, selected ? kAccent : palette().color(QPalette::Button), selected ? Qt::white : Qt::black);
}

void TFormGroupItem::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClick) onClick(this);
}

TFormComputerItem::TFormComputerItem(TComputerRef computer, const QString& ownId, QWidget* parent)
    : QFrame(parent), computer_(std::move(computer)) {
  // The tile keeps its own reference to the computer and copies the fields its handlers need, so
  // it goes on working after a new load has cleared the page's lists.
  const TComputer2_0& c = *computer_;
  _idRemote = c.Fid_remote;
  _guidRemote = c.Fid_computer;
  _guidgroup = c.Fid_group;
  _mac_addresses = c.Fmac_address;
  ipaddress_public = c.Fipaddress_public;
  ipaddress_lan = c.Fipaddress_lan;
  // The state is worked out once here. The dot, the hint, the menu and the double-click all follow
  // it, and a change of connection shows only when the tile is rebuilt.
  state = AB_ComputerTileState(c, ownId);
  setFixedSize(170, 110);
  setCursor(Qt::PointingHandCursor);
  setFrameShape(QFrame::StyledPanel);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(8, 4, 8, 4);
  auto* top = new QHBoxLayout();
  auto* status = plainLabel(this, "scGPCharImage_ConnectionStatus", QStringLiteral("\u25CF"));
  QPalette sp = status->palette();
  // Grey for an offline computer, the highlight colour for one that runs as a service, green for
  // the remaining online ones. setBackground leaves this label alone, so the colour survives a
  // selection.
  sp.setColor(QPalette::WindowText, !state.online ? kGray : state.service ? palette().color(QPalette::Highlight) : kOnline);
  status->setPalette(sp);
  status->setToolTip(AB_PlainToolTip(state.hint));
  top->addWidget(status);
  top->addWidget(plainLabel(this, "scGPLabel_IdRemote", FormatRemoteIdInThrees(c.Fid_remote)), 1);
  auto* lock = plainLabel(this, "scGPCharImage_Lock", QStringLiteral("\U0001F512"));
  lock->setToolTip(LF_TradStr(QStringLiteral("Protected with custom password")));
  lock->setVisible(!c.Fcustom_password.isEmpty());
  top->addWidget(lock);
  auto* more = new QPushButton(QStringLiteral("\u22EE"), this);
  more->setObjectName(QStringLiteral("scGPCharGlyphButton_MoreVert"));
  more->setFlat(true);
  more->setFixedWidth(22);
  top->addWidget(more);
  l->addLayout(top);
  l->addWidget(plainLabel(this, "scGPLabel_Name",
                          c.Fpc_name.isEmpty() ? QStringLiteral("<name not set>") : c.Fpc_name));
  l->addWidget(plainLabel(this, "scGPLabel_IpWan", c.Forganization_name));
  auto* descr = plainLabel(this, "scGPLabel_Description");
  // The tile is 170 pixels wide with margins of 8 on both sides, which leaves 154, so a text cut
  // to 150 fits on one line.
  descr->setText(descr->fontMetrics().elidedText(c.Fdescription, Qt::ElideRight, 150));
  l->addWidget(descr);
  PopupMenu_Computer = new QMenu(this);
  PopupMenu_Computer->setObjectName(QStringLiteral("PopupMenu_Computer"));
  Connect1 = PopupMenu_Computer->addAction(LF_TradStr(QStringLiteral("Connect")));
  Connect1->setObjectName(QStringLiteral("Connect1"));
  Wakeonlan1 = PopupMenu_Computer->addAction(LF_TradStr(QStringLiteral("Wake on lan")));
  Wakeonlan1->setObjectName(QStringLiteral("Wakeonlan1"));
  PopupMenu_ComputerPopup();
  QObject::connect(more, &QPushButton::clicked, this, [this]() {
    PopupMenu_ComputerPopup();
    PopupMenu_Computer->popup(QCursor::pos());
  });
  setSelectedLook(false);
}

// Matches the two menu actions to the tile's state; called once while building and again before
// each opening of the menu.
void TFormComputerItem::PopupMenu_ComputerPopup() {
  Connect1->setEnabled(state.canConnect);
  Wakeonlan1->setEnabled(state.canWake);
}

void TFormComputerItem::setSelectedLook(bool selected) {
  setProperty("selected", selected);
  setBackground(this, selected ? kAccent : Qt::white, selected ? Qt::white : Qt::black);
}

void TFormComputerItem::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClick) onClick(this);
}

// Qt delivers a normal press before the double-click event, so onClick has already run for this
// tile when onDblClick is called.
void TFormComputerItem::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onDblClick) onDblClick(this);
}

// A strip that turns the page of groups or computers. It remembers the range that was on screen
// when it was made, and pagingClick computes the next range from that.
TFrameMoreItems::TFrameMoreItems(TPagingFrameKind k, TPageRange range, const QString& idgroup, QWidget* parent)
    : QFrame(parent), kind(k), thisIndex(range.index), thisOffset(range.offset), _idgroup(idgroup) {
  const bool less = k == TPagingFrameKind::LessGroups || k == TPagingFrameKind::LessComputers;
  const bool groups = k == TPagingFrameKind::LessGroups || k == TPagingFrameKind::MoreGroups;
  // The strip lines up with its tiles: 183 is the width of a group tile, and 510 is three computer
  // tiles of 170.
  setFixedSize(groups ? 183 : 510, 30);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // The label carries the paging name because pagingClick hands it to RefreshAddressBook as the
  // sender, where the name decides that nothing is fetched again.
  scGPPanel_BackGround = plainLabel(this, kPagingSenderName,
                                    LF_TradStr(less ? QStringLiteral("Show previous items") : QStringLiteral("Show more items")));
  scGPPanel_BackGround->setAlignment(Qt::AlignCenter);
  l->addWidget(scGPPanel_BackGround);
}

void TFrameMoreItems::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClick) onClick(this);
}

// ---------------------------------------------------------------------------- the page ---

TAddressBookPage::TAddressBookPage(TPrimaryForm& form) : QObject(&form), form_(form) { buildWidgets(); }

TAddressBookPage::~TAddressBookPage() {
  // Destroying a QThread that still runs ends the program, so the page waits for a call in
  // progress.
  if (rest_) rest_->wait();
}

// Creates the widgets of the page inside the frame that TPrimaryForm has already built, and wires
// their signals. The form's page, its scroll boxes and its groups panel with a layout must exist
// before this runs.
void TAddressBookPage::buildWidgets() {
  QWidget* page = form_.Page_Rubrica;
  auto* pageLayout = qobject_cast<QBoxLayout*>(page->layout());
  // Search bar under the title.
  auto* bar = new QHBoxLayout();
  SearchBox_Computers = new QLineEdit(page);
  SearchBox_Computers->setObjectName(QStringLiteral("SearchBox_Computers"));
  SearchBox_Computers->setPlaceholderText(LF_TradStr(QStringLiteral("Search")));
  bar->addWidget(SearchBox_Computers, 1);
  scGPCharGlyphButton_RefreshAddressBook = new QPushButton(LF_TradStr(QStringLiteral("Refresh")), page);
  scGPCharGlyphButton_RefreshAddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  bar->addWidget(scGPCharGlyphButton_RefreshAddressBook);
  scGPButton_List = new QPushButton(LF_TradStr(QStringLiteral("List")), page);
  scGPButton_List->setObjectName(QStringLiteral("scGPButton_List"));
  scGPButton_Card = new QPushButton(LF_TradStr(QStringLiteral("Cards")), page);
  scGPButton_Card->setObjectName(QStringLiteral("scGPButton_Card"));
  bar->addWidget(scGPButton_List);
  bar->addWidget(scGPButton_Card);
  scGPCircledProgressBar_SearchBoxGroupPB = new QProgressBar(page);
  scGPCircledProgressBar_SearchBoxGroupPB->setObjectName(QStringLiteral("scGPCircledProgressBar_SearchBoxGroupPB"));
  // An empty range makes the bar a moving busy sign, as the length of a load is not known.
  scGPCircledProgressBar_SearchBoxGroupPB->setRange(0, 0);
  scGPCircledProgressBar_SearchBoxGroupPB->setMaximumWidth(80);
  scGPCircledProgressBar_SearchBoxGroupPB->setVisible(false);
  bar->addWidget(scGPCircledProgressBar_SearchBoxGroupPB);
  // The bar takes position 1, below the title, and the error label then takes position 2. Swapping
  // the two insertions would put the error text above the search bar.
  pageLayout->insertLayout(1, bar);
  scGPLabel_LoadError = plainLabel(page, "scGPLabel_LoadError");
  scGPLabel_LoadError->setWordWrap(true);
  scGPLabel_LoadError->setVisible(false);
  pageLayout->insertWidget(2, scGPLabel_LoadError);

  // Tile columns.
  groupTiles_ = new QWidget();
  groupTiles_->setObjectName(QStringLiteral("scScrollBox_Groups_Content"));
  auto* gl = new QVBoxLayout(groupTiles_);
  gl->setAlignment(Qt::AlignTop);
  form_.scScrollBox_Groups->setWidget(groupTiles_);
  computerTiles_ = new QWidget();
  computerTiles_->setObjectName(QStringLiteral("scScrollBox_ComputerLIst_Content"));
  auto* cl = new QGridLayout(computerTiles_);
  cl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  form_.scScrollBox_ComputerLIst->setWidget(computerTiles_);

  // List views beside the tile columns.
  scListView_Groups = new QListView(form_.scGPPanel_ListGroups);
  scListView_Groups->setObjectName(QStringLiteral("scListView_Groups"));
  scListView_Groups->setEditTriggers(QAbstractItemView::NoEditTriggers);
  scListView_Groups->setStyleSheet(QStringLiteral("QListView::item:selected { background: #F4430C; color: white; }"));
  groupsModel_ = new QStandardItemModel(this);
  scListView_Groups->setModel(groupsModel_);
  scListView_Groups->setVisible(false);
  form_.scGPPanel_ListGroups->layout()->addWidget(scListView_Groups);
  // The connection comes after setModel, since that call gives the view a new selection model and
  // a connection to the earlier one would never fire. An invalid index, as after clearing the
  // list, is ignored.
  QObject::connect(scListView_Groups->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current) {
                     if (current.isValid()) scListView_GroupsSelectItem(current.data(Qt::UserRole).toString());
                   });

  // The computers list has to sit beside the tile column, so the layout holding that column is
  // looked up rather than assumed.
  QBoxLayout* body = layoutHolding(pageLayout, form_.scScrollBox_ComputerLIst);
  scListView_Computers = new QTreeView(page);
  scListView_Computers->setObjectName(QStringLiteral("scListView_Computers"));
  scListView_Computers->setRootIsDecorated(false);
  scListView_Computers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  scListView_Computers->setSelectionBehavior(QAbstractItemView::SelectRows);
  scListView_Computers->setStyleSheet(
      QStringLiteral("QTreeView::item:selected { background: #F4430C; color: white; }"));
  computersModel_ = new TComputerListModel(this);
  // The proxy sorts the rows for display while computersModel_ keeps the load order. Built-in
  // sorting of the view is off; a click on a header goes to the form, which is told the column.
  auto* proxy = new QSortFilterProxyModel(this);
  proxy->setSourceModel(computersModel_);
  scListView_Computers->setModel(proxy);
  scListView_Computers->setSortingEnabled(false);
  proxy->sort(TComputerListModel::cId);
  // The columns from cServizio on are never shown. They carry the GUID and the online flag, which
  // the double-click and the popup menu read from the row.
  for (int c = TComputerListModel::cServizio; c < TComputerListModel::cCount; ++c)
    scListView_Computers->setColumnHidden(c, true);
  scListView_Computers->setVisible(false);
  scListView_Computers->setContextMenuPolicy(Qt::CustomContextMenu);
  scListView_Computers->header()->setSectionsClickable(true);
  QObject::connect(scListView_Computers->header(), &QHeaderView::sectionClicked, this,
                   [this](int column) { form_.SetSortIndicatorComputers(column); });
  QObject::connect(scListView_Computers, &QTreeView::doubleClicked, this, [this]() { scListView_ComputersDblClick(); });
  QObject::connect(scListView_Computers, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& pos) { showListPopup(pos); });
  PopupMenu_AddressBookList = new QMenu(scListView_Computers);
  PopupMenu_AddressBookList->setObjectName(QStringLiteral("PopupMenu_AddressBookList"));
  // Connect must stay the first action and Wake on lan the second, as showListPopup addresses them
  // by position.
  PopupMenu_AddressBookList->addAction(LF_TradStr(QStringLiteral("Connect")))->setObjectName(QStringLiteral("ConnectAddBook"));
  PopupMenu_AddressBookList->addAction(LF_TradStr(QStringLiteral("Wake on lan")))
      ->setObjectName(QStringLiteral("WakeOnLanAddBook"));
  scGPPanel_ComputerDetail = new QWidget(page);
  scGPPanel_ComputerDetail->setObjectName(QStringLiteral("scGPPanel_ComputerDetail"));
  new QVBoxLayout(scGPPanel_ComputerDetail);
  scGPPanel_ComputerDetail->setFixedWidth(30);
  // Without a box layout around the tile column the list and the detail panel are not placed in
  // any layout.
  if (body) {
    body->addWidget(scListView_Computers, 2);
    body->addWidget(scGPPanel_ComputerDetail);
  }

  // The strip of the address books that hold this computer.
  scScrollBox_AddressBookRelations = new QWidget(page);
  scScrollBox_AddressBookRelations->setObjectName(QStringLiteral("scScrollBox_AddressBookRelations"));
  auto* rel = new QVBoxLayout(scScrollBox_AddressBookRelations);
  scGPPanel_TextShared = plainLabel(scScrollBox_AddressBookRelations, "scGPPanel_TextShared",
                                    LF_TradStr(QStringLiteral("You are in these address books:")));
  rel->addWidget(scGPPanel_TextShared);
  relationsContent_ = new QWidget(scScrollBox_AddressBookRelations);
  new QGridLayout(relationsContent_);
  rel->addWidget(relationsContent_);
  scScrollBox_AddressBookRelations->setVisible(false);
  pageLayout->addWidget(scScrollBox_AddressBookRelations);

  SearchBox_Computers->installEventFilter(this);
  QObject::connect(SearchBox_Computers, &QLineEdit::returnPressed, this,
                   [this]() { RefreshAddressBook(SearchBox_Computers); });
  QObject::connect(scGPCharGlyphButton_RefreshAddressBook, &QPushButton::clicked, this,
                   [this]() { RefreshAddressBook(scGPCharGlyphButton_RefreshAddressBook); });
  // Both buttons only set the switch, so the chosen view is held in one place and cardView() can
  // read it there.
  QObject::connect(scGPButton_List, &QPushButton::clicked, this,
                   [this]() { form_.scGPToggleSwitch_ListOrCard->setChecked(false); });
  QObject::connect(scGPButton_Card, &QPushButton::clicked, this,
                   [this]() { form_.scGPToggleSwitch_ListOrCard->setChecked(true); });
}

// Entering the search box folds the detail panel, which brings the view buttons back. The event
// itself is passed on, so the box still gets its focus.
bool TAddressBookPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SearchBox_Computers && event->type() == QEvent::FocusIn)
    ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
  return QObject::eventFilter(watched, event);
}

// ----------------------------------------------------------------- entering the page ---

void TAddressBookPage::scGPCharGlyphButton_AddressBookClick() {
  try {
    const QString abp = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("ABP")) : QString();
    // No question is asked if no password is set or if the book was already unlocked and has not
    // been locked since.
    bool granted = abp.isEmpty() || !GV_UnlockedAddressBookPassword().isEmpty();
    bool aborted = false;
    if (!granted) {
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] get password  "));
      const TPasswordAnswer answer = form_.prompt().AskPassword(LF_TradStr(QStringLiteral("Address book password")));
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] verify password  "));
      // A cancelled dialog is told apart from a wrong password, so that only the latter brings up
      // the warning.
      aborted = !answer.accepted;
      granted = answer.accepted && answer.text == DecryptMachineBound(abp);
    }
    QWidget* target = form_.Page_Rubrica;
    if (granted) {
      // What is remembered as unlocked is the stored encrypted value, not the typed text. With no
      // password set this is empty, and the lock button stays hidden.
      GV_SetUnlockedAddressBookPassword(abp);
      form_.scGPCharGlyphButton_LockAddressBook->setVisible(!abp.isEmpty());
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick]  open  address book "));
      form_.scGPCharGlyphButton_AddressBook->setChecked(true);
    } else {
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] could not open  "));
      // The click has already checked the address book button, so a refusal has to move the check
      // back to the remote control one.
      form_.scGPCharGlyphButton_AddressBook->setChecked(false);
      form_.scGPCharGlyphButton_ControlloRemoto->setChecked(true);
      target = form_.Page_Home;
      if (!aborted)
        form_.prompt().ShowWarning(LF_TradStr(QStringLiteral("Warning")),
                                   LF_TradStr(QStringLiteral("Password not valid. You cannot access address book")));
    }
    if (!GV_OperatorInfo.sOperatorRole.isEmpty()) {
      form_.ShowPage(target);
    } else {
      // The login of the home page brings the user here once it succeeds.
      form_.setProperty("loginTargetPage", target == form_.Page_Rubrica ? QStringLiteral("Page_Rubrica") : QString());
      form_.ShowPage(form_.Page_Home);
      form_.scGPPageViewer_Login->setCurrentWidget(form_.scGPPageViewerPage_Login);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Forgetting the unlocked value makes the next click on the address book ask for the password
// again, as long as one is configured.
void TAddressBookPage::scGPCharGlyphButton_LockAddressBookClick() {
  GV_SetUnlockedAddressBookPassword(QString());
  form_.scGPCharGlyphButton_LockAddressBook->setVisible(false);
  form_.PGV_Main->setCurrentWidget(form_.Page_Home);
}

// ------------------------------------------------------------------------------ loads ---

void TAddressBookPage::resetPaging() {
  _groupIndex = 0;
  _computerIndex = 0;
  _groupOffset = 19;
  _computerOffset = 14;
}

// Keeps empty tile columns out of sight until something has been loaded; afterwards it does
// nothing.
void TAddressBookPage::HideUntilFirstLoad() {
  if (_firstLoadedAddressBook) return;
  form_.scScrollBox_Groups->setVisible(false);
  form_.scScrollBox_ComputerLIst->setVisible(false);
}

// Restores the saved view, cards for the value 1 and the list for any other or with no user
// database, and loads the address book the first time the page is shown.
void TAddressBookPage::PageShown() {
  const bool cards = GV_UserDB && int(GV_UserDB->GetConfigValueN(QStringLiteral("Listype"))) == 1;
  {
    // The guard lives only for this assignment; the inner block ends it before the load below
    // starts.
    TSettingsPage::TFillQuietly fill(form_.SettingsPage());
    form_.scGPToggleSwitch_ListOrCard->setChecked(cards);
  }
  if (!_firstLoadedAddressBook) {
    resetPaging();
    // The flag is down only while the load callback runs and is raised again right after it.
    _updateLoadAddressBook = false;
    form_.scGPCharGlyphButton_AddressBook->setChecked(true);
    if (form_.onLoadAddressBook) form_.onLoadAddressBook(form_.scGPCharGlyphButton_AddressBook);
    _updateLoadAddressBook = true;
    _firstLoadedAddressBook = true;
  }
  form_.scGPCharGlyphButton_AddressBook->setChecked(true);
}

QString TAddressBookPage::searchText() const { return SearchBox_Computers->text(); }

bool TAddressBookPage::cardView() const { return form_.scGPToggleSwitch_ListOrCard->isChecked(); }

// The single way in for a reload. An empty search box loads the groups, three or more characters
// start a search, and one or two are refused with a warning before any state changes. Which widget
// sent the refresh decides whether the cloud is asked at all.
void TAddressBookPage::RefreshAddressBook(QObject* Sender) {
  const QString senderName = Sender ? Sender->objectName() : QString();
  const int n = int(searchText().size());
  if (n > 0 && n < 3) {
    form_.prompt().ShowWarning(LF_TradStr(QStringLiteral("Warning")),
                               LF_TradStr(QStringLiteral("Enter three or more characters")));
    return;
  }
  // Turning a page must keep the range that pagingClick has just set; other senders start again
  // from the first page.
  if (senderName != QLatin1String(kPagingSenderName)) resetPaging();
  form_.scGPCharGlyphButton_AddressBook->setChecked(true);
  // Set here too, so that a search or refresh made before PageShown is not followed by a second,
  // automatic load.
  _firstLoadedAddressBook = true;
  const bool fresh = senderName != QLatin1String(kPagingSenderName) && !senderName.contains(QLatin1String("More")) &&
                     !senderName.contains(QLatin1String("Less"));
  // Runs once the data is there, so it looks at the view switch at that moment and not at the time
  // of the click. Filling the groups also selects one, which in turn brings in its computers.
  auto redraw = [this]() {
    if (cardView()) {
      scListView_Groups->setVisible(false);
      scListView_Computers->setVisible(false);
      form_.scScrollBox_Groups->setVisible(true);
      form_.scScrollBox_ComputerLIst->setVisible(true);
      PopulateScrollBoxGroups();
    } else {
      form_.scScrollBox_Groups->setVisible(false);
      form_.scScrollBox_ComputerLIst->setVisible(false);
      scListView_Groups->setVisible(true);
      scListView_Computers->setVisible(true);
      PopulateListViewGroups();
    }
  };
  TLoadRequest r;
  if (fresh && n > 2) {
    r.kind = TLoadKind::Search;
    r.arg = searchText();
  } else if (fresh) {
    r.kind = TLoadKind::Groups;
  }
  r.then = redraw;
  enqueue(std::move(r));
}

// Passing no tile makes the click handler fall back on the remembered group, so this repeats the
// last group click.
void TAddressBookPage::RefreshComputersInGroup() {
  form_.scGPCharGlyphButton_AddressBook->setChecked(true);
  SingleGroupFrameClick(nullptr);
}

// Adds a load to the queue and starts it if no call is running. A redraw never replaces another,
// as its follow-up is all it consists of.
void TAddressBookPage::enqueue(TLoadRequest request) {
  // A newer request of the same kind replaces one still waiting.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->kind == request.kind && request.kind != TLoadKind::Redraw) {
      *it = std::move(request);
      // Nothing needs starting here: a waiting request means the page is already busy, and the
      // queue moves on when the running call ends. The request in progress is no longer in the
      // queue, so it is not touched.
      return;
    }
  }
  queue_.push_back(std::move(request));
  beginBusy();
  startNext();
}

// Locks the controls that could start another refresh or change the view during a load. The early
// return makes it harmless to call for every request.
void TAddressBookPage::beginBusy() {
  if (busy_) return;
  busy_ = true;
  for (QWidget* w : std::initializer_list<QWidget*>{SearchBox_Computers, scGPCharGlyphButton_RefreshAddressBook,
                                                    form_.scGPToggleSwitch_ListOrCard, scGPButton_List, scGPButton_Card})
    w->setEnabled(false);
  scGPCircledProgressBar_SearchBoxGroupPB->setVisible(true);
}

void TAddressBookPage::endBusy() {
  if (!busy_) return;
  busy_ = false;
  for (QWidget* w : std::initializer_list<QWidget*>{SearchBox_Computers, scGPCharGlyphButton_RefreshAddressBook,
                                                    form_.scGPToggleSwitch_ListOrCard, scGPButton_List, scGPButton_Card})
    w->setEnabled(true);
  scGPCircledProgressBar_SearchBoxGroupPB->setVisible(false);
}

// Takes requests off the queue until one needs the cloud, then leaves; restFinished calls it again
// for the rest. Redraws need no thread and are run on the spot. At most one TRestThread exists at
// a time, held in rest_.
void TAddressBookPage::startNext() {
  while (!rest_ && !queue_.empty()) {
    running_ = std::move(queue_.front());
    queue_.pop_front();
    if (running_.kind == TLoadKind::Redraw) {
      try {
        if (running_.then) running_.then();
      } catch (const std::exception& e) {
        GF_Log(QStringLiteral("[TTHLoadAddressBook.LoadAddressBook] EX : ") + QString::fromUtf8(e.what()), true);
      }
      continue;
    }
    CT_TThreadOperation op = oGetGroups;
    switch (running_.kind) {
      case TLoadKind::Groups:
        // The lists are emptied before the call, so after a failure the page shows nothing instead
        // of the data of an earlier request.
        groups2_0.clear();
        FilteredGruppi2_0.clear();
        break;
      // Only the computers are dropped, since the groups on screen stay valid while one of them is
      // opened.
      case TLoadKind::Computers:
        op = oGetComputersInGroup;
        computers2_0.clear();
        FilteredComputer2_0.clear();
        break;
      // A search replaces groups and computers alike, so both pairs of lists are emptied.
      default:
        op = oGetFilteredComputers;
        groups2_0.clear();
        FilteredGruppi2_0.clear();
        computers2_0.clear();
        FilteredComputer2_0.clear();
        break;
    }
    // The filters are read when the call starts, so a request that waited in the queue goes by the
    // boxes as they are now.
    const bool showAll = form_.scGPCheckBox_ShowComputersNotConnected->isChecked();
    const bool showNoGroup = form_.scGPCheckBox_ShowComputersWithNoGroup->isChecked();
    rest_ = std::make_unique<TRestThread>(op);
    rest_->setTempCurrentMA(form_._tempCurrentMA);
    rest_->set_OperatorInfo(GV_OperatorInfo);
    rest_->SetTokenRestApiInfo(GV_TokenRestApiInfo);
    // These two switches are the reverse of the boxes: ticking "show" sends 0, which lifts the
    // restriction.
    rest_->SetSearchonline(showAll ? 0 : 1);
    rest_->SetSearchifnotindefgroup(showNoGroup ? 0 : 1);
    // The one argument is a group id or a search text, depending on the kind of request, and is
    // handed over in both roles.
    rest_->SetIdGroup(running_.arg);
    rest_->SetFilter(running_.arg);
    // The signal is emitted from the worker thread. The queued connection brings restFinished to
    // the page's thread, where the lists and widgets may be touched.
    QObject::connect(rest_.get(), &QThread::finished, this, [this]() { restFinished(); }, Qt::QueuedConnection);
    ++restCalls_;
    rest_->Start();
    return;
  }
  // Reached with nothing left to do, also when the last requests were redraws; only then are the
  // controls released.
  if (!rest_ && queue_.empty()) endBusy();
}

// Ends a cloud call: stores its data or reports the failure, runs the follow-up or puts the
// request back for one repetition, and then lets the queue go on.
void TAddressBookPage::restFinished() {
  if (!rest_) return;
  // Emptying rest_ first frees the slot, so a follow-up that queues another load can start it at
  // once.
  std::unique_ptr<TRestThread> t = std::move(rest_);
  // The finished signal comes shortly before the thread has really ended, and the object must not
  // be destroyed until it has.
  t->wait();
  // The request is moved out because a follow-up may start the next load, which overwrites
  // running_.
  TLoadRequest request = std::move(running_);
  const bool ok = t->get_result();
  bool repeat = false;
  const char* tag = request.kind == TLoadKind::Groups      ? "[TPrimaryForm.PopulateGroupList2_0]"
                    : request.kind == TLoadKind::Computers ? "[TPrimaryForm.PopulateComputerList2_0]"
                                                           : "[TPrimaryForm.PopulateFilteredComputerList2_0]";
  if (ok) {
    if (auto computers = t->get_Computers2_0()) {
      for (auto& c : *computers) {
        // The full and the filtered list share one object per computer, so a change made through
        // one is seen through the other. The groups below are kept the same way.
        TComputerRef shared(std::move(c));
        computers2_0.push_back(shared);
        FilteredComputer2_0.push_back(shared);
      }
    }
    if (auto groups = t->get_Groups2_0()) {
      for (auto& g : *groups) {
        TGroupRef shared(std::move(g));
        groups2_0.push_back(shared);
        FilteredGruppi2_0.push_back(shared);
      }
    }
    // A token the call obtained (a renewal with the saved account) is kept for the next one.
    const CT_TTokenRestApiInfo token = t->GetTokenRestApiInfo();
    if (!token.sToken.isEmpty() && token.sToken != GV_TokenRestApiInfo.sToken) {
      GV_TokenRestApiInfo = token;
      const CT_TOperatorInfo op = t->get_OperatorInfo();
      // An operator without a role is not taken over, since an empty role counts as not logged in
      // when the page is entered.
      if (!op.sOperatorRole.isEmpty()) GV_OperatorInfo = op;
    }
    lastError_.clear();
    scGPLabel_LoadError->setVisible(false);
    form_.addressBookPlaceholder_->setVisible(false);
  } else {
    const int status = t->GetstatusCode();
    const QString msg = t->get_msg_err();
    GF_Log(QString::fromLatin1(tag) + " load fails with status code " + QString::number(status) + " : " + msg);
    if (msg == QLatin1String(kRequire2FA)) {
      GF_Log(QString::fromLatin1(tag) + " manage2FAForAddressBook ");
      // The callback gets the cookie of this call and answers whether the second factor was
      // completed. Only a first attempt asks, so a renewed demand after it ends in the error text.
      if (request.attempt == 0 && onManage2FA && onManage2FA(t->CookieNameRT(), t->CookieValueRT())) repeat = true;
    } else if (status == 401 && request.attempt == 0) {
      // The token is no longer accepted: the repeated call logs in again with the saved
      // account. One repetition only, so a service that keeps refusing cannot loop.
      GF_Log(QString::fromLatin1(tag) + " MAF_RenewToken ");
      GV_TokenRestApiInfo.sToken.clear();
      repeat = true;
    }
    // Builds the message for the label under the search bar. Status 500 with the text "busy" adds
    // " (HTTP 500): busy"; status 0 without a text means no answer came, so a wording of our own
    // stands in.
    if (!repeat) {
      QString why = msg.isEmpty() ? QString() : msg;
      if (status == 0 && why.isEmpty()) why = LF_TradStr(QStringLiteral("the cloud service could not be reached"));
      lastError_ = LF_TradStr(QStringLiteral("The address book could not be loaded")) +
                   (status > 0 ? QStringLiteral(" (HTTP %1)").arg(status) : QString()) +
                   (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
      scGPLabel_LoadError->setText(lastError_);
      scGPLabel_LoadError->setVisible(true);
    }
  }
  // The finished thread object goes before any follow-up or repetition creates a new one.
  t.reset();
  if (repeat) {
    ++request.attempt;
    // The repetition goes to the front, ahead of waiting requests that may build on its result.
    // The page is still busy, so no new busy phase is opened.
    queue_.push_front(std::move(request));
  } else {
    try {
      // The follow-up also runs after a failure, so the views are redrawn from the emptied lists
      // and the hidden computer column can come back.
      if (request.then) request.then();
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TTHLoadAddressBook.LoadAddressBook] EX : ") + QString::fromUtf8(e.what()), true);
    }
  }
  startNext();
}

// ------------------------------------------------------------------------- tile pages ---

void TAddressBookPage::clearLayout(QWidget* content) {
  // Tiles may be the sender of the click being handled: they go when the event is over.
  QLayout* l = content->layout();
  // Each pass takes the first item until none is left. The layout item has no owner once taken out
  // and is deleted at once, unlike its widget.
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Cutting the parent matters as much as the delayed deletion: groupTiles() and
      // computerTiles() search by parent and would otherwise still find the old tiles.
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

QList<TFormGroupItem*> TAddressBookPage::groupTiles() const {
  return groupTiles_->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly);
}

QList<TFormComputerItem*> TAddressBookPage::computerTiles() const {
  return computerTiles_->findChildren<TFormComputerItem*>(QString(), Qt::FindDirectChildrenOnly);
}

// Rebuilds the group column for the current page and then selects a group, which leads on to the
// computers. Paging strips are added above and below as the view asks for them.
void TAddressBookPage::PopulateScrollBoxGroups() {
  auto* layout = static_cast<QVBoxLayout*>(groupTiles_->layout());
  const int n = int(FilteredGruppi2_0.size());
  const TPageView view = AB_GroupPage({_groupIndex, _groupOffset}, n);
  clearLayout(groupTiles_);
  clearLayout(computerTiles_);
  Clear_ComputerDetails();
  try {
    // A remembered group that the account no longer has gives way to the first one.
    const bool known = std::any_of(FilteredGruppi2_0.begin(), FilteredGruppi2_0.end(),
                                   [this](const TGroupRef& g) { return g->Fid_group == _lastSelectedGroupID; });
    // An empty id lets the loop below adopt the first group on the page.
    if (!known) _lastSelectedGroupID.clear();
    auto frame = [&](TPagingFrameKind kind, const QString& name) {
      auto* f = new TFrameMoreItems(kind, {view.first, view.last}, QString(), groupTiles_);
      f->setObjectName(name);
      f->onClick = [this](TFrameMoreItems* fr) { pagingClick(fr); };
      layout->addWidget(f);
    };
    if (view.showLess) frame(TPagingFrameKind::LessGroups, QStringLiteral("FR_LessGroupsItem_00"));
    int tiles = 0;
    // The last index is included, and the check against n covers a final page that is not full.
    for (int i = view.first; i <= view.last && i < n; ++i) {
      const TGroup2_0& g = *FilteredGruppi2_0.at(size_t(i));
      if (i == view.first && _lastSelectedGroupID.isEmpty()) _lastSelectedGroupID = g.Fid_group;
      auto* tile = new TFormGroupItem(g, groupTiles_);
      tile->setObjectName(QStringLiteral("FR_GroupItem_%1").arg(i));
      tile->onClick = [this](TFormGroupItem* t) { SingleGroupFrameClick(t); };
      layout->addWidget(tile);
      ++tiles;
    }
    if (view.showMore) frame(TPagingFrameKind::MoreGroups, QStringLiteral("FR_MoreGroupsItem_%1").arg(tiles));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxGroups] - error raised, with message : ") +
               QString::fromUtf8(e.what()),
           true);
  }
  // Neither a tile nor a paging strip was added, so a text takes their place.
  if (layout->count() == 0) {
    auto* l = plainLabel(groupTiles_, "TscGPLabel_NoGroupItem", LF_TradStr(QStringLiteral("No groups found")));
    layout->addWidget(l);
  }
  // The computer column was cleared above, so the hint fills it until a group is selected. It
  // stays if the remembered group lies on another page and no tile matches.
  if (computerTiles_->layout()->count() == 0) {
    auto* l = plainLabel(computerTiles_, "TscGPLabel_NoComputerItem", LF_TradStr(QString::fromLatin1(kNoComputerHint)));
    static_cast<QGridLayout*>(computerTiles_->layout())->addWidget(l, 0, 0, 1, 3);
    form_.scScrollBox_ComputerLIst->setVisible(true);
  }
  SelectLastGroupSelectedInScrollBox();
  form_.scGPCharGlyphButton_AddressBook->setChecked(true);
}

// Acts as if the remembered group's tile had been clicked. The search runs from the last tile
// upwards and stops at the first match, so one load is started at most.
void TAddressBookPage::SelectLastGroupSelectedInScrollBox() {
  const auto tiles = groupTiles();
  for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
    if ((*it)->_idgroup == _lastSelectedGroupID) {
      SingleGroupFrameClick(*it);
      return;
    }
  }
}

// Marks a group tile as selected and brings up its computers. Without a sender the tile of the
// remembered group is used.
void TAddressBookPage::SingleGroupFrameClick(TFormGroupItem* Sender) {
  // Hidden here and shown again by the follow-up, so the computers of the previous group are not
  // seen under the new selection.
  form_.scScrollBox_ComputerLIst->setVisible(false);
  ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
  QString chosen;
  for (TFormGroupItem* tile : groupTiles()) {
    const bool selected = Sender ? tile == Sender : tile->_idgroup == _lastSelectedGroupID;
    tile->setSelectedLook(selected);
    if (selected) chosen = tile->_idgroup;
  }
  if (chosen.isEmpty()) return;
  _lastSelectedGroupID = chosen;
  // The id is captured by value, because the tile it came from may be gone when the load ends.
  auto show = [this, chosen]() {
    PopulateScrollBoxComputer(chosen);
    form_.scScrollBox_ComputerLIst->setVisible(true);
  };
  // During a search of three or more characters the computers are already in memory and are drawn
  // at once; loading the group would overwrite the search result.
  if (searchText().size() < 3) {
    TLoadRequest r;
    r.kind = TLoadKind::Computers;
    r.arg = chosen;
    r.then = show;
    enqueue(std::move(r));
  } else {
    show();
  }
}

// Fills the computer grid with one page of FilteredComputer2_0, three tiles to a row, with paging
// strips across the full width where the view asks for them. The id given is passed on to those
// strips.
void TAddressBookPage::PopulateScrollBoxComputer(const QString& idgroup) {
  auto* grid = static_cast<QGridLayout*>(computerTiles_->layout());
  const int n = int(FilteredComputer2_0.size());
  const TPageView view = AB_ComputerPage({_computerIndex, _computerOffset}, n);
  clearLayout(computerTiles_);
  Clear_ComputerDetails();
  const QString ownId = GV_IDRemote();
  int row = 0;
  try {
    auto frame = [&](TPagingFrameKind kind, const QString& name) {
      auto* f = new TFrameMoreItems(kind, {view.first, view.last}, idgroup, computerTiles_);
      f->setObjectName(name);
      f->onClick = [this](TFrameMoreItems* fr) { pagingClick(fr); };
      grid->addWidget(f, row++, 0, 1, 3);
    };
    if (view.showLess) frame(TPagingFrameKind::LessComputers, QStringLiteral("FR_LessItemComputers_00"));
    int t = 0;
    // Tiles start below the strip for previous items, if there is one, so their rows are counted
    // from here.
    const int firstRow = row;
    for (int j = view.first; j <= view.last && j < n; ++j, ++t) {
      auto* tile = new TFormComputerItem(FilteredComputer2_0.at(size_t(j)), ownId, computerTiles_);
      tile->setObjectName(QStringLiteral("FR_ComputerItem_%1").arg(j));
      tile->onClick = [this](TFormComputerItem* c) { ComputerTileClick(c); };
      // An offline computer gets no double-click handler; its tile still reacts to a single click.
      if (tile->state.online) tile->onDblClick = [this](TFormComputerItem* c) { ComputerTileDblClick(c); };
      // The menu handlers copy the values they need, so they do not reach into the tile when they
      // run.
      QObject::connect(tile->Connect1, &QAction::triggered, this, [this, id = tile->_idRemote]() {
        form_.ConnectToHost(id, QString(), QStringLiteral("0"), QStringLiteral("TFormComputerItem"), QString(), QString(),
                            QString(), QString());
      });
      QObject::connect(tile->Wakeonlan1, &QAction::triggered, this,
                       [this, pub = tile->ipaddress_public, lan = tile->ipaddress_lan, macs = tile->_mac_addresses,
                        id = tile->_idRemote]() { wakeFromTile(pub, lan, macs, id); });
      // With t counted from 0, the fifth tile has t = 4 and goes to the second tile row, middle
      // column.
      grid->addWidget(tile, firstRow + t / 3, t % 3);
    }
    // Rounds up to whole rows, so the strip lands below a row that is partly filled: four tiles
    // give (4 + 2) / 3 = 2 rows.
    row = firstRow + (t + 2) / 3;
    if (view.showMore) frame(TPagingFrameKind::MoreComputers, QStringLiteral("FR_MoreItemComputers_%1").arg(row));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxComputer] - ") + QString::fromUtf8(e.what()), true);
  }
  if (grid->count() == 0) {
    const bool groupsShown = groupTiles_->layout()->count() > 0;
    auto* l = plainLabel(computerTiles_, "TscGPLabel_NoComputerItem",
                         groupsShown ? LF_TradStr(QString::fromLatin1(kNoComputerHint)) : QString());
    grid->addWidget(l, 0, 0, 1, 3);
  }
  form_.scScrollBox_ComputerLIst->setVisible(true);
}

// The new range is stored before the refresh, as the redraw reads it from the page. Groups are
// redrawn from memory through the label's special name. Computers go through the group click,
// which fetches them again unless a search is active.
void TAddressBookPage::pagingClick(TFrameMoreItems* frame) {
  const TPageRange next = AB_PagingStep(frame->kind, {frame->thisIndex, frame->thisOffset});
  if (frame->kind == TPagingFrameKind::LessGroups || frame->kind == TPagingFrameKind::MoreGroups) {
    _groupIndex = next.index;
    _groupOffset = next.offset;
    RefreshAddressBook(frame->scGPPanel_BackGround);
  } else {
    _computerIndex = next.index;
    _computerOffset = next.offset;
    RefreshComputersInGroup();
  }
}

void TAddressBookPage::ComputerTileClick(TFormComputerItem* tile) {
  for (TFormComputerItem* t : computerTiles()) t->setSelectedLook(t == tile);
  // The details are looked up by computer and group together, so a tile lacking either id is only
  // marked.
  if (!tile->_guidRemote.isEmpty() && !tile->_guidgroup.isEmpty()) ShowComputerDetails(tile->_guidRemote, tile->_guidgroup);
}

void TAddressBookPage::ComputerTileDblClick(TFormComputerItem* tile) {
  // Both values are read off the tile before the click handling, so the connection does not depend
  // on the tile afterwards.
  const QString guid = tile->_guidRemote;
  const bool canConnect = tile->state.canConnect;
  ComputerTileClick(tile);
  if (canConnect) connectToComputerId(guid);
}

void TAddressBookPage::connectToComputerId(const QString& guid) { form_.ConnectFromComputerList(guid); }

void TAddressBookPage::wakeFromTile(const QString& publicIp, const QString& lanIp, const QString& macs,
                                    const QString& id) {
  // Does nothing as long as the form has no last-connections part, which is what carries out the
  // wake.
  if (form_.lastConnections_) form_.lastConnections_->WakeOnLanChoice(publicIp, lanIp, macs, id);
}

// Fills the side panel for one computer. The group must match too, since the loaded list can hold
// rows with the same computer id under different groups. The panel keeps its open or folded state.
void TAddressBookPage::ShowComputerDetails(const QString& idcomputer, const QString& idgroup) {
  Clear_ComputerDetails();
  const QString ownId = GV_IDRemote();
  for (size_t i = 0; i < FilteredComputer2_0.size(); ++i) {
    const TComputerRef c = FilteredComputer2_0[i];
    if (c->Fid_computer != idcomputer || c->Fid_group != idgroup) continue;
    auto* frame = new QFrame(scGPPanel_ComputerDetail);
    frame->setObjectName(QStringLiteral("FR_ComputerDetailsItem_%1").arg(i));
    frame->setProperty("_idcomputer", idcomputer);
    auto* l = new QVBoxLayout(frame);
    auto* expand = new QPushButton(detailsOpen_ ? QStringLiteral("\u276F") : QStringLiteral("\u276E"), frame);
    expand->setObjectName(QStringLiteral("scGPCharGlyphButton_ExpandPanel"));
    expand->setFlat(true);
    l->addWidget(expand, 0, Qt::AlignLeft);
    auto* content = new QWidget(frame);
    content->setObjectName(QStringLiteral("scGPPanel_DetailsContent"));
    auto* cl = new QVBoxLayout(content);
    cl->addWidget(plainLabel(content, "scGPLabel_IdRemote", FormatRemoteIdInThrees(c->Fid_remote)));
    cl->addWidget(plainLabel(content, "scGPLabel_NomeComputer", c->Fname));
    cl->addWidget(plainLabel(content, "scGPLabel_WindowsName", "(" + c->Fpc_name + ")"));
    cl->addWidget(plainLabel(content, "scGPLabel_GroupName", c->Forganization_name));
    cl->addWidget(plainLabel(content, "scGPLabel_Description", c->Fdescription));
    cl->addWidget(plainLabel(content, "scGPLabel_IpAddress", c->Fipaddress_public));
    cl->addWidget(plainLabel(content, "scGPLabel_IntestVersion", GF_GetProductName()));
    cl->addWidget(plainLabel(content, "scGPLabel_Version", "Ver. " + c->Fversion_remote));
    cl->addWidget(plainLabel(content, "scGPLabel_IntestLastConn", LF_TradStr(QStringLiteral("Last connection"))));
    cl->addWidget(plainLabel(content, "scGPLabel_LastConn",
                             c->Flast_conn.isEmpty() ? QString()
                                                     : DateTimeToSystemLocaleStr(ISO8601ToDateTime(c->Flast_conn))));
    cl->addWidget(plainLabel(content, "scGPLabel_IntestOsVersion", LF_TradStr(QStringLiteral("OS version"))));
    cl->addWidget(plainLabel(content, "scGPLabel_OsVersion", c->Fos_version_full));
    auto* connect = new QPushButton(LF_TradStr(QStringLiteral("CONNECT")), content);
    connect->setObjectName(QStringLiteral("scGPButton_btnConnectPcDetails"));
    // Offered only for a computer that is online and is not this one; the id is compared without
    // its spaces.
    connect->setEnabled(c->Fis_host_connected == 1 && RemoveSpaces(c->Fid_remote) != ownId);
    cl->addWidget(connect);
    cl->addStretch(1);
    content->setVisible(detailsOpen_);
    l->addWidget(content, 1);
    QObject::connect(connect, &QPushButton::clicked, this, [this, idcomputer]() { connectToComputerId(idcomputer); });
    // Any text other than "scrollbody" toggles the panel, so the arrow passes an empty one.
    QObject::connect(expand, &QPushButton::clicked, this, [this]() { ToggleComputerDetailsPanel(QString()); });
    scGPPanel_ComputerDetail->layout()->addWidget(frame);
  }
}

// Opens or folds the detail panel. The value "scrollbody" always folds it and is used when the
// user turns to the groups or the search box.
void TAddressBookPage::ToggleComputerDetailsPanel(const QString& what) {
  const bool open = what == QLatin1String("scrollbody") ? false : !detailsOpen_;
  detailsOpen_ = open;
  // Folded, the panel keeps 30 pixels so that the arrow stays reachable.
  scGPPanel_ComputerDetail->setFixedWidth(open ? 230 : 30);
  for (QWidget* w : std::initializer_list<QWidget*>{scGPButton_List, scGPButton_Card, form_.scGPToggleSwitch_ListOrCard}) {
    w->setVisible(!open);
    // Folding the panel during a load must not release the view controls early, hence the check of
    // busy_.
    w->setEnabled(!open && !busy_);
  }
  for (QWidget* content : scGPPanel_ComputerDetail->findChildren<QWidget*>(QStringLiteral("scGPPanel_DetailsContent")))
    content->setVisible(open);
  for (QPushButton* b : scGPPanel_ComputerDetail->findChildren<QPushButton*>(QStringLiteral("scGPCharGlyphButton_ExpandPanel")))
    b->setText(open ? QStringLiteral("\u276F") : QStringLiteral("\u276E"));
}

// Empties the side panel. The frames are detached at once, so ToggleComputerDetailsPanel no longer
// finds them, but deleted later, because a button inside one may be the sender of the current
// click.
void TAddressBookPage::Clear_ComputerDetails() {
  for (QFrame* f : scGPPanel_ComputerDetail->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
    scGPPanel_ComputerDetail->layout()->removeWidget(f);
    f->hide();
    f->setParent(nullptr);
    f->deleteLater();
  }
}

