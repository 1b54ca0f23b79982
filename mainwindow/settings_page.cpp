// The options page: filling it from the stores and the process-wide copies of the settings,
// "Save all" with its security steps, the bookkeeping of pending changes, the switches stored
// at once, the stored proxy, and the language, video-quality and server lists.

#include "mainwindow/settings_page.h"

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
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

// An absent or closed-over store and an unset key look alike to the callers: an empty string. So a
// test written as == "1" reads such a setting as off, and one written as != "0" reads it as on.
// The comparison chosen at the call is the setting's default.
QString readUser(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}
QString readSystem(const char* key) {
  return GV_SystemDB ? GV_SystemDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}
// Asks for the numeric half of a row, the number that writeUser stores beside the text. Without a
// user store the result is 0, which readStoredProxy takes as "no automatic detection".
double readUserNumber(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueN(QString::fromLatin1(key)) : 0;
}
// False when the store is not open: the caller reports the save as failed.
bool writeUser(const QString& key, const QString& value, int number = 0) {
  // Tests both that the store object exists and that it is connected. The calls in this file drop
  // the result, so a save with a closed store runs to its end without writing; the "Save all"
  // click therefore checks the two stores itself.
  if (!GV_UserDB || !GV_UserDB->IsConnected()) return false;
  GV_UserDB->SetConfigValue(key, value, number);
  return true;
}
// Keeps the same signature as writeUser on purpose of use: SalvaOpzioni and SaveIDAndGuidRemote
// pick one of the two through a function pointer. Default arguments do not apply through a
// pointer, so those calls pass all three values.
bool writeSystem(const QString& key, const QString& value, int number = 0) {
  if (!GV_SystemDB || !GV_SystemDB->IsConnected()) return false;
  GV_SystemDB->SetConfigValue(key, value, number);
  return true;
}

// Surrounding blanks are accepted, anything else that is not a whole int gives 0: " 8080 " gives
// 8080, while "80a", an empty text and a number too large for int give 0. A negative number passes
// unchanged, so callers that need a port test for > 0 themselves.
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

// The automatic choice comes first, followed by the gateways in table order, each as host plus
// region. "Save all" stores the whole caption of the chosen entry and the loader searches for that
// exact text, so rewording a caption makes an earlier stored choice fall back to entry 0.
QStringList TSettingsPage::ServerEntryCaptions() {
  QStringList captions{QString::fromLatin1(kServerChoiceAutomatic)};
  for (const auto& gateway : kRegionalGateways)
    captions << QString::fromLatin1(gateway[0]) + QString::fromLatin1(gateway[1]);
  return captions;
}

// ---------------------------------------------------------------- change bookkeeping ---

TSettingsPage::TFillQuietly::TFillQuietly(TSettingsPage& page, bool keepPending)
    : page_(page),
      wasLoading_(page.loadingSettings_),
      keepPending_(keepPending),
      modified_(page._modified),
      sendModify_(page._SouldSendModify),
      changeServer_(page._ShouldChangeServer) {
  // The initialisers above have already copied the page's loading flag and its three pending
  // flags, so this line has to stay after them. Handlers that test loadingSettings_ now return
  // early for changes made by program code.
  page_.loadingSettings_ = true;
}

// With keepPending the three flags go back to what they were at construction, so marks set by the
// fill are dropped while the user's earlier changes stay pending. The loading flag returns to its
// former value rather than to false: a guard used inside SetAllSettingsFields must not end the
// loading state of the outer fill.
TSettingsPage::TFillQuietly::~TFillQuietly() {
  if (keepPending_) {
    page_._modified = modified_;
    page_._SouldSendModify = sendModify_;
    page_._ShouldChangeServer = changeServer_;
  }
  page_.loadingSettings_ = wasLoading_;
}

// True means the page may be left. Nothing is asked when no change is pending, or once
// _donotcheckagain is set.
bool TSettingsPage::ConfirmLeave() {
  if (!_modified || _donotcheckagain) return true;
  if (form_.prompt().AskYesNo(QStringLiteral("Settings not saved"),
                              QStringLiteral("Changes you made may not be saved. Continue anyway ?")) != mrOk) {
    // Set before the options button is checked again, because checking it can lead back here. With
    // the flag up, that second call returns at the first line instead of putting the same question
    // again.
    _donotcheckagain = true;
    form_.scGPCharGlyphButton_Options->setChecked(true);
    return false;
  }
  // Going on discards the changes: the page shows the stored settings again.
  SetAllSettingsFields(QStringLiteral("PGV_MainChangePage"));
  // The reload above has cleared the pending flags along with the discarded edits, so the next
  // call finds nothing to ask about.
  return true;
}

// skipName carries the object name of the group's own switch, which is to be left out of the
// recolouring. Enabling or disabling the panel takes its child controls along, so they need no
// calls of their own.
void TSettingsPage::setGroupEnabled(QWidget* panel, bool enabled, const QString& skipName) {
  GF_SetEditControlsColor(panel, enabled, skipName, false);
  panel->setEnabled(enabled);
}

// One button saves the whole page, so a single password pair whose two entries differ blocks
// saving of everything. The pairs report through OnCompared, which connectHandlers ties to this
// method; SetAllSettingsFields calls it too, after loading the pairs.
void TSettingsPage::updateSaveAllEnabled() {
  bool allMatch = true;
  for (TPasswordPair* pair :
       {form_.unattendedPair_, form_.configPair_, form_.addressBookPair_, form_.impersonationPair_, form_.proxyPair_})
    allMatch = allMatch && pair->Matches();
  form_.scGPButton_SaveAllSettings->setEnabled(allMatch);
}

// To be called once: the handlers are lambdas, which Qt cannot recognise as duplicates, so a
// second call would run each of them twice per change. They hold a pointer to this page with the
// form as context, so the page has to live as long as the form can still send signals.
void TSettingsPage::connectHandlers() {
  auto modified = [this]() { SetSettingsModified(); };
  // A change of this kind must also reach the gateway. On "Save all" the send flag leads to
  // UpdateLogin on the existing connection, if there is one.
  auto modifiedSend = [this]() {
    SetSettingsModified();
    SetShouldSendModify();
  };
  // A change of this kind affects how the gateway is reached. On "Save all" the server flag leads
  // to a disconnect and a new connection, and it takes precedence over the send flag.
  auto modifiedServer = [this]() {
    SetSettingsModified();
    SetShouldChangeServer();
  };
  // Switches whose new value needs neither a login update nor a new connection: they just mark the
  // page. A new switch belongs here, in the next list or among the server settings, depending on
  // what has to happen after the save.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           form_.scCheckBox_AllowChangeResolution, form_.scGPToggleSwitch_requireConfirmInConn,
           form_.scGPToggleSwitch_allowFileSharing, form_.scGPToggleSwitch_AllowHideDesktop,
           form_.scGPToggleSwitch_ShareClipboard, form_.scGPToggleSwitch_PreventSleep,
           form_.scGPToggleSwitch_fitToWindowAtConnection, form_.scGPToggleSwitch_LogMode,
           form_.scGPCheckBox_ShowComputersWithNoGroup, form_.scGPCheckBox_ShowComputersNotConnected})
    QObject::connect(b, &QAbstractButton::toggled, &form_, modified);
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           form_.scCheckBox_AllowRemoteControl, form_.scGPToggleSwitch_NotAllowAddAddressBook,
           form_.scCheckBox_LockScreenSessionEnd, form_.scGPToggleSwitch_PromptForNote,
           form_.scGPToggleSwitch_AllowAutoRec})
    QObject::connect(b, &QAbstractButton::toggled, &form_, modifiedSend);
  // textChanged also fires when program code calls setText, so filling the page runs these
  // handlers as well. That is why SetAllSettingsFields clears the flags at its very end and
  // LoadOperatorRecordingSettings restores them through TFillQuietly.
  for (QLineEdit* e : {form_.scEdit_CompanyName, form_.scEdit_ComputerDescription, form_.scGPEdit_CustomRecordingPath})
    QObject::connect(e, &QLineEdit::textChanged, &form_, modifiedSend);
  QObject::connect(form_.scEdit_Impersonation, &QLineEdit::textChanged, &form_, modified);
  for (QLineEdit* e : {form_.scEdit_AddressProxy, form_.scEdit_Portproxy, form_.scEdit_UsernameProxy})
    QObject::connect(e, &QLineEdit::textChanged, &form_, modifiedServer);
  QObject::connect(form_.scGPToggleSwitch_MorvaneConsoleManagement, &QAbstractButton::toggled, &form_, modifiedServer);
  QObject::connect(form_.scGPComboBox_SpeedSetTuning, &QComboBox::currentIndexChanged, &form_,
                   [this]() { scGPComboBox_SpeedSetTuningChange(); });
  QObject::connect(form_.scGPComboBox_ConnectionServer, &QComboBox::currentIndexChanged, &form_,
                   [this]() { scGPComboBox_ConnectionServerChange(); });
  QObject::connect(form_.scGPComboBox_Language, &QComboBox::currentIndexChanged, &form_,
                   [this]() { scGPComboBox_LanguageChange(); });

  // The password pairs: the first key marks the page; typing the custom access password also
  // tells the gateway, the proxy password rebuilds the link.
  for (TPasswordPair* pair : {form_.configPair_, form_.addressBookPair_, form_.impersonationPair_}) {
    pair->OnFirstKey = modified;
    pair->OnCompared = [this](bool) { updateSaveAllEnabled(); };
  }
  form_.unattendedPair_->OnFirstKey = modifiedSend;
  // Unlike the other pairs, each comparison here raises the send flag again, in addition to the
  // first key, before the save button is re-evaluated.
  form_.unattendedPair_->OnCompared = [this](bool) {
    SetShouldSendModify();
    updateSaveAllEnabled();
  };
  form_.proxyPair_->OnFirstKey = modifiedServer;
  form_.proxyPair_->OnCompared = [this](bool) { updateSaveAllEnabled(); };

  // Group switches enable the controls of their panel.
  QObject::connect(form_.scGPToggleSwitch_UnattendedAccess, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    SetShouldSendModify();
    // Runs during loading too, so the panel follows a switch set by the loader. The loader still
    // calls setGroupEnabled itself, because setChecked with an unchanged value sends no signal.
    setGroupEnabled(form_.scGPPanel_UnattendedAccess, on, QStringLiteral("scGPToggleSwitch_UnattendedAccess"));
  });
  QObject::connect(form_.scGPToggleSwitch_ConfigPasswordProtection, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    setGroupEnabled(form_.scGPPanel_ConfigPassword, on, QStringLiteral("scGPToggleSwitch_ConfigPasswordProtection"));
  });
  QObject::connect(form_.scGPToggleSwitch_AddressBookProtection, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    // Tag 1 records that the user moved this switch. saveSecuritySteps reads it to decide whether
    // the current address-book password must be asked for, so a change made by the loader must not
    // set it.
    if (!loadingSettings_) form_.scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 1);
    setGroupEnabled(form_.scGPPanel_AddressBookPassword, on, QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
  });
  QObject::connect(form_.scGPToggleSwitch_Impersonation, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    setGroupEnabled(form_.scGPPanel_Impersonation, on, QStringLiteral("scGPToggleSwitch_Impersonation"));
  });
  QObject::connect(form_.scGPToggleSwitch_UseProxy, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    SetShouldSendModify();
    // Both flags are raised, but the save tests the server flag first, so switching the proxy
    // leads to a new connection and not to a separate login update.
    SetShouldChangeServer();
    setGroupEnabled(form_.scGPPanel_Proxy, on, QStringLiteral("scGPToggleSwitch_UseProxy"));
    // Detection without a proxy makes no sense, so it goes off along with it. This setChecked runs
    // the detection handler below with on = false, which changes no further switch, so the two
    // handlers do not chase each other.
    if (!on && form_.scGPToggleSwitch_DetectProxyServer->isChecked())
      form_.scGPToggleSwitch_DetectProxyServer->setChecked(false);
  });
  QObject::connect(form_.scGPToggleSwitch_DetectProxyServer, &QAbstractButton::toggled, &form_, [this](bool on) {
    SetSettingsModified();
    SetShouldChangeServer();
    // The panel depends on the proxy switch and not on this one: turning detection on or off
    // leaves the manual fields usable as long as the proxy is in use.
    setGroupEnabled(form_.scGPPanel_Proxy, form_.scGPToggleSwitch_UseProxy->isChecked(),
                    QStringLiteral("scGPToggleSwitch_UseProxy"));
    // Turned on while the proxy is off, the switch goes straight back. The nested call arrives
    // with on = false and ends there. For the same reason program code has to set the proxy switch
    // before the detection switch.
    if (on && !form_.scGPToggleSwitch_UseProxy->isChecked())
      form_.scGPToggleSwitch_DetectProxyServer->setChecked(false);
  });
  QObject::connect(form_.scGPToggleSwitchRestrictIDIP, &QAbstractButton::toggled, &form_,
                   [this]() { form_.scGPToggleSwitchRestrictIDIPChangeState(); });

  // Switches stored at once.
  QObject::connect(form_.scGPToggleSwitch_Enable2FASavedLogin, &QAbstractButton::toggled, &form_, [this](bool on) {
    // These switches write to the user store the moment they are moved and do not wait for "Save
    // all". While the page is being filled they must stay silent, or loading would write the
    // values back.
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Enable2FASavedLogin"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  });
  QObject::connect(form_.scGPToggleSwitch_EnableForReconnection, &QAbstractButton::toggled, &form_, [this](bool on) {
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Enable2FAReconnection"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  });
  QObject::connect(form_.scGPToggleSwitch_BetaChannel, &QAbstractButton::toggled, &form_, [this](bool on) {
    if (loadingSettings_) return;
    TProgramSettings settings = MW_ProgramSettings();
    // The value in force before the click, kept so that the update check further down runs on a
    // real change and not when the switch merely arrives at the value already in use.
    const bool oldBeta = settings.betaChannel;
    bool keep = true;
    if (on) {
      // The question is put for joining; leaving the channel goes through without one. Any answer
      // other than mrOk counts as a refusal.
      keep = form_.prompt().AskYesNo(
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
        form_.updateAboutPageResetAfterBeta();
        form_.CheckForUpdate();
      }
    } else {
      {
        // Moving the switch back sends toggled at once and re-enters this handler. The guard
        // raises loadingSettings_ for that moment, so the nested call returns at its first line
        // and does not run the steps for a user turning the channel off. The braces end the guard
        // right after.
        TFillQuietly fill(*this);
        form_.scGPToggleSwitch_BetaChannel->setChecked(false);
      }
      settings.betaChannel = false;
      MW_SetProgramSettings(settings);
    }
  });
  QObject::connect(form_.scGPToggleSwitch_ListCrono, &QAbstractButton::toggled, &form_, [this](bool on) {
    if (loadingSettings_) return;
    writeUser(QStringLiteral("ListCronoType"), QString::fromLatin1(on ? kViewCard : kViewList), on ? 1 : 0);
    // The callback is optional; when none is set, the choice is stored and the history view is
    // left alone.
    if (form_.onLoadHistory) form_.onLoadHistory(on);
  });
  QObject::connect(form_.scGPToggleSwitch_ListOrCard, &QAbstractButton::toggled, &form_, [this](bool on) {
    if (loadingSettings_) return;
    writeUser(QStringLiteral("Listype"), QString::fromLatin1(on ? kViewCard : kViewList), on ? 1 : 0);
    form_.RefreshAddressBook(form_.scGPToggleSwitch_ListOrCard);
  });

  QObject::connect(form_.scGPButton_SaveAllSettings, &QPushButton::clicked, &form_,
                   [this]() { scGPCharGlyphButton_SaveAllSettingsClick(); });
}

// ------------------------------------------------------------------------ the loaders ---

void TSettingsPage::LoadCustomProgramSettings() {
  try {
    // Gives the setting its default of on: the read further down accepts just "1", so a store
    // without this key would otherwise count as off. An empty stored value is treated like a
    // missing one.
    if (GV_UserDB && readUser("AllowChangeResolution").isEmpty())
      writeUser(QStringLiteral("AllowChangeResolution"), QStringLiteral("1"), 1);
    // Works on a copy and publishes it as a whole further down. Fields not assigned here, such as
    // betaChannel and videoQuality, keep their present values. An exception before the copy is
    // published leaves the process-wide settings as they were.
    TProgramSettings s = MW_ProgramSettings();
    s.companyName = readUser("CompanyNameOrganization");
    s.computerDescription = readUser("ComputerDescr");
    // The command-line switch turns debugging on for this run whatever is stored, and the stored
    // value is not changed by it. SetAllSettingsFields repeats the same rule, so a refill of the
    // page does not switch it off.
    s.debug = readUser("DebugMode") == QLatin1String("1") || GF_CmdLineHasSwitch(QStringLiteral("-DEBUGMODE"));
    s.notAllowAddAddressBook = readUser("NotAllowAddAddressBook") == QLatin1String("1");
    s.allowOnlyViewing = readUser("AllowOnlyViewing") == QLatin1String("1");
    // Compared with "0", so a missing value means that file sharing is on. Most neighbours are
    // compared with "1" and are off when missing; changing the form of the comparison changes the
    // default for users who have never saved.
    s.shareFiles = readUser("ShareFiles") != QLatin1String("0");
    s.needAuthToConn = readUser("NeedAuthToConn") == QLatin1String("1");
    // The key holds the opposite of the field: "0" means the clipboard is shared. A missing value
    // gives not shared.
    s.shareClipboard = readUser("NotShareClipboardd") == QLatin1String("0");
    s.allowChangeResolution = readUser("AllowChangeResolution") == QLatin1String("1");
    s.preventSystemSleep = readUser("PreventSystemSleep") == QLatin1String("1");
    s.blockScreenOnEndSession = readUser("BlockScreenOnEndSession") == QLatin1String("1");
    s.allowRemoveDesktopBackground = readUser("AllowRemoveDesktopBackground") == QLatin1String("1");
    s.promptForNote = readUser("PromptForNote") == QLatin1String("1");
    s.windowsNotifications = readUser("WindowsNotifications") != QLatin1String("0");
    form_.session_->SetAllowChangeResolution(s.allowChangeResolution);
    form_.session_->SetDebugOn(s.debug);
    form_.fileTransfer_->SetDebugOn(s.debug);
    QStringList restricted;
    s.connectionRestricted = GV_SystemDB ? GV_SystemDB->LoadRestrictedIDIP(restricted) : false;
    s.restrictedIDIP = restricted;
    // The host's admission check reads the list from here, at start and after every save.
    GF_SetRestrictedIDIP(s.connectionRestricted, restricted);
    MW_SetProgramSettings(s);
    // From here the new values go to the other parts of the program that keep their own copy of
    // the debug and clipboard settings, so a save takes effect without a restart.
    GF_PipeDebugMODE(s.debug);
    GF_SendDebugModeToFileViewer(s.debug);
    GF_SendShareClipboardToFileViewer(s.shareClipboard);
    // Has to follow MW_SetProgramSettings. The call takes its own copy of the settings, adds the
    // two recording values and publishes it; placed earlier, its result would be overwritten by
    // the older recording values held in s.
    LoadOperatorRecordingSettings();
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.LoadCustomProgramSettings] Err: " + QString::fromLocal8Bit(e.what()) + " ", true);
  }
}

void TSettingsPage::LoadOperatorRecordingSettings() {
  TProgramSettings s = MW_ProgramSettings();
  s.allowAutoRec = readUser("AllowAutoRec") == QLatin1String("1");
  s.recordingPath = readUser("CustomRecordingPath");
  MW_SetProgramSettings(s);
  // Program code fills these two: nothing the user changed.
  TFillQuietly fill(*this, true);
  // Both controls are connected to the handler that raises the modified and send flags. The guard
  // above puts the flags back, so a reload of these values neither hides nor invents a pending
  // change.
  form_.scGPToggleSwitch_AllowAutoRec->setChecked(s.allowAutoRec);
  form_.scGPEdit_CustomRecordingPath->setText(s.recordingPath);
}

// Fills the page while its signals stay connected, so handlers run and may raise pending flags on
// the way. The method copes by raising loadingSettings_ first and clearing all flags last. It also
// has effects beyond the page: it hands the stored proxy to the gateway and updates several
// process-wide settings.
void TSettingsPage::SetAllSettingsFields(const QString& Caller) {
  Q_UNUSED(Caller);
  loadingSettings_ = true;
  try {
    const QString cp = readUser("CP");
    // The button that locks the options again has a purpose just when a configuration password is
    // stored and has been entered in this run. With no password, or with the page still locked, it
    // stays hidden.
    form_.scGPCharGlyphButton_LockOptions->setVisible(!cp.isEmpty() && !GV_UnlockedConfigPassword().isEmpty());

    // Unattended access: the stored form as placeholder.
    const QString hp = GF_GetHostPassword(true);
    form_.unattendedPair_->Load(hp);
    // No key of its own exists for this switch: it is on exactly when a host password is stored.
    // The address-book and configuration protection switches below are derived in the same way, so
    // emptying the stored password is what turns a protection off.
    form_.scGPToggleSwitch_UnattendedAccess->setChecked(!hp.isEmpty());
    setGroupEnabled(form_.scGPPanel_UnattendedAccess, !hp.isEmpty(),
                    QStringLiteral("scGPToggleSwitch_UnattendedAccess"));

    const QString abp = readUser("ABP");
    form_.addressBookPair_->Load(abp);
    form_.scGPToggleSwitch_AddressBookProtection->setChecked(!abp.isEmpty());
    setGroupEnabled(form_.scGPPanel_AddressBookPassword, !abp.isEmpty(),
                    QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
    form_.scGPCharGlyphButton_LockAddressBook->setVisible(!abp.isEmpty() &&
                                                          !GV_UnlockedAddressBookPassword().isEmpty());
    // Starts a new round: from here Tag turns to 1 when the user moves the switch.
    form_.scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 0);

    form_.configPair_->Load(cp);
    form_.scGPToggleSwitch_ConfigPasswordProtection->setChecked(!cp.isEmpty());
    setGroupEnabled(form_.scGPPanel_ConfigPassword, !cp.isEmpty(),
                    QStringLiteral("scGPToggleSwitch_ConfigPasswordProtection"));

    // Saved accounts: the list shows the user names; each entry keeps "user|stored password".
    form_.scComboBox_MasterAccounts->clear();
    const QStringList rows = GV_UserDB ? GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")) : QStringList();
    for (const QString& row : rows) {
      const int eq = row.indexOf(u'=');
      // Drops rows without "=" and rows with an empty user name. The split is at the first "=", so
      // later ones belong to the password: "op1=abc=" gives the user "op1" and the value "abc=",
      // kept in the entry as "op1|abc=" when the value holds no escapes.
      if (eq <= 0) continue;
      const QString user = row.left(eq);
      form_.scComboBox_MasterAccounts->addItem(user, user + u'|' + UnescapeIniValue(row.mid(eq + 1)));
    }
    const QString currentMA = readUser("CurrentMA");
    if (!currentMA.isEmpty()) {
      // The stored value has the form "user|password", and the part before the first bar is looked
      // up: "op1|abc" searches for "op1". If that account is no longer in the list, the selection
      // stays where filling the list left it.
      const int index = form_.scComboBox_MasterAccounts->findText(currentMA.section(u'|', 0, 0));
      if (index >= 0) form_.scComboBox_MasterAccounts->setCurrentIndex(index);
    }
    form_.scGPToggleSwitch_UseMasterAccount->setChecked(!currentMA.isEmpty() &&
                                                        form_.scComboBox_MasterAccounts->count() > 0);

    // The plain switches of the table.
    for (const TSettingKey& row : MW_SettingsKeyTable()) {
      // Special and Text rows are not simple on/off values and are handled by their own code; rows
      // without a control name have nothing to set on the page.
      if (row.read == TSettingRead::Special || row.read == TSettingRead::Text || !*row.control) continue;
      auto* control = form_.findChild<QAbstractButton*>(QString::fromLatin1(row.control));
      if (!control) continue;
      const QString stored = row.store == TSettingStore::System ? readSystem(row.key) : readUser(row.key);
      // The row's read kind decides how the stored text maps to the switch, including an empty
      // text for a key never written. SalvaOpzioni uses the same read kind for the way back, so
      // the two directions have to stay in step.
      control->setChecked(MW_ControlOnFromStored(row.read, stored));
    }

    // Server: entry 0, then the entry whose caption is the stored one.
    form_.scGPComboBox_ConnectionServer->setCurrentIndex(0);
    const int server = form_.scGPComboBox_ConnectionServer->findText(readUser("FQDNServer4"), Qt::MatchExactly);
    if (server >= 0) form_.scGPComboBox_ConnectionServer->setCurrentIndex(server);

    // Video quality; an unexpected text leaves the list and the value as they are.
    const int speed = MW_SpeedEntryOfText(readUser("SpeedSetTuning"));
    if (speed >= 0) {
      form_.scGPComboBox_SpeedSetTuning->setCurrentIndex(speed);
      TProgramSettings s = MW_ProgramSettings();
      s.videoQuality = MW_SpeedQualityOfEntry(speed);
      MW_SetProgramSettings(s);
    }

    // Proxy.
    bool autoDetect = false;
    // This is more than a read: with automatic detection on, the system's proxy is looked up here
    // and, if found, remembered in the system store.
    const TGatewayProxy proxy = readStoredProxy("SetAllSettingsFields", &autoDetect);
    if (proxy.enabled) {
      // The fields show the user's own stored entries, even when detection is on and the proxy
      // handed to the gateway carries a detected host and port.
      form_.scEdit_AddressProxy->setText(readUser("ProxyAddress"));
      // A stored port of 0 or an unreadable one is shown as an empty field rather than as "0".
      const int storedPort = numberOrZero(readUser("ProxyPort"));
      form_.scEdit_Portproxy->setText(storedPort > 0 ? QString::number(storedPort) : QString());
      form_.scEdit_UsernameProxy->setText(readUser("ProxyUsername"));
      const QString storedPassword = readUser("ProxyPassword");
      // This pair is loaded with the deciphered password, while the address-book and configuration
      // pairs above receive the stored form. SalvaOpzioni takes the text of this pair and
      // enciphers it anew, so handing it the stored form would encipher the value twice.
      form_.proxyPair_->Load(storedPassword.isEmpty() ? QString() : DecryptMachineBound(storedPassword));
      // The proxy switch comes before the detection switch. In the opposite order the detection
      // handler would find the proxy off and turn detection off again.
      form_.scGPToggleSwitch_UseProxy->setChecked(true);
      form_.scGPToggleSwitch_DetectProxyServer->setChecked(autoDetect);
    } else {
      form_.scGPToggleSwitch_UseProxy->setChecked(false);
      form_.scGPToggleSwitch_DetectProxyServer->setChecked(false);
    }
    setGroupEnabled(form_.scGPPanel_Proxy, form_.scGPToggleSwitch_UseProxy->isChecked(),
                    QStringLiteral("scGPToggleSwitch_UseProxy"));
    applyProxyToGateway(proxy);

    form_.scEdit_CompanyName->setText(readUser("CompanyNameOrganization"));
    form_.scEdit_ComputerDescription->setText(readUser("ComputerDescr"));

    // Console management: the enciphered marker; absent means on.
    const QString acc = readUser("ACC");
    form_.scGPToggleSwitch_MorvaneConsoleManagement->setChecked(
        acc.isEmpty() ||
        DecryptMachineBound(acc).compare(QLatin1String(kConsoleManagementOn), Qt::CaseInsensitive) == 0);

    // Impersonation.
    const QString impUser = readUser("ImpUsername");
    const QString impPassword = readUser("ImpPassword");
    form_.scEdit_Impersonation->setText(impUser);
    form_.impersonationPair_->Load(impPassword);
    // On when both a user name and a password are stored; one without the other shows as off.
    form_.scGPToggleSwitch_Impersonation->setChecked(!impUser.isEmpty() && !impPassword.isEmpty());
    setGroupEnabled(form_.scGPPanel_Impersonation, form_.scGPToggleSwitch_Impersonation->isChecked(),
                    QStringLiteral("scGPToggleSwitch_Impersonation"));

    // The restriction flag and the list below come from the process-wide settings and not from the
    // store. After a save, LoadCustomProgramSettings therefore has to run before this method, or
    // the page would show the former list.
    const TProgramSettings s = MW_ProgramSettings();
    {
      TProgramSettings copy = s;
      copy.debug = form_.scGPToggleSwitch_LogMode->isChecked() || GF_CmdLineHasSwitch(QStringLiteral("-DEBUGMODE"));
      copy.fitToWindowsAtConnection = form_.scGPToggleSwitch_fitToWindowAtConnection->isChecked();
      copy.betaChannel = form_.scGPToggleSwitch_BetaChannel->isChecked();
      MW_SetProgramSettings(copy);
    }
    form_.scGPToggleSwitchRestrictIDIP->setChecked(s.connectionRestricted);
    form_.scGPGlyphButton_addIPID->setEnabled(s.connectionRestricted);
    fillRestrictedList(s.restrictedIDIP);
    form_.scGPLabel_NotValidIDIP->setVisible(false);

    LoadOperatorRecordingSettings();
  } catch (...) {
    // The page loader never raises: the controls keep what they got so far.
    GF_LogCurrentException("[TPrimaryForm.SetAllSettingsFields]");
  }
  updateSaveAllEnabled();
  // Stands after the last control has been filled, because the fills above raise these flags
  // through the connected handlers. A control filled below this point could leave the page marked
  // as changed without the user touching it. This also runs after an exception, so a partly filled
  // page is not reported as modified.
  _modified = false;
  _SouldSendModify = false;
  _ShouldChangeServer = false;
  loadingSettings_ = false;
}

void TSettingsPage::applyProxyToGateway(const TGatewayProxy& proxy) {
  form_.gateway_->SetProxy(proxy);
}

// Builds the proxy from the store, with no look at the page's controls. The host decides: an empty
// one gives a proxy that is not enabled, whatever else is stored. The log lines carry host and
// port, not the user name or password.
TGatewayProxy TSettingsPage::readStoredProxy(const char* caller, bool* autoDetectOut) {
  const QString tag = QLatin1Char('[') + QLatin1String(caller) + QLatin1Char(']');
  QString proxyHost;
  int proxyPort = 0;
  const bool autoDetect = int(readUserNumber("ProxyAutoDetect")) == 1;
  if (autoDetect) {
    if (GF_GetProxyInfo(proxyHost, proxyPort)) {
      // Remembers the last successful detection. When a later one fails, the branch below falls
      // back to these rows; if none has ever succeeded, the host is empty and the result is no
      // proxy.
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
  // Filled before the early return below, so the caller learns the detection setting even when no
  // host was found. Callers that do not need it pass nothing.
  if (autoDetectOut) *autoDetectOut = autoDetect;
  TGatewayProxy proxy;
  if (proxyHost.isEmpty()) return proxy;
  proxy.enabled = true;
  proxy.host = proxyHost;
  proxy.port = proxyPort;
  const QString user = readUser("ProxyUsername");
  // A password is read and deciphered just when a user name is stored; without one the proxy is
  // used without credentials.
  if (!user.isEmpty()) {
    proxy.userName = user;
    const QString storedPassword = readUser("ProxyPassword");
    proxy.password = storedPassword.isEmpty() ? QString() : DecryptMachineBound(storedPassword);
  }
  return proxy;
}

// Hands the stored proxy to the gateway without filling the page. A failure, for example while
// deciphering the password, is logged and not passed on, and the gateway then keeps the proxy it
// had.
void TSettingsPage::ApplyStoredProxy() {
  try {
    applyProxyToGateway(readStoredProxy("FormCreate"));
  } catch (...) {
    GF_LogCurrentException("[TPrimaryForm.ApplyStoredProxy]");
  }
}

void TSettingsPage::fillRestrictedList(const QStringList& list) {
  form_.scListBox_RestrictedIDIP->clear();
  form_.scListBox_RestrictedIDIP->addItems(list);
}

// The list control itself holds the edited entries until the save, so this reads them back in the
// order shown. The counterpart is fillRestrictedList.
QStringList TSettingsPage::restrictedList() const {
  QStringList list;
  for (int i = 0; i < form_.scListBox_RestrictedIDIP->count(); ++i)
    list << form_.scListBox_RestrictedIDIP->item(i)->text();
  return list;
}

// -------------------------------------------------------------------------- the save ---

void TSettingsPage::SalvaOpzioni() {
  // 1-4: the security steps.
  saveSecuritySteps();

  // 5: accounts.
  if (form_.scComboBox_MasterAccounts->count() == 0) form_.scGPToggleSwitch_UseMasterAccount->setChecked(false);
  if (form_.scGPToggleSwitch_UseMasterAccount->isChecked()) {
    const QString data = form_.scComboBox_MasterAccounts->currentData().toString();
    // Splits "user|stored password" at the first bar, so a password may contain further bars:
    // "op1|a|b" gives "op1" and "a|b". Without a bar the whole text is the user name and the
    // password is empty.
    const int bar = data.indexOf(u'|');
    const QString user = bar >= 0 ? data.left(bar) : data;
    const QString password = bar >= 0 ? data.mid(bar + 1) : QString();
    writeUser(QStringLiteral("MasterAccountUsername"), user);
    writeUser(QStringLiteral("MasterAccountPassword"), password);
    // Written in the same "user|password" form from which SetAllSettingsFields takes the part
    // before the bar to find the entry again.
    writeUser(QStringLiteral("CurrentMA"), user + u'|' + password);
  } else {
    // Clears which account is in use. The saved accounts themselves, under M_ACCOUNTS, are not
    // touched, so the list is still filled the next time.
    writeUser(QStringLiteral("MasterAccountUsername"), QString());
    writeUser(QStringLiteral("MasterAccountPassword"), QString());
    writeUser(QStringLiteral("CurrentMA"), QString());
  }

  // Server.
  writeUser(QStringLiteral("FQDNServer4"), form_.scGPComboBox_ConnectionServer->currentText());
  GF_GetWebSocketPort();

  // Proxy.
  TGatewayProxy proxy;
  if (form_.scGPToggleSwitch_UseProxy->isChecked()) {
    const QString port = form_.scEdit_Portproxy->text();
    const bool detect = form_.scGPToggleSwitch_DetectProxyServer->isChecked();
    const QString password =
        form_.proxyPair_->Changed() || !form_.proxyPair_->Text().isEmpty() ? form_.proxyPair_->Text() : QString();
    // Both stores receive the same five rows: the user's own copy reads the user store, and the
    // copy started by the service reads the machine-wide one. The calls go through a function
    // pointer, hence the explicit third argument.
    for (auto write : {&writeUser, &writeSystem}) {
      write(QStringLiteral("ProxyAddress"), form_.scEdit_AddressProxy->text(), 0);
      write(QStringLiteral("ProxyPort"), port, numberOrZero(port));
      write(QStringLiteral("ProxyUsername"), form_.scEdit_UsernameProxy->text(), 0);
      write(QStringLiteral("ProxyPassword"), password.isEmpty() ? QString() : EncryptMachineBound(password), 0);
      // The number matters here: readStoredProxy decides by the numeric value of this row, not by
      // its text.
      write(QStringLiteral("ProxyAutoDetect"), detect ? QStringLiteral("1") : QStringLiteral("0"), detect ? 1 : 0);
    }
    proxy.enabled = true;
    proxy.host = form_.scEdit_AddressProxy->text();
    proxy.port = numberOrZero(port);
    if (!detect) {
      GF_Log("[SalvaOpzioni] Proxy manual: " + proxy.host + ":" + QString::number(proxy.port));
    } else {
      QString host;
      int systemPort = 0;
      // A detected proxy replaces the typed host and port for the gateway and is remembered for
      // later fallbacks. If none is found, the typed values stay in force. The typed values in the
      // store are not overwritten in either case.
      if (NF_GetSystemProxy(host, systemPort)) {
        proxy.host = host;
        proxy.port = systemPort;
        GF_Log("[SalvaOpzioni] Proxy auto:  " + host + ":" + QString::number(systemPort));
        writeSystem(QStringLiteral("AUTOProxyHost"), host, 0);
        writeSystem(QStringLiteral("AUTOProxyPort"), QString::number(systemPort), systemPort);
      }
    }
    // Same rule as in readStoredProxy: a password without a user name is not passed to the
    // gateway, although it has been stored above.
    if (!form_.scEdit_UsernameProxy->text().isEmpty()) {
      proxy.userName = form_.scEdit_UsernameProxy->text();
      proxy.password = password;
    }
  } else {
    form_.scEdit_AddressProxy->clear();
    form_.scEdit_Portproxy->clear();
    form_.scEdit_UsernameProxy->clear();
    form_.proxyPair_->Clear();
    for (const char* key : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"})
      writeUser(QString::fromLatin1(key), QString());
    writeUser(QStringLiteral("ProxyAutoDetect"), QStringLiteral("0"));
    // The machine-wide rows stay: the copy started by the service reads them.
    proxy.enabled = false;
    proxy.port = 80;
  }
  // Reaches the gateway before the "Save all" click reconnects, so the new connection is already
  // made with the new proxy.
  applyProxyToGateway(proxy);

  writeUser(QStringLiteral("CompanyNameOrganization"), form_.scEdit_CompanyName->text());
  writeUser(QStringLiteral("ComputerDescr"), form_.scEdit_ComputerDescription->text());

  // The flag keys, in their order, then the recording values.
  for (const QString& key : MW_SaveAllFlagOrder()) {
    const TSettingKey* row = MW_SettingKey(key);
    auto* control = row ? form_.findChild<QAbstractButton*>(QString::fromLatin1(row->control)) : nullptr;
    // A key without a table row, or whose control is not on the form, is passed over and its
    // stored value stays as it is.
    if (!control) continue;
    writeUser(key, MW_StoredFromControl(row->read, control->isChecked()));
  }
  writeUser(QStringLiteral("CustomRecordingPath"), form_.scGPEdit_CustomRecordingPath->text());
  writeUser(QStringLiteral("AllowAutoRec"), form_.scGPToggleSwitch_AllowAutoRec->isChecked() ? "1" : "0");

  // Off is written as a marker of its own and not as an empty value, because the loader reads a
  // missing ACC as on.
  writeUser(QStringLiteral("ACC"),
            EncryptMachineBound(QString::fromLatin1(form_.scGPToggleSwitch_MorvaneConsoleManagement->isChecked()
                                                        ? kConsoleManagementOn
                                                        : kConsoleManagementOff)));

  saveImpersonationStep();

  for (const char* key : {"ShowPcNotAssignedToGroup", "ShowPcNotConnected"}) {
    // Both keys have to stay in the settings table, since the row is used directly for the
    // control's name and the read kind.
    const TSettingKey* row = MW_SettingKey(QString::fromLatin1(key));
    if (auto* control = form_.findChild<QAbstractButton*>(QString::fromLatin1(row->control)))
      writeUser(QString::fromLatin1(key), MW_StoredFromControl(row->read, control->isChecked()));
  }

  const int speed = form_.scGPComboBox_SpeedSetTuning->currentIndex();
  // No selection gives -1; then neither the stored value nor the one in use changes. Otherwise the
  // text is stored with the entry's index as its number.
  if (speed >= 0 && speed <= 2) {
    writeUser(QStringLiteral("SpeedSetTuning"), MW_SpeedSettingText(speed), speed);
    TProgramSettings s = MW_ProgramSettings();
    s.videoQuality = MW_SpeedQualityOfEntry(speed);
    MW_SetProgramSettings(s);
  }

  writeUser(QStringLiteral("FitToWindowsAtConnection"),
            form_.scGPToggleSwitch_fitToWindowAtConnection->isChecked() ? "1" : "0");
  {
    // LoadCustomProgramSettings, which runs after the save, does not read this setting, so the
    // value in use is updated here from the switch.
    TProgramSettings s = MW_ProgramSettings();
    s.fitToWindowsAtConnection = form_.scGPToggleSwitch_fitToWindowAtConnection->isChecked();
    MW_SetProgramSettings(s);
  }

  saveRestrictedListStep();
}

void TSettingsPage::scGPCharGlyphButton_SaveAllSettingsClick() {
  // The guard is asked first, before any state is changed: when it refuses, the click has no
  // effect and nothing needs to be restored.
  TModalFlow flow(form_, "SaveAllSettings");
  if (!flow) return;
  form_.closeFlow_._waitForCloseApp = true;
  form_.setCursor(Qt::WaitCursor);
  form_.ShowThreadBar();
  auto restore = [this]() {
    _modified = false;
    _SouldSendModify = false;
    _ShouldChangeServer = false;
    form_.HideThreadBar();
    form_.unsetCursor();
    form_.closeFlow_._waitForCloseApp = false;
    form_.update();
  };
  // Must be tested before SalvaOpzioni, which turns the account switch off by itself when the list
  // is empty. Without this check the save would go through and drop the user's choice without a
  // word.
  if (form_.scGPToggleSwitch_UseMasterAccount->isChecked() && form_.scComboBox_MasterAccounts->count() == 0) {
    form_.update();
    form_.prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("Please select a Master/Operator account"));
    restore();
    return;
  }
  try {
    // Taken before the save because the write helpers skip closed stores without raising anything.
    // This is how the end of the method can tell a real save from one that wrote nothing.
    const bool storesOpen = GV_UserDB && GV_UserDB->IsConnected() && GV_SystemDB && GV_SystemDB->IsConnected();
    // The order carries the data: the page goes to the stores, the stores to the process-wide
    // settings, and SetAllSettingsFields later brings both back to the page. The connection step
    // stands in between because the refill clears the flags it depends on.
    SalvaOpzioni();
    LoadCustomProgramSettings();
    if (_ShouldChangeServer) {
      if (form_.gateway_->ClientStatus() == CT_TClientState::Connected) {
        GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] DisconnectFromGateway "));
        form_.gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toChangeServer);
        // Waits at most 5000 ms for the old connection to end, then goes on either way. Connecting
        // does not depend on the wait having succeeded; the time is just logged.
        const qint64 elapsed = form_.waitPumping(5000, [this]() { return form_.gateway_->Disconnected(); });
        GF_Log("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] Diconnected in  MS " +
               QString::number(elapsed));
      }
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] ConnectToGateway "));
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick]  PrimaryForm.ConnectToGateway"));
      // Also reached when there was no connection at the time of the save, so a corrected server
      // or proxy is tried at once.
      form_.ConnectToGateway();
    } else if (form_.gateway_->ClientStatus() == CT_TClientState::Connected && _SouldSendModify) {
      GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] UpdateLogin "));
      form_.gateway_->UpdateLogin();
    }
    SetAllSettingsFields(QStringLiteral("SaveAll"));
    if (storesOpen) {
      // Created at the first successful save and reused afterwards.
      if (!form_.fadeMessage_) form_.fadeMessage_ = new TFormFadeMessage(&form_);
      form_.fadeMessage_->ShowMessage(LF_TradStr(QStringLiteral("Options saved successfully")), &form_, 50);
    } else {
      // Nothing could be written: say so rather than report a save.
      form_.prompt().ShowError(QStringLiteral("Error"), QStringLiteral("The settings could not be saved"));
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] EX " + QString::fromLocal8Bit(e.what()));
    // The save stopped part way: the user must not take it for done.
    form_.prompt().ShowError(QStringLiteral("Error"), QStringLiteral("The settings could not be saved"));
  }
  restore();
}

void TSettingsPage::SaveIDAndGuidRemote() {
  const QString id = GV_IDRemote();
  bool ok = false;
  const qlonglong number = id.toLongLong(&ok);
  // The number column holds an int, so an ID above 2147483647 is stored with -1: "123456789" gives
  // 123456789, "9876543210" gives -1, and so does a text that is not a number. The text column
  // keeps the full ID in each case.
  const int n = ok && number <= std::numeric_limits<int>::max() ? int(number) : -1;
  // The ID goes to the user store when multi-user mode is on and this is a remote session, both
  // together. In the other cases it belongs to the machine and goes to the system store.
  const bool userStore = GF_State()->GV_MultiUser && GF_IsRemoteSession();
  auto write = userStore ? &writeUser : &writeSystem;
  write(QStringLiteral("ID"), id, n);
  // The GUID row gets the number of the ID as its numeric value, so the two rows carry the same
  // number.
  write(QStringLiteral("guid_remote"), GV_GuidRemote(), n);
}

// -------------------------------------------------------------- security steps of save ---

void TSettingsPage::saveSecuritySteps() {
  // 1: switches that are off empty their fields.
  if (!form_.scGPToggleSwitch_UnattendedAccess->isChecked()) form_.unattendedPair_->Clear();
  // Clearing the pair is not enough: the password entered earlier in this run has to be forgotten
  // too, and the lock button loses its purpose.
  if (!form_.scGPToggleSwitch_ConfigPasswordProtection->isChecked()) {
    form_.configPair_->Clear();
    GV_SetUnlockedConfigPassword(QString());
    form_.scGPCharGlyphButton_LockOptions->setVisible(false);
  }

  // 2: the configuration password.
  if (form_.scGPToggleSwitch_ConfigPasswordProtection->isChecked()) {
    // An unchanged pair leaves CP alone. The pair was loaded with the stored form, so enciphering
    // its content without a new entry would replace the real password.
    if (form_.configPair_->Changed()) writeUser("CP", EncryptMachineBound(form_.configPair_->Text()));
  } else {
    writeUser("CP", QString());
    GV_SetUnlockedConfigPassword(QString());
    form_.scGPCharGlyphButton_LockOptions->setVisible(false);
  }

  // 3: the address-book password, after the current one was given when it is locked.
  const QString abp = readUser("ABP");
  const bool switchTouched = form_.scGPToggleSwitch_AddressBookProtection->property("Tag").toInt() == 1;
  // Starts as true because often no question is needed: no password is stored yet, it was already
  // entered in this run, or the user changed nothing in this group. When all three are otherwise,
  // the answer below decides.
  bool passed = true;
  bool cancelled = false;
  if (!abp.isEmpty() && GV_UnlockedAddressBookPassword().isEmpty() &&
      (switchTouched || form_.addressBookPair_->Changed())) {
    const TPasswordAnswer answer =
        form_.prompt().AskPassword(QStringLiteral("Please enter your current address book password"));
    cancelled = !answer.accepted;
    // The typed text is compared with the deciphered stored password. A cancelled question gives
    // passed = false as well, with cancelled telling the two cases apart for the warning below.
    passed = answer.accepted && answer.text == DecryptMachineBound(abp);
  }
  if (passed) {
    if (form_.scGPToggleSwitch_AddressBookProtection->isChecked()) {
      // Protection on with an unchanged pair writes nothing, so the stored password stays in
      // force.
      if (form_.addressBookPair_->Changed()) {
        writeUser("ABP", EncryptMachineBound(form_.addressBookPair_->Text()));
        form_.scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 0);
      }
    } else {
      // Removing the protection comes after the same question as changing the password. Besides
      // the stored value, the password remembered for this run and the lock button go, so the
      // address book is left consistently without protection.
      writeUser("ABP", QString());
      form_.scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 0);
      GV_SetUnlockedAddressBookPassword(QString());
      form_.scGPCharGlyphButton_LockAddressBook->setVisible(false);
      form_.addressBookPair_->Clear();
    }
  } else if (!cancelled) {
    // Shown for a wrong password. Cancelling passes without a message; in both cases ABP stays as
    // it was and the rest of the save goes on.
    form_.prompt().ShowWarning(
        QStringLiteral("Warning"),
        QStringLiteral("Password not valid. Address book access security settings cannot be changed."));
  }

  // 4: the host password, and the session component checks against the one in force.
  if (form_.scGPToggleSwitch_UnattendedAccess->isChecked()) {
    // An emptied field is not taken as a new password: the stored one stays. Removing it is done
    // with the switch.
    if (form_.unattendedPair_->Changed() && !form_.unattendedPair_->Text().isEmpty()) {
      GF_SaveHostPassword(form_.unattendedPair_->Text(), true);
      // The password is read back after being stored, so the value in force is the one the store
      // gives and not the typed text. Mode "C" records that it is the user's own, which the branch
      // below relies on.
      GV_SetHostPassword(GF_GetHostPassword(false));
      GV_SetHostPasswordMode(QStringLiteral("C"));
    }
  } else {
    GF_SaveHostPassword(QString(), false);
    // If the user's own password was in force, it must not stay usable after being switched off:
    // it is cleared and a temporary one is set up. In another mode the password in force is not
    // the one just removed, so it stays.
    if (GV_HostPasswordMode() == QLatin1String("C")) {
      GV_SetHostPassword(QString());
      GF_InitTemporaryHostPassword();
    }
  }
  form_.session_->SetPassword(GV_HostPassword());
  form_.ShowOwnIdAndPassword();
}

void TSettingsPage::saveImpersonationStep() {
  // Both rows are emptied, since the loader derives the switch from the two of them.
  if (!form_.scGPToggleSwitch_Impersonation->isChecked()) {
    writeUser("ImpUsername", QString());
    writeUser("ImpPassword", QString());
  } else if (form_.impersonationPair_->Changed()) {
    writeUser("ImpUsername", form_.scEdit_Impersonation->text());
    writeUser("ImpPassword", EncryptMachineBound(form_.impersonationPair_->Text()));
  }
}

void TSettingsPage::saveRestrictedListStep() {
  // A restriction with no entries is turned off instead of stored, so the switch is settled before
  // its value is read on the next line.
  if (form_.scListBox_RestrictedIDIP->count() == 0) form_.scGPToggleSwitchRestrictIDIP->setChecked(false);
  const bool on = form_.scGPToggleSwitchRestrictIDIP->isChecked();
  if (!GV_SystemDB || !GV_SystemDB->IsConnected()) return;
  GV_SystemDB->SetConfigValue(QStringLiteral("ConnectionRestricted"), on ? QStringLiteral("1") : QStringLiteral("0"),
                              on ? 1 : 0);
  // The stored list is replaced as a whole: all rows are removed, then the entries shown on the
  // page are inserted in their order. LoadCustomProgramSettings reads the result and passes it to
  // the host's admission check, so the new list takes effect after that call.
  GV_SystemDB->ResetRestrictedIDIP();
  for (const QString& entry : restrictedList()) GV_SystemDB->InsertRestrictedIDIP(entry, 1);
}

// ------------------------------------------------------------------------- the lists ---

void TSettingsPage::CreateLangMenu() {
  try {
    const bool wasLoading = loadingSettings_;
    // Clearing and refilling moves the current index, which would apply a language at each step.
    // The blocker ends with the try block, so the language is applied once, by the direct call at
    // the end.
    QSignalBlocker block(form_.scGPComboBox_Language);
    form_.scGPComboBox_Language->clear();
    for (const TLangComboObj& entry : MW_LanguageEntries()) {
      // The entry shows one text and keeps the language name as its data. Selection and lookup go
      // by that data, so the shown text can differ from the name; the flag index sits in the next
      // role.
      form_.scGPComboBox_Language->addItem(entry.Shown, entry.Text);
      form_.scGPComboBox_Language->setItemData(form_.scGPComboBox_Language->count() - 1,
                                               MW_LanguageFlagIndex(entry.Text), Qt::UserRole + 1);
    }
    form_.scGPComboBox_Language->setVisible(form_.scGPComboBox_Language->count() > 0);
    const QString current = GV_sCurrentLanguageName();
    int select = -1;
    for (int i = 0; i < form_.scGPComboBox_Language->count(); ++i) {
      const QString name = form_.scGPComboBox_Language->itemData(i).toString();
      // With no language set yet, English is selected; otherwise the name is matched in any case
      // of letters. Without a match the index stays -1, the list shows no selection and no
      // language is applied.
      if (current.isEmpty() ? name == QLatin1String("English") : name.compare(current, Qt::CaseInsensitive) == 0)
        select = i;
    }
    form_.scGPComboBox_Language->setCurrentIndex(select);
    loadingSettings_ = wasLoading;
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.CreateLangMenu] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Selecting from program code applies the language, as a choice of the user would.
  if (form_.scGPComboBox_Language->currentIndex() >= 0) scGPComboBox_LanguageChange();
}

void TSettingsPage::CreateSpeedMenu() {
  try {
    QSignalBlocker block(form_.scGPComboBox_SpeedSetTuning);
    form_.scGPComboBox_SpeedSetTuning->clear();
    for (int i = 0; i < 3; ++i) {
      form_.scGPComboBox_SpeedSetTuning->addItem(QString::fromLatin1(kSpeedCaptions[i]));
      // The English caption is kept as data beside the visible text. scGPComboBox_LanguageChange
      // translates from it each time, so a translated caption is not used as the source of the
      // next translation.
      form_.scGPComboBox_SpeedSetTuning->setItemData(i, QString::fromLatin1(kSpeedCaptions[i]), Qt::UserRole);
    }
    // The middle entry is the default until SetAllSettingsFields finds a stored choice it
    // recognises. The blocker above keeps this from marking the page as modified.
    form_.scGPComboBox_SpeedSetTuning->setCurrentIndex(1);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.CreateSpeedMenu] - error: " + QString::fromLocal8Bit(e.what()), true);
  }
}

void TSettingsPage::scGPComboBox_SpeedSetTuningChange() {
  SetSettingsModified();
}

void TSettingsPage::scGPComboBox_ConnectionServerChange() {
  SetSettingsModified();
  SetShouldChangeServer();
}

void TSettingsPage::scGPComboBox_LanguageChange() {
  const int index = form_.scGPComboBox_Language->currentIndex();
  // No entry is selected, for instance when the current language is not in the list: the present
  // language stays.
  if (index < 0) return;
  const TLangComboObj entry = MW_LanguageEntryFor(form_.scGPComboBox_Language->itemData(index).toString());
  TCurrentLanguageValues values;
  values.name = entry.Text;
  values.domain = entry.Domain;
  values.code = entry.suffixWpmlWordpress;
  values.adminLocale = entry.LanguageAdminArea;
  // The process-wide language is set before any text is translated below, and the choice is stored
  // at once rather than with "Save all". CreateLangMenu comes through here too, so building the
  // list also stores the language it selected.
  MW_SetCurrentLanguageValues(values);
  GV_SetCurrentLanguageName(entry.Text);
  writeUser(QString::fromLatin1(kCfgLanguageFile), entry.Text, 0);

  GF_ApplyLanguageToDialogs(entry.Text);
  // Translated from the design's English each time, so a language without a text leaves it
  // in English rather than in the language chosen before.
  form_.restoreDesignTexts();
  LF_LoadFormLanguage(&form_, false);
  form_.ShowAppTitle();

  // The chat, the two viewers and the companion program keep their own texts, so each is told the
  // new language separately.
  GF_CHangeLanguageChat(entry.Text);
  GF_SendChangeLangToInboxViewer(entry.Text);
  GF_SendChangeLangToFileViewer(entry.Text);
  GF_CHangeLanguagePipeApp(entry.Text);

  // These texts are set by code and not by the form's design, so they are produced again once the
  // form has been translated.
  form_.UpdateStateLabel(false);
  form_.Chat1->setText(LF_TradStr(QStringLiteral("Open Chat")));
  form_.CloseConnection1->setText(LF_TradStr(QStringLiteral("Close Connection")));
  form_.SignOut_Menu->setText(LF_TradStr(QStringLiteral("Sign out")));
  {
    // Relabelling the entries must not count as a change of the video quality, so the list's
    // signals are held back meanwhile. The selected index stays the same.
    QSignalBlocker block(form_.scGPComboBox_SpeedSetTuning);
    for (int i = 0; i < form_.scGPComboBox_SpeedSetTuning->count(); ++i)
      form_.scGPComboBox_SpeedSetTuning->setItemText(
          i, LF_TradStr(form_.scGPComboBox_SpeedSetTuning->itemData(i, Qt::UserRole).toString()));
  }
}
