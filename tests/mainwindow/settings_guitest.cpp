// The options page against real encrypted stores: the defaults of an empty store, the key
// table saved and loaded back as one table, secrets that stay byte for byte when nobody typed,
// the password pairs, the options lock, the address-book password check, the host password,
// the ID/IP list, the proxy, what "Save all" tells the gateway, the switches stored at once,
// the recording settings read again while the page is open, the language list and the small
// actions of the page.

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include "foundation/crypto_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/fade_message.h"
#include "mainwindow/password_pair.h"
#include "mainwindow/toggle_switch.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Types text into a field key by key, as a user would.
void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  for (const QChar c : text) {
    // The key code is 0 because QLineEdit inserts the text the event carries. Unlike setText, this
    // way of filling a field emits textEdited, so code that tells typing from loading can see the
    // difference.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &release);
  }
}

// Fixture of the options page tests. A test calls startInstallation, puts its values into the
// stores and only then asks for the window, which fills its controls from them. Values stored
// later show up through an explicit reload or in a new window.
class SettingsTest : public WindowTest {
 protected:
  TPrimaryForm& shownWindow() {
    TPrimaryForm& w = window();
    w.show();
    return w;
  }
  // Finds a switch by its object name, which is how the rows of the key table name their control.
  // The result is null when no button has that name, so the walk over the table asserts on it
  // before use.
  QAbstractButton* control(TPrimaryForm& w, const char* name) { return w.findChild<QAbstractButton*>(name); }
};

TEST_F(SettingsTest, EmptyStoreShowsTheDefaults) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  EXPECT_TRUE(w.scCheckBox_AllowRemoteControl->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_allowFileSharing->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_ShareClipboard->isChecked());
  EXPECT_TRUE(w.scGPCheckBox_ShowComputersWithNoGroup->isChecked());
  EXPECT_TRUE(w.scGPCheckBox_ShowComputersNotConnected->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_MorvaneConsoleManagement->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_WindowsNotifications->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_AllowHideDesktop->isChecked());
  // Index 1 is the medium quality; the last check of this test makes sure the process-wide copy
  // agrees with the list.
  EXPECT_EQ(w.scGPComboBox_SpeedSetTuning->currentIndex(), 1);
  EXPECT_EQ(w.scGPComboBox_ConnectionServer->currentText(), QString("Automatic"));
  EXPECT_FALSE(w.scGPToggleSwitch_UseProxy->isChecked());
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(w.scGPToggleSwitch_UnattendedAccess),
                             static_cast<QAbstractButton*>(w.scGPToggleSwitch_ConfigPasswordProtection),
                             static_cast<QAbstractButton*>(w.scGPToggleSwitch_AddressBookProtection),
                             static_cast<QAbstractButton*>(w.scGPToggleSwitch_Impersonation)})
    EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
  // Filling the page must not count as a change by the user, or leaving an untouched page would
  // bring up the question about unsaved settings.
  EXPECT_FALSE(w.Modified());
  EXPECT_EQ(MW_ProgramSettings().videoQuality, TMRTCVideoQualty::VQ_Medium);
}

// Every plain key of the table: the switch turned from what the empty store shows, saved,
// stored with the row's rule (the inverted keys store "1" for a switch that is off), and shown
// again by a new window.
TEST_F(SettingsTest, KeyTableRoundTrip) {
  startInstallation();
  QMap<QString, bool> flipped;
  {
    TPrimaryForm& w = shownWindow();
    for (const TSettingKey& row : MW_SettingsKeyTable()) {
      // Rows with another write rule are passed over, since pressing "Save all" is what this test
      // checks.
      if (row.written != TSettingWritten::SaveAll) continue;
      if (row.read == TSettingRead::Text) {
        auto* edit = w.findChild<QLineEdit*>(row.control);
        ASSERT_NE(edit, nullptr) << row.key;
        // The key is part of the value, so a text stored under the wrong key would show. The
        // recording path gets its closing slash here, and the new window is expected to show it in
        // exactly that form.
        edit->setText(QString("value of ") + row.key + (QString(row.key) == "CustomRecordingPath" ? "/" : ""));
        continue;
      }
      if (row.read == TSettingRead::Special) continue;
      QAbstractButton* b = control(w, row.control);
      ASSERT_NE(b, nullptr) << row.key;
      b->setChecked(!b->isChecked());
      // Keeps the position after the turn, read back from the button. It is the position of the
      // control and not the stored text, which is the opposite for inverted keys.
      flipped.insert(row.key, b->isChecked());
    }
    w.scGPComboBox_SpeedSetTuning->setCurrentIndex(0);
    w.scGPComboBox_ConnectionServer->setCurrentIndex(1);
    w.scGPToggleSwitch_MorvaneConsoleManagement->setChecked(false);
    EXPECT_TRUE(w.Modified());
    w.scGPCharGlyphButton_SaveAllSettingsClick();
    EXPECT_FALSE(w.Modified());
  }
  // With an empty map the loops below would pass without checking a single key.
  ASSERT_FALSE(flipped.isEmpty());
  for (auto it = flipped.cbegin(); it != flipped.cend(); ++it) {
    const TSettingKey* row = MW_SettingKey(it.key());
    EXPECT_EQ(readUser(it.key()), MW_StoredFromControl(row->read, it.value())) << it.key().toStdString();
  }
  EXPECT_EQ(readUser("CompanyNameOrganization"), QString("value of CompanyNameOrganization"));
  EXPECT_EQ(readUser("SpeedSetTuning"), QString("VQ_Highest"));
  // The row holds a number beside its text: the list index, 0 for VQ_Highest.
  EXPECT_EQ(GV_UserDB->GetConfigValueN("SpeedSetTuning"), 0);
  EXPECT_EQ(MW_ProgramSettings().videoQuality, TMRTCVideoQualty::VQ_Highest);
  // The server is stored by its caption and not by its index; index 1 chosen above gives the
  // caption at position 1.
  EXPECT_EQ(readUser("FQDNServer4"), TPrimaryForm::ServerEntryCaptions().at(1));
  // This value is stored encrypted, so it can be compared with plain text only after decrypting.
  EXPECT_EQ(DecryptMachineBound(readUser("ACC")), QString("0NO"));
  // The process-wide copies follow the save (remote control off = view only).
  EXPECT_EQ(MW_ProgramSettings().allowOnlyViewing, !flipped.value("AllowOnlyViewing"));
  // No negation here, in spite of the key's name: flipped holds the position of the switch, and
  // the copy has the same sense.
  EXPECT_EQ(MW_ProgramSettings().shareClipboard, flipped.value("NotShareClipboardd"));

  // The old window has to go first, so that the controls checked below are new ones filled from
  // the stores and not the ones the loop has set.
  form.reset();
  TPrimaryForm& again = shownWindow();
  for (auto it = flipped.cbegin(); it != flipped.cend(); ++it) {
    const TSettingKey* row = MW_SettingKey(it.key());
    EXPECT_EQ(control(again, row->control)->isChecked(), it.value()) << it.key().toStdString();
  }
  EXPECT_EQ(again.scEdit_ComputerDescription->text(), QString("value of ComputerDescr"));
  EXPECT_EQ(again.scGPEdit_CustomRecordingPath->text(), QString("value of CustomRecordingPath/"));
  EXPECT_EQ(again.scGPComboBox_SpeedSetTuning->currentIndex(), 0);
  EXPECT_EQ(again.scGPComboBox_ConnectionServer->currentIndex(), 1);
  EXPECT_FALSE(again.scGPToggleSwitch_MorvaneConsoleManagement->isChecked());
}

TEST_F(SettingsTest, UnexpectedVideoQualityTextLeavesTheListAsItIs) {
  startInstallation();
  // Neither the unknown word nor the 7 stored beside it may move the list, which stays on its
  // default, index 1.
  GV_UserDB->SetConfigValue("SpeedSetTuning", "VQ_Turbo", 7);
  TPrimaryForm& w = shownWindow();
  EXPECT_EQ(w.scGPComboBox_SpeedSetTuning->currentIndex(), 1);
}

TEST_F(SettingsTest, SecretsStayByteForByteWhenNobodyTyped) {
  startInstallation();
  GF_SaveHostPassword("Host-pass1", true);
  GV_UserDB->SetConfigValue("CP", EncryptMachineBound("config-pass"), 0);
  GV_UserDB->SetConfigValue("ABP", EncryptMachineBound("book-pass"), 0);
  GV_UserDB->SetConfigValue("ImpUsername", "svc-files", 0);
  GV_UserDB->SetConfigValue("ImpPassword", EncryptMachineBound("imp-pass"), 0);
  GV_UserDB->SetConfigValue("ProxyAddress", "proxy.lan", 0);
  GV_UserDB->SetConfigValue("ProxyPort", "3128", 3128);
  GV_UserDB->SetConfigValue("ProxyUsername", "pu", 0);
  GV_UserDB->SetConfigValue("ProxyPassword", EncryptMachineBound("proxy-pass"), 0);
  // These are compared in their stored form, so even a password that is decrypted and saved again
  // must come out as the same text. HP is handled apart because it lies in the system store.
  const QStringList keys{"CP", "ABP", "ImpUsername", "ImpPassword", "ProxyPassword"};
  QMap<QString, QString> before;
  for (const QString& k : keys) before.insert(k, readUser(k));
  const QString hpBefore = readSystem("HP");
  TPrimaryForm& w = shownWindow();
  EXPECT_EQ(w.scPasswordEdit_PasswordProxy->text(), QString("proxy-pass"));
  // The gateway needs the password in plain form, so loading has to decrypt it while the stored
  // row stays encrypted.
  EXPECT_EQ(gateway->proxy.password, QString("proxy-pass"));
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  for (const QString& k : keys) EXPECT_EQ(readUser(k), before.value(k)) << k.toStdString();
  EXPECT_EQ(readSystem("HP"), hpBefore);
  // An address-book password is set here, yet leaving its fields alone must not bring up the
  // question for the current one.
  EXPECT_TRUE(prompt.asked.empty() || prompt.kinds() == QStringList{});
  EXPECT_EQ(session->password, QString("Host-pass1"));
}

TEST_F(SettingsTest, PasswordPairsMustMatchExactlyBeforeSaveAllWorks) {
  startInstallation({"-DEBUGMODE"});
  TPrimaryForm& w = shownWindow();
  w.scGPToggleSwitch_UnattendedAccess->setChecked(true);
  typeInto(w.scPasswordEdit_UnattendedAccess, "Secret1");
  // Only the case of the first letter differs, so a comparison that ignores case would wrongly
  // accept the pair.
  typeInto(w.scPasswordEdit_UnattendedAccess_Check, "secret1");
  EXPECT_FALSE(w.scGPLabel_PasswordNotMatch->isHidden());
  EXPECT_FALSE(w.scGPButton_SaveAllSettings->isEnabled());
  EXPECT_EQ(TPasswordPair::Tag(w.scPasswordEdit_UnattendedAccess), 1);
  // typeInto adds to what the field already holds; without the clear it would end up as
  // "secret1Secret1".
  w.scPasswordEdit_UnattendedAccess_Check->clear();
  typeInto(w.scPasswordEdit_UnattendedAccess_Check, "Secret1");
  EXPECT_TRUE(w.scGPLabel_PasswordNotMatch->isHidden());
  EXPECT_TRUE(w.scGPButton_SaveAllSettings->isEnabled());
  EXPECT_TRUE(w.ShouldSendModify());
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_EQ(GF_GetHostPassword(false), QString("Secret1"));
  // The mode is C while a custom password is in force and A once it has been given up, as the next
  // test checks.
  EXPECT_EQ(GV_HostPasswordMode(), QString("C"));
  EXPECT_EQ(session->password, QString("Secret1"));
  // A custom password is shown as stars on the home page, while a temporary one is shown as it is,
  // because the user has to pass it on.
  EXPECT_EQ(w.Lab_PasswordRemote->text(), QString("*******"));
  // Neither the password nor its stored form reaches the log, even in debug mode.
  GV_Log->Flush();
  QFile log(GV_Log->FileNameAt(QDateTime::currentDateTime()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  // An empty log would let the two checks below pass for nothing.
  EXPECT_GT(text.size(), 0);
  EXPECT_FALSE(text.contains("Secret1"));
  EXPECT_FALSE(text.contains(readSystem("HP").toUtf8()));
}

TEST_F(SettingsTest, TurningTheCustomPasswordOffGivesATemporaryOneToTheSession) {
  startInstallation();
  GF_SaveHostPassword("Cust0m!", true);
  TPrimaryForm& w = shownWindow();
  ASSERT_EQ(GV_HostPasswordMode(), QString("C"));
  w.scGPToggleSwitch_UnattendedAccess->setChecked(false);
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_TRUE(readSystem("HP").isEmpty());
  EXPECT_EQ(GV_HostPasswordMode(), QString("A"));
  EXPECT_FALSE(GV_HostPassword().isEmpty());
  // Being non-empty is not enough: if the old custom password stayed in force as the temporary
  // one, turning the switch off would have no effect.
  EXPECT_NE(GV_HostPassword(), QString("Cust0m!"));
  // The global value, the session and the home page must all hold the same new password, or the
  // one shown to the user would not be the one the session has.
  EXPECT_EQ(session->password, GV_HostPassword());
  EXPECT_EQ(w.Lab_PasswordRemote->text(), GV_HostPassword());
}

TEST_F(SettingsTest, OptionsLockAsksOncePerRunUntilLockedAgain) {
  startInstallation();
  GV_UserDB->SetConfigValue("CP", EncryptMachineBound("opensesame"), 0);
  TPrimaryForm& w = shownWindow();
  // One entry per attempt, in this order: a wrong password, a closed dialog and the right
  // password.
  prompt.texts = {QString("wrong"), std::nullopt, QString("opensesame")};
  w.scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
  EXPECT_EQ(prompt.asked.back().text, QString("Password not valid. You cannot access program settings"));
  // The count already includes the refusal message of the wrong attempt. The cancelled attempt may
  // then add exactly one entry, the question itself, with no message after it.
  const size_t afterWrong = prompt.asked.size();
  w.scGPCharGlyphButton_OptionsClick();  // cancelled: nothing shown
  EXPECT_EQ(prompt.asked.size(), afterWrong + 1);
  w.scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Opzioni);
  EXPECT_TRUE(w.scGPCharGlyphButton_LockOptions->isVisibleTo(&w));
  w.ShowPage(w.Page_Home);
  // Taken after the successful unlock. The next click must leave the count as it is, which shows
  // that the unlock lasts beyond leaving the page.
  const size_t asked = prompt.asked.size();
  w.scGPCharGlyphButton_OptionsClick();  // unlocked for this run
  EXPECT_EQ(prompt.asked.size(), asked);
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Opzioni);
  w.scGPCharGlyphButton_LockOptionsClick();
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
  // After locking, the question must come back, so the count goes up by one; the closed dialog
  // again adds no message.
  prompt.texts = {std::nullopt};
  w.scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(prompt.asked.size(), asked + 1);
  EXPECT_EQ(prompt.asked.back().title, QString("Program configuration password"));
}

// answer is what the user gives when asked for the current password. written tells whether the new
// password reaches the store. warned separates a wrong answer, which is reported, from a cancelled
// one, which ends quietly.
struct BookCase {
  const char* name;
  std::optional<QString> answer;
  bool written;
  bool warned;
};

class AddressBookPassword : public SettingsTest, public ::testing::WithParamInterface<BookCase> {};

TEST_P(AddressBookPassword, ChangingItWhileLockedAsksTheCurrentOne) {
  const BookCase& c = GetParam();
  startInstallation();
  const QString old = EncryptMachineBound("book-old");
  GV_UserDB->SetConfigValue("ABP", old, 0);
  TPrimaryForm& w = shownWindow();
  // Both fields get the same text, so the pair matches and cannot be what stops the save; the
  // outcome then depends on the answer about the old password alone.
  typeInto(w.scGPPasswordEdit_AddressBook, "book-new");
  typeInto(w.scGPPasswordEdit_AddressBook_Check, "book-new");
  prompt.texts = {c.answer};
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  ASSERT_FALSE(prompt.asked.empty());
  EXPECT_EQ(prompt.asked[0].title, QString("Please enter your current address book password"));
  // Comparing encrypted texts works here because EncryptMachineBound is expected to give the same
  // output for the same input. In the refused cases the old row must be unchanged.
  EXPECT_EQ(readUser("ABP"), c.written ? EncryptMachineBound("book-new") : old);
  EXPECT_EQ(prompt.kinds().contains("warning"), c.warned);
}

// The wrong answer differs from the right one only in case, so the check of the current password
// has to be case sensitive.
INSTANTIATE_TEST_SUITE_P(Security, AddressBookPassword,
                         ::testing::Values(BookCase{"RightPassword", QString("book-old"), true, false},
                                           BookCase{"WrongPassword", QString("book-OLD"), false, true},
                                           BookCase{"Cancelled", std::nullopt, false, false}),
                         [](const ::testing::TestParamInfo<BookCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AllowedIdsAndAddressesAreCheckedAndSavedInOrder) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  w.scGPToggleSwitchRestrictIDIP->setChecked(true);
  struct Row {
    const char* entry;
    bool accepted;
  };
  for (const Row& r : {Row{"123 456 789", true}, Row{"10.0.0.1", true}, Row{"10.0.0.256", false}, Row{"12345678", false}}) {
    w.scGPEdit_RestrictIDIP->setText(r.entry);
    w.scGPGlyphButton_addIPIDClick();
    // An accepted entry hides the error label and empties the field for the next one. A refused
    // entry stays in the field, so that the user can correct it.
    EXPECT_EQ(w.scGPLabel_NotValidIDIP->isHidden(), r.accepted) << r.entry;
    EXPECT_EQ(w.scGPEdit_RestrictIDIP->text().isEmpty(), r.accepted) << r.entry;
  }
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  QStringList stored;
  EXPECT_TRUE(GV_SystemDB->LoadRestrictedIDIP(stored));
  // The entries come back in the order they were added, with the spaces of the ID kept and the two
  // refused ones left out.
  EXPECT_EQ(stored, (QStringList{"123 456 789", "10.0.0.1"}));
  EXPECT_EQ(MW_ProgramSettings().restrictedIDIP, stored);
  // An empty list switches the restriction off.
  w.scListBox_RestrictedIDIP->selectAll();
  w.scGPGlyphButton_RemovePIDClick();
  // The switch is turned on by hand although the list is now empty, so it has to be the save that
  // stores "0" and turns the switch off again.
  w.scGPToggleSwitchRestrictIDIP->setChecked(true);
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_EQ(readSystem("ConnectionRestricted"), QString("0"));
  EXPECT_FALSE(w.scGPToggleSwitchRestrictIDIP->isChecked());
}

TEST_F(SettingsTest, ProxyOffEmptiesTheUserRowsAndKeepsTheMachineRows) {
  startInstallation();
  // Both stores get the same rows, so the checks at the end can tell which of the two was emptied.
  for (TDBUser* db : {GV_UserDB.get(), GV_SystemDB.get()}) {
    db->SetConfigValue("ProxyAddress", "proxy.lan", 0);
    db->SetConfigValue("ProxyPort", "3128", 3128);
    db->SetConfigValue("ProxyPassword", EncryptMachineBound("pp"), 0);
  }
  TPrimaryForm& w = shownWindow();
  // No key for the switch itself was stored: the proxy rows alone are enough to show it as on.
  ASSERT_TRUE(w.scGPToggleSwitch_UseProxy->isChecked());
  EXPECT_TRUE(gateway->proxy.enabled);
  EXPECT_EQ(gateway->proxy.host, QString("proxy.lan"));
  w.scGPToggleSwitch_UseProxy->setChecked(false);
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_TRUE(readUser("ProxyAddress").isEmpty());
  EXPECT_TRUE(readUser("ProxyPassword").isEmpty());
  EXPECT_EQ(readUser("ProxyAutoDetect"), QString("0"));
  EXPECT_EQ(readSystem("ProxyAddress"), QString("proxy.lan"));
  EXPECT_FALSE(gateway->proxy.enabled);
  // With the proxy off the gateway gets port 80 and not the 3128 that is still in the machine
  // rows.
  EXPECT_EQ(gateway->proxy.port, 80);
}

TEST_F(SettingsTest, ProxyPortThatIsZeroOrNotANumberIsNotShown) {
  // One value is a number outside the usable range and the other cannot be read as a number; both
  // must leave the field empty instead of showing "0" or "x".
  for (const char* port : {"0", "x"}) {
    startInstallation();
    GV_UserDB->SetConfigValue("ProxyAddress", "proxy.lan", 0);
    GV_UserDB->SetConfigValue("ProxyPort", port, 0);
    TPrimaryForm& w = shownWindow();
    EXPECT_TRUE(w.scEdit_Portproxy->text().isEmpty()) << port;
    // Drops the window, so that the second round starts with a new installation and a new page.
    form.reset();
  }
}

TEST_F(SettingsTest, SaveAllWithAnAccountSwitchButNoAccountWarnsAndLeavesTheWindowUsable) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  w.scGPToggleSwitch_UseMasterAccount->setChecked(true);
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  ASSERT_EQ(prompt.kinds(), QStringList{"warning"});
  EXPECT_EQ(prompt.asked[0].text, QString("Please select a Master/Operator account"));
  // The save shows its busy state before it finds that the account is missing. This early way out
  // has to undo all of it: the bar, the busy bar, the wait cursor and the flag of the close flow.
  EXPECT_FALSE(w.pnlThreadBar->isVisible());
  EXPECT_EQ(w.BusyBar(), nullptr);
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
  EXPECT_FALSE(w.CloseFlow()._waitForCloseApp.load());
}

TEST_F(SettingsTest, ServerChangeRebuildsTheLinkAndACompanyChangeOnlyUpdatesTheLogin) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  // The gateway is a fake, so the connected state is set by hand. The call list is cleared as
  // well, because building the window may have left entries in it.
  gateway->status = CT_TClientState::Connected;
  gateway->disconnected = false;
  gateway->calls.clear();
  w.scEdit_CompanyName->setText("Acme");
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  // The filter drops unrelated calls, and the rest is compared as a whole list, so an extra
  // connect or disconnect would fail the test.
  EXPECT_EQ(gateway->calls.filter(QRegularExpression("^(updatelogin|connect|disconnect)")), QStringList{"updatelogin"});
  // The same starting point again, so that the second save is judged only by what the server
  // change causes.
  gateway->status = CT_TClientState::Connected;
  gateway->disconnected = false;
  gateway->calls.clear();
  w.scGPComboBox_ConnectionServer->setCurrentIndex(2);
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  // The order counts: the old link is closed, with the reason given, before the new one is opened.
  // A separate login update must not appear.
  EXPECT_EQ(gateway->calls.filter(QRegularExpression("^(updatelogin|connect|disconnect)")),
            (QStringList{"disconnect:" + QString::number(int(CT_TReasonsToDisconnect::toChangeServer)), "connect"}));
  ASSERT_TRUE(w.FadeMessage());
  EXPECT_EQ(w.FadeMessage()->scGPLabel_Message->text(), QString("Options saved successfully"));
}

TEST_F(SettingsTest, SwitchesStoredAtOnce) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  w.scGPToggleSwitch_Enable2FASavedLogin->setChecked(true);
  EXPECT_EQ(readUser("Enable2FASavedLogin"), QString("1"));
  w.scGPToggleSwitch_EnableForReconnection->setChecked(true);
  // Turned on and off again to show that off is written as "0" and not just left out of the store.
  w.scGPToggleSwitch_EnableForReconnection->setChecked(false);
  EXPECT_EQ(readUser("Enable2FAReconnection"), QString("0"));
  // Joining the beta channel is confirmed first; "No" leaves the switch off and nothing stored.
  prompt.yesNo = {mrAbort};
  w.scGPToggleSwitch_BetaChannel->setChecked(true);
  EXPECT_FALSE(w.scGPToggleSwitch_BetaChannel->isChecked());
  EXPECT_TRUE(readUser("BetaChannel").isEmpty());
  // The question carries a timer of 20000 ms, that is 20 seconds.
  EXPECT_EQ(prompt.asked.back().timerMs, 20000);
  w.scGPToggleSwitch_ListCrono->setChecked(true);
  EXPECT_EQ(readUser("ListCronoType"), QString("Card"));
  // The row holds the number 1 beside the text "Card", and both have to be written.
  EXPECT_EQ(GV_UserDB->GetConfigValueN("ListCronoType"), 1);
  // These switches are already stored, so they must not leave the page marked as having unsaved
  // changes.
  EXPECT_FALSE(w.Modified());
}

// The gateway has the recording settings read again while the page is open: the two controls
// follow the stores, what the user had not saved stays pending (neither lost nor invented), and
// the page is no longer taken for being filled afterwards (a switch stored at once stores).
TEST_F(SettingsTest, RecordingSettingsReloadKeepsWhatTheUserHadPending) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  // Changed behind the open page, so the controls can only follow through the reload below.
  GV_UserDB->SetConfigValue("AllowAutoRec", "1", 1);
  GV_UserDB->SetConfigValue("CustomRecordingPath", dir.path() + "/first/", 0);
  w.LoadOperatorRecordingSettings();
  EXPECT_TRUE(w.scGPToggleSwitch_AllowAutoRec->isChecked());
  EXPECT_EQ(w.scGPEdit_CustomRecordingPath->text(), dir.path() + "/first/");
  // Nothing was pending before the reload, so the controls it moves must not raise any of the
  // three flags.
  EXPECT_FALSE(w.Modified());
  EXPECT_FALSE(w.ShouldSendModify());
  EXPECT_FALSE(w.ShouldChangeServer());

  typeInto(w.scEdit_CompanyName, "Acme");
  // The handler is called directly, without a new choice in the list, which is enough to mark the
  // server as changed.
  w.scGPComboBox_ConnectionServerChange();
  // All three flags have to be up before the second reload, or finding them up afterwards would
  // prove nothing.
  ASSERT_TRUE(w.Modified() && w.ShouldSendModify() && w.ShouldChangeServer());
  GV_UserDB->SetConfigValue("AllowAutoRec", "0", 0);
  GV_UserDB->SetConfigValue("CustomRecordingPath", dir.path() + "/second/", 0);
  w.LoadOperatorRecordingSettings();
  EXPECT_FALSE(w.scGPToggleSwitch_AllowAutoRec->isChecked());
  EXPECT_EQ(w.scGPEdit_CustomRecordingPath->text(), dir.path() + "/second/");
  // The typed company name is not stored yet. A reload that filled the whole page would replace it
  // with the empty stored value.
  EXPECT_EQ(w.scEdit_CompanyName->text(), QString("Acme"));
  EXPECT_TRUE(w.Modified());
  EXPECT_TRUE(w.ShouldSendModify());
  EXPECT_TRUE(w.ShouldChangeServer());

  w.scGPToggleSwitch_ListCrono->setChecked(true);
  EXPECT_EQ(readUser("ListCronoType"), QString("Card"));
}

TEST_F(SettingsTest, LanguageListAppliesTheChoiceFromTheDesignsEnglish) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  EXPECT_EQ(w.scGPComboBox_Language->currentData().toString(), QString("English"));
  // Looks the entry up by its data, because the caption can differ from the name that is stored:
  // PortugueseBr is shown as "Brazilian Portuguese".
  auto choose = [&](const QString& name) {
    w.scGPComboBox_Language->setCurrentIndex(w.scGPComboBox_Language->findData(name));
  };
  choose("PortugueseBr");
  EXPECT_EQ(readUser("LanguageFile"), QString("PortugueseBr"));
  EXPECT_EQ(w.scGPComboBox_Language->currentText(), QString("Brazilian Portuguese"));
  choose("French");
  EXPECT_EQ(w.Chat1->text(), QString("Ouvrir le chat"));
  EXPECT_EQ(w.scGPCharGlyphButton_Options->text(), QString("Paramètres"));
  // German comes between the two French choices on purpose: it has a text for the history button,
  // which would stay there if a language were laid over the previous one.
  choose("German");
  EXPECT_EQ(w.Chat1->text(), QString("Chat öffnen"));
  EXPECT_EQ(w.scGPCharGlyphButton_Options->text(), QString("Einstellungen"));
  EXPECT_EQ(w.scGPCharGlyphButton_History->text(), QString("Verlauf"));
  choose("French");
  // French has no text for the history button: the design's English, not the German one.
  EXPECT_EQ(w.scGPCharGlyphButton_History->text(), QString("History"));
  EXPECT_EQ(w.scGPComboBox_SpeedSetTuning->itemText(0), QString("Higher frame rate (smoother)"));
  choose("English");
}

TEST_F(SettingsTest, NewPasswordOnlyWhileTheGatewayIsConnected) {
  startInstallation();
  GF_SaveHostPassword("Cust0m!", true);
  TPrimaryForm& w = shownWindow();
  w.scGPCharGlyphButton_RefreshPswdClick();
  // Without a connection the click must change nothing: no login update goes out and the custom
  // password stays stored.
  EXPECT_FALSE(gateway->calls.contains("updatelogin"));
  EXPECT_FALSE(readSystem("HP").isEmpty());
  gateway->status = CT_TClientState::Connected;
  w.scGPCharGlyphButton_RefreshPswdClick();
  // Exactly one update, so the refused click before did not leave a second one waiting.
  EXPECT_EQ(gateway->calls.count("updatelogin"), 1);
  // Asking for a new password gives up the custom one: the stored row is emptied, the mode goes to
  // A, and the label and the session both get the temporary password.
  EXPECT_TRUE(readSystem("HP").isEmpty());
  EXPECT_EQ(GV_HostPasswordMode(), QString("A"));
  EXPECT_EQ(w.Lab_PasswordRemote->text(), GV_HostPassword());
  EXPECT_EQ(session->password, GV_HostPassword());
}

TEST_F(SettingsTest, RecordingFolderGetsItsSeparatorAndACancelChangesNothing) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  // Stands for the folder picked in the dialog, given without a closing separator so that the page
  // has to add it.
  chosenFolder = dir.path() + "/rec";
  w.scGPButton_SelPathClick();
  EXPECT_EQ(w.scGPEdit_CustomRecordingPath->text(), dir.path() + "/rec/");
  EXPECT_TRUE(w.Modified());
  // An empty choice is how a cancelled dialog looks to the page. It must neither empty the field
  // nor add another separator.
  chosenFolder.clear();
  w.scGPButton_SelPathClick();
  EXPECT_EQ(w.scGPEdit_CustomRecordingPath->text(), dir.path() + "/rec/");
}

TEST_F(SettingsTest, LeavingUnsavedOptionsAsksOncePerRun) {
  startInstallation();
  TPrimaryForm& w = shownWindow();
  w.scGPCharGlyphButton_OptionsClick();
  ASSERT_EQ(w.PGV_Main->currentWidget(), w.Page_Opzioni);
  w.scGPToggleSwitch_PreventSleep->setChecked(true);
  // One answer for two attempts to leave. The first is refused and keeps the options page open.
  // The second goes through without a question although the change is still not saved, so the
  // count of prompts ends at 1.
  prompt.yesNo = {mrAbort};
  w.ShowPage(w.Page_Home);
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Opzioni);
  EXPECT_EQ(prompt.asked.back().title, QString("Settings not saved"));
  w.ShowPage(w.Page_Home);
  EXPECT_EQ(w.PGV_Main->currentWidget(), w.Page_Home);
  EXPECT_EQ(prompt.asked.size(), 1u);
}

}  // namespace
