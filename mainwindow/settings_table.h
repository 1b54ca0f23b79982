#pragma once
// The settings of the options page as data: one row per key with its store, the control that
// shows it, how a stored text turns the control on or off, whether it is stored enciphered
// and when it is written. The page loader and "Save all" walk the plain rows of this table;
// the rows marked Special are handled by their own code (passwords, proxy, accounts, lists)
// and listed here so the table is the one place that names every key.
//
// Also the process-wide copies of the settings that the rest of the program reads (approval,
// host permissions, recording, logging): written by the main window on the user-interface
// thread, read from any thread as a consistent copy.

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/core/video_quality.h"

enum class TSettingStore {
  None = 0,
  User,           // GV_UserDB
  System,         // GV_SystemDB
  UserAndSystem,  // written to both (the proxy)
  HostStore,      // GV_SystemDB, or GV_UserDB in multi-user mode
};

// How the stored text turns the control on.
enum class TSettingRead {
  None = 0,
  OnWhenOne,          // on when "1"
  OnUnlessZero,       // on unless "0" (absent: on)
  OnUnlessOne,        // the inverted keys: on unless "1"
  OnWhenAbsentOrOne,  // absent: on; else on when "1"
  Text,               // a text field shows the text
  Special,            // handled by its own code
};

enum class TSettingWritten { None = 0, SaveAll, AtOnce, ByOtherPart };

struct TSettingKey {
  const char* key;
  TSettingStore store;
  const char* control;  // object name of the control; empty: none
  TSettingRead read;
  bool enciphered;
  TSettingWritten written;
};

// Every key of the options page, in the order of the page.
const QList<TSettingKey>& MW_SettingsKeyTable();
// The row of a key; nullptr when the table has none.
const TSettingKey* MW_SettingKey(const QString& key);
// The flag rows "Save all" writes from their switches, in the order it writes them.
QStringList MW_SaveAllFlagOrder();

// The control state a stored text gives under a row's rule.
bool MW_ControlOnFromStored(TSettingRead read, const QString& stored);
// The text a switch state stores under a row's rule ("1"/"0"; the inverted keys store "1"
// when the switch is off).
QString MW_StoredFromControl(TSettingRead read, bool on);

// Texts of the video-quality setting ("SpeedSetTuning") and the list entry each selects.
inline constexpr const char* kVQHighest = "VQ_Highest";
inline constexpr const char* kVQMedium = "VQ_Medium";
inline constexpr const char* kVQLower = "VQ_Lower";
// Entry 0, 1, 2 -> the stored text and the quality value; -1 for another entry.
QString MW_SpeedSettingText(int entry);
TMRTCVideoQualty MW_SpeedQualityOfEntry(int entry);
// The entry a stored text selects: "VQ_Highest" 0, "VQ_Medium" and "" 1, "VQ_Lower" 2; -1 for
// any other text (the list stays as it is).
int MW_SpeedEntryOfText(const QString& stored);

// The console-management marker: "1SI" on, "0NO" off (stored enciphered).
inline constexpr const char* kConsoleManagementOn = "1SI";
inline constexpr const char* kConsoleManagementOff = "0NO";

// The view types of the history and the address book ("ListCronoType", "Listype").
inline constexpr const char* kViewCard = "Card";
inline constexpr const char* kViewList = "List";

// ---- the process-wide copies ----
struct TProgramSettings {
  bool debug = false;
  bool notAllowAddAddressBook = false;
  bool allowOnlyViewing = false;
  bool shareFiles = true;
  bool needAuthToConn = false;
  bool shareClipboard = true;
  bool allowChangeResolution = true;
  bool preventSystemSleep = false;
  bool blockScreenOnEndSession = false;
  bool allowRemoveDesktopBackground = true;
  bool promptForNote = false;
  bool allowAutoRec = false;
  bool fitToWindowsAtConnection = false;
  bool betaChannel = false;
  bool windowsNotifications = true;
  QString companyName;
  QString computerDescription;
  QString recordingPath;
  TMRTCVideoQualty videoQuality = TMRTCVideoQualty::VQ_Medium;
  bool connectionRestricted = false;
  QStringList restrictedIDIP;
};

TProgramSettings MW_ProgramSettings();
// Publishes the copies: also the start-up state's copies, the debug mode, the viewers'
// clipboard option and the cloud client's beta flag.
void MW_SetProgramSettings(const TProgramSettings& settings);
