// The print progress window: the ring follows _perc while the window is visible (empty until
// the main window sets a value), the message texts, "Abort" only for a remote print, and a
// close that stops the refresh, tells the owner and frees the window. Writes a screenshot
// into the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QLabel>
#include <functional>

#include "ipc/hide_procedures_info.h"
#include "tests/ipc/ipc_test_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// Kept for the whole run: a widget application torn down among the exit handlers would go
// after Qt's own statics.
QApplication& app() {
  static int argc = 1;
  static char name[] = "ipc_gui_hide_procedures_info_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// The main window's use: made on first need, titled with the product name, shown.
QPointer<TFHideProceduresInfo> openRemotePrintWindow() {
  auto* window = new TFHideProceduresInfo();
  window->_procedureType = TFHideProceduresInfo::kRemotePrinter;
  window->SetWindowTitle("Morvane Remote");
  window->SetWindowMessage(TTypeMessage::CreateDoc, QString());
  window->show();
  return window;
}

class PrintProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
};

TEST_F(PrintProgressWindow, RingIsEmptyUntilTheMainWindowSetsAValueThenFollowsIt) {
  QPointer<TFHideProceduresInfo> window = openRemotePrintWindow();
  ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
  QApplication::processEvents();
  EXPECT_EQ(window->cPb->Value(), 0);
  window->_perc = 40;
  window->SetWindowMessage(TTypeMessage::SendingDoc, "1/2");
  ASSERT_TRUE(pumpUntil([&] { return window->cPb->Value() == 40; }));
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  if (QDir().mkpath(shots)) window->grab().save(shots + "/print_progress_window.png");
  // Hidden, the ring is left as it was.
  window->hide();
  window->_perc = 90;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 2 * TTHProgress::kRefreshMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(window->cPb->Value(), 40);
  window->close();
  ASSERT_TRUE(pumpUntil([&] { return window.isNull(); }));
}

TEST_F(PrintProgressWindow, MessagesAreTheTwoTextsWithTheirSuffix) {
  TFHideProceduresInfo window;
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  const std::vector<std::tuple<TTypeMessage, QString, QString>> cases = {
      {TTypeMessage::CreateDoc, "", "Creating document to print"},
      {TTypeMessage::CreateDoc, "x.pdf", "Creating document to print x.pdf"},
      {TTypeMessage::SendingDoc, "", "Sending document to print "},
      {TTypeMessage::SendingDoc, "2/3", "Sending document to print  2/3"},
  };
  for (const auto& [kind, suffix, text] : cases) {
    window.SetWindowMessage(kind, suffix);
    EXPECT_EQ(window.WindowMessage(), text);
  }
  window.SetWindowTitle("Title");
  EXPECT_EQ(window.WindowTitle(), "Title");
}

struct AbortCase {
  const char* name;
  const char* procedureType;
  bool stops;
};

class PrintProgressAbort : public PrintProgressWindow, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(PrintProgressAbort, StopsAndClosesOnlyARemotePrint) {
  QPointer<TFHideProceduresInfo> window = openRemotePrintWindow();
  window->_procedureType = GetParam().procedureType;
  int stops = 0;
  int closed = 0;
  window->OnStopRemotePrinter = [&] { ++stops; };
  window->OnClosed = [&] { ++closed; };
  window->btnAnnulla->click();
  if (GetParam().stops) {
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(pumpUntil([&] { return window.isNull(); }));
  } else {
    QApplication::processEvents();
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(closed, 0);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    delete window.data();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PrintProgressAbort,
                         ::testing::Values(AbortCase{"RemotePrint", "REMOTEPRINTER", true},
                                           AbortCase{"OtherProcedure", "UPDATE", false},
                                           AbortCase{"NoProcedure", "", false}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

// Closing stops the refresh at once and frees the window; a refresh due later finds nothing
// (the window of the next print is a new one with its own refresher).
TEST_F(PrintProgressWindow, CloseStopsTheRefreshAndFreesTheWindow) {
  QPointer<TFHideProceduresInfo> first = openRemotePrintWindow();
  first->_perc = 70;
  int closed = 0;
  first->OnClosed = [&] { ++closed; };
  first->close();
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(pumpUntil([&] { return first.isNull(); }));
  QPointer<TFHideProceduresInfo> second = openRemotePrintWindow();
  EXPECT_FALSE(second->Closing());
  second->_perc = 10;
  ASSERT_TRUE(pumpUntil([&] { return second->cPb->Value() == 10; }));
  delete second.data();
}

}  // namespace
