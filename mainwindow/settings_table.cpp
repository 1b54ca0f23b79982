/*
 * Holds the options-page settings as a constant table and turns stored texts into control states
 * and back. Page code looks a row up by its key and passes the row's read rule to the two
 * conversion functions, which touch no store themselves. The video-quality functions do the same
 * for a three-entry list. Separately, one mutex-guarded struct carries the settings the running
 * program uses: the setter replaces it whole and then passes single values on to other globals,
 * and the getter hands out a copy.
 */
#include "mainwindow/settings_table.h"

#include <mutex>

#include "cloud/cloud_globals.h"
#include "foundation/globals.h"
#include "foundation/launchers.h"

namespace {

using S = TSettingStore;
using R = TSettingRead;
using W = TSettingWritten;

// Fields follow TSettingKey: key, store, control, read rule, enciphered, when written. A control
// may occur in several rows, as scGPToggleSwitch_UseMasterAccount does in three, so only the key
// identifies a row. Every enciphered row is also Special, so the plain text and flag rules never
// meet enciphered text.
const QList<TSettingKey> kTable = {
    {"CP", S::User, "scGPToggleSwitch_ConfigPasswordProtection", R::Special, true, W::SaveAll},
    {"ABP", S::User, "scGPToggleSwitch_AddressBookProtection", R::Special, true, W::SaveAll},
    {"HP", S::HostStore, "scGPToggleSwitch_UnattendedAccess", R::Special, true, W::SaveAll},
    {"M_ACCOUNTS", S::User, "scComboBox_MasterAccounts", R::Special, true, W::ByOtherPart},
    {"CurrentMA", S::User, "scGPToggleSwitch_UseMasterAccount", R::Special, false, W::SaveAll},
    {"MasterAccountUsername", S::User, "scGPToggleSwitch_UseMasterAccount", R::Special, false, W::SaveAll},
    {"MasterAccountPassword", S::User, "scGPToggleSwitch_UseMasterAccount", R::Special, false, W::SaveAll},
    {"EnableMFA", S::User, "scGPToggleSwitch_Enable2FA", R::OnWhenOne, false, W::ByOtherPart},
    {"Enable2FASavedLogin", S::User, "scGPToggleSwitch_Enable2FASavedLogin", R::OnWhenOne, false, W::AtOnce},
    {"Enable2FAReconnection", S::User, "scGPToggleSwitch_EnableForReconnection", R::OnWhenOne, false, W::AtOnce},
    {"FQDNServer4", S::User, "scGPComboBox_ConnectionServer", R::Special, false, W::SaveAll},
    {"SpeedSetTuning", S::User, "scGPComboBox_SpeedSetTuning", R::Special, false, W::SaveAll},
    {"ProxyAddress", S::UserAndSystem, "scEdit_AddressProxy", R::Special, false, W::SaveAll},
    {"ProxyPort", S::UserAndSystem, "scEdit_Portproxy", R::Special, false, W::SaveAll},
    {"ProxyUsername", S::UserAndSystem, "scEdit_UsernameProxy", R::Special, false, W::SaveAll},
    {"ProxyPassword", S::UserAndSystem, "scPasswordEdit_PasswordProxy", R::Special, true, W::SaveAll},
    {"ProxyAutoDetect", S::UserAndSystem, "scGPToggleSwitch_DetectProxyServer", R::Special, false, W::SaveAll},
    {"AUTOProxyHost", S::System, "", R::Special, false, W::SaveAll},
    {"AUTOProxyPort", S::System, "", R::Special, false, W::SaveAll},
    {"CompanyNameOrganization", S::User, "scEdit_CompanyName", R::Text, false, W::SaveAll},
    {"ComputerDescr", S::User, "scEdit_ComputerDescription", R::Text, false, W::SaveAll},
    {"PreventSystemSleep", S::User, "scGPToggleSwitch_PreventSleep", R::OnWhenOne, false, W::SaveAll},
    {"AllowOnlyViewing", S::User, "scCheckBox_AllowRemoteControl", R::OnUnlessOne, false, W::SaveAll},
    {"AllowChangeResolution", S::User, "scCheckBox_AllowChangeResolution", R::OnWhenOne, false, W::SaveAll},
    {"AllowRemoveDesktopBackground", S::User, "scGPToggleSwitch_AllowHideDesktop", R::OnWhenOne, false, W::SaveAll},
    {"NeedAuthToConn", S::User, "scGPToggleSwitch_requireConfirmInConn", R::OnWhenOne, false, W::SaveAll},
    {"ShareFiles", S::User, "scGPToggleSwitch_allowFileSharing", R::OnUnlessZero, false, W::SaveAll},
    {"NotShareClipboardd", S::User, "scGPToggleSwitch_ShareClipboard", R::OnUnlessOne, false, W::SaveAll},
    {"NotAllowAddAddressBook", S::User, "scGPToggleSwitch_NotAllowAddAddressBook", R::OnWhenOne, false, W::SaveAll},
    {"BlockScreenOnEndSession", S::User, "scCheckBox_LockScreenSessionEnd", R::OnWhenOne, false, W::SaveAll},
    {"PromptForNote", S::User, "scGPToggleSwitch_PromptForNote", R::OnWhenOne, false, W::SaveAll},
    {"WindowsNotifications", S::User, "scGPToggleSwitch_WindowsNotifications", R::OnWhenOne, false, W::SaveAll},
    {"PromoNotifications", S::User, "scGPToggleSwitch_PromoNotifications", R::OnWhenOne, false, W::SaveAll},
    {"DebugMode", S::User, "scGPToggleSwitch_LogMode", R::OnWhenOne, false, W::SaveAll},
    {"AllowAutoRec", S::User, "scGPToggleSwitch_AllowAutoRec", R::OnWhenOne, false, W::SaveAll},
    {"CustomRecordingPath", S::User, "scGPEdit_CustomRecordingPath", R::Text, false, W::SaveAll},
    {"ACC", S::User, "scGPToggleSwitch_MorvaneConsoleManagement", R::Special, true, W::SaveAll},
    {"ImpUsername", S::User, "scEdit_Impersonation", R::Special, false, W::SaveAll},
    {"ImpPassword", S::User, "scPasswordEdit_Impersonation", R::Special, true, W::SaveAll},
    {"ShowPcNotAssignedToGroup", S::User, "scGPCheckBox_ShowComputersWithNoGroup", R::OnWhenAbsentOrOne, false,
     W::SaveAll},
    {"ShowPcNotConnected", S::User, "scGPCheckBox_ShowComputersNotConnected", R::OnWhenAbsentOrOne, false,
     W::SaveAll},
    {"FitToWindowsAtConnection", S::User, "scGPToggleSwitch_fitToWindowAtConnection", R::OnWhenOne, false,
     W::SaveAll},
    {"BetaChannel", S::User, "scGPToggleSwitch_BetaChannel", R::OnWhenOne, false, W::AtOnce},
    {"MultiUser", S::System, "scGPToggleSwitch_MultiUser", R::OnWhenOne, false, W::AtOnce},
    {"ConnectionRestricted", S::System, "scGPToggleSwitchRestrictIDIP", R::Special, false, W::SaveAll},
    {"LanguageFile", S::User, "scGPComboBox_Language", R::Special, false, W::AtOnce},
    {"ListCronoType", S::User, "scGPToggleSwitch_ListCrono", R::Special, false, W::AtOnce},
    {"Listype", S::User, "scGPToggleSwitch_ListOrCard", R::Special, false, W::AtOnce},
    {"ATLS", S::System, "", R::Special, false, W::ByOtherPart},
    {"HostReconnectInterval", S::User, "", R::Special, false, W::ByOtherPart},
    {"ID", S::HostStore, "", R::Special, false, W::ByOtherPart},
    {"guid_remote", S::HostStore, "", R::Special, false, W::ByOtherPart},
};

// Guards only the struct below; the globals that the setter also updates are written outside this
// lock.
std::mutex programSettingsLock;  // guards programSettings
TProgramSettings programSettings;

}  // namespace

const QList<TSettingKey>& MW_SettingsKeyTable() { return kTable; }

// Exact, case-sensitive search from the top. The returned pointer stays valid while the program
// runs, because the table is const and its rows never move.
const TSettingKey* MW_SettingKey(const QString& key) {
  for (const TSettingKey& row : kTable)
    if (key == QLatin1String(row.key)) return &row;
  return nullptr;
}

// The order is set by hand and differs from the table's. A new SaveAll row does not join it by
// itself: AllowAutoRec, for example, is a SaveAll flag row but is not in this list. Each name must
// match a table key exactly, or MW_SettingKey gives nullptr for it.
QStringList MW_SaveAllFlagOrder() {
  return {"PreventSystemSleep", "AllowOnlyViewing",  "AllowRemoveDesktopBackground", "NotShareClipboardd",
          "AllowChangeResolution", "NotAllowAddAddressBook", "ShareFiles", "NeedAuthToConn", "PromptForNote",
          "WindowsNotifications",  "PromoNotifications", "BlockScreenOnEndSession", "DebugMode"};
}

// The rules differ for absent or unexpected text. An empty text gives off under OnWhenOne and on
// under the other three flag rules; "2" gives on under OnUnlessZero and OnUnlessOne, but off under
// OnWhenOne and OnWhenAbsentOrOne.
bool MW_ControlOnFromStored(TSettingRead read, const QString& stored) {
  switch (read) {
    case TSettingRead::OnWhenOne: return stored == QLatin1String("1");
    case TSettingRead::OnUnlessZero: return stored != QLatin1String("0");
    // Inversion comes from the row's rule, not from the key's name: AllowOnlyViewing uses this
    // rule, so a stored "1" turns its control off, while NotAllowAddAddressBook is read with
    // OnWhenOne.
    case TSettingRead::OnUnlessOne: return stored != QLatin1String("1");
    case TSettingRead::OnWhenAbsentOrOne: return stored.isEmpty() || stored == QLatin1String("1");
    // Text, Special and None rows have no on/off meaning here, so false says nothing about what is
    // stored for them.
    default: return false;
  }
}

QString MW_StoredFromControl(TSettingRead read, bool on) {
  // Keeps the round trip with MW_ControlOnFromStored for all four flag rules. With OnUnlessOne, a
  // switch that is on stores "0", which reads back as on; off stores "1", which reads back as off.
  const bool one = read == TSettingRead::OnUnlessOne ? !on : on;
  return one ? QStringLiteral("1") : QStringLiteral("0");
}

QString MW_SpeedSettingText(int entry) {
  switch (entry) {
    case 0: return QString::fromLatin1(kVQHighest);
    case 1: return QString::fromLatin1(kVQMedium);
    case 2: return QString::fromLatin1(kVQLower);
    // Any other entry, -1 for no selection included, gives an empty text, which
    // MW_SpeedEntryOfText would read back as entry 1, medium.
    default: return {};
  }
}

// Must keep the same entry order as MW_SpeedSettingText, or the stored text and the quality in use
// would differ for one selection.
TMRTCVideoQualty MW_SpeedQualityOfEntry(int entry) {
  switch (entry) {
    case 0: return TMRTCVideoQualty::VQ_Highest;
    case 1: return TMRTCVideoQualty::VQ_Medium;
    case 2: return TMRTCVideoQualty::VQ_Lower;
    default: return TMRTCVideoQualty::VQ_NONE;
  }
}

int MW_SpeedEntryOfText(const QString& stored) {
  if (stored == QLatin1String(kVQHighest)) return 0;
  // An absent setting counts as medium, matching the default of TProgramSettings::videoQuality.
  // Converting entry 1 back gives "VQ_Medium", not the empty text.
  if (stored == QLatin1String(kVQMedium) || stored.isEmpty()) return 1;
  if (stored == QLatin1String(kVQLower)) return 2;
  return -1;
}

TProgramSettings MW_ProgramSettings() {
  std::lock_guard<std::mutex> lock(programSettingsLock);
  // The return value is copied before the guard releases the mutex, so a reader never gets a mix
  // of two settings; later changes do not reach that copy.
  return programSettings;
}

// Replaces every field, so a caller changing one setting should start from MW_ProgramSettings(); a
// fresh struct would reset the others to their defaults.
void MW_SetProgramSettings(const TProgramSettings& settings) {
  {
    // The inner block frees the mutex before the other globals are updated, so it is not held
    // during those calls. For a moment a reader can therefore see the new struct beside the old
    // globals.
    std::lock_guard<std::mutex> lock(programSettingsLock);
    programSettings = settings;
  }
  GV_DebugMode = settings.debug;
  GV_ShareClipboardOption = settings.shareClipboard;
  // Only these eight values are mirrored in the shared state; others, such as shareFiles or
  // needAuthToConn, are published through the struct alone.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_CompanyNameOrganization = settings.companyName;
    s.GV_ComputerDescr = settings.computerDescription;
    s.GV_NotAllowAddAddressBook = settings.notAllowAddAddressBook;
    s.GV_AllowOnlyViewing = settings.allowOnlyViewing;
    s.GV_AllowChangeResolution = settings.allowChangeResolution;
    s.GV_PreventSystemSleep = settings.preventSystemSleep;
    s.GV_BlockScreenOnEndSession = settings.blockScreenOnEndSession;
    s.GV_BetaChannel = settings.betaChannel;
  });
  // The identity is fetched, changed in one field and set again, so its other fields keep their
  // values.
  TCloudClientIdentity identity = GF_GetCloudClientIdentity();
  identity.BetaChannel = settings.betaChannel;
  GF_SetCloudClientIdentity(identity);
}
