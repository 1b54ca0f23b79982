/*
 * Holds one parsed INI of reseller options, deciphers a value whenever it is asked for, and
 * applies the options to settings and globals. A loader builds a new INI and swaps it in under
 * rebrandingLock; readers copy the shared pointer, so a lookup works on a complete INI even during
 * a reload. Loading must come before GF_SetRebrandingData, which returns at once when the app name
 * or the company info is empty. The GV_ getters return what that call stored, while the
 * GF_Rebranding getters go back to the INI.
 */
#include "foundation/rebranding.h"

#include <QFile>
#include <memory>
#include <mutex>

#include "foundation/builtin_secrets.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language_ini.h"
#include "foundation/own_ini_file.h"
#include "foundation/resource_extraction.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex rebrandingLock;  // guards rebrandingIni and the globals below
std::shared_ptr<const TMemIniFile> rebrandingIni;

// Start-up snapshot of options; the defaults stand until GF_SetRebrandingData fills it, and for
// good in an ordinary build.
struct TRebrandingGlobals {
  QString masterAccount;
  QString language;
  bool invitations = false;
  bool compactWindow = false;
  bool controlButtons = false;
};
TRebrandingGlobals globals;

// Returns a counted reference, so the caller can read without the lock while install replaces the
// INI. The old one is freed when its last reader lets go.
std::shared_ptr<const TMemIniFile> currentIni() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return rebrandingIni;
}

void install(std::shared_ptr<const TMemIniFile> ini) {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  rebrandingIni = std::move(ini);
}

// A flag is on only when the second field, after the first "|", is exactly "1": "x|1" is on, while
// "1", "x|0" and an empty value are off.
bool readFlag(const char* key) {
  try {
    const QStringList fields = GF_ReadRebrandingValue(QString::fromLatin1(key)).split(u'|');
    return fields.size() >= 2 && fields.at(1) == QLatin1String("1");
  } catch (...) {
    GF_LogCurrentException("[GF_ReadRebrandingValue]");
    return false;
  }
}

QString text(const char* key) { return GF_ReadRebrandingValue(QString::fromLatin1(key)); }

// Company info is one text split at "|" into name, website, mail and phone. With "A|B", index 1
// gives "B" and index 2 gives an empty text.
QString companyField(int index) {
  const QStringList fields = GF_RebrandingCompanyInfo().split(u'|');
  return index < fields.size() ? fields.at(index) : QString();
}

// Without an open user database the value is silently dropped.
void setUserSetting(const char* key, const QString& value) {
  if (GV_UserDB) GV_UserDB->SetConfigValue(QString::fromLatin1(key), value, 0);
}

}  // namespace

void GF_LoadRebrandingResource() {
  auto ini = std::make_shared<TMemIniFile>();
  try {
    bool found = false;
    const QByteArray bytes = GF_ReadCarriedResource(QString::fromLatin1(kRebrandingResource), &found);
    if (found) ini->LoadFromBytes(bytes);
  } catch (...) {
    // Clearing drops whatever was parsed before the failure, so the install below publishes an
    // empty INI rather than a partial one.
    GF_LogCurrentException("[GF_LoadRebrandingResource]");
    ini->Clear();
  }
  install(std::move(ini));
}

void GF_LoadRebrandingFromText(const QString& iniText) {
  auto ini = std::make_shared<TMemIniFile>();
  ini->SetText(iniText);
  install(std::move(ini));
}

// The value is enciphered first and escaped second; GF_ReadRebrandingValue undoes this in reverse.
// Both sides escape the key the same way, or the lookup would miss it.
QString GF_MakeRebrandingLine(const QString& key, const QString& plainValue) {
  return EscapeIniValue(key) + u'=' + EscapeIniValue(Encrypt128NetComp(plainValue, MorvaneSecrets::rebrandingKey()));
}

QString GF_ReadRebrandingValue(const QString& Key) {
  try {
    const auto ini = currentIni();
    if (!ini) return {};
    const QString stored = ini->ReadString(QString::fromLatin1(kRebrandingSection), EscapeIniValue(Key), QString());
    if (stored.isEmpty()) return {};
    // Nothing is cached, so each read deciphers again. A value that throws here is logged and
    // reads as empty, just like an option that is absent.
    return DecryptWithPassPhrase(UnescapeIniValue(stored), MorvaneSecrets::rebrandingKey());
  } catch (...) {
    GF_LogCurrentException("[GF_ReadRebrandingValue]");
    return {};
  }
}

bool GF_IsRebranded() { return !GF_RebrandingAppName().isEmpty() && !GF_RebrandingCompanyInfo().isEmpty(); }

// Depends on the state's GV_bIsRebranded, not on GF_IsRebranded, so the default name is returned
// until that flag is set, even with data loaded.
QString GF_GetProductName() {
  if (GF_State()->GV_bIsRebranded) {
    const QString name = GF_RebrandingAppName();
    if (!name.isEmpty()) return name;
  }
  return QString::fromLatin1(kDefaultProductName);
}

QString GF_GetProductNameNoBlanks() {
  if (GF_State()->GV_bIsRebranded) {
    QString name = GF_RebrandingAppName();
    // Only the space character is removed. The emptiness test comes afterwards, so a name made of
    // spaces alone also falls back to the default.
    name.remove(u' ');
    if (!name.isEmpty()) return name;
  }
  return QString::fromLatin1(kDefaultProductNameNoBlanks);
}

QString GF_RebrandingAppName() { return text("an"); }
QString GF_RebrandingMasterAccountUser() { return text("mau"); }
QString GF_RebrandingCustomPassword() { return text("cp"); }
QString GF_RebrandingLanguage() { return text("lan"); }
QString GF_RebrandingCompanyInfo() { return text("ci"); }
QString GF_RebrandingCompanyName() { return companyField(0); }
QString GF_RebrandingCompanyWebsite() { return companyField(1); }
QString GF_RebrandingCompanyMail() { return companyField(2); }
QString GF_RebrandingCompanyPhone() { return companyField(3); }
QString GF_RebrandingUpdateString() { return text("au"); }
bool GF_RebrandingViewOnly() { return readFlag("vo"); }
bool GF_RebrandingCompactWindow() { return readFlag("ro"); }
bool GF_RebrandingShowControlButtons() { return readFlag("rs"); }
bool GF_RebrandingOptionSS() { return readFlag("ss"); }
bool GF_RebrandingSkipAddressBookAdd() { return readFlag("abm"); }
bool GF_RebrandingNotAllowAddAddressBook() { return readFlag("aab"); }
bool GF_RebrandingInvitationsEnabled() { return readFlag("einv"); }
bool GF_RebrandingNeedAuthToConnect() { return readFlag("ecic"); }
bool GF_RebrandingPromoNotifications() { return readFlag("epro"); }
bool GF_RebrandingWindowsNotifications() { return readFlag("ewny"); }
bool GF_GetRebrandingCustomIcon() { return readFlag("ic"); }
bool GF_RebrandingLockComputer() { return readFlag("lc"); }

// This and the following GV_ getters copy the value under the lock, because GF_SetRebrandingData
// may be writing it on another thread.
QString GV_RebrandingMasterAccount() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return globals.masterAccount;
}
QString GV_RebrandingLanguageName() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return globals.language;
}
bool GV_RebrandingInvitations() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return globals.invitations;
}
bool GV_RebrandingCompactWindow() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return globals.compactWindow;
}
bool GV_RebrandingControlButtons() {
  std::lock_guard<std::mutex> lock(rebrandingLock);
  return globals.controlButtons;
}

void GF_SetRebrandingData() {
  // An ordinary build changes no setting, whoever calls this.
  if (!GF_IsRebranded()) return;
  try {
    // Options are read before the lock is taken: each read locks rebrandingLock inside currentIni,
    // and std::mutex is not recursive, so reading them inside the block would deadlock.
    const QString master = GF_RebrandingMasterAccountUser();
    const QString language = GF_RebrandingLanguage();
    {
      std::lock_guard<std::mutex> lock(rebrandingLock);
      // An empty master account keeps the previous one, whereas the language is replaced even by
      // an empty text.
      if (!master.isEmpty()) globals.masterAccount = master;
      globals.language = language;
    }

    // The preset password is the reseller's starting point: it is stored once per preset
    // value. A user who later sets another password, or switches to temporary passwords,
    // keeps that choice across restarts.
    const QString preset = GF_RebrandingCustomPassword();
    if (!preset.isEmpty()) {
      // The mark lives in the user database only in multi-user mode with that database open,
      // otherwise in the system database.
      TDBUser* db = GF_State()->GV_MultiUser && GV_UserDB ? GV_UserDB.get() : GV_SystemDB.get();
      // The mark is a hash, so the setting does not hold the preset in plain text. A change of the
      // preset or of the pass phrase gives a new mark, and the preset is applied again.
      const QString mark = SHA256Hex(BuildMachineBoundPassPhrase() + preset);
      if (db && db->GetConfigValueS(QString::fromLatin1(kCfgRebrandingPasswordApplied)) != mark) {
        // The mark is written only after the save succeeds, so a failed save is tried again on the
        // next call.
        if (GF_SaveHostPassword(preset, true))
          db->SetConfigValue(QString::fromLatin1(kCfgRebrandingPasswordApplied), mark, 0);
      }
    }

    // These four options only switch a setting on; an absent option leaves the stored value as it
    // is. The two notification settings further down are written as "1" or "0" on each call.
    if (GF_RebrandingViewOnly()) setUserSetting("AllowOnlyViewing", QStringLiteral("1"));
    if (GF_RebrandingNotAllowAddAddressBook()) setUserSetting("NotAllowAddAddressBook", QStringLiteral("1"));
    if (GF_RebrandingLockComputer()) setUserSetting("BlockScreenOnEndSession", QStringLiteral("1"));
    if (GF_RebrandingNeedAuthToConnect()) setUserSetting("NeedAuthToConn", QStringLiteral("1"));

    const bool invitations = GF_RebrandingInvitationsEnabled();
    setUserSetting("WindowsNotifications", GF_RebrandingWindowsNotifications() ? QStringLiteral("1") : QStringLiteral("0"));
    setUserSetting("PromoNotifications", GF_RebrandingPromoNotifications() ? QStringLiteral("1") : QStringLiteral("0"));
    const bool compact = GF_RebrandingCompactWindow();
    const bool buttons = GF_RebrandingShowControlButtons();
    {
      std::lock_guard<std::mutex> lock(rebrandingLock);
      globals.invitations = invitations;
      globals.compactWindow = compact;
      globals.controlButtons = buttons;
    }

    const QStringList args = GF_CommandLineArguments();
    // The switch is found anywhere in the joined arguments, without regard to case, but the texts
    // are taken from the fixed indexes 2 and 3. A missing argument reads as empty and leaves its
    // setting unchanged.
    if (args.join(u' ').toUpper().contains(QString::fromLatin1(kSwitchChangeInfo))) {
      GF_Log(QStringLiteral("[GF_SetRebrandingData]: Rebranded with CHANGEINFO "), true);
      const QString organization = args.value(2);
      const QString description = args.value(3);
      if (!organization.isEmpty()) {
        setUserSetting("CompanyNameOrganization", organization);
        GF_Log("[GF_SetRebrandingData]:  CHANGEINFO CompanyNameOrganization " + organization, true);
      }
      if (!description.isEmpty()) {
        setUserSetting("ComputerDescr", description);
        GF_Log("[GF_SetRebrandingData]:  CHANGEINFO ComputerDescr " + description, true);
      }
    }
  } catch (const std::exception& e) {
    // Steps finished before the exception stay applied; the rest are skipped until the next call.
    GF_Log("[GF_SetRebrandingData] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}
