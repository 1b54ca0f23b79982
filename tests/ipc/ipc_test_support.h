#pragma once
// What the inter-process link's tests share: the application object of a test run and a
// bounded wait that keeps the event loop turning (sockets, queued calls and timers of the
// units under test all live on it).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "tests/support/wait_until.h"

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

// The ipc tests' name for the kit's wait (tests/support/wait_until.h).
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) { return testsupport::waitUntil(done, ms); }

}  // namespace ipctest
