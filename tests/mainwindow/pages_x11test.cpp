// Every page of the main window drawn by a real X server (an Xvfb of the test's own): the
// pictures land in <build>/screenshots/ for a person to look at, and the test checks that
// each page came up where the navigation put it.

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>

#include "mainwindow/toggle_switch.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// A picture of the window as the X server shows it.
void grabScreen(TPrimaryForm& w, const QString& name) {
  mwtest::waitUntil([&]() { return w.windowHandle() && w.windowHandle()->isExposed(); }, 5000);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QScreen* screen = w.screen();
  ASSERT_NE(screen, nullptr);
  const QPixmap picture = screen->grabWindow(w.winId());
  EXPECT_FALSE(picture.isNull());
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(folder);
  EXPECT_TRUE(picture.save(folder + "/x11_" + name + ".png"));
}

class PagesTest : public WindowTest {};

TEST_F(PagesTest, EveryPageOnARealDisplay) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
  startInstallation();
  GV_SystemDB->SetConfigValue("ID", "123456789", 123456789);
  GV_UserDB->SetConfigValue("CompanyNameOrganization", "Acme", 0);
  TPrimaryForm& w = window();
  w.show();
  w.ed_IDTargetHost->setText("987 654 321");
  w.AddConnectedController({"111222333", "Reception PC", "Acme", "PC", TControllerShownState::SCConnected});
  QCoreApplication::processEvents();
  w.AddControlsToVisibleList();
  grabScreen(w, "home");

  w.ShowThreadBar();
  mwtest::waitUntil([&]() { return false; }, 200);
  grabScreen(w, "home_busy");
  w.HideThreadBar();

  w.ShowPage(w.Page_Rubrica);
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Rubrica);
  grabScreen(w, "address_book");
  w.ShowPage(w.Page_Cronologia);
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Cronologia);
  grabScreen(w, "history");

  w.scGPCharGlyphButton_OptionsClick();
  ASSERT_EQ(w.PGV_Main->currentWidget(), w.Page_Opzioni);
  grabScreen(w, "options_general");
  w.scGPCharGlyphButton_SecurityClick();
  w.scGPToggleSwitch_UnattendedAccess->setChecked(true);
  w.scGPToggleSwitchRestrictIDIP->setChecked(true);
  grabScreen(w, "options_security");
  w.scGPCharGlyphButton_FileFolderClick();
  grabScreen(w, "options_file_system");
  w.scGPCharGlyphButton_ConnectionClick();
  w.scGPToggleSwitch_UseProxy->setChecked(true);
  grabScreen(w, "options_connection");
  w.scGPCharGlyphButton_PrintersClick();
  EXPECT_EQ(w.scGPLabel_PrinterMessage->text(), QString("The Remote printer is not installed"));
  grabScreen(w, "options_printers");
  w.scGPCharGlyphButton_aboutClick();  // the cloud is not reachable here
  EXPECT_EQ(w.scGPLabel_UpdateStatus->text(), QString("Unable to check for updates"));
  grabScreen(w, "options_about");
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  grabScreen(w, "options_saved");
}

}  // namespace
