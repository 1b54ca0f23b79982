// The options lock, the option pages' buttons, the list of IDs and addresses that may connect,
// and the small actions of the options page (new temporary password, note prompt off, log
// export, recording folder). The save of the secrets is the settings page's.

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/exception_handler.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/remote_id_rules.h"
#include "foundation/startup_init.h"
#include "foundation/system_info.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

// Returns an empty string when there is no user database, so callers see a missing database just
// as they see an empty value. OptionsClick then finds no configuration password and opens without
// a prompt.
QString readUser(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}
// Stores a text and a number under the same key. Without a connected database the write is dropped
// silently, so callers get no sign that nothing was stored.
void writeUser(const char* key, const QString& value, int number = 0) {
  if (GV_UserDB && GV_UserDB->IsConnected()) GV_UserDB->SetConfigValue(QString::fromLatin1(key), value, number);
}

}  // namespace

// ------------------------------------------------------------------- the options lock ---

void TPrimaryForm::scGPCharGlyphButton_OptionsClick() {
  TModalFlow flow(*this, "OptionsClick");
  if (!flow) return;
  GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] Start "));
  // This is the stored, encrypted form of the password. An empty value means that no lock is set,
  // and allowed keeps its initial true.
  const QString cp = readUser("CP");
  bool allowed = true;
  bool cancelled = false;
  // The prompt appears only when a password is stored and the options are not already unlocked, so
  // reopening the page after a correct answer does not ask again.
  if (!cp.isEmpty() && GV_UnlockedConfigPassword().isEmpty()) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] get password  "));
    const TPasswordAnswer answer = prompt().AskPassword(QStringLiteral("Program configuration password"));
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] verify password  "));
    // Only a confirmed prompt counts: a password that happens to read "Abort" unlocks too.
    cancelled = !answer.accepted;
    // The typed text is compared with the decrypted stored value. The && skips the decryption when
    // the prompt was cancelled.
    allowed = answer.accepted && answer.text == DecryptMachineBound(cp);
  }
  if (!allowed) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] could not open  "));
    // The click may already have moved the checked state of the navigation buttons, so a refused
    // entry puts it back on the remote control button.
    scGPCharGlyphButton_Settings->setChecked(false);
    scGPCharGlyphButton_ControlloRemoto->setChecked(true);
    if (!cancelled)
      prompt().ShowWarning(QStringLiteral("Warning"),
                           QStringLiteral("Password not valid. You cannot access program settings"));
    return;
  }
  // The encrypted value is kept as the unlocked marker, not the typed text. With no password set
  // this stores an empty string, and the lock button on the next line stays hidden.
  GV_SetUnlockedConfigPassword(cp);
  scGPCharGlyphButton_LockOptions->setVisible(!cp.isEmpty());
  GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick]  open  options "));
  scGPCharGlyphButton_Settings->setChecked(true);
  scGPCharGlyphButton_Options->setChecked(true);
  scGPPanel_RightButtonContainer->setVisible(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(0);
  ShowPage(Page_Opzioni);
  // The compact rebranded window gets its full width back for the options.
  if (GV_RebrandingCompactWindow() && GF_State()->GV_bIsRebranded && width() < createdWidth_) resize(width() * 2, height());
}

// Leaving comes first and locking second: the unlocked marker is cleared only once the options
// page is really no longer the current one. If ShowPage leaves the options in place, they stay
// unlocked and the lock button stays visible.
void TPrimaryForm::scGPCharGlyphButton_LockOptionsClick() {
  ShowPage(Page_Home);
  if (PGV_Main->currentWidget() != Page_Opzioni) {
    GV_SetUnlockedConfigPassword(QString());
    scGPCharGlyphButton_LockOptions->setVisible(false);
  }
}

// The three page buttons share one pattern: check the button, select the page by its fixed index
// (0 settings, 1 security, 2 files and folders) and show the button panel on the right. Changing
// the page order in the viewer means changing these indexes, and the 0 in OptionsClick too.
void TPrimaryForm::scGPCharGlyphButton_SettingsClick() {
  scGPCharGlyphButton_Settings->setChecked(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(0);
  scGPPanel_RightButtonContainer->setVisible(true);
}

void TPrimaryForm::scGPCharGlyphButton_SecurityClick() {
  scGPCharGlyphButton_Security->setChecked(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(1);
  scGPPanel_RightButtonContainer->setVisible(true);
}

void TPrimaryForm::scGPCharGlyphButton_FileFolderClick() {
  scGPCharGlyphButton_FileFolder->setChecked(true);
  scGPPageViewer_BodyOpzioni->setCurrentIndex(2);
  scGPPanel_RightButtonContainer->setVisible(true);
}

// ------------------------------------------------------------------- the ID/IP list ---

void TPrimaryForm::scGPGlyphButton_addIPIDClick() {
  // Clears the mark left by an earlier bad entry before anything else, so that it also goes away
  // when the field is now empty.
  scGPLabel_NotValidIDIP->setVisible(false);
  const QString text = scGPEdit_RestrictIDIP->text().trimmed();
  if (text.isEmpty()) return;
  // A rejected text stays in the field so that the user can correct it; only an accepted one is
  // cleared.
  if (!GF_IsValidIDOrIPv4(text)) {
    scGPLabel_NotValidIDIP->setVisible(true);
    return;
  }
  // The trimmed text goes in as it is, without a search for an equal entry. The list on screen
  // changes now, while the page is only marked as modified.
  scListBox_RestrictedIDIP->addItem(text);
  SetSettingsModified();
  scGPEdit_RestrictIDIP->clear();
}

void TPrimaryForm::scGPGlyphButton_RemovePIDClick() {
  const auto selected = scListBox_RestrictedIDIP->selectedItems();
  // Deleting a QListWidgetItem also takes it out of its list widget. The loop runs over the
  // separate list returned by selectedItems, so the removals do not disturb it.
  for (QListWidgetItem* item : selected) delete item;
  SetSettingsModified();
}

void TPrimaryForm::Delete1Click() { scGPGlyphButton_RemovePIDClick(); }

// The switch governs only the add button. Entries already in the list stay, and they can still be
// removed while the restriction is off.
void TPrimaryForm::scGPToggleSwitchRestrictIDIPChangeState() {
  scGPGlyphButton_addIPID->setEnabled(scGPToggleSwitchRestrictIDIP->isChecked());
  SetSettingsModified();
}

// --------------------------------------------------------------------- small actions ---

void TPrimaryForm::scGPCharGlyphButton_RefreshPswdClick() {
  TModalFlow flow(*this, "RefreshPassword");
  if (!flow) return;
  setCursor(Qt::WaitCursor);
  scGPCharGlyphButton_RefreshPswd->setEnabled(false);
  // Without a gateway connection the old password stays in force and the click has no effect
  // beyond the brief busy state.
  if (gateway_->ClientStatus() == CT_TClientState::Connected) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_RefreshPswdClick] UpdateLogin "));
    // The order matters: the new password and its mode are set first, then saved, then handed to
    // the session, and only then does the gateway log in again with it. The display is refreshed
    // last so that it shows the new value.
    GV_SetHostPassword(GF_GenerateTemporaryPassword());
    GV_SetHostPasswordMode(QStringLiteral("A"));
    GF_SaveHostPassword(QString(), false);
    // Incoming sessions are checked against the password the gateway now announces.
    session_->SetPassword(GV_HostPassword());
    gateway_->UpdateLogin();
    ShowOwnIdAndPassword();
  }
  scGPCharGlyphButton_RefreshPswd->setEnabled(true);
  unsetCursor();
}

// May be called from any thread. Off the GUI thread it queues itself there and returns at once, so
// the caller cannot count on the setting being changed yet.
void TPrimaryForm::disablePromptFotNoteAtTheEndOfsession() {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [this]() { disablePromptFotNoteAtTheEndOfsession(); });
    return;
  }
  writeUser("PromptForNote", QStringLiteral("0"), 0);
  {
    // Already stored: nothing is pending on the page because of it.
    TSettingsPage::TFillQuietly fill(settingsPage_, true);
    scGPToggleSwitch_PromptForNote->setChecked(false);
  }
  // The settings are read as a whole, changed in one field and written back, which keeps the other
  // values as they were.
  TProgramSettings s = MW_ProgramSettings();
  s.promptForNote = false;
  MW_SetProgramSettings(s);
}

void TPrimaryForm::scGPButton_ExportLogsClick() {
  TModalFlow flow(*this, "ExportLogs");
  if (!flow) return;
  // The path is joined without adding a separator, so GV_ProgramDataPath has to end with one.
  const QString folder = GF_State()->GV_ProgramDataPath + QStringLiteral("Exported/");
  setCursor(Qt::WaitCursor);
  const bool ok = GF_ExportAllLogs(folder);
  // The normal cursor returns before the folder opens or the error dialog appears, so neither is
  // shown under the wait cursor.
  unsetCursor();
  if (ok) env_.openFolder(folder);
  else prompt().ShowError(QStringLiteral("Error"), QStringLiteral("The logs could not be exported"));
}

// An empty folder stays empty, because adding a slash would turn it into the root "/". For example
// "/home/rec" becomes "/home/rec/", while "/home/rec/" is returned unchanged.
QString TPrimaryForm::WithTrailingSeparator(const QString& folder) {
  if (folder.isEmpty() || folder.endsWith(u'/')) return folder;
  return folder + u'/';
}

void TPrimaryForm::scGPButton_SelPathClick() {
  TModalFlow flow(*this, "SelectRecordingFolder");
  if (!flow) return;
  const QString chosen = env_.chooseFolder(LF_TradStr(QStringLiteral("Select Directory")), GetDesktopFolder());
  if (chosen.isEmpty()) return;
  // Separators are converted first because WithTrailingSeparator looks only for a forward slash. A
  // cancelled choice has already returned above, leaving the old path in the field.
  scGPEdit_CustomRecordingPath->setText(WithTrailingSeparator(QDir::fromNativeSeparators(chosen)));
}
