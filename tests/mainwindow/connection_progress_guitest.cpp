// The "connection in progress" window on its own: every way the user ends it (Abort, Escape,
// the window's close) ends the attempt exactly once, and a window the attempt closes itself
// ends nothing.

#include "mainwindow/connection_progress.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "tests/mainwindow/window_test_support.h"

namespace {

TEST(ConnectionProgressWindow, EveryWayTheUserEndsItAbortsOnce) {
  mwtest::app();
  struct Row {
    const char* how;
    std::function<void(TFMessageConnectionInProgress&)> end;
  };
  const Row rows[] = {
      {"Abort", [](TFMessageConnectionInProgress& w) { w.btnAnnulla->click(); }},
      {"Escape",
       [](TFMessageConnectionInProgress& w) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(&w, &escape);
       }},
      {"close", [](TFMessageConnectionInProgress& w) { w.close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    TFMessageConnectionInProgress w(nullptr);
    int aborts = 0;
    // The attempt closes the window when it hears of the abort, from inside the callback.
    w.OnAbort = [&] {
      ++aborts;
      w.CloseByAttempt();
    };
    w.show();
    w.UpdateMSG("Connection in progress...", "00:03 - Connection in progress with 123 456 789 ...");
    EXPECT_EQ(w.IncomingMessageLabel->text(), "00:03 - Connection in progress with 123 456 789 ...");
    row.end(w);
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(w.isVisible());
    // A second press finds the attempt over.
    w.btnAnnulla->click();
    EXPECT_EQ(aborts, 1);
  }
}

TEST(ConnectionProgressWindow, ClosedByTheAttemptAbortsNothing) {
  mwtest::app();
  TFMessageConnectionInProgress w(nullptr);
  int aborts = 0;
  w.OnAbort = [&] { ++aborts; };
  w.show();
  w.CloseByAttempt();
  EXPECT_FALSE(w.isVisible());
  w.close();
  w.btnAnnulla->click();
  EXPECT_EQ(aborts, 0);
}

}  // namespace
