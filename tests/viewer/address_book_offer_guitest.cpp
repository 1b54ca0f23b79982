// Adding the remote computer to the address book from the viewer window, with a scripted main
// program on the pipe: the host's description starts the group request (GRPADB), the reply
// fills the dialog, the user's choice is confirmed and sent (ADDTAB), TABADD marks it done.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "engine/core/host_pc.h"
#include "engine/session/win_viewer.h"
#include "foundation/json_message.h"
#include "tests/viewer/viewer_test_support.h"
#include "viewer/address_book_offer.h"
#include "viewer/desktop_view.h"
#include "viewer/pipe_server.h"

// Drives a real viewer window through the address-book click, with the test standing in for both
// the user and the main program. The fixture resets process-wide globals, each test builds its own
// window and joins a scripted peer to its pipe, and the peer collects what the viewer sends in
// `lines`. Callbacks set on the window and its address-book object replace the question, the
// notice and the dialog's run, so they must be in place before the click. Pipe traffic needs
// pumping, so tests pump before they judge what arrived.
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using viewertest::ScriptedMainProgram;

class AddressBookOffer : public ::testing::Test {
 protected:
  // These globals outlive a test, so they are set afresh to keep one test's values out of the
  // next. It runs once per test, not once per row of a table inside a test.
  void SetUp() override {
    viewertest::guiApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GV_Viewer() = TViewerGlobals{};
    GV_Viewer().GV_IdHost = "987654321";
    // The scripted main program runs inside this test process, so the process's own id serves as
    // the father's.
    GV_Viewer().GV_FatherPID = QCoreApplication::applicationPid();
    GV_Viewer().GV_OwnPID = 6262;
    GV_ViewerSession() = TViewerSessionValues{};
    GV_ViewerSession().GV_HostPassword = "hostpw";
    GV_HelloReceived = true;
  }
  void TearDown() override {
    qunsetenv("MORVANE_HOME");
    GV_HelloReceived = false;
  }
  // The lines of one word the viewer sent so far.
  static QList<QByteArray> linesOf(const ScriptedMainProgram& main, const char* word) {
    // Keeps the raw bytes in arrival order, so a test can compare the exact JSON text and
    // `first()` is the earliest match. Lines that do not parse as an object are skipped.
    QList<QByteArray> out;
    for (const QByteArray& l : main.lines)
      if (auto j = MorvaneJson::parseObject(l); j && MorvaneJson::text(*j, "command") == word) out << l;
    return out;
  }
  // The scripted main program on the window's pipe, accepted as its main program.
  static void connectMain(TDesktopView& view, ScriptedMainProgram& main) {
    ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
    // The father pipe id stays negative until the server has accepted the peer; going on at
    // connection alone would race with that.
    ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
  }
  QTemporaryDir home;
};

TEST_F(AddressBookOffer, GroupsRequestedFilledAndTheChoiceSent) {
  TDesktopView view([](int) {});
  ScriptedMainProgram main;
  connectMain(view, main);
  view.Viewer()->SetStatus(ViewerStatus::Connected);

  main.send(R"({"command":"CONTOHOST","computer_name":"office","screen_width":"800","screen_height":"600"})");
  ASSERT_TRUE(pumpUntil([&] { return !linesOf(main, "GRPADB").isEmpty(); })) << "no group request";
  EXPECT_EQ(linesOf(main, "GRPADB").first(), R"({"command":"GRPADB"})");
  // The reply is not awaited here; the pumping inside the dialog callback below lets it arrive
  // while the dialog is open.
  main.send(R"({"command":"GRPADB","groups":[{"id_group":"1","name_group":"Office"},)"
            R"({"id_group":"2","name_group":""},{"id_group":"3","name_group":"Lab"}]})");

  QStringList items, asked;
  view.AskUser = [&](const QString& title, const QString& text) {
    asked << title + "|" + text;
    return true;
  };
  // Plays the user while the dialog exists: it waits, reads, chooses and clicks. The wait's result
  // is not checked, since a time-out shows up as missing entries in `items`.
  view.AddressBook()->RunDialog = [&](TForm_GroupPromptForAddAB& dialog) {
    // The polling thread fills the open dialog from the list the reply brought.
    pumpUntil([&] { return dialog.scGPComboBox_Groups->count() == 2; }, 5000);
    for (int i = 0; i < dialog.scGPComboBox_Groups->count(); ++i) items << dialog.scGPComboBox_Groups->itemText(i);
    // Nothing is preselected, so going on without a choice means no group.
    EXPECT_EQ(dialog.scGPComboBox_Groups->currentIndex(), -1);
    EXPECT_EQ(dialog.scGPLabel_TitleGroupAB->text(), "Select a group or leave blank to assign to shared group");
    // Groups 1, 2 and 3 were sent and 2 has no name, so the rows are Office and Lab. Index 1 is
    // therefore Lab, and `idgroup` must be 3, not 2.
    dialog.scGPComboBox_Groups->setCurrentIndex(1);
    const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
    QDir().mkpath(shots);
    dialog.grab().save(shots + "/viewer_address_book_dialog.png");
    dialog.btnOK->click();
  };
  view.butFVAddAddressBookClick();
  EXPECT_EQ(items, (QStringList{"Office", "Lab"})) << "the group without a name is left out";
  EXPECT_EQ(asked, (QStringList{"Confirm|Add office (987 654 321) to group Lab of your address book?"}));
  ASSERT_TRUE(pumpUntil([&] { return !linesOf(main, "ADDTAB").isEmpty(); }));
  // The id travels without the spaces the question shows. This test supplies the password only
  // through the session values in SetUp.
  EXPECT_EQ(linesOf(main, "ADDTAB").first(),
            R"({"command":"ADDTAB","idhost":"987654321","passwordhost":"hostpw","idgroup":"3"})");

  // Once the main program confirms, a second click only tells the user.
  main.send(R"({"command":"TABADD"})");
  // The second click must wait for this mark, or it could come before TABADD is read.
  ASSERT_TRUE(pumpUntil([&] { return view.Viewer()->HostPC().getIsOnBook(); }));
  QStringList notices;
  view.NotifyUser = [&](const QString& title, const QString& text) { notices << title + "|" + text; };
  bool dialogShown = false;
  view.AddressBook()->RunDialog = [&](TForm_GroupPromptForAddAB&) { dialogShown = true; };
  view.butFVAddAddressBookClick();
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(notices, (QStringList{"Notice|The remote computer is already in your address book"}));
}

// What one click leads to, by host record, the user's choice and the session's state.
TEST_F(AddressBookOffer, QuestionAndAddtabByCase) {
  // An empty `idgroup` still expects an ADDTAB, one that carries no group.
  struct Case {
    const char* name;
    QString pcName;
    bool forbidden;
    bool connected;
    bool chooseGroup;
    QString question;  // "" = none asked
    QString idgroup;   // "-" = no ADDTAB
    QString notice;
  };
  const Case cases[] = {
      {"no group, shared group", "office", false, true, false,
       "Add office (987 654 321) to your address book?", "", ""},
      {"no name", "", false, true, false, "Add 987 654 321 to your address book?", "", ""},
      {"no name with group", "", false, true, true, "Add 987 654 321 to group Lab of your address book?", "7", ""},
      {"not connected", "office", false, false, true, "", "-", ""},
      {"forbidden by the host", "office", true, true, true, "", "-",
       "Warning|The remote computer has explicitly disabled the permission to be added to an address book"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window and peer for each row, so no host record, group list or sent line carries over.
    TDesktopView view([](int) {});
    ScriptedMainProgram main;
    connectMain(view, main);
    if (c.connected) view.Viewer()->SetStatus(ViewerStatus::Connected);
    THostPC& host = view.Viewer()->HostPC();
    host.setPCName(c.pcName);
    host.setNotAllowAddAddressbook(c.forbidden);
    host.setPasswordRemote("hostpw");
    // The group list has arrived before the click.
    view.AddToADDBList("7", "Lab");
    QString asked, notice;
    view.AskUser = [&](const QString&, const QString& text) {
      asked = text;
      return true;
    };
    view.NotifyUser = [&](const QString& title, const QString& text) { notice = title + "|" + text; };
    view.AddressBook()->RunDialog = [&](TForm_GroupPromptForAddAB& dialog) {
      // The list is filled directly, so this case does not depend on when the polling thread runs.
      dialog.FillGroups({{"7", "Lab"}});
      if (c.chooseGroup) dialog.scGPComboBox_Groups->setCurrentIndex(0);
      dialog.btnOK->click();
    };
    view.butFVAddAddressBookClick();
    // The condition never holds, so this pumps for the full 100 ms, giving an ADDTAB time to
    // arrive before its presence or absence is judged.
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(asked, c.question);
    EXPECT_EQ(notice, c.notice);
    const QList<QByteArray> addtab = linesOf(main, "ADDTAB");
    if (c.idgroup == "-") {
      EXPECT_TRUE(addtab.isEmpty());
    } else {
      // Fatal on purpose: `first()` below needs a non-empty list, and a second ADDTAB from one
      // click is an error too.
      ASSERT_EQ(addtab.size(), 1);
      EXPECT_EQ(MorvaneJson::text(*MorvaneJson::parseObject(addtab.first()), "idgroup"), c.idgroup);
    }
  }
}

TEST_F(AddressBookOffer, CancelAndNoGroupsYet) {
  TDesktopView view([](int) {});
  ScriptedMainProgram main;
  connectMain(view, main);
  view.Viewer()->SetStatus(ViewerStatus::Connected);
  view.StartPopulateGroupsPopMenu();  // as a description without isOnBook does
  bool asked = false;
  // The assignment's value is returned, so a question would be both recorded and answered with
  // yes.
  view.AskUser = [&](const QString&, const QString&) { return asked = true; };
  QString title;
  view.AddressBook()->RunDialog = [&](TForm_GroupPromptForAddAB& dialog) {
    // No reply to GRPADB: the dialog says so and Cancel adds nothing.
    pumpUntil([&] { return dialog.scGPLabel_TitleGroupAB->text() == "There are no groups to show"; }, 5000);
    title = dialog.scGPLabel_TitleGroupAB->text();
    dialog.btnAnnulla->click();
  };
  view.butFVAddAddressBookClick();
  EXPECT_EQ(title, "There are no groups to show");
  EXPECT_FALSE(asked);
  pumpUntil([] { return false; }, 100);
  EXPECT_TRUE(linesOf(main, "ADDTAB").isEmpty());
  // The one request comes from the explicit call above; opening and cancelling the dialog must not
  // send another.
  EXPECT_EQ(linesOf(main, "GRPADB").size(), 1);
}

}  // namespace
