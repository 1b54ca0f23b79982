/*
 * Loads the remote ID, GUID, address-book flag and host password from the configuration databases
 * into lock-guarded globals at start-up, importing values from an older settings INI while that is
 * still due. The three readers that import ask oldIniForTakeOver first, store what they find in
 * the system database and otherwise use the stored value. GF_LoadIdentityAtStartup must run them
 * before it writes kCfgIdMigrated, because that mark ends the import. The temporary password is
 * settled after the custom one, since it is used only when that is empty.
 */
#include "foundation/identity.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <mutex>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/remote_id_rules.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

// This section only marks an INI as one to import from; the values themselves are read from
// SETTINGS.
const char* const kOldIniSection = "ACCESS_ACCOUNTS";
const char* const kOldSettingsSection = "SETTINGS";

// One accessor call is atomic, but a pair is not: password and mode are set by separate calls,
// each taking the lock anew.
struct TIdentityGlobals {
  QString idRemote;
  QString guidRemote;
  QString isOnBook;
  QString hostPassword;
  QString hostPasswordMode;
};
std::mutex identityLock;  // guards identity
TIdentityGlobals identity;

std::mutex hooksLock;  // guards the three hooks below
std::function<QString()> askPasswordHook;
std::function<TLegacyMachineFacts()> factsProvider;
std::function<bool()> remoteSessionProbe;

QString cfg(const char* key) { return QString::fromLatin1(key); }

TDBUser* systemDB() { return GV_SystemDB.get(); }
TDBUser* userDB() { return GV_UserDB.get(); }

bool multiUser() { return GF_State()->GV_MultiUser; }

// Where ID, GUID and the flag are read: the user database in multi-user mode in a remote
// session, the machine-wide one otherwise.
TDBUser* readDB() {
  if (multiUser() && GF_IsRemoteSession() && userDB()) return userDB();
  return systemDB();
}

// Where the passwords are written: the user database in multi-user mode.
TDBUser* writeDB() {
  if (multiUser() && userDB()) return userDB();
  return systemDB();
}

// A missing database reads like an unset value, so the callers need no null check of their own.
QString readConfig(TDBUser* db, const char* key) { return db ? db->GetConfigValueS(cfg(key)) : QString(); }

// The older version's INI, when the take-over still has to run and the file qualifies.
QString oldIniForTakeOver() {
  try {
    TDBUser* sys = systemDB();
    // The value S means the import is over, and without a system database there is nowhere to
    // store imported values.
    if (!sys || sys->GetConfigValueS(cfg(kCfgIdMigrated)) == QLatin1String("S")) return {};
    // Folder and file name are joined as they are, so GV_ProgramDataPath has to end with a
    // separator.
    const QString path = GF_State()->GV_ProgramDataPath + GF_FindOldSettingsIni();
    if (GF_State()->GV_ProgramDataPath.isEmpty() || !QFileInfo::exists(path)) return {};
    if (!IniSectionExists(path, QString::fromLatin1(kOldIniSection))) return {};
    return path;
  } catch (...) {
    GF_LogCurrentException("[GF_GetHostPassword.oldIniForTakeOver]");
    return {};
  }
}

QString oldIniValue(const QString& path, const char* key) {
  return ReadIniValue(path, QString::fromLatin1(kOldSettingsSection), QString::fromLatin1(key), QString(), true);
}

// Delphi's Copy: index counted from 1, an index below 1 counts as 1, shorter at the end.
QString copyFrom1(const QString& text, qsizetype index, qsizetype count) {
  // For "12345", index 0 with count 2 gives "12", index 5 gives "5" and index 6 gives an empty
  // text.
  if (index < 1) index = 1;
  if (index > text.size()) return {};
  return text.mid(index - 1, count);
}

QString reversed(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = text.size() - 1; i >= 0; --i) out.append(text[i]);
  return out;
}

bool defaultRemoteSession() {
  // A login through the remote-desktop server or a secure shell marks a remote session.
  return !qEnvironmentVariableIsEmpty("XRDP_SESSION") || !qEnvironmentVariableIsEmpty("SSH_CONNECTION");
}

}  // namespace

// ------------------------------------------------------------------ globals ---

#define MORVANE_IDENTITY_ACCESSORS(Getter, Setter, field)   \
  QString Getter() {                                        \
    std::lock_guard<std::mutex> lock(identityLock);         \
    return identity.field;                                  \
  }                                                         \
  void Setter(const QString& value) {                       \
    std::lock_guard<std::mutex> lock(identityLock);         \
    identity.field = value;                                 \
  }

MORVANE_IDENTITY_ACCESSORS(GV_IDRemote, GV_SetIDRemote, idRemote)
MORVANE_IDENTITY_ACCESSORS(GV_GuidRemote, GV_SetGuidRemote, guidRemote)
MORVANE_IDENTITY_ACCESSORS(GV_IsOnBook, GV_SetIsOnBook, isOnBook)
MORVANE_IDENTITY_ACCESSORS(GV_HostPassword, GV_SetHostPassword, hostPassword)
MORVANE_IDENTITY_ACCESSORS(GV_HostPasswordMode, GV_SetHostPasswordMode, hostPasswordMode)
#undef MORVANE_IDENTITY_ACCESSORS

// ------------------------------------------------------------------ reading ---

QString GF_GetIDRemote() {
  // The older ID is not read from the INI: a non-empty GUID there is the condition for computing
  // it again from the facts of this machine. An empty result or an exception falls through to the
  // stored ID.
  const QString oldIni = oldIniForTakeOver();
  if (!oldIni.isEmpty()) {
    try {
      if (!oldIniValue(oldIni, "GUID").isEmpty()) {
        const QString id = GF_LegacyRemoteIdFromFacts(GF_ReadLegacyMachineFacts());
        if (!id.isEmpty()) {
          systemDB()->SetConfigValue(cfg(kCfgRemoteId), id, 0);
          return id;
        }
      }
    } catch (...) {
      GF_LogCurrentException("[GF_GetIDRemote]");
    }
  }
  return readConfig(readDB(), kCfgRemoteId);
}

QString GF_GetGuidRemote() {
  const QString oldIni = oldIniForTakeOver();
  if (!oldIni.isEmpty()) {
    try {
      const QString guid = oldIniValue(oldIni, "GUID");
      if (!guid.isEmpty()) {
        systemDB()->SetConfigValue(cfg(kCfgGuidRemote), guid, 0);
        return guid;
      }
    } catch (...) {
      GF_LogCurrentException("[GF_GetGuidRemote]");
    }
  }
  return readConfig(readDB(), kCfgGuidRemote);
}

QString GF_GetIsOnBook() {
  const QString flag = readConfig(readDB(), kCfgIsOnBook);
  return flag.isEmpty() ? QStringLiteral("0") : flag;
}

namespace {

// The host password of one database; empty (and logged) when the stored value does not open
// under this machine's key, which happens when the machine identity changed.
QString decipherStoredHostPassword(const QString& stored, const char* which) {
  if (stored.isEmpty()) return QString();
  const std::optional<QString> plain = TryDecryptMachineBound(stored);
  if (!plain) {
    GF_Log(QStringLiteral("[GF_GetHostPassword] the host password stored in the ") + QLatin1String(which) +
               QStringLiteral(" database cannot be deciphered on this machine"),
           true);
    return QString();
  }
  return *plain;
}

}  // namespace

// Tries the old INI first, then the databases, and may write on the way. In multi-user mode in a
// remote session the user's own value wins; when there is none, the system value is copied into
// the user database, where the next call finds it. In other cases the system value alone decides.
QString GF_GetHostPassword(bool Raw) {
  const QString oldIni = oldIniForTakeOver();
  if (!oldIni.isEmpty()) {
    try {
      const QString oldCipher = oldIniValue(oldIni, "HP");
      if (!oldCipher.isEmpty()) {
        // The old value opens with the default pass phrase, so it is deciphered with that and
        // enciphered anew, bound to this machine, before it is stored.
        const QString plain = DecryptWithDefaultPassPhrase(oldCipher);
        if (!plain.isEmpty()) {
          const QString stored = EncryptMachineBound(plain);
          systemDB()->SetConfigValue(cfg(kCfgHostPassword), stored, 0);
          return Raw ? stored : plain;
        }
      }
    } catch (...) {
      GF_LogCurrentException("[GF_GetHostPassword]");
    }
  }
  TDBUser* sys = systemDB();
  const QString storedP = readConfig(sys, kCfgHostPassword);
  const QString p = Raw ? storedP : decipherStoredHostPassword(storedP, "system");
  if (multiUser() && GF_IsRemoteSession() && userDB()) {
    const QString storedU = readConfig(userDB(), kCfgHostPassword);
    const QString u = Raw ? storedU : decipherStoredHostPassword(storedU, "user");
    if (!u.isEmpty()) return u;
    if (p.isEmpty()) return {};
    // A stored value that does not open under this machine's key is kept, not replaced.
    if (!Raw && !storedU.isEmpty()) return p;
    // In raw mode p is already enciphered and is copied as it is; enciphering it again would wrap
    // it twice.
    userDB()->SetConfigValue(cfg(kCfgHostPassword), Raw ? p : EncryptMachineBound(p), 0);
    return p;
  }
  return p;
}

// A stored value that cannot be deciphered counts as no password. The call can also import or copy
// a password, as GF_GetHostPassword does.
bool GF_HasHostPassword() { return !GF_GetHostPassword(false).isEmpty(); }

bool GF_SaveHostPassword(const QString& Password, bool Encrypt) {
  try {
    TDBUser* db = writeDB();
    if (!db || !db->IsConnected()) return false;
    // An empty password is stored empty even with Encrypt, because the readers take an empty value
    // to mean that none is set.
    db->SetConfigValue(cfg(kCfgHostPassword), Encrypt && !Password.isEmpty() ? EncryptMachineBound(Password) : Password,
                       0);
    return true;
  } catch (...) {
    GF_LogCurrentException("[GF_SaveHostPassword]");
    return false;
  }
}

// Needs GV_HostPassword to be loaded already, and should run once per start: a non-empty value
// there is taken for the custom password, so a second call would turn mode A of a temporary
// password into C.
void GF_InitTemporaryHostPassword() {
  const QString current = GV_HostPassword();
  if (!current.isEmpty()) {
    GV_SetHostPasswordMode(QStringLiteral("C"));
    return;
  }
  QString handedOver;
  TDBUser* db = writeDB();
  if (db) {
    // The handed-over password is consumed at once, so it serves exactly one start.
    handedOver = DecryptMachineBound(db->GetConfigValueS(cfg(kCfgTemporaryHostPassword)));
    db->SetConfigValue(cfg(kCfgTemporaryHostPassword), QString(), 0);
  }
  GV_SetHostPassword(handedOver.isEmpty() ? GF_GenerateTemporaryPassword() : handedOver);
  GV_SetHostPasswordMode(QStringLiteral("A"));
}

bool GF_SaveTemporaryHostPassword() {
  try {
    TDBUser* db = writeDB();
    if (!db || !db->IsConnected()) return false;
    // Kept enciphered bound to this machine: it is the live password of this computer.
    db->SetConfigValue(cfg(kCfgTemporaryHostPassword), EncryptMachineBound(GV_HostPassword()), 0);
    return true;
  } catch (...) {
    GF_LogCurrentException("[GF_SaveTemporaryHostPassword]");
    return false;
  }
}

QString GF_FindOldSettingsIni() {
  // This default name is returned even if no such file exists; oldIniForTakeOver checks for the
  // file.
  QString result = GF_GetProductNameNoBlanks() + QStringLiteral(".ini");
  const auto state = GF_State();
  if (!state->GV_bIsRebranded || state->GV_ProgramDataPath.isEmpty()) return result;
  QDateTime newest;
  const QFileInfoList entries =
      QDir(state->GV_ProgramDataPath).entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (!IniSectionExists(entry.absoluteFilePath(), QString::fromLatin1(kOldIniSection))) continue;
    // The first match is taken whatever its date; after that only a strictly newer file replaces
    // it, so equal times keep the earlier entry.
    if (!newest.isValid() || entry.lastModified() > newest) {
      newest = entry.lastModified();
      result = entry.fileName();
    }
  }
  return result;
}

QString GF_AskClientCustomPassword() {
  std::function<QString()> hook;
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    // The hook is copied so that it runs without the lock; a dialog may stay open for long, and
    // other threads can still reach the hooks meanwhile.
    hook = askPasswordHook;
  }
  return hook ? hook().trimmed() : QString();
}

void GF_SetAskClientCustomPasswordHook(std::function<QString()> hook) {
  std::lock_guard<std::mutex> lock(hooksLock);
  askPasswordHook = std::move(hook);
}

QString GF_NewGuidString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void GF_LoadIdentityAtStartup() {
  try {
    GF_Log("[GF_LoadIdentityAtStartup] old settings " + GF_FindOldSettingsIni());
    GV_SetIDRemote(GF_GetIDRemote());
    TDBUser::SetOwnRemoteId(GV_IDRemote());
    GV_SetGuidRemote(GF_GetGuidRemote());
    GV_SetIsOnBook(GF_GetIsOnBook());
    GV_SetHostPassword(GF_GetHostPassword(false));
    // Written even when no INI was found or an import failed and was logged, so later starts no
    // longer look for one. An exception that leaves the block before this line keeps the import
    // due.
    if (systemDB()) systemDB()->SetConfigValue(cfg(kCfgIdMigrated), QStringLiteral("S"), 0);
    GF_InitTemporaryHostPassword();
    if (systemDB() && systemDB()->GetConfigValueS(cfg(kCfgDeviceGuid)).isEmpty())
      systemDB()->SetConfigValue(cfg(kCfgDeviceGuid), GF_NewGuidString(), 0);
  } catch (const std::exception& e) {
    GF_Log("[GF_LoadIdentityAtStartup] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

// ----------------------------------------------------------- the older ID ---

QString GF_LegacyRemoteIdFromFacts(const TLegacyMachineFacts& facts) {
  const QString a = reversed(DigitsOnly(facts.machineGuid));
  const QString b = reversed(DigitsOnly(facts.volumeSerialHex));
  // Digits 1203 from the GUID and 45 from the serial are reversed to 3021 and 54, so x is 302154
  // and, without its zeros, 32154.
  QString x = a + b;
  x.remove(u'0');
  QString d = DigitsOnly(MD5Hex(facts.computerName));
  d.remove(u'0');
  // The parts add up to 3 + 2 + 2 + 2 = 9 digits when x and d are long enough. With x = 32154,
  // size / 2 is 2 and copyFrom1 takes 21; a size of 1 gives index 0, which counts as 1.
  const QString r = RightChars(x, 3) + copyFrom1(d, 2, 2) + copyFrom1(x, x.size() / 2, 2) +
                    copyFrom1(d, d.size() / 2, 2);
  QString id = r.left(9);
  // Scarce facts, such as no digits in GUID and serial, leave fewer than nine digits. Then up to
  // seven digits from the MAC address are topped up from the hash of the reversed computer name
  // and cut to nine.
  if (id.size() < 9) {
    QString t = DigitsOnly(GF_ReverseText(facts.macAddress)).left(7);
    t += DigitsOnly(MD5Hex(GF_ReverseText(facts.computerName)));
    id = t.left(9);
  }
  return id;
}

TLegacyMachineFacts GF_ReadLegacyMachineFacts() {
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    // The provider runs while hooksLock is held, so it must not call a function that takes that
    // lock.
    if (factsProvider) return factsProvider();
  }
  // The volume serial stays empty here, so x is then built from the machine GUID alone.
  TLegacyMachineFacts facts;
  IPlatformOS& os = PlatformOS();
  facts.machineGuid = os.machineId();
  facts.computerName = os.hostName();
  const QStringList macs = os.macAddresses();
  if (!macs.isEmpty()) facts.macAddress = macs.first();
  return facts;
}

void GF_SetLegacyMachineFactsProviderForTesting(std::function<TLegacyMachineFacts()> provider) {
  std::lock_guard<std::mutex> lock(hooksLock);
  factsProvider = std::move(provider);
}

bool GF_IsRemoteSession() {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    probe = remoteSessionProbe;
  }
  return probe ? probe() : defaultRemoteSession();
}

void GF_SetRemoteSessionProbeForTesting(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(hooksLock);
  remoteSessionProbe = std::move(probe);
}
