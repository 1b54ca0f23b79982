#pragma once
// TLastConnections: the home page's strip of the three latest outgoing connections, and the
// wake-on-LAN command that the history cards, the address-book tiles and the list menus
// share: local magic packets when the target is on this computer's network, otherwise the
// cloud's path through another client of that network.
//
// The strip and the result box run on the user-interface thread; the packets go out on a
// thread of their own that only reads its copy of the MAC list.

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class TPrimaryForm;

// One tile of the home strip.
class TFormLastConnItem : public QFrame {
  Q_OBJECT

 public:
  TFormLastConnItem(const QString& idhost, QWidget* parent);
  QString _idhost;
  QLabel* scGPLabel_IdRemote = nullptr;
  QLabel* scGPLabel_LastConnDate = nullptr;
  std::function<void(TFormLastConnItem*)> onEnter;
  std::function<void(TFormLastConnItem*)> onDblClick;
  void setHot(bool hot);

 protected:
  void enterEvent(QEnterEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TLastConnections : public QObject {
 public:
  explicit TLastConnections(TPrimaryForm& form);

  void PopulateSearchBoxLastConnHosts();
  void ClearLastConnTiles();
  void LastConnTileMouseEnter(TFormLastConnItem* tile);
  void scScrollBox_LastConnListMouseLeave();
  void LastConnTileDblClick(TFormLastConnItem* tile);

  // The choice between local packets and the cloud's path.
  void WakeOnLanChoice(const QString& ipaddress_public, const QString& ipaddress_lan, const QString& macaddresses,
                       const QString& id);
  // Sends a magic packet for every valid MAC address of the "|"-separated list; with
  // showmessages the busy bar shows and the result is told in a box.
  void wakeonlan(const QString& macaddresses, bool showmessages);
  void QueryFinished(bool failed, int result);

  // This computer's public address when given here; empty: the one the gateway reported.
  QString ownPublicIp;
  // Told when a sending thread has ended (result 1: at least one packet sent).
  std::function<void(int result)> onWakeFinished;
  int WakeThreadsRunning() const { return running_; }

 private:
  TPrimaryForm& form_;
  QWidget* content_ = nullptr;
  int running_ = 0;
};
