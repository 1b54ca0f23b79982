#pragma once
// TAddressBookPage: the address-book page of the main window. It loads the groups and
// computers of the operator's cloud account (one REST call at a time), keeps them as the
// window's lists, and shows them as tile columns with paging and a details panel, or as two
// list views over the same records; it also draws the strip of the address books that hold
// this computer.
//
// Loads are serialised: a request made while a call runs waits in a queue (a newer request
// of the same kind replaces a waiting one), so two loads never fill the lists at once and a
// view never walks records a load is replacing; records are shared, so a tile or a row
// keeps its record alive while the lists are refilled. The busy state is restored when the
// queue is empty, whatever the outcome, and a failed load says why on the page.
//
// Everything runs on the user-interface thread; the REST call runs on its own thread and
// reports its end through the event loop. The page the tiles show (index and offset of the
// groups and of the computers) is the exception: the window's call-back interface sets and
// reads it from any thread, so it is kept in atomics.

#include <QAbstractTableModel>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/address_book_model.h"
#include "cloud/custom_types.h"
#include "mainwindow/address_book_rules.h"

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTreeView;
class QVBoxLayout;
class QGridLayout;
class TPrimaryForm;
class TRestThread;

using TGroupRef = std::shared_ptr<TGroup2_0>;
using TComputerRef = std::shared_ptr<TComputer2_0>;

// The computers list: thirteen columns over shared records (column 0 is the ID in groups of
// three; 9 to 12 are the hidden "servizio", "stato", "id" and "protect").
class TComputerListModel : public QAbstractTableModel {
 public:
  enum Column { cId = 0, cName, cDescription, cOrganization, cOs, cVersion, cPublicIp, cPrivateIp, cLastConn,
                cServizio, cStato, cGuid, cProtect, cCount };
  explicit TComputerListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setComputers(std::vector<TComputerRef> computers);
  void setOwnId(const QString& id) { ownId_ = id; }
  const TComputerRef& computer(int row) const { return computers_.at(size_t(row)); }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TComputerRef> computers_;
  QString ownId_;
};

// A group tile.
class TFormGroupItem : public QFrame {
  Q_OBJECT

 public:
  TFormGroupItem(const TGroup2_0& group, QWidget* parent);
  QString _idgroup;
  std::function<void(TFormGroupItem*)> onClick;
  void setSelectedLook(bool selected);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

// A computer tile.
class TFormComputerItem : public QFrame {
  Q_OBJECT

 public:
  TFormComputerItem(TComputerRef computer, const QString& ownId, QWidget* parent);
  QString _idRemote, _guidRemote, _guidgroup, _mac_addresses, ipaddress_public, ipaddress_lan;
  TComputerTileState state;
  QMenu* PopupMenu_Computer = nullptr;
  QAction* Connect1 = nullptr;
  QAction* Wakeonlan1 = nullptr;
  std::function<void(TFormComputerItem*)> onClick;
  std::function<void(TFormComputerItem*)> onDblClick;
  void setSelectedLook(bool selected);
  // Enables the menu's items for the tile's state.
  void PopupMenu_ComputerPopup();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  TComputerRef computer_;
};

// A "Show previous items" / "Show more items" frame; its panel carries the name the refresh
// recognises as a paging request.
class TFrameMoreItems : public QFrame {
  Q_OBJECT

 public:
  TFrameMoreItems(TPagingFrameKind kind, TPageRange range, const QString& idgroup, QWidget* parent);
  TPagingFrameKind kind;
  int thisIndex = 0;
  int thisOffset = 0;
  QString _idgroup;
  QLabel* scGPPanel_BackGround = nullptr;
  std::function<void(TFrameMoreItems*)> onClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

class TAddressBookPage : public QObject {
 public:
  explicit TAddressBookPage(TPrimaryForm& form);
  ~TAddressBookPage() override;

  // Entering the page (address-book password, login) and locking it again.
  void scGPCharGlyphButton_AddressBookClick();
  void scGPCharGlyphButton_LockAddressBookClick();
  void RefreshAddressBook(QObject* Sender);
  void RefreshComputersInGroup();
  void PopulateScrollBoxGroups();
  void PopulateScrollBoxComputer(const QString& idgroup);
  void SingleGroupFrameClick(TFormGroupItem* Sender);
  void SelectLastGroupSelectedInScrollBox();
  void ComputerTileClick(TFormComputerItem* tile);
  void ComputerTileDblClick(TFormComputerItem* tile);
  void ShowComputerDetails(const QString& idcomputer, const QString& idgroup);
  void ToggleComputerDetailsPanel(const QString& what);
  void Clear_ComputerDetails();
  void PopulateListViewGroups();
  void PopulateListViewComputers(const QString& idgroup);
  void scListView_GroupsSelectItem(const QString& idgroup);
  void scListView_ComputersDblClick();
  void FormatListHeader();
  // The strip of the address books that hold this computer (nothing before the gateway's
  // first answer).
  void SetInAddressBookList(std::optional<QList<CT_inAddresBookEl>> books);
  void populateScrollBoxAddressBookRelation();

  // The window shows the page: the view the user chose last (cards or lists) and, the first
  // time in a run, the first load.
  void PageShown();
  // The tile columns stay hidden until the first load has filled them.
  void HideUntilFirstLoad();

  // Entering the search box closes the details panel.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Asks for a one-time code when the account demands one and logs in with it; true when a
  // new token is in force. Empty: the load ends without a repetition.
  std::function<bool(const QString& cookieName, const QString& cookieValue)> onManage2FA;

  // ---- state, for the window and tests ----
  bool Loading() const { return rest_ != nullptr || !queue_.empty(); }
  int RestCalls() const { return restCalls_; }
  QString LastLoadError() const { return lastError_; }
  std::vector<TGroupRef> groups2_0, FilteredGruppi2_0;
  std::vector<TComputerRef> computers2_0, FilteredComputer2_0;
  QString _lastSelectedGroupID;
  QString _lastGroupselected;
  // The page of groups and of computers the tiles show (first item, items per page).
  std::atomic<int> _groupIndex{0};
  std::atomic<int> _groupOffset{0};
  std::atomic<int> _computerIndex{0};
  std::atomic<int> _computerOffset{0};
  // The book was loaded once in this run; the first load is running (false) or done (true).
  bool _firstLoadedAddressBook = false;
  bool _updateLoadAddressBook = false;

  // ---- widgets ----
  QLineEdit* SearchBox_Computers = nullptr;
  QPushButton* scGPCharGlyphButton_RefreshAddressBook = nullptr;
  QPushButton* scGPButton_List = nullptr;
  QPushButton* scGPButton_Card = nullptr;
  QProgressBar* scGPCircledProgressBar_SearchBoxGroupPB = nullptr;
  QLabel* scGPLabel_LoadError = nullptr;
  QWidget* groupTiles_ = nullptr;     // content of scScrollBox_Groups
  QWidget* computerTiles_ = nullptr;  // content of scScrollBox_ComputerLIst
  QWidget* scGPPanel_ComputerDetail = nullptr;
  QListView* scListView_Groups = nullptr;
  QTreeView* scListView_Computers = nullptr;
  QStandardItemModel* groupsModel_ = nullptr;
  TComputerListModel* computersModel_ = nullptr;
  QMenu* PopupMenu_AddressBookList = nullptr;
  QWidget* scScrollBox_AddressBookRelations = nullptr;
  QLabel* scGPPanel_TextShared = nullptr;

 private:
  enum class TLoadKind { Redraw, Groups, Search, Computers };
  struct TLoadRequest {
    TLoadKind kind = TLoadKind::Redraw;
    QString arg;
    std::function<void()> then;
    int attempt = 0;
  };
  // Back to the first page of groups and of computers.
  void resetPaging();
  void enqueue(TLoadRequest request);
  void startNext();
  void restFinished();
  void beginBusy();
  void endBusy();
  bool cardView() const;
  QString searchText() const;
  void clearLayout(QWidget* content);
  QList<TFormGroupItem*> groupTiles() const;
  QList<TFormComputerItem*> computerTiles() const;
  void pagingClick(TFrameMoreItems* frame);
  void wakeFromTile(const QString& publicIp, const QString& lanIp, const QString& macs, const QString& id);
  void connectToComputerId(const QString& guid);
  void showListPopup(const QPoint& pos);
  void buildWidgets();

  TPrimaryForm& form_;
  std::deque<TLoadRequest> queue_;
  std::unique_ptr<TRestThread> rest_;
  TLoadRequest running_;
  int restCalls_ = 0;
  QString lastError_;
  bool busy_ = false;
  bool detailsOpen_ = false;
  std::optional<QList<CT_inAddresBookEl>> inAddressBooks_;
  QWidget* relationsContent_ = nullptr;
};

// A label whose text is data: never read as markup.
QLabel* AB_PlainLabel(QWidget* parent, const char* name, const QString& text = QString());
// The tool tip of a text taken from the cloud or the history: shown as it stands, never as
// markup.
QString AB_PlainToolTip(const QString& text);
