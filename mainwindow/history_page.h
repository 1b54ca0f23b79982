#pragma once
// THistoryPage: the main window's connection history, read from the per-user database, as
// cards (thumbnail, names, date and duration, a menu) or as a report list; entries of hosts
// the cloud reports online get a mark and may be connected to. Removal deletes every row of
// a host after the user confirms. Texts and thumbnails from the database are shown as data.
//
// Runs on the user-interface thread; the online state is asked on a REST thread that
// reports its end through the event loop.

#include <QAbstractTableModel>
#include <QFrame>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <memory>

#include "foundation/db_records.h"

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTreeView;
class TPrimaryForm;
class TRestThread;

// The history list: the ID in groups of three, then the display name, description,
// organisation, OS, version, public and private address, the date with the duration, and
// the hidden "isconn", "alias", "pc_name", "remoteid" and MAC columns.
class THistoryListModel : public QAbstractTableModel {
 public:
  enum Column { cId = 0, cName, cDescription, cOrganization, cOs, cVersion, cPublicIp, cPrivateIp, cLastConn,
                cIsConn, cAlias, cPcName, cRemoteId, cMac, cCount };
  explicit THistoryListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setEntries(QList<THistoryEntry> entries);
  // The cloud's answer: the IDs reported online; an empty answer leaves "isconn" unknown.
  void setOnline(const QStringList& onlineIds, bool known);
  const THistoryEntry& entry(int row) const { return entries_.at(row); }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // By the column's text, as shown; rows with equal texts keep their order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  QList<THistoryEntry> entries_;
  QStringList online_;
  bool known_ = false;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// One history card.
class TFRHistoryWide : public QFrame {
  Q_OBJECT

 public:
  TFRHistoryWide(const THistoryEntry& entry, QWidget* parent);
  QString _idRemote, _alias, _pcname, _pcorganization, _mac_addresses, _ipaddress_public, _ipaddress_lan;
  QLabel* img_screenshot = nullptr;
  QLabel* scGPLabel_ID_White = nullptr;
  QLabel* scGPLabel_CompanyName = nullptr;
  QLabel* scGPLabel_Organizations = nullptr;
  QLabel* scGPLabel_LastConnDate = nullptr;
  QLabel* scGPLabel_Duration = nullptr;
  QLabel* scGPCharImage_ConnectionStatus = nullptr;
  QMenu* popMenu_Function = nullptr;
  QAction* Connect = nullptr;
  QAction* Alias = nullptr;
  QAction* Removefromhistory = nullptr;
  QAction* wakeonlan = nullptr;
  bool online() const;
  void setOnline(bool online);
  void updateMenu();
  std::function<void(TFRHistoryWide*)> onPictureClick;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class THistoryPage : public QObject {
 public:
  explicit THistoryPage(TPrimaryForm& form);
  ~THistoryPage() override;

  void Load_History(bool cards);
  void scGPCharGlyphButton_UpdateHistoryClick();
  void RemoveFromHistory(const QString& id, const QString& name);
  // The online state of the shown hosts ("id=true"/"id=1" lines), as the cloud reports it.
  void ApplyOnlineState(const QStringList& lines);
  void scListView_ListCronoDblClick();
  // Whether the list's menu opens for the current row, with its items enabled accordingly.
  bool PopupMenu_ListHistoryPopup();

  // The picture of a card: the stored thumbnail when it has the thumbnail size, else a
  // tinted plain picture.
  static QPixmap CardPicture(const QByteArray& screenshot, QSize thumbnail);

  QStringList IDLIst;  // "id=true" for hosts reported online
  QWidget* cardsContent_ = nullptr;
  QTreeView* listView_ = nullptr;
  QTreeView* ListView() const { return listView_; }
  THistoryListModel* model_ = nullptr;
  QPushButton* scGPCharGlyphButton_UpdateHistory = nullptr;
  QMenu* PopupMenu_ListHistory = nullptr;
  int OnlineQueries() const { return onlineQueries_; }
  bool OnlineQueryRunning() const { return online_ != nullptr; }

 private:
  void connectTo(const QString& id);
  void setAlias(TFRHistoryWide* card);
  void startOnlineQuery(const QString& joinedIds);
  void onlineFinished();
  void clearCards();

  TPrimaryForm& form_;
  std::unique_ptr<TRestThread> online_;
  int onlineQueries_ = 0;
};
