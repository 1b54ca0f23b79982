/*
 * Draws the bridge's tray icon and ties it to a popup menu and two callbacks. The icon is shown at
 * once with an empty menu, which SetMenu refills. The callbacks are tested when a pick or click
 * arrives, so the owner may set them after construction. Balloons come from the same icon.
 */
#include "platform/helpers/pipe_bridge_tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// The program carries no image files: the icon is drawn.
QIcon trayIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x4e, 0x9a));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  painter.setPen(QPen(Qt::white, 3));
  painter.drawPolyline(QPolygonF({QPointF(8, 23), QPointF(8, 9), QPointF(16, 17), QPointF(24, 9), QPointF(24, 23)}));
  // The painter must release the pixmap before the icon takes it.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

TPipeBridgeTray::TPipeBridgeTray(const QString& productName, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setObjectName(QStringLiteral("PipeBridgeMenu"));
  icon_->setIcon(trayIcon());
  icon_->setToolTip(productName);
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && OnActivate) OnActivate();
  });
  icon_->show();
}

TPipeBridgeTray::~TPipeBridgeTray() {
  icon_->hide();
  icon_->setContextMenu(nullptr);
}

void TPipeBridgeTray::SetMenu(const TPipeBridgeMenu& menu) {
  // Clearing deletes the actions the menu owns together with their connections, so an index from
  // the old menu can no longer be reported.
  menu_->clear();
  for (int i = 0; i < menu.entries.size(); ++i) {
    const TPipeBridgeMenuEntry& entry = menu.entries.at(i);
    QAction* action = menu_->addAction(entry.label);
    action->setEnabled(entry.enabled);
    // i is captured by value: picking the third entry reports 2.
    connect(action, &QAction::triggered, this, [this, i]() {
      if (OnChoose) OnChoose(i);
    });
  }
}

bool TPipeBridgeTray::ShowBalloon(const QString& title, const QString& text) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_->showMessage(title, text, QSystemTrayIcon::Information);
  return true;
}
