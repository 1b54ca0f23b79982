// The home page's connect panel and the other ways the window starts a session, against a
// recorded gateway link: the CONNECT button's checks in their order (what reaches the
// controller and what is refused before it), the keys of the two boxes, a password left by a
// console link, connecting an address-book computer with its online mark and its lock, and
// the invitation dialog (when Send is possible, what it hands over, never to oneself), and
// wake-on-LAN of another network through the controller.

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QLayout>
#include <QStackedWidget>
#include <QToolButton>

#include "cloud/address_book_model.h"
#include "cloud/cloud_globals.h"
#include "foundation/connection_codes.h"
#include "foundation/console_url.h"
#include "foundation/crypto_helpers.h"
#include "foundation/rebranding.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/connect_password_dialog.h"
#include "mainwindow/invitation_dialog.h"
#include "mainwindow/last_connections.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Shared ground for these tests: each drives the real form's widgets and then compares the strings
// recorded in gateway->calls, so what is checked is the exact call and not a session. A typical
// test takes the window from shown(), clears the record, acts on a widget and reads the record
// back through connects() or a filter.
class ConnectPanel : public WindowTest {
 protected:
  // The ID is stored after the installation starts and before the window is created, so the window
  // comes up as 111222333; the copy test and the invitation to oneself depend on that number. The
  // record is cleared last, which keeps calls made during start-up out of the comparisons.
  TPrimaryForm& shown() {
    startInstallation();
    GV_SystemDB->SetConfigValue("ID", "111222333", 111222333);
    TPrimaryForm& w = window();
    w.show();
    gateway->calls.clear();
    return w;
  }
  // The anchor matters: "connect:" and "connectcode:" both pass, while "invitetoconnect:" and
  // "remember:" are left out although the first of them also contains the word.
  QStringList connects() const { return gateway->calls.filter(QRegularExpression("^connect")); }
};

// Every row sets up its own remembered password, pending password and connected controller,
// presses CONNECT once and compares the whole record. Because the lists are compared in full,
// order counts as well: a password from a console link must be remembered before the connect call
// goes out.
TEST_F(ConnectPanel, ConnectButtonChecksInOrderBeforeTheController) {
  // The two flags at the end default to false, so a row names them only when a box must come out
  // empty.
  struct Case {
    const char* name;
    QString id, password, remembered, pending, controlledBy;
    QStringList expectedCalls;
    QString idPrompt, passwordPrompt, label;
    bool idCleared = false, passwordCleared = false;
  };
  const QString digest = SHA256Hex("Host-Pass-1");
  // A typed password goes out as "connect:||0|||||", with no ID or password in the call, while a
  // remembered one goes out as ID, digest and 1. Three blanks give "Password not set" and not the
  // length message that "abc" gets, so blanks are not counted as characters. The connection string
  // needs no password: its row leaves the box empty, has nothing remembered, and still reaches the
  // controller.
  const Case table[] = {
      {"typed password: the controller reads both boxes", "123 456 789", "abcd", "", "", "",
       {"connect:||0|||||"}, "Destination ID", "Password", ""},
      {"eight digits", "12345678", "abcd", "", "", "", {}, "Wrong ID", "Password", "", true},
      {"three characters", "123456789", "abc", "", "", "", {}, "Destination ID", "At least 4 chars long", "", false, true},
      {"blank password only counts as none", "123456789", "   ", "", "", "", {}, "Destination ID", "Password not set", ""},
      {"remembered digest", "123 456 789", "", digest, "", "", {"connect:123456789|" + digest + "|1|||||"},
       "Destination ID", "Password", ""},
      {"password left by a console link", "123456789", "", "", digest, "",
       {"remember:123456789|" + digest + "|1", "connect:123456789|" + digest + "|1|||||"}, "Destination ID", "Password",
       ""},
      {"that host controls this computer", "123 456 789", "abcd", "", "", "123456789", {}, "Destination ID", "Password",
       "Unable to connect due to the remote client is connected to you to control"},
      {"connection string", GF_MakeScrambledConnString("123456789", "Host-Pass-1", 600), "", "", "", "",
       {"connectcode:|0|"}, "Destination ID", "Password", ""},
  };
  TPrimaryForm& w = shown();
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    gateway->calls.clear();
    gateway->remembered.clear();
    if (!c.remembered.isEmpty()) gateway->remembered.insert("123456789", c.remembered);
    // Set in every row, also with an empty password, so that one left by an earlier row cannot
    // stand in for a missing one. The ID part stays empty because the destination comes from the
    // box.
    GF_SetPendingConnect(QString(), c.pending);
    // A controller left from an earlier row would block the next one: the connection string row
    // follows the "controls this computer" row and names the same host, 123456789.
    for (const TConnectedController& old : w.ConnectedControllers()) w.RemoveConnectedController(old._id);
    if (!c.controlledBy.isEmpty()) {
      TConnectedController ctrl;
      ctrl._id = c.controlledBy;
      w.AddConnectedController(ctrl);
    }
    w.ed_IDTargetHost->setText(c.id);
    w.scGPPasswordEdit_HomeConnect->setText(c.password);
    w.BT_connetti->click();
    // For a row that expects no call this is true at once (0 >= 0), so the wait proves nothing
    // there. The processEvents after it lets a queued call arrive, and the full comparison then
    // catches it.
    ASSERT_TRUE(mwtest::waitUntil([&] { return gateway->calls.size() >= c.expectedCalls.size(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(gateway->calls, c.expectedCalls);
    EXPECT_EQ(w.ed_IDTargetHost->placeholderText(), c.idPrompt);
    EXPECT_EQ(w.scGPPasswordEdit_HomeConnect->placeholderText(), c.passwordPrompt);
    EXPECT_EQ(w.scGPLabel_WrongIdFormat->text(), c.label);
    // Checked both ways: the box must be empty after "12345678" and must keep its text in the
    // other rows. The password box is checked only where it has to be cleared.
    EXPECT_EQ(w.ed_IDTargetHost->text().isEmpty(), c.idCleared || c.id.isEmpty());
    if (c.passwordCleared) {
      EXPECT_TRUE(w.scGPPasswordEdit_HomeConnect->text().isEmpty());
    }
    // A console link's password is used once.
    if (!c.pending.isEmpty()) {
      EXPECT_TRUE(GF_PendingConnect().password.isEmpty());
    }
  }
  mwtest::screenshot(&w, "connect_panel_refusal");
}

// The ID box's right button opens the history, where the IDs connected before are listed.
TEST_F(ConnectPanel, IdBoxRightButtonOpensTheHistory) {
  TPrimaryForm& w = shown();
  ASSERT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
  // QLineEdit shows an added action through a child QToolButton, so the button is found by its
  // default action. Clicking that button, and not triggering the action, also proves that the user
  // can see and reach it.
  QAction* history = w.ed_IDTargetHost->findChild<QAction*>("ed_IDTargetHost_RightButton");
  ASSERT_NE(history, nullptr);
  QToolButton* button = nullptr;
  for (QToolButton* b : w.ed_IDTargetHost->findChildren<QToolButton*>())
    if (b->defaultAction() == history) button = b;
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  button->click();
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Cronologia);
  EXPECT_TRUE(w.scGPCharGlyphButton_History->isChecked());
  EXPECT_TRUE(connects().isEmpty());
}

// "Remote control" narrows a compact rebranded window that has its full width again (the
// options give it back), with "Run as an administrator" 5 pixels from its right edge; an
// ordinary window, and a compact one that is narrow already, keep their width.
TEST_F(ConnectPanel, RemoteControlNarrowsACompactWindowAtItsFullWidth) {
  struct Case {
    const char* name;
    bool compact;
    bool startNarrow;
    bool halves;
  };
  // shown() is not used here because the rebranding has to be loaded before the window is built.
  // Each row therefore loads its text, sets the flag, drops the old form and only then asks for a
  // new window.
  startInstallation();
  for (const Case& c : {Case{"ordinary window", false, false, false}, Case{"compact at full width", true, false, true},
                        Case{"compact and narrow", true, true, false}}) {
    SCOPED_TRACE(c.name);
    GF_LoadRebrandingFromText(c.compact ? "[REBR]\n" + GF_MakeRebrandingLine("an", "Acme Remote") + "\n" +
                                              GF_MakeRebrandingLine("ro", "x|1") + "\n" +
                                              GF_MakeRebrandingLine("rs", "x|1") + "\n"
                                        : QString());
    GF_UpdateState([&](TGlobalState& s) { s.GV_bIsRebranded = c.compact; });
    form.reset();
    TPrimaryForm& w = window();
    w.show();
    // The full width is taken before any halving and the second width after it. With a full width
    // of 800, the second row must go from 800 to 400, while a third row that starts at 400 must
    // stay at 400 and not shrink again to 200.
    const int full = w.width();
    if (c.startNarrow) w.HalveWindowWidth();
    const int before = w.width();
    w.scGPButton_Elevate->setVisible(true);  // as an ordinary user sees it
    // Starting from another page makes the later check on Page_Home show that the click itself
    // changed the page.
    w.PGV_Main->setCurrentWidget(w.Page_Cronologia);
    w.scGPCharGlyphButton_ControlloRemoto->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
    if (!c.halves) {
      EXPECT_EQ(w.width(), before);
      continue;
    }
    EXPECT_EQ(w.width(), full / 2);
    // Forces the layout to place its widgets for the new width now; otherwise the button's
    // position could still be the one from the wider window.
    w.layout()->activate();
    QCoreApplication::processEvents();
    // mapTo gives the position in window coordinates, whatever parents the button sits in. In a
    // window 400 wide, a button 120 wide must start at 400 - 120 - 5 = 275.
    const QRect elevate(w.scGPButton_Elevate->mapTo(&w, QPoint(0, 0)), w.scGPButton_Elevate->size());
    EXPECT_EQ(elevate.x(), w.width() - elevate.width() - 5);
    mwtest::screenshot(&w, "main_window_compact_remote_control");
  }
  // The rebranding and its flag are not part of the form, so they are put back by hand for the
  // tests that follow. The loop uses EXPECT checks only, so a failed one does not skip this step.
  GF_LoadRebrandingFromText(QString());
  GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = false; });
}

// The password "abc" is too short for the button, which makes the two paths easy to tell apart:
// Enter in the ID box still produces a connect call, and Enter in the password box produces none.
TEST_F(ConnectPanel, EnterInTheIdBoxHandsOverWithoutTheChecks) {
  TPrimaryForm& w = shown();
  w.ed_IDTargetHost->setText("123456789");
  w.scGPPasswordEdit_HomeConnect->setText("abc");
  // sendEvent delivers at once and does not take ownership, so one event on the stack can serve
  // both boxes and no waiting is needed before the checks.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w.ed_IDTargetHost, &enter);
  EXPECT_EQ(connects(), QStringList{"connect:||0|||||"});

  // Enter in the password box runs the button, checks included.
  gateway->calls.clear();
  QApplication::sendEvent(w.scGPPasswordEdit_HomeConnect, &enter);
  EXPECT_TRUE(connects().isEmpty());
  EXPECT_EQ(w.scGPPasswordEdit_HomeConnect->placeholderText(), "At least 4 chars long");

  // Ctrl+I invites a valid ID only.
  w.ed_IDTargetHost->setText("1234");
  w.InviteTypedId();
  w.ed_IDTargetHost->setText(" 123 456 789 ");
  w.InviteTypedId();
  // One entry after two attempts shows both results: "1234" left no call, and the blanks around
  // and inside the second ID were removed.
  EXPECT_EQ(gateway->calls.filter("invitetoconnect"), QStringList{"invitetoconnect:123456789"});
}

TEST_F(ConnectPanel, CopyIdPutsTheIdWithoutBlanksOnTheClipboard) {
  TPrimaryForm& w = shown();
  fake.clipboard.clear();
  w.scGPCharGlyphButton_CopyId->click();
  EXPECT_EQ(fake.clipboard, QStringList{"111222333"});
}

// A computer of another network is woken through the controller (which finds a computer of
// that network through the cloud), never by a packet from here.
TEST_F(ConnectPanel, WakeOnLanOfAnotherNetworkGoesThroughTheController) {
  TPrimaryForm& w = shown();
  // The computer's public address differs from this one, which is what makes it a computer of
  // another network. The expected call carries both of its addresses and the ID without blanks.
  w.lastConnections_->ownPublicIp = "203.0.113.1";
  w.lastConnections_->WakeOnLanChoice("198.51.100.20", "192.168.7.20", "aa:bb:cc:dd:ee:ff", "100 000 009");
  EXPECT_EQ(gateway->calls.filter("wol:"), QStringList{"wol:198.51.100.20|192.168.7.20|100000009||1"});
}

TEST_F(ConnectPanel, AddressBookComputerNeedsItsOnlineMarkAndItsLockPassword) {
  TPrimaryForm& w = shown();
  // An empty lock gives an unprotected computer; any other value is stored as it is, so the caller
  // passes a digest and not the plain lock password. STORED-DIGEST must come out unchanged in the
  // connect call.
  auto computer = [](const QString& cloudId, const QString& remoteId, int online, const QString& lock) {
    auto c = std::make_shared<TComputer2_0>();
    c->Fid_computer = cloudId;
    c->Fid_remote = remoteId;
    c->Fis_host_connected = online;
    c->Fpassword_remote = "STORED-DIGEST";
    c->Fis_protected = lock.isEmpty() ? 0 : 1;
    c->Fcustom_password = lock;
    return c;
  };
  // c1 is offline, c2 is online without a lock, and c3 and c4 carry locks in two digest forms, MD5
  // and lower-case SHA-256, both of which must accept their own password.
  w.addressBook_->computers2_0 = {computer("c1", "100000001", 0, ""), computer("c2", "100000002", 1, ""),
                                  computer("c3", "100000003", 1, MD5Hex("lock-1")),
                                  computer("c4", "100000004", 1, SHA256Hex("lock-2").toLower())};
  struct Case {
    const char* cloudId;
    std::optional<QString> typed;  // the lock password typed (nullopt: the prompt closed)
    QString expectedCall;          // empty: nothing reaches the controller
    QString warning;
  };
  const Case table[] = {
      {"c1", std::nullopt, "", "Selected computer is not connected"},
      {"c2", std::nullopt, "connect:100000002|STORED-DIGEST|1|||||", ""},
      {"c3", QString("lock-1"), "connect:100000003|STORED-DIGEST|1|||||", ""},
      {"c3", QString("lock-2"), "", "Wrong Password"},
      {"c3", std::nullopt, "", ""},
      {"c4", QString("lock-2"), "connect:100000004|STORED-DIGEST|1|||||", ""},
      {"c4", QString("lock-1"), "", "Wrong Password"},
      {"unknown", std::nullopt, "", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.cloudId) + " " + c.typed.value_or("-").toStdString());
    gateway->calls.clear();
    prompt.asked.clear();
    prompt.texts.clear();
    // Exactly one answer is queued per row. Rows without a lock may leave it unused, so the queue
    // is emptied first, or a later row would receive the wrong answer.
    prompt.texts.push_back(c.typed);
    // Reset so that isOnBook cannot stay true from an earlier row; it must be set only when the
    // connection really goes out.
    GV_NewConnectionParam = TNewConnectionParam();
    w.ConnectFromComputerList(c.cloudId);
    EXPECT_EQ(connects(), c.expectedCall.isEmpty() ? QStringList{} : QStringList{c.expectedCall});
    EXPECT_EQ(GV_NewConnectionParam.isOnBook, !c.expectedCall.isEmpty());
    const QStringList warnings = [&] {
      QStringList l;
      for (const auto& a : prompt.asked)
        if (a.kind == "warning") l << a.text;
      return l;
    }();
    EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList{} : QStringList{c.warning});
  }
}

TEST_F(ConnectPanel, InvitationDialogSendsOnlyCompleteListsWithoutTheOwnId) {
  TPrimaryForm& w = shown();
  // Two of these settings are the reverse of their switch in the dialog: AllowOnlyViewing at 1
  // leaves remote control unchecked, and NotShareClipboardd at 0 leaves clipboard sharing checked.
  GV_UserDB->SetConfigValue("ShareFiles", "0", 0);
  GV_UserDB->SetConfigValue("AllowOnlyViewing", "1", 1);
  GV_UserDB->SetConfigValue("NotShareClipboardd", "0", 0);
  GV_UserDB->SetConfigValue("NeedAuthToConn", "1", 1);
  struct Case {
    const char* name;
    QString typed;
    QString shownAfterExit;
    bool sendEnabled;
    QString expectedInvite;  // the recorded call; empty: nothing sent
    QString warning;
  };
  // Send is enabled by the form of the list alone, so a list holding the own ID can be sent off
  // and is refused only after the click, with a warning and no call.
  const Case table[] = {
      {"two IDs regrouped", "123456789, 987 654321", "123 456 789,987 654 321", true,
       "invite:123456789,987654321|2 hours|see you|0|1|1|1", ""},
      {"eight digits", "12345678", "123 456 78", false, "", ""},
      {"nine zeros", "000000000", "000 000 000", false, "", ""},
      {"trailing comma", "123456789,", "123 456 789,", false, "", ""},
      {"own ID among them", "987654321,111222333", "987 654 321,111 222 333", true, "",
       "Cannot send invite to yourself, please remove your Id"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    gateway->calls.clear();
    prompt.asked.clear();
    bool checked = false;
    w.onInviteDialog = [&](TForm_InviteToSession* d) {
      // The zero timer puts the work off until an event loop runs with the dialog open. That has
      // to happen before the click on MakeInvite returns, since checked is read straight after it.
      QTimer::singleShot(0, d, [&, d] {
        // The defaults are this computer's settings for incoming connections.
        EXPECT_FALSE(d->scGPToggleSwitch_allowFileSharing->isChecked());
        EXPECT_FALSE(d->scCheckBox_AllowRemoteControl->isChecked());
        EXPECT_TRUE(d->scGPToggleSwitch_ShareClipboard->isChecked());
        EXPECT_TRUE(d->scGPToggleSwitch_requireConfirmInConn->isChecked());
        EXPECT_EQ(d->scGPComboBox_Validity->count(), 10);
        EXPECT_FALSE(d->btnSendInvite->isEnabled());
        d->scGPEdit_ToClientID->setText(c.typed);
        // Setting the text in code does not move the focus, so the exit handler is called
        // directly; the regrouped text and the state of Send are checked after it.
        d->scGPEdit_ToClientIDExit();
        EXPECT_EQ(d->scGPEdit_ToClientID->text(), c.shownAfterExit);
        EXPECT_EQ(d->btnSendInvite->isEnabled(), c.sendEnabled);
        d->scGPMemo_InvitationNote->setPlainText("see you");
        // Counted from 0, index 3 is the fourth validity, "2 hours", as in the expected call.
        d->scGPComboBox_Validity->setCurrentIndex(3);
        d->scGPToggleSwitch_requireConfirmInConn->setChecked(true);
        if (std::string(c.name) == "two IDs regrouped") mwtest::screenshot(d, "invitation_dialog");
        checked = true;
        if (d->btnSendInvite->isEnabled()) d->btnSendInvite->click();
        else d->btnAnnulla->click();
      });
    };
    w.scGPCharGlyphButton_MakeInvite->click();
    EXPECT_TRUE(checked);
    EXPECT_EQ(gateway->calls.filter("invite:"), c.expectedInvite.isEmpty() ? QStringList{} : QStringList{c.expectedInvite});
    QStringList warnings;
    for (const auto& a : prompt.asked)
      if (a.kind == "warning") warnings << a.text;
    EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList{} : QStringList{c.warning});
  }
  // The hook holds references to the row and to checked, which end with the loop, so it must not
  // stay installed.
  w.onInviteDialog = nullptr;
}

TEST_F(ConnectPanel, InvitationValiditiesGoOutInEnglish) {
  QStringList texts;
  for (const TInviteValidity& v : MW_InviteValidities()) texts << v.Untranslated();
  // The order is fixed here too; moving an entry would also change what an index chosen in the
  // dialog means.
  EXPECT_EQ(texts, (QStringList{"10 minutes", "30 minutes", "60 minutes", "2 hours", "4 hours", "12 hours", "24 hours",
                                "2 days", "5 days", "7 days"}));
  // The controller's reader turns each into a validity.
  for (const QString& t : texts) EXPECT_GT(GF_InvitationValiditySeconds(t), 0) << t.toStdString();
}

// The host password dialog keeps asking until four characters are typed; closing it gives
// nothing.
TEST_F(ConnectPanel, HostPasswordDialogWantsFourCharacters) {
  mwtest::ScriptedPrompt warnings;
  struct Case {
    const char* name;
    QString typed;
    bool close;
    QString result;
    int warned;
  };
  const Case table[] = {
      {"three characters stay", "abc", false, "", 1},
      {"four pass", "abcd", false, "abcd", 0},
      {"close", "abcd", true, "", 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    warnings.asked.clear();
    // A new dialog per row starts with no stored password. It is shown and not run modally, so the
    // test goes on and presses the buttons itself.
    TFRM_REQUEST_PASSWORD dialog(nullptr, &warnings);
    dialog.show();
    dialog.edtPassword->setText(c.typed);
    if (c.close) dialog.btnAnnulla->click();
    else dialog.btnOK->click();
    EXPECT_EQ(dialog._pwd, c.result);
    // Only a refused OK leaves the dialog open: "abc" keeps it visible, while "abcd" and closing
    // both hide it. Closing gives an empty result even though a valid password was typed.
    EXPECT_EQ(dialog.isVisible(), !c.close && c.result.isEmpty());
    EXPECT_EQ(int(warnings.asked.size()), c.warned);
    if (c.warned) {
      EXPECT_EQ(warnings.asked[0].text, "The password must be at least 4 characters long");
    }
    if (std::string(c.name) == "three characters stay") mwtest::screenshot(&dialog, "host_password_dialog");
  }
}

}  // namespace
