// The address book's list views (the computers model, the groups and computers lists with
// their menu) and the strip of the address books that hold this computer.

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "foundation/date_helpers.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"

namespace {

// Text colour for the rows that AB_ListRowGray picks out. Other rows return an empty QVariant, so
// the view keeps its normal colour for them.
const QColor kGray(0x80, 0x80, 0x80);

QLabel* plainLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  return AB_PlainLabel(parent, name, text);
}

// Formats the last connection for its cell. Blank text and text of ten characters or fewer give an
// empty cell: a dashed date alone fills exactly ten characters, so a value has to carry something
// after the date to be shown.
QString listLastConn(const QString& text) {
  if (text.trimmed().isEmpty() || text.size() <= 10) return QString();
  return DateTimeToSystemLocaleStr(DashedStrToDateTime(text, true));
}

}  // namespace

// ------------------------------------------------------------------ computers list model ---

void TComputerListModel::setComputers(std::vector<TComputerRef> computers) {
  // The swap has to lie between the begin and end calls: the sorting proxy and the view drop their
  // old row mappings on a reset, and rows changed outside it would leave them pointing at
  // computers that are gone.
  beginResetModel();
  computers_ = std::move(computers);
  endResetModel();
}

int TComputerListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so a valid parent has no rows below it. Without this the tree view would
  // find the whole list again under each row.
  return parent.isValid() ? 0 : int(computers_.size());
}

int TComputerListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cCount; }

QVariant TComputerListModel::data(const QModelIndex& index, int role) const {
  // Keeps a stale row out of at(), which would throw from inside a paint call.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TComputer2_0& c = *computers_.at(size_t(index.row()));
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      // The ID is shown grouped in threes, so code that reads this cell back has to strip the
      // spaces before comparing or passing it on.
      case cId: return FormatRemoteIdInThrees(c.Fid_remote);
      case cName: return c.Fname;
      case cDescription: return c.Fdescription;
      case cOrganization: return c.Forganization_name;
      case cOs: return c.Fos_version_full;
      case cVersion: return c.Fversion_remote;
      case cPublicIp: return c.Fipaddress_public;
      case cPrivateIp: return c.Fipaddress_lan;
      case cLastConn: return listLastConn(c.Flast_conn);
      case cServizio: return QString::number(c.Fservice_remote);
      case cStato: return QString::number(c.Fis_host_connected);
      case cGuid: return c.Fid_computer;
      case cProtect: return QString::number(c.Fis_protected);
      default: return {};
    }
  }
  if (role == Qt::ForegroundRole) return AB_ListRowGray(c, ownId_) ? QVariant(kGray) : QVariant();
  if (role == Qt::ToolTipRole) return AB_PlainToolTip(AB_ListToolTip(c, ownId_));
  // The MAC addresses have no column of their own. They hang on every cell of the row under
  // UserRole, where showListPopup picks them up for the wake action.
  if (role == Qt::UserRole) return c.Fmac_address;
  return {};
}

QVariant TComputerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeadings[] = {"ID",      "Computer name", "Description", "Organization",   "Operating system",
                                          "Version", "Public ip",     "Private ip",  "Last connection"};
  // Headings are found by position, so their order must follow the column constants. The columns
  // past the ninth are data carriers hidden by buildWidgets and get an empty heading.
  if (section >= 0 && section < 9) return LF_TradStr(QString::fromLatin1(kHeadings[section]));
  return QString();
}

// ------------------------------------------------------------------------- list views ---

void TAddressBookPage::PopulateListViewGroups() {
  // Refills the groups list from FilteredGruppi2_0 and restores the last chosen group. The
  // selection model stays silent during the rebuild, since a currentChanged signal would start a
  // load of computers for a half-built list.
  QSignalBlocker block(scListView_Groups->selectionModel());
  groupsModel_->clear();
  computersModel_->setComputers({});
  for (const TGroupRef& g : FilteredGruppi2_0) {
    auto* item = new QStandardItem(g->Fname_group + " (" + QString::number(g->Fnum_computers) + ")");
    // The visible text carries the computer count, so the group's id is kept apart under UserRole
    // for the selection handler.
    item->setData(g->Fid_group, Qt::UserRole);
    item->setEditable(false);
    groupsModel_->appendRow(item);
  }
  // Sorting comes before the search for the remembered group, because an index taken earlier would
  // no longer point at the same row.
  groupsModel_->sort(0);
  QModelIndex selected;
  for (int r = 0; r < groupsModel_->rowCount(); ++r) {
    const QModelIndex idx = groupsModel_->index(r, 0);
    // A single group is chosen even if it is not the remembered one, which spares the user a
    // click.
    if (idx.data(Qt::UserRole).toString() == _lastGroupselected || groupsModel_->rowCount() == 1) selected = idx;
  }
  // Signals must be back on before setCurrentIndex: its currentChanged is what calls
  // scListView_GroupsSelectItem and so fills the computers list.
  block.unblock();
  if (selected.isValid()) {
    scListView_Groups->setCurrentIndex(selected);
    scListView_Groups->scrollTo(selected, QAbstractItemView::PositionAtCenter);
  }
}

void TAddressBookPage::scListView_GroupsSelectItem(const QString& idgroup) {
  _lastGroupselected = idgroup;
  computersModel_->setComputers({});
  if (idgroup.isEmpty()) return;
  // With a search of three or more characters the computers of all groups found are already in
  // memory, so the group only filters them. Otherwise the group's computers are fetched first, and
  // the empty id passed afterwards means that every loaded row is shown.
  if (searchText().size() > 2) {
    PopulateListViewComputers(idgroup);
  } else {
    TLoadRequest r;
    r.kind = TLoadKind::Computers;
    r.arg = idgroup;
    r.then = [this]() { PopulateListViewComputers(QString()); };
    enqueue(std::move(r));
  }
  scListView_Computers->setVisible(true);
}

void TAddressBookPage::PopulateListViewComputers(const QString& idgroup) {
  std::vector<TComputerRef> rows;
  for (const TComputerRef& c : FilteredComputer2_0)
    if (idgroup.isEmpty() || c->Fid_group == idgroup) rows.push_back(c);
  // The own id goes in before the rows, so that the colours and tooltips of the new rows are
  // worked out against it from the first paint.
  computersModel_->setOwnId(GV_IDRemote());
  computersModel_->setComputers(std::move(rows));
}

void TAddressBookPage::scListView_ComputersDblClick() {
  try {
    const QModelIndex idx = scListView_Computers->currentIndex();
    if (!idx.isValid()) return;
    // The current index belongs to the sorting proxy. Reading siblings of it stays on the same
    // visible row whatever the sort order, whereas its row number must not be used on
    // computersModel_ directly.
    const QModelIndex row = idx.siblingAtColumn(TComputerListModel::cId);
    // A computer does not connect to itself.
    if (RemoveSpaces(row.data().toString()) == GV_IDRemote()) return;
    connectToComputerId(idx.siblingAtColumn(TComputerListModel::cGuid).data().toString());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scListView_ComputersDblClick] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TAddressBookPage::showListPopup(const QPoint& pos) {
  const QModelIndex idx = scListView_Computers->currentIndex();
  // A current row can remain without being selected, so both are checked before the menu acts on
  // it.
  if (!idx.isValid() || !scListView_Computers->selectionModel()->isSelected(idx)) return;
  const bool online = idx.siblingAtColumn(TComputerListModel::cStato).data().toString() == QLatin1String("1");
  const QString macs = idx.siblingAtColumn(TComputerListModel::cId).data(Qt::UserRole).toString();
  // The actions are taken by position: buildWidgets adds Connect first and Wake on lan second, and
  // this method depends on that order. Waking needs an offline computer with a known MAC address.
  const auto actions = PopupMenu_AddressBookList->actions();
  actions.at(0)->setEnabled(online);
  actions.at(1)->setEnabled(!online && !macs.isEmpty());
  QAction* chosen = PopupMenu_AddressBookList->exec(scListView_Computers->viewport()->mapToGlobal(pos));
  if (!chosen) return;
  const QString id = RemoveSpaces(idx.siblingAtColumn(TComputerListModel::cId).data().toString());
  if (chosen == actions.at(0)) {
    connectToComputerId(idx.siblingAtColumn(TComputerListModel::cGuid).data().toString());
  } else {
    wakeFromTile(idx.siblingAtColumn(TComputerListModel::cPublicIp).data().toString(),
                 idx.siblingAtColumn(TComputerListModel::cPrivateIp).data().toString(), macs, id);
  }
}

void TAddressBookPage::FormatListHeader() {
  try {
    scListView_Computers->header()->reset();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.FormatListHeader] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// ------------------------------------------------------------------ relations strip ---

void TAddressBookPage::SetInAddressBookList(std::optional<QList<CT_inAddresBookEl>> books) {
  // No value keeps the strip hidden. An empty list shows the strip without its heading, and a
  // filled list shows one small frame per book.
  inAddressBooks_ = std::move(books);
  populateScrollBoxAddressBookRelation();
}

void TAddressBookPage::populateScrollBoxAddressBookRelation() {
  GF_Log(QStringLiteral("[populateScrollBoxAddressBookRelation] done "));
  scScrollBox_AddressBookRelations->setVisible(false);
  // The cast relies on buildWidgets having given relationsContent_ a grid layout.
  auto* grid = static_cast<QGridLayout*>(relationsContent_->layout());
  clearLayout(relationsContent_);
  if (!inAddressBooks_) return;
  scGPPanel_TextShared->setVisible(!inAddressBooks_->isEmpty());
  int k = 0;
  for (const CT_inAddresBookEl& book : *inAddressBooks_) {
    auto* frame = new QFrame(relationsContent_);
    frame->setObjectName(QStringLiteral("FR_AddressBookRelItem_%1").arg(k));
    frame->setFixedSize(145, 40);
    frame->setProperty("_idRubrica", book.id);
    auto* l = new QHBoxLayout(frame);
    l->setContentsMargins(4, 2, 4, 2);
    const QString name = book.Name.toLower();
    l->addWidget(plainLabel(frame, "scGPPanel_Relation", name), 1);
    auto* remove = new QPushButton(QStringLiteral("\u2715"), frame);
    remove->setObjectName(QStringLiteral("scGPGlyphButton_UnRelate"));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(AB_PlainToolTip(
        LF_TradStrParams(LF_TradStr(QStringLiteral("Click to remove this computer from the address book of @1")), {name})));
    remove->setEnabled(!GF_State()->GV_bIsRebranded);
    l->addWidget(remove);
    // The id and name are captured by value, since the handler runs long after the loop variable
    // is gone.
    QObject::connect(remove, &QPushButton::clicked, this, [this, id = book.id, name]() {
      if (form_.prompt().AskYesNo(LF_TradStr(QStringLiteral("Confirm")),
                                  LF_TradStr(QStringLiteral("Remove this computer from the address book of @1 ?")),
                                  {name}) == mrOk)
        form_.RemoveHostFromAddressBook(id);
    });
    // Two books per row: the third one, k = 2, lands in row 1, column 0.
    grid->addWidget(frame, k / 2, k % 2);
    ++k;
  }
  scScrollBox_AddressBookRelations->setVisible(true);
}
