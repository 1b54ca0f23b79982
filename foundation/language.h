#pragma once
// Translation of every text the user sees, from the language file of the current language.
//
// The program is written in English; the language file (an INI text, one per language, carried
// as the resource "Lang" + language name) holds per form a section keyed by control names
// (QObject::objectName), a section form + "_HINTS" for tool tips, and "MESSAGES_STRINGS" keyed
// by the escaped English text. A missing file or key leaves the English text. The language
// file object is replaced as a whole on each load, so threads that read texts never see a
// half-loaded file; forms are translated on the user-interface thread.

#include <QString>
#include <QStringList>
#include <memory>

class QObject;
class QWidget;
class TMemIniFile;

inline constexpr const char* kMessagesSection = "MESSAGES_STRINGS";
inline constexpr const char* kHintsSuffix = "_HINTS";
inline constexpr const char* kMainFormName = "PrimaryForm";
inline constexpr const char* kCfgLanguageFile = "LanguageFile";
inline constexpr const char* kLanguageResourcePrefix = "Lang";

// ---- current language and the loaded file ----
QString GV_sCurrentLanguageName();
void GV_SetCurrentLanguageName(const QString& name);
// The loaded language file; never null (empty when nothing could be loaded).
std::shared_ptr<const TMemIniFile> GV_LanguageIni();
// The languages written to the shared language folder for the viewer and the companions.
QStringList GV_LanguageNames();
// Edit fields and combo boxes read right to left (no shipped language needs it).
bool GV_RightToLeft();
void GV_SetRightToLeft(bool on);

// ---- choosing the language ----
void LF_ImpostaLingua(QWidget* form);
void LF_LoadFormLanguage(QObject* form, bool skipIfEnglish);
void LF_TranslateForm(QObject* component, const QString& section);
// The language name for a stored "LanguageFile" value (a name or a path to a ".ilf" file);
// empty when the value is empty.
QString LF_LanguageNameFromSetting(const QString& value);
QString LF_GetSystemLanguage();
// The language for a locale's three-letter abbreviation ("ITA", "PTB", "DEU", ...).
QString LF_GetSystemLanguageForAbbreviation(const QString& abbreviation);
// The three-letter abbreviation of the user's locale language, as the rule above reads it.
QString LF_SystemLanguageAbbreviation();
QString LF_GetWindowsLanguage();
// Country name and nation code of this computer.
void LF_GetWindowsCountry(QString& country, QString& nation);

// ---- translating texts ----
QString LF_TradStr(const QString& text);
// "@1", "@2", ... replaced by the values in one pass: "@10" is the tenth value, never the
// first followed by "0", and a value is inserted as it is (never expanded again).
QString LF_TradStrParams(const QString& text, const QStringList& values);
QString LF_ReadFormString(const QString& section, const QString& key, const QString& defaultValue);

// ---- language resources ----
void GF_LoadLanguageIniFromResources(const QString& LanguageName);
// Tests and tools: a language file from its bytes.
void GF_LoadLanguageIniFromBytes(const QByteArray& bytes);
void GF_ApplyLanguageToDialogs(const QString& LanguageName);
void GF_WriteLanguageFiles();
// The standard dialog texts ("Warning", "Error", "Information", "Confirm", "Yes", "No", "OK",
// "Cancel", "Retry") as installed by the last GF_ApplyLanguageToDialogs; the English text
// when not installed.
QString GF_DialogText(const QString& englishText);
void GF_SetResourceString(const QString& ResourceString, const QString& Text);
