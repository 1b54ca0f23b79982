// The settings of the options page: loading them into the page and into the process-wide
// copies, "Save all", the bookkeeping of pending changes, the switches stored at once, and the
// language, video-quality and server lists.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <limits>

#include "connection/connection_globals.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/inbox_commands.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/fade_message.h"
#include "mainwindow/language_list.h"
#include "mainwindow/password_pair.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/history_page.h"
#include "mainwindow/last_connections.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

// A closed store reads as empty text, which the loaders treat like a setting that was not stored.
// The comparisons then decide the default: a test for "1" gives off, a test against "0" gives on.
QString readUser(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}
QString readSystem(const char* key) {
  return GV_SystemDB ? GV_SystemDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}
// Gives 0 for a closed store, so a flag compared with 1 then counts as off.
double readUserNumber(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueN(QString::fromLatin1(key)) : 0;
}
// False when the store is not open: the caller reports the save as failed.
bool writeUser(const QString& key, const QString& value, int number = 0) {
  if (!GV_UserDB || !GV_UserDB->IsConnected()) return false;
  GV_UserDB->SetConfigValue(key, value, number);
  return true;
}
// Same contract as writeUser, for the machine-wide store. Callers that go through a pointer to
// either function must pass the number themselves, because default arguments are not part of a
// function's type.
bool writeSystem(const QString& key, const QString& value, int number = 0) {
  if (!GV_SystemDB || !GV_SystemDB->IsConnected()) return false;
  GV_SystemDB->SetConfigValue(key, value, number);
  return true;
}

// Surrounding blanks are accepted and anything else that is not a whole int gives 0: " 8080 "
// becomes 8080, while "80a", "" and a value beyond the int range become 0. A minus sign passes, so
// callers that need a positive number test for it.
int numberOrZero(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  return ok ? n : 0;
}

// The regional gateways offered (caption = host + region).
const char* const kRegionalGateways[][2] = {
    {"eu.morvaneremote.example", " (Europe)"},        {"us.morvaneremote.example", " (North America)"},
    {"cn.morvaneremote.example", " (China)"},         {"ap.morvaneremote.example", " (Asia - Oceania)"},
    {"sa.morvaneremote.example", " (South America)"},
};

// The English captions of the video-quality list.
const char* const kSpeedCaptions[] = {"Higher frame rate (smoother)", "Balanced between frame rate and quality",
                                      "Higher video quality (sharper)"};

}  // namespace

// Builds the automatic entry first, then one "host (region)" caption per row of the table. The
// server setting is stored as caption text, not as an index, so rewording a caption makes a value
// stored under the old wording match nothing, and the page then shows entry 0.
QStringList TPrimaryForm::ServerEntryCaptions() {
  QStringList captions{QString::fromLatin1(kServerChoiceAutomatic)};
  for (const auto& gateway : kRegionalGateways)
    captions << QString::fromLatin1(gateway[0]) + QString::fromLatin1(gateway[1]);
  return captions;
}

// ---------------------------------------------------------------- change bookkeeping ---

void TPrimaryForm::SetSettingsModified() { _modified = true; }
// Read after a save: if the link is up and no server change is pending, the save sends the new
// values with UpdateLogin instead of reconnecting.
void TPrimaryForm::SetShouldSendModify() { _SouldSendModify = true; }
// Takes precedence over the send flag in the save. The link is dropped if it is up and then built
// again, so no separate UpdateLogin follows.
void TPrimaryForm::SetShouldChangeServer() { _ShouldChangeServer = true; }

// Disabling a QWidget disables its children as well, so one call covers the whole panel. The
// callers pass the object name of the group's own switch as skipName.
void TPrimaryForm::setGroupEnabled(QWidget* panel, bool enabled, const QString& skipName) {
  GF_SetEditControlsColor(panel, enabled, skipName, false);
  panel->setEnabled(enabled);
}

// One pair whose two entries differ is enough to block "Save all", even if its group is switched
// off. Every pair reports here through OnCompared, and the page loader calls it once more after
// filling the pairs.
void TPrimaryForm::updateSaveAllEnabled() {
  bool allMatch = true;
  for (TPasswordPair* pair : {unattendedPair_, configPair_, addressBookPair_, impersonationPair_, proxyPair_})
    allMatch = allMatch && pair->Matches();
  scGPButton_SaveAllSettings->setEnabled(allMatch);
}

// Call this once, after the controls and the password pairs exist: connections to lambdas are not
// recognised as duplicates, so a second call would run each handler twice. The signals used here
// also fire when program code changes a control. The handlers that mark changes do not look at
// loadingSettings_, which is why the loaders have to clear or restore the flags themselves.
void TPrimaryForm::connectSettingsHandlers() {
  // The three lambdas are the grades of a change: store it, store it and tell the gateway, or
  // store it and reconnect. A new control belongs in the list whose lambda matches what its
  // setting affects.
  auto modified = [this]() { SetSettingsModified(); };
  auto modifiedSend = [this]() {
    SetSettingsModified();
    SetShouldSendModify();
  };
  auto modifiedServer = [this]() {
    SetSettingsModified();
    SetShouldChangeServer();
  };
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           scCheckBox_AllowChangeResolution, scGPToggleSwitch_requireConfirmInConn, scGPToggleSwitch_allowFileSharing,
           scGPToggleSwitch_AllowHideDesktop, scGPToggleSwitch_ShareClipboard, scGPToggleSwitch_PreventSleep,
           scGPToggleSwitch_fitToWindowAtConnection, scGPToggleSwitch_LogMode, scGPCheckBox_ShowComputersWithNoGroup,
           scGPCheckBox_ShowComputersNotConnected})
    QObject::connect(b, &QAbstractButton::toggled, this, modified);
  // These also need UpdateLogin after the save, so they raise the send flag besides the modified
  // flag.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           scCheckBox_AllowRemoteControl, scGPToggleSwitch_NotAllowAddAddressBook, scCheckBox_LockScreenSessionEnd,
           scGPToggleSwitch_PromptForNote, scGPToggleSwitch_AllowAutoRec})
    QObject::connect(b, &QAbstractButton::toggled, this, modifiedSend);
  for (QLineEdit* e : {scEdit_CompanyName, scEdit_ComputerDescription, scGPEdit_CustomRecordingPath})
    QObject::connect(e, &QLineEdit::textChanged, this, modifiedSend);
  QObject::connect(scEdit_Impersonation, &QLineEdit::textChanged, this, modified);
  for (QLineEdit* e : {scEdit_AddressProxy, scEdit_Portproxy, scEdit_UsernameProxy})
    QObject::connect(e, &QLineEdit::textChanged, this, modifiedServer);
  // Console management counts as a server change, so toggling it makes the next save reconnect
  // rather than just send an update.
  QObject::connect(scGPToggleSwitch_MorvaneConsoleManagement, &QAbstractButton::toggled, this, modifiedServer);
  QObject::connect(scGPComboBox_SpeedSetTuning, &QComboBox::currentIndexChanged, this,
                   [this]() { scGPComboBox_SpeedSetTuningChange(); });
  QObject::connect(scGPComboBox_ConnectionServer, &QComboBox::currentIndexChanged, this,
                   [this]() { scGPComboBox_ConnectionServerChange(); });
  QObject::connect(scGPComboBox_Language, &QComboBox::currentIndexChanged, this,
                   [this]() { scGPComboBox_LanguageChange(); });

  // The password pairs: the first key marks the page; typing the custom access password also
  // tells the gateway, the proxy password rebuilds the link.
  for (TPasswordPair* pair : {configPair_, addressBookPair_, impersonationPair_}) {
    pair->OnFirstKey = modified;
    pair->OnCompared = [this](bool) { updateSaveAllEnabled(); };
  }
  unattendedPair_->OnFirstKey = modifiedSend;
  // The result passed in is ignored because the button depends on all five pairs, not on the one
  // that was just compared.
  unattendedPair_->OnCompared = [this](bool) {
    SetShouldSendModify();
    updateSaveAllEnabled();
  };
  proxyPair_->OnFirstKey = modifiedServer;
  proxyPair_->OnCompared = [this](bool) { updateSaveAllEnabled(); };

  // Group switches enable the controls of their panel.
  QObject::connect(scGPToggleSwitch_UnattendedAccess, &QAbstractButton::toggled, this, [this](bool on) {
    // A change here has to reach the gateway as well, unlike the configuration and address book
    // protection switches below, which stay local to the stores.
    SetSettingsModified();
    SetShouldSendModify();
    setGroupEnabled(scGPPanel_UnattendedAccess, on, QStringLiteral("scGPToggleSwitch_UnattendedAccess"));
  });
  QObject::connect(scGPToggleSwitch_ConfigPasswordProtection, &QAbstractButton::toggled, this, [this](bool on) {
    SetSettingsModified();
    setGroupEnabled(scGPPanel_ConfigPassword, on, QStringLiteral("scGPToggleSwitch_ConfigPasswordProtection"));
  });
  QObject::connect(scGPToggleSwitch_AddressBookProtection, &QAbstractButton::toggled, this, [this](bool on) {
    SetSettingsModified();
    // Tag 1 records a toggle made while the page was not loading. SetAllSettingsFields sets it
    // back to 0, so the mark covers the time since the last load.
    if (!loadingSettings_) scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 1);
    setGroupEnabled(scGPPanel_AddressBookPassword, on, QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
  });
  QObject::connect(scGPToggleSwitch_Impersonation, &QAbstractButton::toggled, this, [this](bool on) {
    SetSettingsModified();
    setGroupEnabled(scGPPanel_Impersonation, on, QStringLiteral("scGPToggleSwitch_Impersonation"));
  });
  QObject::connect(scGPToggleSwitch_UseProxy, &QAbstractButton::toggled, this, [this](bool on) {
    SetSettingsModified();
    SetShouldSendModify();
    SetShouldChangeServer();
    setGroupEnabled(scGPPanel_Proxy, on, QStringLiteral("scGPToggleSwitch_UseProxy"));
    // Detection cannot stay on without the proxy itself. The nested toggled signal this causes
    // arrives with on = false, which marks the change and refreshes the panel but does not toggle
    // anything back, so the two handlers do not loop.
    if (!on && scGPToggleSwitch_DetectProxyServer->isChecked()) scGPToggleSwitch_DetectProxyServer->setChecked(false);
  });
  QObject::connect(scGPToggleSwitch_DetectProxyServer, &QAbstractButton::toggled, this, [this](bool on) {
    SetSettingsModified();
    SetShouldChangeServer();
    setGroupEnabled(scGPPanel_Proxy, scGPToggleSwitch_UseProxy->isChecked(), QStringLiteral("scGPToggleSwitch_UseProxy"));
    // Switching detection on while the proxy is off is undone at once, from inside its own signal.
    // The page loader therefore has to set the proxy switch before this one, or a stored detection
    // setting would be lost while loading.
    if (on && !scGPToggleSwitch_UseProxy->isChecked()) scGPToggleSwitch_DetectProxyServer->setChecked(false);
  });
  QObject::connect(scGPToggleSwitchRestrictIDIP, &QAbstractButton::toggled, this,
                   [this]() { scGPToggleSwitchRestrictIDIPChangeState(); });

  // Switches stored at once.
  QObject::connect(scGPToggleSwitch_Enable2FASavedLogin, &QAbstractButton::toggled, this, [this](bool on) {
    // Without this guard, filling the page would write the value just read straight back to the
    // store. The other switches stored at once start with the same test for the same reason.
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Enable2FASavedLogin"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  });
  QObject::connect(scGPToggleSwitch_EnableForReconnection, &QAbstractButton::toggled, this, [this](bool on) {
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Enable2FAReconnection"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  });
  QObject::connect(scGPToggleSwitch_BetaChannel, &QAbstractButton::toggled, this, [this](bool on) {
    if (loadingSettings_) return;
    TProgramSettings settings = MW_ProgramSettings();
    // Kept to tell a real change from a repeat: the About page is reset and the update check
    // started only if the value differs from the one in force before.
    const bool oldBeta = settings.betaChannel;
    bool keep = true;
    // Only joining needs a confirmation. Leaving the channel skips the question because keep
    // starts as true.
    if (on) {
      keep = prompt().AskYesNo(
                 QStringLiteral("Confirm"),
                 QStringLiteral("Joining the beta channel gives you early access to try out new features before they "
                                "are officially released. However, it may affect your experience with the software. "
                                "Are you sure you want to proceed?"),
                 {}, 20000, false, true) == mrOk;
    }
    if (keep) {
      writeUser(QStringLiteral("BetaChannel"), on ? QStringLiteral("1") : QStringLiteral("0"), 0);
      settings.betaChannel = on;
      MW_SetProgramSettings(settings);
      if (oldBeta != on) {
        updateAboutPageResetAfterBeta();
        CheckForUpdate();
      }
    } else {
      // The refused switch is put back under the loading flag, so the nested toggled signal
      // returns at its first line instead of storing a value and possibly starting an update
      // check. The former flag value is restored rather than false, in case a load was already in
      // progress. Nothing is written to the store on this path.
      const bool wasLoading = loadingSettings_;
      loadingSettings_ = true;
      scGPToggleSwitch_BetaChannel->setChecked(false);
      loadingSettings_ = wasLoading;
      settings.betaChannel = false;
      MW_SetProgramSettings(settings);
    }
  });
  QObject::connect(scGPToggleSwitch_ListCrono, &QAbstractButton::toggled, this, [this](bool on) {
    if (loadingSettings_) return;
    // The view is stored as a word with a matching number, 1 for cards and 0 for the list. The
    // history is then reloaded through the callback, if one has been set.
    writeUser(QStringLiteral("ListCronoType"), QString::fromLatin1(on ? kViewCard : kViewList), on ? 1 : 0);
    if (onLoadHistory) onLoadHistory(on);
  });
  QObject::connect(scGPToggleSwitch_ListOrCard, &QAbstractButton::toggled, this, [this](bool on) {
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Listype"), QString::fromLatin1(on ? kViewCard : kViewList), on ? 1 : 0);
    RefreshAddressBook(scGPToggleSwitch_ListOrCard);
  });
  QObject::connect(scGPToggleSwitch_StartService, &QAbstractButton::toggled, this,
                   [this]() { scGPToggleSwitch_StartServiceChangeState(); });
  QObject::connect(scGPToggleSwitch_MultiUser, &QAbstractButton::toggled, this,
                   [this]() { scGPToggleSwitch_MultiUserChangeState(); });

  // Buttons.
  QObject::connect(scGPButton_SaveAllSettings, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_SaveAllSettingsClick(); });
  QObject::connect(scGPCharGlyphButton_LockOptions, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_LockOptionsClick(); });
  QObject::connect(scGPCharGlyphButton_Options, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_OptionsClick(); });
  QObject::connect(scGPCharGlyphButton_ControlloRemoto, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ControlloRemotoClick(); });
  QObject::connect(scGPCharGlyphButton_AddressBook, &QPushButton::clicked, this,
                   [this]() { addressBook_->scGPCharGlyphButton_AddressBookClick(); });
  QObject::connect(scGPCharGlyphButton_History, &QPushButton::clicked, this, [this]() { ShowPage(Page_Cronologia); });
  QObject::connect(scGPCharGlyphButton_AdminArea, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_AdminAreaClick(); });
  QObject::connect(scGPCharGlyphButton_Settings, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_SettingsClick(); });
  QObject::connect(scGPCharGlyphButton_Security, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_SecurityClick(); });
  QObject::connect(scGPCharGlyphButton_FileFolder, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_FileFolderClick(); });
  QObject::connect(scGPCharGlyphButton_Connection, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ConnectionClick(); });
  QObject::connect(scGPCharGlyphButton_Printers, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_PrintersClick(); });
  QObject::connect(scGPCharGlyphButton_about, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_aboutClick(); });
  QObject::connect(scGPCharGlyphButton_PrivacyPolicy, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_PrivacyPolicyClick(); });
  QObject::connect(scGPCharGlyphButton_EULA, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_EULAClick(); });
  QObject::connect(scGPButton_Update, &QPushButton::clicked, this, [this]() { scGPButton_UpdateClick(); });
  QObject::connect(scGPButton_DoUpdate, &QPushButton::clicked, this, [this]() { scGPButton_DoUpdateClick(); });
  QObject::connect(scGPButton_reboot, &QPushButton::clicked, this, [this]() { scGPButton_rebootClick(); });
  QObject::connect(scGPButton_ExportLogs, &QPushButton::clicked, this, [this]() { scGPButton_ExportLogsClick(); });
  QObject::connect(scGPButton_SelPath, &QPushButton::clicked, this, [this]() { scGPButton_SelPathClick(); });
  QObject::connect(scGPButton_Elevate, &QPushButton::clicked, this, [this]() { scGPButton_ElevateClick(); });
  QObject::connect(scGPCharGlyphButton_RefreshPswd, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_RefreshPswdClick(); });
  QObject::connect(scGPGlyphButton_addIPID, &QPushButton::clicked, this, [this]() { scGPGlyphButton_addIPIDClick(); });
  // Return in the edit field does the same as the add button, so both ways go through the same
  // handler.
  QObject::connect(scGPEdit_RestrictIDIP, &QLineEdit::returnPressed, this, [this]() { scGPGlyphButton_addIPIDClick(); });
  QObject::connect(scGPGlyphButton_RemovePID, &QPushButton::clicked, this,
                   [this]() { scGPGlyphButton_RemovePIDClick(); });
  QObject::connect(BT_connetti, &QPushButton::clicked, this, [this]() { ClickConnettiButton(BT_connetti); });
  WireConnectPanel();
  QObject::connect(scGPCharGlyphButton_Anonymous, &QPushButton::clicked, this,
                   [this]() { operatorLogin_->scGPCharGlyphButton_AnonymousClick(); });
  QObject::connect(Chat1, &QAction::triggered, this, [this]() { Chat1Click(); });
  QObject::connect(CloseConnection1, &QAction::triggered, this, [this]() { CloseConnection1Click(); });
}

// ------------------------------------------------------------------------ the loaders ---

void TPrimaryForm::LoadCustomProgramSettings() {
  try {
    // The resolution setting is read with a test for "1", so a missing value would count as off.
    // Storing "1" the first time makes on the default, and the page finds the same value when it
    // loads.
    if (GV_UserDB && readUser("AllowChangeResolution").isEmpty())
      writeUser(QStringLiteral("AllowChangeResolution"), QStringLiteral("1"), 1);
    // Works on a copy of the process-wide settings and puts it back as a whole, so fields not
    // assigned here, such as the beta channel or the video quality, keep their present values.
    TProgramSettings s = MW_ProgramSettings();
    s.companyName = readUser("CompanyNameOrganization");
    s.computerDescription = readUser("ComputerDescr");
    // The command-line switch wins over the store: with -DEBUGMODE debugging is on even if "0" is
    // stored.
    s.debug = readUser("DebugMode") == QLatin1String("1") || GF_CmdLineHasSwitch(QStringLiteral("-DEBUGMODE"));
    s.notAllowAddAddressBook = readUser("NotAllowAddAddressBook") == QLatin1String("1");
    s.allowOnlyViewing = readUser("AllowOnlyViewing") == QLatin1String("1");
    // Compared against "0", so a missing value counts as on. Most of the neighbouring flags are
    // compared with "1" and default to off; swapping the form of the test would change the default
    // for users who have not stored a value.
    s.shareFiles = readUser("ShareFiles") != QLatin1String("0");
    s.needAuthToConn = readUser("NeedAuthToConn") == QLatin1String("1");
    // The key is stored inverted: only "0" means that the clipboard is shared. A missing value
    // therefore leaves sharing off.
    s.shareClipboard = readUser("NotShareClipboardd") == QLatin1String("0");
    s.allowChangeResolution = readUser("AllowChangeResolution") == QLatin1String("1");
    s.preventSystemSleep = readUser("PreventSystemSleep") == QLatin1String("1");
    s.blockScreenOnEndSession = readUser("BlockScreenOnEndSession") == QLatin1String("1");
    s.allowRemoveDesktopBackground = readUser("AllowRemoveDesktopBackground") == QLatin1String("1");
    s.promptForNote = readUser("PromptForNote") == QLatin1String("1");
    s.windowsNotifications = readUser("WindowsNotifications") != QLatin1String("0");
    session_->SetAllowChangeResolution(s.allowChangeResolution);
    session_->SetDebugOn(s.debug);
    fileTransfer_->SetDebugOn(s.debug);
    QStringList restricted;
    // The call fills the list and its result tells whether the restriction is on. With no system
    // store the restriction is off and the list empty.
    s.connectionRestricted = GV_SystemDB ? GV_SystemDB->LoadRestrictedIDIP(restricted) : false;
    s.restrictedIDIP = restricted;
    // The host's admission check reads the list from here, at start and after every save.
    GF_SetRestrictedIDIP(s.connectionRestricted, restricted);
    // Has to come before LoadOperatorRecordingSettings, which takes its own fresh copy and writes
    // it back. In the reverse order this older copy would overwrite the recording values just
    // loaded.
    MW_SetProgramSettings(s);
    GF_PipeDebugMODE(s.debug);
    GF_SendDebugModeToFileViewer(s.debug);
    GF_SendShareClipboardToFileViewer(s.shareClipboard);
    LoadOperatorRecordingSettings();
  } catch (const std::exception& e) {
    // An exception raised before the copy is put back leaves the previous process-wide settings in
    // force; the caller is not told and goes on.
    GF_Log("[TPrimaryForm.LoadCustomProgramSettings] Err: " + QString::fromLocal8Bit(e.what()) + " ", true);
  }
}

// Runs at the end of both loaders, so the recording values in the process-wide copy and on the
// page are refreshed together. It can be nested in SetAllSettingsFields, hence the saved and
// restored loading flag: simply clearing it would end the outer load too early.
void TPrimaryForm::LoadOperatorRecordingSettings() {
  TProgramSettings s = MW_ProgramSettings();
  s.allowAutoRec = readUser("AllowAutoRec") == QLatin1String("1");
  s.recordingPath = readUser("CustomRecordingPath");
  MW_SetProgramSettings(s);
  const bool wasLoading = loadingSettings_;
  loadingSettings_ = true;
  // The handlers of the two controls raise both flags even during a load, and they run inside
  // setChecked and setText. Saving the flags first keeps a change the user has already made
  // pending, which clearing them would lose.
  const bool modified = _modified;
  const bool sendModify = _SouldSendModify;
  scGPToggleSwitch_AllowAutoRec->setChecked(s.allowAutoRec);
  scGPEdit_CustomRecordingPath->setText(s.recordingPath);
  // Program code filled these two: nothing the user changed.
  _modified = modified;
  _SouldSendModify = sendModify;
  loadingSettings_ = wasLoading;
}

// Rereads the whole page from the stores and also refreshes parts of the process-wide settings and
// the gateway's proxy, so it does more than fill controls. It discards pending changes: unsaved
// edits are overwritten and the three flags are cleared. After a save it must therefore run once
// the flags have been acted on.
void TPrimaryForm::SetAllSettingsFields(const QString& Caller) {
  Q_UNUSED(Caller);
  loadingSettings_ = true;
  try {
    const QString cp = readUser("CP");
    // The lock button makes sense only if a password is stored and has been unlocked; without
    // either there is nothing to lock again. The address book's button follows the same rule.
    scGPCharGlyphButton_LockOptions->setVisible(!cp.isEmpty() && !GV_UnlockedConfigPassword().isEmpty());

    // Unattended access: the stored form as placeholder.
    const QString hp = GF_GetHostPassword(true);
    unattendedPair_->Load(hp);
    scGPToggleSwitch_UnattendedAccess->setChecked(!hp.isEmpty());
    // Done explicitly although the switch has a handler for it: toggled is not emitted if
    // setChecked does not change the state, so on a load that finds the switch as it was the panel
    // could keep the wrong state.
    setGroupEnabled(scGPPanel_UnattendedAccess, !hp.isEmpty(), QStringLiteral("scGPToggleSwitch_UnattendedAccess"));

    const QString abp = readUser("ABP");
    addressBookPair_->Load(abp);
    scGPToggleSwitch_AddressBookProtection->setChecked(!abp.isEmpty());
    setGroupEnabled(scGPPanel_AddressBookPassword, !abp.isEmpty(),
                    QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
    scGPCharGlyphButton_LockAddressBook->setVisible(!abp.isEmpty() && !GV_UnlockedAddressBookPassword().isEmpty());
    // Clears the mark left by an earlier toggle of the user, so that the protection counts as
    // untouched from here on.
    scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 0);

    configPair_->Load(cp);
    scGPToggleSwitch_ConfigPasswordProtection->setChecked(!cp.isEmpty());
    setGroupEnabled(scGPPanel_ConfigPassword, !cp.isEmpty(), QStringLiteral("scGPToggleSwitch_ConfigPasswordProtection"));

    // Saved accounts: the list shows the user names; each entry keeps "user|stored password".
    scComboBox_MasterAccounts->clear();
    const QStringList rows = GV_UserDB ? GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")) : QStringList();
    for (const QString& row : rows) {
      // Splits at the first equals sign, so the value may contain more of them: "op1=a=b" gives
      // user "op1" and value "a=b". Rows without the sign (-1) or with nothing before it (0) are
      // skipped.
      const int eq = row.indexOf(u'=');
      if (eq <= 0) continue;
      const QString user = row.left(eq);
      scComboBox_MasterAccounts->addItem(user, user + u'|' + UnescapeIniValue(row.mid(eq + 1)));
    }
    const QString currentMA = readUser("CurrentMA");
    if (!currentMA.isEmpty()) {
      // The current account is stored as "user|password", and the list is searched by the part
      // before the bar. If that user is no longer listed, the selection stays as it is.
      const int index = scComboBox_MasterAccounts->findText(currentMA.section(u'|', 0, 0));
      if (index >= 0) scComboBox_MasterAccounts->setCurrentIndex(index);
    }
    // Needs both a stored account and at least one entry to choose from, so an empty list shows
    // the switch as off even if an account is still stored.
    scGPToggleSwitch_UseMasterAccount->setChecked(!currentMA.isEmpty() && scComboBox_MasterAccounts->count() > 0);

    // The plain switches of the table.
    for (const TSettingKey& row : MW_SettingsKeyTable()) {
      // Special and Text rows have no plain on/off meaning and are handled by their own code. Rows
      // without a control name have nothing on the page to set.
      if (row.read == TSettingRead::Special || row.read == TSettingRead::Text || !*row.control) continue;
      auto* control = findChild<QAbstractButton*>(QString::fromLatin1(row.control));
      // Controls are looked up by object name, so a renamed control drops out silently: its row is
      // neither loaded here nor written by the loop over the flag keys in SalvaOpzioni.
      if (!control) continue;
      const QString stored = row.store == TSettingStore::System ? readSystem(row.key) : readUser(row.key);
      control->setChecked(MW_ControlOnFromStored(row.read, stored));
    }

    // Server: entry 0, then the entry whose caption is the stored one.
    scGPComboBox_ConnectionServer->setCurrentIndex(0);
    const int server = scGPComboBox_ConnectionServer->findText(readUser("FQDNServer4"), Qt::MatchExactly);
    // A stored caption that is no longer in the list leaves entry 0 selected. The stored text
    // itself stays until the next save writes the selected caption.
    if (server >= 0) scGPComboBox_ConnectionServer->setCurrentIndex(server);

    // Video quality; an unexpected text leaves the list and the value as they are.
    const int speed = MW_SpeedEntryOfText(readUser("SpeedSetTuning"));
    if (speed >= 0) {
      scGPComboBox_SpeedSetTuning->setCurrentIndex(speed);
      TProgramSettings s = MW_ProgramSettings();
      s.videoQuality = MW_SpeedQualityOfEntry(speed);
      MW_SetProgramSettings(s);
    }

    // Proxy.
    bool autoDetect = false;
    const TGatewayProxy proxy = readStoredProxy("SetAllSettingsFields", &autoDetect);
    if (proxy.enabled) {
      // The fields show what the user typed, read from the store again, because proxy may hold the
      // detected address instead. Detection with nothing typed thus shows empty fields but still
      // gives the gateway a host.
      scEdit_AddressProxy->setText(readUser("ProxyAddress"));
      const int storedPort = numberOrZero(readUser("ProxyPort"));
      // A port of 0 stands for missing or unreadable and is shown as an empty field rather than as
      // "0".
      scEdit_Portproxy->setText(storedPort > 0 ? QString::number(storedPort) : QString());
      scEdit_UsernameProxy->setText(readUser("ProxyUsername"));
      const QString storedPassword = readUser("ProxyPassword");
      proxyPair_->Load(storedPassword.isEmpty() ? QString() : DecryptMachineBound(storedPassword));
      // The proxy switch has to come first: the handler of the detection switch turns itself off
      // again if the proxy switch is not yet on.
      scGPToggleSwitch_UseProxy->setChecked(true);
      scGPToggleSwitch_DetectProxyServer->setChecked(autoDetect);
    } else {
      scGPToggleSwitch_UseProxy->setChecked(false);
      scGPToggleSwitch_DetectProxyServer->setChecked(false);
    }
    setGroupEnabled(scGPPanel_Proxy, scGPToggleSwitch_UseProxy->isChecked(), QStringLiteral("scGPToggleSwitch_UseProxy"));
    applyProxyToGateway(proxy);

    scEdit_CompanyName->setText(readUser("CompanyNameOrganization"));
    scEdit_ComputerDescription->setText(readUser("ComputerDescr"));

    // Console management: the enciphered marker; absent means on.
    const QString acc = readUser("ACC");
    scGPToggleSwitch_MorvaneConsoleManagement->setChecked(
        acc.isEmpty() ||
        DecryptMachineBound(acc).compare(QLatin1String(kConsoleManagementOn), Qt::CaseInsensitive) == 0);

    // Impersonation.
    const QString impUser = readUser("ImpUsername");
    const QString impPassword = readUser("ImpPassword");
    scEdit_Impersonation->setText(impUser);
    impersonationPair_->Load(impPassword);
    // Both parts are needed; a user name without a stored password shows the switch as off, though
    // the name stays in its field.
    scGPToggleSwitch_Impersonation->setChecked(!impUser.isEmpty() && !impPassword.isEmpty());
    setGroupEnabled(scGPPanel_Impersonation, scGPToggleSwitch_Impersonation->isChecked(),
                    QStringLiteral("scGPToggleSwitch_Impersonation"));

    const TProgramSettings s = MW_ProgramSettings();
    {
      TProgramSettings copy = s;
      // The command-line switch is included again, since otherwise merely loading the page would
      // turn off debugging that was asked for at start.
      copy.debug = scGPToggleSwitch_LogMode->isChecked() || GF_CmdLineHasSwitch(QStringLiteral("-DEBUGMODE"));
      copy.fitToWindowsAtConnection = scGPToggleSwitch_fitToWindowAtConnection->isChecked();
      copy.betaChannel = scGPToggleSwitch_BetaChannel->isChecked();
      MW_SetProgramSettings(copy);
    }
    // Uses the snapshot taken before the copy was changed; the block above does not touch the
    // restriction fields, so they are still current.
    scGPToggleSwitchRestrictIDIP->setChecked(s.connectionRestricted);
    scGPGlyphButton_addIPID->setEnabled(s.connectionRestricted);
    fillRestrictedList(s.restrictedIDIP);
    scGPLabel_NotValidIDIP->setVisible(false);

    LoadOperatorRecordingSettings();
  } catch (...) {
    // The page loader never raises: the controls keep what they got so far.
    GF_LogCurrentException("[TPrimaryForm.SetAllSettingsFields]");
  }
  // From here on the code also runs after a failed load, so the button, the flags and the loading
  // state end up consistent in either case.
  updateSaveAllEnabled();
  // Must follow all the control changes: each setChecked, setText or setCurrentIndex above that
  // changed something has raised these flags through its handler. Clearing them any earlier would
  // leave a page nobody edited marked as modified.
  _modified = false;
  _SouldSendModify = false;
  _ShouldChangeServer = false;
  loadingSettings_ = false;
}

void TPrimaryForm::applyProxyToGateway(const TGatewayProxy& proxy) { gateway_->SetProxy(proxy); }

// Finds the proxy to use: the system's one if detection is on, the typed one otherwise. An empty
// host ends in a proxy that is not switched on here, which the page loader shows as both switches
// off. The caller's name serves as the tag of the log lines.
TGatewayProxy TPrimaryForm::readStoredProxy(const char* caller, bool* autoDetectOut) {
  const QString tag = QLatin1Char('[') + QLatin1String(caller) + QLatin1Char(']');
  QString proxyHost;
  int proxyPort = 0;
  const bool autoDetect = int(readUserNumber("ProxyAutoDetect")) == 1;
  if (autoDetect) {
    if (GF_GetProxyInfo(proxyHost, proxyPort)) {
      // Each successful detection is remembered in the system store, and the branch below falls
      // back on it when detection finds nothing. A proxy found earlier thus stays in use while
      // detection fails.
      writeSystem(QStringLiteral("AUTOProxyHost"), proxyHost, 0);
      writeSystem(QStringLiteral("AUTOProxyPort"), QString::number(proxyPort), proxyPort);
    } else {
      proxyHost = readSystem("AUTOProxyHost");
      proxyPort = numberOrZero(readSystem("AUTOProxyPort"));
    }
    GF_Log(tag + " Proxy auto " + proxyHost + " " + QString::number(proxyPort));
  } else {
    proxyHost = readUser("ProxyAddress");
    proxyPort = numberOrZero(readUser("ProxyPort"));
    GF_Log(tag + " Proxy manual " + proxyHost + " " + QString::number(proxyPort));
  }
  // Set before the early return, so the caller learns the detection setting even when no host was
  // found. Callers that do not need it may pass null.
  if (autoDetectOut) *autoDetectOut = autoDetect;
  TGatewayProxy proxy;
  if (proxyHost.isEmpty()) return proxy;
  proxy.enabled = true;
  proxy.host = proxyHost;
  proxy.port = proxyPort;
  const QString user = readUser("ProxyUsername");
  // The password is passed on only together with a user name; a stored password without one is
  // ignored.
  if (!user.isEmpty()) {
    proxy.userName = user;
    const QString storedPassword = readUser("ProxyPassword");
    proxy.password = storedPassword.isEmpty() ? QString() : DecryptMachineBound(storedPassword);
  }
  return proxy;
}

// Applies the stored proxy without touching the page. Failures are logged and kept inside, so the
// caller goes on with whatever proxy the gateway already has.
void TPrimaryForm::ApplyStoredProxy() {
  try {
    applyProxyToGateway(readStoredProxy("FormCreate"));
  } catch (...) {
    GF_LogCurrentException("[TPrimaryForm.ApplyStoredProxy]");
  }
}

void TPrimaryForm::fillRestrictedList(const QStringList& list) {
  scListBox_RestrictedIDIP->clear();
  scListBox_RestrictedIDIP->addItems(list);
}

// Takes the texts from the list box in the order shown, so entries added or removed on the page
// but not yet saved are included.
QStringList TPrimaryForm::restrictedList() const {
  QStringList list;
  for (int i = 0; i < scListBox_RestrictedIDIP->count(); ++i) list << scListBox_RestrictedIDIP->item(i)->text();
  return list;
}

// -------------------------------------------------------------------------- the save ---

void TPrimaryForm::SalvaOpzioni() {
  // 1-4: the security steps.
  saveSecuritySteps();

  // 5: accounts.
  if (scComboBox_MasterAccounts->count() == 0) scGPToggleSwitch_UseMasterAccount->setChecked(false);
  if (scGPToggleSwitch_UseMasterAccount->isChecked()) {
    const QString data = scComboBox_MasterAccounts->currentData().toString();
    // Undoes the "user|stored password" form the loader gave each entry. The first bar separates
    // the two, so a password may contain bars: "op1|x|y" gives "op1" and "x|y". Without a bar the
    // whole text is the user name.
    const int bar = data.indexOf(u'|');
    const QString user = bar >= 0 ? data.left(bar) : data;
    const QString password = bar >= 0 ? data.mid(bar + 1) : QString();
    writeUser(QStringLiteral("MasterAccountUsername"), user);
    writeUser(QStringLiteral("MasterAccountPassword"), password);
    writeUser(QStringLiteral("CurrentMA"), user + u'|' + password);
  } else {
    // All three values are emptied, because the loader decides from CurrentMA alone whether an
    // account is in use; leaving it would bring the switch back on at the next load.
    writeUser(QStringLiteral("MasterAccountUsername"), QString());
    writeUser(QStringLiteral("MasterAccountPassword"), QString());
    writeUser(QStringLiteral("CurrentMA"), QString());
  }

  // Server.
  writeUser(QStringLiteral("FQDNServer4"), scGPComboBox_ConnectionServer->currentText());
  GF_GetWebSocketPort();

  // Proxy.
  TGatewayProxy proxy;
  if (scGPToggleSwitch_UseProxy->isChecked()) {
    const QString port = scEdit_Portproxy->text();
    const bool detect = scGPToggleSwitch_DetectProxyServer->isChecked();
    const QString password = proxyPair_->Changed() || !proxyPair_->Text().isEmpty() ? proxyPair_->Text() : QString();
    // The same five values go to both stores. The calls go through a function pointer, which
    // carries no default arguments, so the number has to be written out even when it is 0.
    for (auto write : {&writeUser, &writeSystem}) {
      write(QStringLiteral("ProxyAddress"), scEdit_AddressProxy->text(), 0);
      write(QStringLiteral("ProxyPort"), port, numberOrZero(port));
      write(QStringLiteral("ProxyUsername"), scEdit_UsernameProxy->text(), 0);
      // An empty password is stored as empty text rather than enciphered, since the loaders take
      // empty text to mean that there is no password and skip deciphering.
      write(QStringLiteral("ProxyPassword"), password.isEmpty() ? QString() : EncryptMachineBound(password), 0);
      write(QStringLiteral("ProxyAutoDetect"), detect ? QStringLiteral("1") : QStringLiteral("0"), detect ? 1 : 0);
    }
    proxy.enabled = true;
    // The typed address is the starting value. With detection on it is replaced only if a system
    // proxy is found; otherwise the typed host and port stay in this proxy object.
    proxy.host = scEdit_AddressProxy->text();
    proxy.port = numberOrZero(port);
    if (!detect) {
      GF_Log("[SalvaOpzioni] Proxy manual: " + proxy.host + ":" + QString::number(proxy.port));
    } else {
      QString host;
      int systemPort = 0;
      if (NF_GetSystemProxy(host, systemPort)) {
        proxy.host = host;
        proxy.port = systemPort;
        GF_Log("[SalvaOpzioni] Proxy auto:  " + host + ":" + QString::number(systemPort));
        writeSystem(QStringLiteral("AUTOProxyHost"), host, 0);
        writeSystem(QStringLiteral("AUTOProxyPort"), QString::number(systemPort), systemPort);
      }
    }
    if (!scEdit_UsernameProxy->text().isEmpty()) {
      proxy.userName = scEdit_UsernameProxy->text();
      proxy.password = password;
    }
  } else {
    // The fields are emptied along with the user's rows, so the page and the store agree that no
    // proxy is set. Clearing a field that had text raises the server-change flag again, which does
    // no harm before the save tests it.
    scEdit_AddressProxy->clear();
    scEdit_Portproxy->clear();
    scEdit_UsernameProxy->clear();
    proxyPair_->Clear();
    for (const char* key : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"})
      writeUser(QString::fromLatin1(key), QString());
    writeUser(QStringLiteral("ProxyAutoDetect"), QStringLiteral("0"));
    // The machine-wide rows stay: the copy started by the service reads them.
    proxy.enabled = false;
    proxy.port = 80;
  }
  applyProxyToGateway(proxy);

  writeUser(QStringLiteral("CompanyNameOrganization"), scEdit_CompanyName->text());
  writeUser(QStringLiteral("ComputerDescr"), scEdit_ComputerDescription->text());

  // The flag keys, in their order, then the recording values.
  for (const QString& key : MW_SaveAllFlagOrder()) {
    const TSettingKey* row = MW_SettingKey(key);
    auto* control = row ? findChild<QAbstractButton*>(QString::fromLatin1(row->control)) : nullptr;
    if (!control) continue;
    // The conversion depends on the row's read kind, as the one in the loader does, so a new kind
    // has to be handled in both directions or a saved switch would come back in another state.
    writeUser(key, MW_StoredFromControl(row->read, control->isChecked()));
  }
  writeUser(QStringLiteral("CustomRecordingPath"), scGPEdit_CustomRecordingPath->text());
  writeUser(QStringLiteral("AllowAutoRec"), scGPToggleSwitch_AllowAutoRec->isChecked() ? "1" : "0");

  // Off has to be written explicitly as its own marker: an absent value counts as on when the page
  // is loaded.
  writeUser(QStringLiteral("ACC"), EncryptMachineBound(QString::fromLatin1(
                                       scGPToggleSwitch_MorvaneConsoleManagement->isChecked() ? kConsoleManagementOn
                                                                                               : kConsoleManagementOff)));

  saveImpersonationStep();

  for (const char* key : {"ShowPcNotAssignedToGroup", "ShowPcNotConnected"}) {
    const TSettingKey* row = MW_SettingKey(QString::fromLatin1(key));
    if (auto* control = findChild<QAbstractButton*>(QString::fromLatin1(row->control)))
      writeUser(QString::fromLatin1(key), MW_StoredFromControl(row->read, control->isChecked()));
  }

  const int speed = scGPComboBox_SpeedSetTuning->currentIndex();
  // With no entry selected the index is -1 and the stored value is left as it is. The upper limit
  // of 2 belongs to the three captions; another entry would need this limit, the caption table and
  // the loop in CreateSpeedMenu changed together.
  if (speed >= 0 && speed <= 2) {
    writeUser(QStringLiteral("SpeedSetTuning"), MW_SpeedSettingText(speed), speed);
    TProgramSettings s = MW_ProgramSettings();
    s.videoQuality = MW_SpeedQualityOfEntry(speed);
    MW_SetProgramSettings(s);
  }

  writeUser(QStringLiteral("FitToWindowsAtConnection"),
            scGPToggleSwitch_fitToWindowAtConnection->isChecked() ? "1" : "0");
  {
    // Set here directly because LoadCustomProgramSettings, which runs after the save, does not
    // read this key.
    TProgramSettings s = MW_ProgramSettings();
    s.fitToWindowsAtConnection = scGPToggleSwitch_fitToWindowAtConnection->isChecked();
    MW_SetProgramSettings(s);
  }

  saveRestrictedListStep();
}

// The order matters: store the page, reread the process-wide copies, let the gateway act on the
// flags, and only then reload the page, which clears those flags. The restore lambda runs on each
// way out once the flow has been entered, so the wait cursor, the thread bar and the close flag do
// not stay behind.
void TPrimaryForm::scGPCharGlyphButton_SaveAllSettingsClick() {
  TModalFlow flow(*this, "SaveAllSettings");
  if (!flow) return;
  closeFlow_._waitForCloseApp = true;
  setCursor(Qt::WaitCursor);
  ShowThreadBar();
  auto restore = [this]() {
    _modified = false;
    _SouldSendModify = false;
    _ShouldChangeServer = false;
    HideThreadBar();
    unsetCursor();
    closeFlow_._waitForCloseApp = false;
    update();
  };
  // Refused before anything is written. SalvaOpzioni would otherwise switch the account off
  // silently and the user would not learn why.
  if (scGPToggleSwitch_UseMasterAccount->isChecked() && scComboBox_MasterAccounts->count() == 0) {
    update();
    prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("Please select a Master/Operator account"));
    restore();
    return;
  }
  try {
    // The results of the single writes are not collected, so the state of both stores, taken
    // before the save, decides at the end whether success or failure is reported.
    const bool storesOpen = GV_UserDB && GV_UserDB->IsConnected() && GV_SystemDB && GV_SystemDB->IsConnected();
    SalvaOpzioni();
    LoadCustomProgramSettings();
    if (_ShouldChangeServer) {
      if (gateway_->ClientStatus() == CT_TClientState::Connected) {
        GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] DisconnectFromGateway "));
        gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toChangeServer);
        // Waits until the old link is gone or the limit of 5000 is reached, and then connects in
        // either case. The elapsed time is logged, which shows whether the limit was hit.
        const qint64 elapsed = waitPumping(5000, [this]() { return gateway_->Disconnected(); });
        GF_Log("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] Diconnected in  MS " + QString::number(elapsed));
      }
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] ConnectToGateway "));
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick]  PrimaryForm.ConnectToGateway"));
      ConnectToGateway();
    } else if (gateway_->ClientStatus() == CT_TClientState::Connected && _SouldSendModify) {
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] UpdateLogin "));
      gateway_->UpdateLogin();
    }
    SetAllSettingsFields(QStringLiteral("SaveAll"));
    if (storesOpen) {
      // Created at the first successful save and reused for the later ones.
      if (!fadeMessage_) fadeMessage_ = new TFormFadeMessage(this);
      fadeMessage_->ShowMessage(LF_TradStr(QStringLiteral("Options saved successfully")), this, 50);
    } else {
      // Nothing could be written: say so rather than report a save.
      prompt().ShowError(QStringLiteral("Error"), QStringLiteral("The settings could not be saved"));
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] EX " + QString::fromLocal8Bit(e.what()));
    // The save stopped part way: the user must not take it for done.
    prompt().ShowError(QStringLiteral("Error"), QStringLiteral("The settings could not be saved"));
  }
  restore();
}

// Keeps the ID as text and, where it fits, as a number. An ID that is not a number or exceeds the
// int range is stored with -1: "123456789" gives 123456789, while "3000000000" gives -1.
void TPrimaryForm::SaveIDAndGuidRemote() {
  const QString id = GV_IDRemote();
  bool ok = false;
  const qlonglong number = id.toLongLong(&ok);
  const int n = ok && number <= std::numeric_limits<int>::max() ? int(number) : -1;
  // In multi-user mode a remote session keeps its ID in the user's own store, so that sessions on
  // one machine do not overwrite each other's; in all other cases the machine-wide store is used.
  const bool userStore = GF_State()->GV_MultiUser && GF_IsRemoteSession();
  auto write = userStore ? &writeUser : &writeSystem;
  write(QStringLiteral("ID"), id, n);
  write(QStringLiteral("guid_remote"), GV_GuidRemote(), n);
}

// ------------------------------------------------------------------------- the lists ---

void TPrimaryForm::CreateLangMenu() {
  try {
    const bool wasLoading = loadingSettings_;
    // Clearing, filling and selecting would each fire the change handler and apply a language
    // along the way. The blocker lasts to the end of the try block, and the language is then
    // applied once by the call below it.
    QSignalBlocker block(scGPComboBox_Language);
    scGPComboBox_Language->clear();
    for (const TLangComboObj& entry : MW_LanguageEntries()) {
      scGPComboBox_Language->addItem(entry.Shown, entry.Text);
      // The entry's text sits in the default user role and identifies the language; the flag index
      // goes one role higher so that it does not overwrite it.
      scGPComboBox_Language->setItemData(scGPComboBox_Language->count() - 1, MW_LanguageFlagIndex(entry.Text),
                                         Qt::UserRole + 1);
    }
    scGPComboBox_Language->setVisible(scGPComboBox_Language->count() > 0);
    const QString current = GV_sCurrentLanguageName();
    int select = -1;
    for (int i = 0; i < scGPComboBox_Language->count(); ++i) {
      const QString name = scGPComboBox_Language->itemData(i).toString();
      // Without a current language English is chosen; otherwise the name is compared ignoring
      // case. If nothing matches, the index stays -1, no entry is selected and no language is
      // applied.
      if (current.isEmpty() ? name == QLatin1String("English") : name.compare(current, Qt::CaseInsensitive) == 0)
        select = i;
    }
    scGPComboBox_Language->setCurrentIndex(select);
    loadingSettings_ = wasLoading;
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.CreateLangMenu] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Selecting from program code applies the language, as a choice of the user would.
  if (scGPComboBox_Language->currentIndex() >= 0) scGPComboBox_LanguageChange();
}

void TPrimaryForm::CreateSpeedMenu() {
  try {
    // Keeps the filling and the default selection from marking the page as modified.
    QSignalBlocker block(scGPComboBox_SpeedSetTuning);
    scGPComboBox_SpeedSetTuning->clear();
    for (int i = 0; i < 3; ++i) {
      scGPComboBox_SpeedSetTuning->addItem(QString::fromLatin1(kSpeedCaptions[i]));
      // The English caption is kept beside the shown one, because a language change overwrites the
      // shown text and needs the original to translate from.
      scGPComboBox_SpeedSetTuning->setItemData(i, QString::fromLatin1(kSpeedCaptions[i]), Qt::UserRole);
    }
    // The middle entry is the default until SetAllSettingsFields finds a stored value it
    // recognises.
    scGPComboBox_SpeedSetTuning->setCurrentIndex(1);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.CreateSpeedMenu] - error: " + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPrimaryForm::scGPComboBox_SpeedSetTuningChange() { SetSettingsModified(); }

void TPrimaryForm::scGPComboBox_ConnectionServerChange() {
  SetSettingsModified();
  SetShouldChangeServer();
}

// Takes effect and is stored at once, without waiting for "Save all" and without marking the page
// as modified. CreateLangMenu calls it too, so building the menu also writes the selected language
// to the user's store.
void TPrimaryForm::scGPComboBox_LanguageChange() {
  const int index = scGPComboBox_Language->currentIndex();
  if (index < 0) return;
  // Looked up by the stored text of the entry, not by the caption shown, so captions may be
  // changed without affecting the selection.
  const TLangComboObj entry = MW_LanguageEntryFor(scGPComboBox_Language->itemData(index).toString());
  TCurrentLanguageValues values;
  values.name = entry.Text;
  values.domain = entry.Domain;
  values.code = entry.suffixWpmlWordpress;
  values.adminLocale = entry.LanguageAdminArea;
  MW_SetCurrentLanguageValues(values);
  // The current language is set before the dialogs, the form and the single texts below are
  // translated, so that they are all looked up in the new language.
  GV_SetCurrentLanguageName(entry.Text);
  writeUser(QString::fromLatin1(kCfgLanguageFile), entry.Text, 0);

  GF_ApplyLanguageToDialogs(entry.Text);
  // Translated from the design's English each time, so a language without a text leaves it
  // in English rather than in the language chosen before.
  restoreDesignTexts();
  LF_LoadFormLanguage(this, false);
  ShowAppTitle();

  GF_CHangeLanguageChat(entry.Text);
  GF_SendChangeLangToInboxViewer(entry.Text);
  GF_SendChangeLangToFileViewer(entry.Text);
  GF_CHangeLanguagePipeApp(entry.Text);

  UpdateStateLabel(false);
  // These menu texts are set one by one from their English originals, so each change starts from
  // English and not from the previous translation.
  Chat1->setText(LF_TradStr(QStringLiteral("Open Chat")));
  CloseConnection1->setText(LF_TradStr(QStringLiteral("Close Connection")));
  SignOut_Menu->setText(LF_TradStr(QStringLiteral("Sign out")));
  {
    // Changing from one language to another translates the English caption kept in the user role
    // again, not the text on display, which the lookup would not know. The selected entry stays
    // the same, and the blocker keeps the relabelling from counting as a change of the setting.
    QSignalBlocker block(scGPComboBox_SpeedSetTuning);
    for (int i = 0; i < scGPComboBox_SpeedSetTuning->count(); ++i)
      scGPComboBox_SpeedSetTuning->setItemText(
          i, LF_TradStr(scGPComboBox_SpeedSetTuning->itemData(i, Qt::UserRole).toString()));
  }
}
