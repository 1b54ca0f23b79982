#pragma once
// Who this installation is to its partners: the remote ID, the computer GUID, the address-book
// flag and the host password in use (custom or temporary), kept in the local databases and,
// for the run, in the globals below.
//
// The values are read once when the main window is created (GF_LoadIdentityAtStartup) on the
// user-interface thread; the globals may be read from any thread (each is guarded by one lock).
// In multi-user mode in a remote session the per-user database holds them, otherwise the
// machine-wide one. Values of an older program version are taken over once from its settings
// INI in the program-data folder.
//
// Neither passwords nor their stored forms are ever logged.

#include <QString>
#include <functional>

class TDBUser;

// Configuration keys.
inline constexpr const char* kCfgRemoteId = "ID";
inline constexpr const char* kCfgGuidRemote = "guid_remote";
inline constexpr const char* kCfgIsOnBook = "is_onbook";
inline constexpr const char* kCfgHostPassword = "HP";
inline constexpr const char* kCfgTemporaryHostPassword = "THP";
inline constexpr const char* kCfgIdMigrated = "IDMIG";
inline constexpr const char* kCfgDeviceGuid = "Device_GUID";

// ---- the run's globals ----
QString GV_IDRemote();
void GV_SetIDRemote(const QString& id);
QString GV_GuidRemote();
void GV_SetGuidRemote(const QString& guid);
QString GV_IsOnBook();
void GV_SetIsOnBook(const QString& flag);
QString GV_HostPassword();
void GV_SetHostPassword(const QString& password);
// "C": the custom password is in use; "A": the automatic temporary one.
QString GV_HostPasswordMode();
void GV_SetHostPasswordMode(const QString& mode);

// ---- reading and storing ----
QString GF_GetIDRemote();
QString GF_GetGuidRemote();
QString GF_GetIsOnBook();
// The custom host password; Raw gives the stored (enciphered) form. Empty when none is set or
// the stored form cannot be deciphered on this machine.
QString GF_GetHostPassword(bool Raw);
bool GF_HasHostPassword();
// Stores "HP": enciphered bound to this machine when Encrypt, as given otherwise (an already
// enciphered form, or empty to remove the custom password). False when no database is open.
bool GF_SaveHostPassword(const QString& Password, bool Encrypt);
// Decides the password in use at start-up (custom, handed over, or a new temporary one).
void GF_InitTemporaryHostPassword();
// Hands the temporary password in use over to the next start of the program.
bool GF_SaveTemporaryHostPassword();
// File name (without folder) of the older version's settings INI.
QString GF_FindOldSettingsIni();
// The custom-password dialog of the main window; empty when none is installed.
QString GF_AskClientCustomPassword();
void GF_SetAskClientCustomPasswordHook(std::function<QString()> hook);
// A new GUID "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters, upper case).
QString GF_NewGuidString();

// The start-up order of the main window: old INI, ID, GUID, address-book flag, custom
// password, "IDMIG", temporary password, "Device_GUID".
void GF_LoadIdentityAtStartup();

// ---- the older version's ID, from facts of this machine ----
struct TLegacyMachineFacts {
  QString machineGuid;
  QString volumeSerialHex;  // 8 upper-case hexadecimal digits; empty when unknown
  QString computerName;
  QString macAddress;
};
QString GF_LegacyRemoteIdFromFacts(const TLegacyMachineFacts& facts);
// The facts of this machine (the root filesystem has no volume serial here: empty).
TLegacyMachineFacts GF_ReadLegacyMachineFacts();
void GF_SetLegacyMachineFactsProviderForTesting(std::function<TLegacyMachineFacts()> provider);

// Whether this process runs in a remote (not local console) session: by default when the
// session was reached through a remote-desktop or secure-shell login.
bool GF_IsRemoteSession();
void GF_SetRemoteSessionProbeForTesting(std::function<bool()> probe);
