#pragma once
// Rebranding data of a reseller build: the optional carried resource "REBR", an INI text with
// one section "REBR" whose values are enciphered under the rebranding key (MorvaneSecrets) and
// INI-escaped. Builds without it behave as ordinary builds: every text reads empty and every
// flag off. Loaded once at the first start-up step; read from any thread afterwards.

#include <QList>
#include <QString>
#include <QStringList>

inline constexpr const char* kRebrandingResource = "REBR";
inline constexpr const char* kRebrandingSection = "REBR";
inline constexpr const char* kDefaultProductName = "Morvane Remote";
inline constexpr const char* kDefaultProductNameNoBlanks = "MorvaneRemote";
// Remembers which preset host password was applied, so it is applied once, not at every start.
inline constexpr const char* kCfgRebrandingPasswordApplied = "REBR_CP_APPLIED";

// (Re)reads the resource; a missing or unreadable one leaves empty data.
void GF_LoadRebrandingResource();
// Tests and the resource-writing tool: the rebranding data from an INI text instead.
void GF_LoadRebrandingFromText(const QString& iniText);
// One option line as the resource holds it: key=escaped cipher text.
QString GF_MakeRebrandingLine(const QString& key, const QString& plainValue);

QString GF_ReadRebrandingValue(const QString& Key);
bool GF_IsRebranded();
QString GF_GetProductName();
QString GF_GetProductNameNoBlanks();

QString GF_RebrandingAppName();
QString GF_RebrandingMasterAccountUser();
QString GF_RebrandingCustomPassword();
QString GF_RebrandingLanguage();
QString GF_RebrandingCompanyInfo();
QString GF_RebrandingCompanyName();
QString GF_RebrandingCompanyWebsite();
QString GF_RebrandingCompanyMail();
QString GF_RebrandingCompanyPhone();
QString GF_RebrandingUpdateString();
bool GF_RebrandingViewOnly();
bool GF_RebrandingCompactWindow();
bool GF_RebrandingShowControlButtons();
bool GF_RebrandingOptionSS();
bool GF_RebrandingSkipAddressBookAdd();
bool GF_RebrandingNotAllowAddAddressBook();
bool GF_RebrandingInvitationsEnabled();
bool GF_RebrandingNeedAuthToConnect();
bool GF_RebrandingPromoNotifications();
bool GF_RebrandingWindowsNotifications();
bool GF_GetRebrandingCustomIcon();
bool GF_RebrandingLockComputer();

// What GF_SetRebrandingData leaves for the rest of the program.
QString GV_RebrandingMasterAccount();
QString GV_RebrandingLanguageName();
bool GV_RebrandingInvitations();
bool GV_RebrandingCompactWindow();
bool GV_RebrandingControlButtons();

// Applies the options at start-up (only when rebranded): settings in the user database, the
// preset host password (once per preset value, never over a later choice of the user), the
// globals above and the "-CHANGEINFO" texts of the command line.
void GF_SetRebrandingData();

// ---- the custom icon (the carried resource "MAINICON"), only when rebranded ----
class QLabel;
class QIcon;
class QPixmap;
// Entries 0, 1, 2 and 4 of the tray image list become the 16 x 16 custom icon.
void GF_ApplyRebrandedImageListIcons(QList<QIcon>& ImageList);
// The main window: with the option "ic", the caption image shows the 16 x 16 icon in a
// 20 x 20 frame, entries 0 to 3 of the image list become it, and a 60 x 60 copy is kept.
void GF_ConfigureCaptionBarIcon(QLabel* CaptionImage, QList<QIcon>& ImageList);
// The dialogs: with the option "ic", the caption image shows the 20 x 20 icon.
void GF_ConfigureCaptionBarIcon(QLabel* CaptionImage);
// The 60 x 60 copy for the information panel and the closing dialog (null before).
QPixmap GV_RebrandingLargeIcon();
