/*
 * Routes what event handlers throw to one handler, and lets the log export switch the wait cursor
 * from another thread.
 */
#include "foundation/morvane_application.h"

#include <QCursor>
#include <QGuiApplication>

#include "foundation/exception_handler.h"

TMorvaneApplication::TMorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Override cursors stack in Qt, so each true needs its own false or the wait cursor stays.
  GF_SetBusyIndicatorHook([](bool busy) {
    // The export may run on a worker; the cursor belongs to the GUI thread.
    QMetaObject::invokeMethod(
        qApp, [busy] { busy ? QGuiApplication::setOverrideCursor(Qt::WaitCursor) : QGuiApplication::restoreOverrideCursor(); },
        Qt::AutoConnection);
  });
}

// The hook uses qApp, so it must not outlive this object.
TMorvaneApplication::~TMorvaneApplication() { GF_SetBusyIndicatorHook({}); }

bool TMorvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    GF_ApplicationException(receiver, e);
  } catch (...) {
    GF_ApplicationExceptionText(receiver, QStringLiteral("unknown"), QStringLiteral("unknown exception"));
  }
  return false;
}

