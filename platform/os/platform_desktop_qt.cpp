/*
 * Carries out clipboard and tray calls on the GUI thread and packs them into a PlatformDesktop.
 * Both go through onGuiThread(), which hands back the callable's result, or false without a
 * QGuiApplication. The application object is looked up at call time, so installing the functions
 * does not need it to exist yet.
 */
#include "platform/os/platform_desktop_qt.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>

namespace {

template <typename Fn>
bool onGuiThread(Fn fn) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return false;
  bool result = false;
  // A blocking queued call to the current thread would deadlock, so that case runs directly. From
  // another thread the caller waits until the GUI event loop gets to the call.
  if (QThread::currentThread() == app->thread()) {
    result = fn();
  } else {
    // Capturing locals by reference works because the caller stays blocked until the lambda has
    // run.
    QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  }
  return result;
}

bool setClipboardText(const QString& text) {
  return onGuiThread([&] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear();
    clipboard->setText(text);
    return true;
  });
}

bool showNotification(const QString& name, const QString& title, const QString& body) {
  return onGuiThread([&] {
    // The tray icon is a widget-side object: it needs the widget application.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // One tray icon for the process, owned (and destroyed) by the application object.
    static QSystemTrayIcon* icon = nullptr;
    if (!icon) {
      icon = new QSystemTrayIcon(QCoreApplication::instance());
      QPixmap pixmap(16, 16);
      pixmap.fill(Qt::darkBlue);
      icon->setIcon(QIcon(pixmap));
    }
    icon->setToolTip(name);
    // showMessage() does nothing while the icon is hidden, so show() comes first.
    icon->show();
    icon->showMessage(title, body, QSystemTrayIcon::Information);
    return true;
  });
}

}  // namespace

PlatformDesktop qtPlatformDesktop() {
  PlatformDesktop desktop;
  desktop.setClipboardText = setClipboardText;
  desktop.showNotification = showNotification;
  return desktop;
}

void installQtPlatformDesktop() { setPlatformDesktop(qtPlatformDesktop()); }
