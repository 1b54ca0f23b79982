#include "foundation/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

bool isGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void runOnGuiThreadQueued(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnGuiThreadQueued(QObject* context, std::function<void()> fn) {
  if (!context) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  // Posted to the context itself: Qt drops the call when the context goes first.
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool runOnGuiThreadBlocking(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  return QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

bool runOnGuiThreadBlocking(QObject* context, const std::function<void()>& fn) {
  if (!context) return false;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == context->thread()) {
    fn();
    return true;
  }
  // A blocking call posted to a context that dies before it runs would never return, so
  // it goes to the application object and checks the context when it runs there.
  bool ran = false;
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      app,
      [&] {
        if (guard) {
          fn();
          ran = true;
        }
      },
      Qt::BlockingQueuedConnection);
  return ran;
}
