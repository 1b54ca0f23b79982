#pragma once
// The pipe bridge's tray icon: the menu the main program sends, the balloons it asks for.
// Picking an entry or clicking the icon is handed to OnChoose / OnActivate, which the program
// connects to the bridge. Lives on the user-interface thread.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/helpers/pipe_bridge.h"

class QMenu;
class QSystemTrayIcon;

class TPipeBridgeTray : public QObject {
 public:
  explicit TPipeBridgeTray(const QString& productName, QObject* parent = nullptr);
  ~TPipeBridgeTray() override;

  void SetMenu(const TPipeBridgeMenu& menu);
  // False when the desktop has no tray to show it at.
  bool ShowBalloon(const QString& title, const QString& text);

  QMenu* Menu() const { return menu_.get(); }
  QSystemTrayIcon* Icon() const { return icon_.get(); }

  std::function<void(int index)> OnChoose;
  std::function<void()> OnActivate;

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};
