/*
 * Fills the history view from the user database, as a grid of cards or as rows of a table model,
 * and offers connecting, aliases, removal and wake-up from both. A load clears the chosen view,
 * reads the entries, shows them and, with an operator logged in, starts a REST thread that asks
 * which hosts are online. The answer comes back through the event loop and sets the marks, colours
 * and enabled actions. A newer load lets go of a running query first, so the page holds one query
 * at a time.
 */
#include "mainwindow/history_page.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/db_user.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/address_book_rules.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/last_connections.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

const QColor kAccent(244, 67, 12);
const QColor kGray(0x80, 0x80, 0x80);
const QSize kPictureSize(164, 110);

// The text format is set before the text, so markup in a name or description from the database is
// shown literally and not rendered.
QLabel* plainLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

QString lastConnText(const THistoryEntry& e) {
  return CompactStrToDisplayDateTime(e.lastConnection) + " (" + HI_DurationText(e.duration) + ")";
}

// A non-empty role counts as logged in. This decides the number passed to GetHistoryEntries,
// whether the online query runs, and whether a click on a picture needs the online mark.
bool operatorLoggedIn() { return !GV_OperatorInfo.sOperatorRole.isEmpty(); }

// Accepts "true" in any letter case or exactly "1"; any other value, an empty one included, counts
// as offline.
bool isOnlineValue(const QString& v) {
  return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
}

}  // namespace

// ------------------------------------------------------------------------- list model ---

void THistoryListModel::setEntries(QList<THistoryEntry> entries) {
  // The online answer belongs to the previous rows, so it is dropped inside the reset and "isconn"
  // reads as unknown until setOnline is called again.
  beginResetModel();
  entries_ = std::move(entries);
  online_.clear();
  known_ = false;
  endResetModel();
  // A list the user sorted stays sorted when it is loaded again.
  if (sortColumn_ >= 0) sort(sortColumn_, sortOrder_);
}

void THistoryListModel::setOnline(const QStringList& onlineIds, bool known) {
  online_ = onlineIds;
  known_ = known;
  // The state affects the text of one column and the colour of the whole row, so the full grid is
  // announced. An empty list has no valid last index, hence the check.
  if (!entries_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, cCount - 1));
}

// Returning 0 for a valid parent keeps the table flat: rows have no children.
int THistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

int THistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cCount; }

QVariant THistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const THistoryEntry& e = entries_.at(index.row());
  // Three states: empty while no answer is known, "1" for a reported host, "0" for one that was
  // not reported. The page's handlers read this text through the hidden column.
  const QString conn = !known_ ? QString() : online_.contains(e.hostId) ? QStringLiteral("1") : QStringLiteral("0");
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case cId: return FormatRemoteIdInThrees(e.hostId);
      case cName: return HI_DisplayName(e.alias, e.computerName, e.hostId);
      case cDescription: return e.computerDescr;
      case cOrganization: return e.organization;
      case cOs: return e.osVersion;
      case cVersion: return e.versionRemote;
      case cPublicIp: return e.hostIp;
      case cPrivateIp: return e.hostLanIp;
      case cLastConn: return lastConnText(e);
      case cIsConn: return conn;
      case cAlias: return e.alias;
      case cPcName: return e.computerName;
      case cRemoteId: return e.hostId;
      case cMac: return e.macAddress;
      default: return {};
    }
  }
  // Grey needs a known "0"; while the state is unknown the row keeps its normal colour.
  if (role == Qt::ForegroundRole && conn == QLatin1String("0")) return kGray;
  if (role == Qt::ToolTipRole && index.column() == cName) return AB_PlainToolTip(HI_DisplayName(e.alias, e.computerName, e.hostId));
  return {};
}

// Sorts a list of row numbers first and rebuilds the entries from it afterwards, because the
// comparison reads its texts from the entries through data(). The column and order are remembered
// so that setEntries can apply them to the next load.
void THistoryListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= cCount) return;
  sortColumn_ = column;
  sortOrder_ = order;
  // Has to be sent before the rows move, so that views can store their selection and current row
  // as persistent indexes, which are then collected below.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  QList<int> rows(entries_.size());
  for (int i = 0; i < rows.size(); ++i) rows[i] = i;
  const auto text = [&](int row) { return data(index(row, column), Qt::DisplayRole).toString(); };
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    const int c = QString::localeAwareCompare(text(a), text(b));
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  QList<THistoryEntry> sorted;
  sorted.reserve(rows.size());
  QList<int> newRow(rows.size());
  // Builds the order and its inverse together. If rows is {2, 0, 1}, old row 2 becomes row 0, so
  // newRow[2] is 0, newRow[0] is 1 and newRow[1] is 2.
  for (int i = 0; i < rows.size(); ++i) {
    sorted.append(entries_.at(rows.at(i)));
    newRow[rows.at(i)] = i;
  }
  entries_ = std::move(sorted);
  QModelIndexList after;
  // Each persistent index moves to the new row of the same entry, so the selection stays with the
  // host and not with the position.
  for (const QModelIndex& i : before) after.append(index(newRow.value(i.row()), i.column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QVariant THistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeadings[] = {"ID",      "Computer name", "Description", "Organization",   "Operating system",
                                          "Version", "Public ip",     "Private ip",  "Last connection"};
  // The nine headings match the columns from cId to cLastConn, so their order must follow the
  // enum; the hidden columns after them get an empty heading.
  if (section >= 0 && section < 9) return LF_TradStr(QString::fromLatin1(kHeadings[section]));
  return QString();
}

// ------------------------------------------------------------------------------- cards ---

TFRHistoryWide::TFRHistoryWide(const THistoryEntry& e, QWidget* parent)
    : QFrame(parent),
      _idRemote(e.hostId),
      _alias(e.alias),
      _pcname(e.computerName),
      _pcorganization(e.organization),
      _mac_addresses(e.macAddress),
      _ipaddress_public(e.hostIp),
      _ipaddress_lan(e.hostLanIp) {
  setFixedSize(170, 195);
  setCursor(Qt::PointingHandCursor);
  setFrameShape(QFrame::StyledPanel);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(3, 3, 3, 3);
  l->setSpacing(1);
  img_screenshot = plainLabel(this, "img_screenshot");
  img_screenshot->setFixedSize(kPictureSize);
  // Stretches whatever picture is set to the fixed label size, so a thumbnail of another size
  // still fills the card.
  img_screenshot->setScaledContents(true);
  // A QLabel has no click signal, so the card watches the label's events and handles the press in
  // eventFilter.
  img_screenshot->installEventFilter(this);
  l->addWidget(img_screenshot);
  auto* top = new QHBoxLayout();
  scGPCharImage_ConnectionStatus = plainLabel(this, "scGPCharImage_ConnectionStatus", QStringLiteral("\u25CF"));
  QPalette sp = scGPCharImage_ConnectionStatus->palette();
  sp.setColor(QPalette::WindowText, QColor(78, 219, 36));
  scGPCharImage_ConnectionStatus->setPalette(sp);
  // This label doubles as the card's online state, which online() reads back. It starts hidden, so
  // a new card counts as not online until setOnline(true).
  scGPCharImage_ConnectionStatus->setVisible(false);
  top->addWidget(scGPCharImage_ConnectionStatus);
  scGPLabel_ID_White = plainLabel(this, "scGPLabel_ID_White", FormatRemoteIdInThrees(e.hostId));
  top->addWidget(scGPLabel_ID_White, 1);
  auto* menuButton = new QPushButton(this);
  menuButton->setObjectName(QStringLiteral("scGPCharGlyphButton1"));
  setButtonImage(menuButton, QStringLiteral("view-more"));
  menuButton->setFlat(true);
  menuButton->setFixedWidth(22);
  top->addWidget(menuButton);
  l->addLayout(top);
  scGPLabel_CompanyName = plainLabel(this, "scGPLabel_CompanyName", HI_DisplayName(e.alias, e.computerName, e.hostId));
  scGPLabel_Organizations = plainLabel(this, "scGPLabel_Organizations", e.organization);
  // This label carries the computer description; the date of the last connection is part of the
  // duration label below.
  scGPLabel_LastConnDate = plainLabel(this, "scGPLabel_LastConnDate", e.computerDescr);
  scGPLabel_Duration = plainLabel(this, "scGPLabel_Duration",
                                  CompactStrToDisplayDateTime(e.lastConnection) + " - " + LF_TradStr(QStringLiteral("duration")) +
                                      ": " + HI_DurationText(e.duration));
  scGPLabel_Duration->setWordWrap(true);
  for (QLabel* lab : {scGPLabel_CompanyName, scGPLabel_Organizations, scGPLabel_LastConnDate, scGPLabel_Duration})
    l->addWidget(lab);
  img_screenshot->setToolTip(AB_PlainToolTip(LF_TradStrParams(
      LF_TradStr(QStringLiteral("Click to connect to @1")),
      {scGPLabel_CompanyName->text() + " - " + scGPLabel_Organizations->text() + " - " + scGPLabel_LastConnDate->text()})));
  popMenu_Function = new QMenu(this);
  popMenu_Function->setObjectName(QStringLiteral("popMenu_Function"));
  Connect = popMenu_Function->addAction(LF_TradStr(QStringLiteral("Connect")));
  Alias = popMenu_Function->addAction(LF_TradStr(QStringLiteral("Set alias")));
  Removefromhistory = popMenu_Function->addAction(LF_TradStr(QStringLiteral("Remove")));
  wakeonlan = popMenu_Function->addAction(LF_TradStr(QStringLiteral("Wake on lan")));
  updateMenu();
  // The enabled states are worked out again just before the menu opens, and popup() returns at
  // once without waiting for a choice.
  QObject::connect(menuButton, &QPushButton::clicked, this, [this]() {
    updateMenu();
    popMenu_Function->popup(QCursor::pos());
  });
}

// isHidden() reflects the label's own flag. isVisible() would also be false whenever the card or
// the page around it is not on screen, and an online host would then look offline.
bool TFRHistoryWide::online() const { return !scGPCharImage_ConnectionStatus->isHidden(); }

void TFRHistoryWide::setOnline(bool on) {
  scGPCharImage_ConnectionStatus->setVisible(on);
  if (!on) {
    img_screenshot->setToolTip(LF_TradStr(QStringLiteral("Remote client is not connected")));
    for (QLabel* lab : {scGPLabel_CompanyName, scGPLabel_Organizations, scGPLabel_LastConnDate, scGPLabel_Duration,
                        scGPLabel_ID_White}) {
      QPalette p = lab->palette();
      p.setColor(QPalette::WindowText, kGray);
      lab->setPalette(p);
    }
  }
  updateMenu();
}

// Connecting needs the online mark, waking needs its absence and a stored MAC address. Before any
// answer has arrived the mark is hidden, so Connect is disabled and waking depends on the MAC
// address alone.
void TFRHistoryWide::updateMenu() {
  Connect->setEnabled(online());
  wakeonlan->setEnabled(!online() && !_mac_addresses.isEmpty());
}

// Reacts to the press of any mouse button, provided a callback is set, and then passes the event
// on so that the label still receives it.
bool TFRHistoryWide::eventFilter(QObject* watched, QEvent* event) {
  if (watched == img_screenshot && event->type() == QEvent::MouseButtonPress && onPictureClick) onPictureClick(this);
  return QFrame::eventFilter(watched, event);
}

// -------------------------------------------------------------------------------- page ---

THistoryPage::THistoryPage(TPrimaryForm& form) : QObject(&form), form_(form) {
  cardsContent_ = new QWidget();
  cardsContent_->setObjectName(QStringLiteral("scScrollBox_History_Content"));
  auto* grid = new QGridLayout(cardsContent_);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The scroll area takes ownership of the content widget, which is why it is created without a
  // parent.
  form_.scScrollBox_History->setWidget(cardsContent_);

  auto* listLayout = new QVBoxLayout(form_.scListView_ListCrono);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listView_ = new QTreeView(form_.scListView_ListCrono);
  listView_->setObjectName(QStringLiteral("scListView_ListCrono_View"));
  listView_->setRootIsDecorated(false);
  listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  listView_->setStyleSheet(QStringLiteral("QTreeView::item:selected { background: #F4430C; color: white; }"));
  model_ = new THistoryListModel(this);
  listView_->setModel(model_);
  // The columns from cIsConn on are hidden but still filled; the double click and the menu read
  // state, plain ID and MAC address from them.
  for (int c = THistoryListModel::cIsConn; c < THistoryListModel::cCount; ++c) listView_->setColumnHidden(c, true);
  listView_->setContextMenuPolicy(Qt::CustomContextMenu);
  listView_->header()->setSectionsClickable(true);
  // The view does not sort by itself; a click on a heading is handed to the form with the column
  // number.
  QObject::connect(listView_->header(), &QHeaderView::sectionClicked, this,
                   [this](int column) { form_.SetSortIndicatorHistory(column); });
  listLayout->addWidget(listView_);
  PopupMenu_ListHistory = new QMenu(listView_);
  PopupMenu_ListHistory->setObjectName(QStringLiteral("PopupMenu_ListHistory"));
  // The order is fixed by position: the menu handler and PopupMenu_ListHistoryPopup address these
  // entries as 0 to 3, so a new entry in between would shift the actions.
  for (const char* caption : {"Connect", "Set alias", "Remove", "Wake on lan"})
    PopupMenu_ListHistory->addAction(LF_TradStr(QString::fromLatin1(caption)));

  // The refresh button sits in the history page's title bar.
  scGPCharGlyphButton_UpdateHistory = new QPushButton(LF_TradStr(QStringLiteral("Refresh")), form_.Page_Cronologia);
  scGPCharGlyphButton_UpdateHistory->setObjectName(QStringLiteral("scGPCharGlyphButton_UpdateHistory"));
  if (auto* page = qobject_cast<QBoxLayout*>(form_.Page_Cronologia->layout()))
    if (auto* bar = qobject_cast<QBoxLayout*>(page->itemAt(0)->layout())) bar->insertWidget(1, scGPCharGlyphButton_UpdateHistory);

  QObject::connect(scGPCharGlyphButton_UpdateHistory, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_UpdateHistoryClick(); });
  QObject::connect(listView_, &QTreeView::doubleClicked, this, [this]() { scListView_ListCronoDblClick(); });
  QObject::connect(listView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (!PopupMenu_ListHistoryPopup()) return;
    const QModelIndex idx = listView_->currentIndex();
    // A copy, because exec() runs its own event loop, in which a finished query or a new load may
    // change the model. If the menu is dismissed, chosen is null and no branch below matches.
    const THistoryEntry e = model_->entry(idx.row());
    QAction* chosen = PopupMenu_ListHistory->exec(listView_->viewport()->mapToGlobal(pos));
    const auto actions = PopupMenu_ListHistory->actions();
    if (chosen == actions.at(0)) {
      connectTo(e.hostId);
    } else if (chosen == actions.at(1)) {
      const auto value = form_.prompt().AskValue(
          LF_TradStr(QStringLiteral("Set alias")),
          LF_TradStr(QStringLiteral("Insert alias for")) + " " + FormatRemoteIdInThrees(e.hostId), e.alias, 0);
      // Tests whether the dialog was confirmed, not whether text was entered: a confirmed empty
      // value is passed on as the alias too. The reload then reads the rows again from the
      // database.
      if (value) {
        form_.InsertHostAlias(e.hostId, *value);
        scGPCharGlyphButton_UpdateHistoryClick();
      }
    } else if (chosen == actions.at(2)) {
      RemoveFromHistory(idx.siblingAtColumn(THistoryListModel::cId).data().toString(),
                        idx.siblingAtColumn(THistoryListModel::cName).data().toString());
    } else if (chosen == actions.at(3)) {
      if (form_.lastConnections_) form_.lastConnections_->WakeOnLanChoice(e.hostIp, e.hostLanIp, e.macAddress, e.hostId);
    }
  });
}

THistoryPage::~THistoryPage() {
  // Destroying a QThread that still runs aborts the program, so the page waits for the current
  // query before the pointer deletes it.
  if (online_) online_->wait();
}

// Uses the stored bytes if they decode to exactly the thumbnail size. With a size of 164 x 110, a
// bitmap of 160 x 110 gives the tinted picture, as do empty bytes or an invalid size.
QPixmap THistoryPage::CardPicture(const QByteArray& screenshot, QSize thumbnail) {
  if (!screenshot.isEmpty() && thumbnail.isValid()) {
    QImage image;
    // The bytes are decoded as a bitmap only; any other content gives the plain picture.
    if (image.loadFromData(screenshot, "BMP") && image.size() == thumbnail) return QPixmap::fromImage(image);
  }
  QPixmap plain(kPictureSize);
  plain.fill(GF_RandomTintColor(kAccent));
  return plain;
}

// Empties the grid while a card may still be on the call stack: removal chosen in a card's own
// menu leads here through the refresh. So the card is detached at once, which also keeps
// ApplyOnlineState from finding it, and deleted later from the event loop. Deleting the item frees
// the layout's entry, not the widget.
void THistoryPage::clearCards() {
  QLayout* l = cardsContent_->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

// Rebuilds one of the two views. An exception is logged and ends the load; since the IDs are
// collected after the view is filled, a failure before that point leaves the list empty and no
// online query starts.
void THistoryPage::Load_History(bool cards) {
  QStringList ids;
  try {
    if (online_) {
      // A newer load makes the running query's answer stale: it is dropped, and the thread
      // goes once it has ended, without the window waiting for the cloud.
      TRestThread* stale = online_.release();
      QObject::disconnect(stale, nullptr, this, nullptr);
      QObject::connect(stale, &QThread::finished, stale, &QObject::deleteLater);
      // If the thread had ended before the connect above, its finished signal has passed and would
      // delete nothing, so the deletion is posted here. A second deleteLater on the same object
      // does no harm.
      if (stale->isFinished()) stale->deleteLater();
    }
    IDLIst.clear();
    if (cards) clearCards();
    else model_->setEntries({});
    // Without a database the chosen view stays cleared, and as no IDs were collected, no query
    // follows.
    if (!GV_UserDB) return;
    const QList<THistoryEntry> rows = GV_UserDB->GetHistoryEntries(operatorLoggedIn() ? 30 : 4);
    if (cards) {
      auto* grid = static_cast<QGridLayout*>(cardsContent_->layout());
      QSize thumbnail = GF_ThumbnailSize();
      if (!thumbnail.isValid()) thumbnail = TPrimaryForm::HistoryCardSize();
      int i = 0;
      for (const THistoryEntry& e : rows) {
        auto* card = new TFRHistoryWide(e, cardsContent_);
        card->setObjectName(QStringLiteral("FR_HistoryWide%1").arg(i));
        // Caught for each card, so a thumbnail that raises an error costs that card its picture
        // and not the rest of the history.
        try {
          card->img_screenshot->setPixmap(CardPicture(e.screenshot, thumbnail));
        } catch (const std::exception& ex) {
          GF_Log(QStringLiteral("[TPrimaryForm.Load_History - scrshot Except] - error raised, with message : ") +
                 QString::fromUtf8(ex.what()));
          card->img_screenshot->setPixmap(CardPicture({}, thumbnail));
        }
        // Without an operator no online query is started and the mark stays hidden, so the click
        // connects in any case. With an operator it connects only if the card is marked online.
        card->onPictureClick = [this](TFRHistoryWide* c) {
          if (!operatorLoggedIn() || c->online()) connectTo(c->_idRemote);
        };
        QObject::connect(card->Connect, &QAction::triggered, this, [this, id = e.hostId]() { connectTo(id); });
        QObject::connect(card->Alias, &QAction::triggered, this, [this, card]() { setAlias(card); });
        // Captures the card and not its texts, so an alias set after the load appears in the
        // question. The computer name stands in for an empty alias.
        QObject::connect(card->Removefromhistory, &QAction::triggered, this, [this, card]() {
          RemoveFromHistory(card->_idRemote, card->_alias.isEmpty() ? card->_pcname : card->_alias);
        });
        QObject::connect(card->wakeonlan, &QAction::triggered, this, [this, card]() {
          if (form_.lastConnections_)
            form_.lastConnections_->WakeOnLanChoice(card->_ipaddress_public, card->_ipaddress_lan, card->_mac_addresses,
                                                    card->_idRemote);
        });
        // Four cards to a row: the seventh, with i = 6, goes to row 1, column 2.
        grid->addWidget(card, i / 4, i % 4);
        ++i;
      }
    } else {
      model_->setEntries(rows);
    }
    // Spaces are removed here and again when the cards are compared with the answer, so both sides
    // use the same form of the ID.
    for (const THistoryEntry& e : rows) ids << RemoveSpaces(e.hostId);
    form_.historyPlaceholder_->setVisible(rows.isEmpty());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.Load_History - Last Except] - error raised, with message : ") +
           QString::fromUtf8(e.what()));
  }
  // The hosts are asked about in a single request, with their IDs joined as in
  // "123456789|987654321".
  if (operatorLoggedIn() && !ids.isEmpty()) startOnlineQuery(ids.join(QLatin1Char('|')));
}

// Expects that Load_History has already released an earlier thread, because assigning to online_
// would destroy it. The request data is set before Start, after which the thread may read it.
void THistoryPage::startOnlineQuery(const QString& joinedIds) {
  online_ = std::make_unique<TRestThread>(oGetHostInHistoryStatus);
  online_->SetListHostConnected(joinedIds);
  online_->set_OperatorInfo(GV_OperatorInfo);
  online_->SetTokenRestApiInfo(GV_TokenRestApiInfo);
  // Connected before the start so that a quick end is not missed. The finished signal comes from
  // the worker thread; the queued connection runs the handler in the page's thread, where widgets
  // may be touched.
  QObject::connect(online_.get(), &QThread::finished, this, [this]() { onlineFinished(); }, Qt::QueuedConnection);
  ++onlineQueries_;
  online_->Start();
}

void THistoryPage::onlineFinished() {
  if (!online_) return;
  // Taking the thread out of the member first makes OnlineQueryRunning() false while the answer is
  // applied, and frees the object when this function returns. The wait covers the short time
  // between the finished signal and the real end of the thread.
  std::unique_ptr<TRestThread> t = std::move(online_);
  t->wait();
  // After a failed request just the status is logged: the list keeps its unknown state and the
  // cards stay unmarked but not greyed.
  if (t->get_result()) ApplyOnlineState(t->GetListHostConnected());
  else GF_Log(QStringLiteral("[THUpdateHistoryHostsConnectionState] status ") + QString::number(t->GetstatusCode()));
}

void THistoryPage::ApplyOnlineState(const QStringList& lines) {
  IDLIst.clear();
  QStringList online;
  for (const QString& line : lines) {
    const int eq = line.indexOf(QLatin1Char('='));
    // Skips lines without "=" and lines with nothing before it. "123456789=1" has the sign at 9
    // and gives the ID "123456789", stored in IDLIst as "123456789=true"; "123456789=false" adds
    // nothing.
    if (eq <= 0) continue;
    if (isOnlineValue(line.mid(eq + 1))) {
      online << line.left(eq);
      IDLIst << line.left(eq) + QStringLiteral("=true");
    }
  }
  // A card whose host is not in the online list is set offline explicitly, which greys its texts
  // and disables Connect.
  for (TFRHistoryWide* card : cardsContent_->findChildren<TFRHistoryWide*>(QString(), Qt::FindDirectChildrenOnly))
    card->setOnline(online.contains(RemoveSpaces(card->_idRemote)));
  // With no lines at all the list is told that the state is unknown, so its rows are not greyed.
  model_->setOnline(online, !lines.isEmpty());
}

// Reloads the view the toggle selects, cards when it is checked, and hides the other. The button
// is disabled during the load and enabled again after the catch, so a logged exception does not
// leave it disabled.
void THistoryPage::scGPCharGlyphButton_UpdateHistoryClick() {
  scGPCharGlyphButton_UpdateHistory->setEnabled(false);
  try {
    form_._updateHistoryConnStatus = true;
    const bool cards = form_.scGPToggleSwitch_ListCrono->isChecked();
    form_.scScrollBox_History->setVisible(cards);
    form_.scListView_ListCrono->setVisible(!cards);
    Load_History(cards);
    form_.scGPCharGlyphButton_History->setChecked(true);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_UpdateHistoryClick] EX") + QString::fromUtf8(e.what()), true);
  }
  scGPCharGlyphButton_UpdateHistory->setEnabled(true);
}

void THistoryPage::RemoveFromHistory(const QString& id, const QString& name) {
  const QString threes = FormatRemoteIdInThrees(id);
  // A named host is asked about as "Office (123 456 789)", one without a name by its grouped ID
  // alone.
  const QString label = name.isEmpty() ? threes : name + " (" + threes + ")";
  if (form_.prompt().AskYesNo(LF_TradStr(QStringLiteral("Confirm")), LF_TradStr(QStringLiteral("Remove @1 from history ?")),
                              {label}) != mrOk)
    return;
  // The list's menu passes the ID as displayed, in groups of three, so the spaces are removed
  // before the delete.
  if (GV_UserDB) GV_UserDB->DeleteHistoryRercordByID(RemoveSpaces(id));
  scGPCharGlyphButton_UpdateHistoryClick();
}

// Looks up the last password for the host and tells ConnectToHost with "1" or "0" whether one was
// found. Cards and list both connect through here.
void THistoryPage::connectTo(const QString& id) {
  const QString pwd = form_.GetLastHostPwd(id);
  form_.ConnectToHost(id, pwd, pwd.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"), QStringLiteral("TFRHistory"),
                      QString(), QString(), QString(), QString());
}

void THistoryPage::setAlias(TFRHistoryWide* card) {
  const auto value = form_.prompt().AskValue(
      LF_TradStr(QStringLiteral("Set alias")),
      LF_TradStr(QStringLiteral("Insert alias for")) + " " + FormatRemoteIdInThrees(card->_idRemote), card->_alias, 0);
  if (!value) return;
  // The card's own copy is updated as well, as it is the starting text of the next alias dialog
  // and the name used when removing the host.
  card->_alias = *value;
  card->scGPLabel_ID_White->setText(FormatRemoteIdInThrees(card->_idRemote));
  form_.InsertHostAlias(card->_idRemote, card->_alias);
}

void THistoryPage::scListView_ListCronoDblClick() {
  const QModelIndex idx = listView_->currentIndex();
  if (!idx.isValid()) return;
  // Needs a definite "1", so a double click does nothing for an offline host or while the state is
  // unknown.
  if (idx.siblingAtColumn(THistoryListModel::cIsConn).data().toString() != QLatin1String("1")) return;
  connectTo(idx.siblingAtColumn(THistoryListModel::cRemoteId).data().toString());
}

bool THistoryPage::PopupMenu_ListHistoryPopup() {
  const QModelIndex idx = listView_->currentIndex();
  // The current index can outlast the selection, so the row must also be selected; otherwise the
  // menu would act on a row the user no longer sees marked.
  if (!idx.isValid() || !listView_->selectionModel()->isSelected(idx)) return false;
  const bool online = idx.siblingAtColumn(THistoryListModel::cIsConn).data().toString() == QLatin1String("1");
  const bool hasMac = !idx.siblingAtColumn(THistoryListModel::cMac).data().toString().isEmpty();
  const auto actions = PopupMenu_ListHistory->actions();
  actions.at(0)->setEnabled(online);
  // Waking is offered for any row not known to be online that has a MAC address, so an unknown
  // state enables it too.
  actions.at(3)->setEnabled(!online && hasMac);
  return true;
}
