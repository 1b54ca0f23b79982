#pragma once
// What the inter-process link's tests share: the application object of a test run and a
// bounded wait that keeps the event loop turning (sockets, queued calls and timers of the
// units under test all live on it).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace ipctest {

// The run's application object, made on first use and kept to the very end (torn down among
// the exit handlers it would go after Qt's own statics). Tests with widgets make a QApplication
// of their own before this is first called.
inline QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "ipc_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *application;
}

// Runs the event loop until done() or ms have passed; false on the time-out.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace ipctest
