// The window's side of the connection controller, on a real main window.

#include "mainwindow/window_connection.h"

#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "foundation/identity.h"
#include "mainwindow/address_book_page.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Every join tells the window which address books hold this computer: the strip of those
// books follows, while the page the user looks at and its button stay as they were and the
// address book is not loaded again.
TEST_F(WindowTest, JoinShowsTheHoldingBooksWithoutLeavingThePage) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  QWidget* page = w.PGV_Main->currentWidget();
  const bool bookButtonChecked = w.scGPCharGlyphButton_AddressBook->isChecked();
  GV_SetInAddressBooks({CT_inAddresBookEl{"Acme", "7", "boss@acme.test"}, CT_inAddresBookEl{"Beta", "8", ""}});

  TWindowConnectionPort port(w);
  port.PopulateAddressBookRelation();
  const QRegularExpression item("^FR_AddressBookRelItem_");
  EXPECT_TRUE(mwtest::waitUntil([&] { return w.findChildren<QFrame*>(item).size() == 2; }));
  EXPECT_EQ(w.PGV_Main->currentWidget(), page);
  EXPECT_EQ(w.scGPCharGlyphButton_AddressBook->isChecked(), bookButtonChecked);
  GV_SetInAddressBooks({});
}

// The cloud knows its callers by the ID their requests name, and a join renames it only when
// the gateway hands out another ID: a window started with its ID already stored (every start
// after the first) names that ID from the start.
TEST_F(WindowTest, StoredIdNamesTheCloudsCallerFromTheStart) {
  startInstallation();
  GV_SystemDB->SetConfigValue(QString::fromLatin1(kCfgRemoteId), "123456789", 0);
  TCloudClientIdentity before = GF_GetCloudClientIdentity();
  before.IdRemote.clear();
  GF_SetCloudClientIdentity(before);
  window();
  EXPECT_EQ(GF_GetCloudClientIdentity().IdRemote, "123456789");
}

}  // namespace
