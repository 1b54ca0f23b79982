/*
 * Holds the fixed tables of languages and flag numbers, and one shared record of the language in
 * force. The tables are constant and read without a lock, while the record is copied in and out
 * under a mutex. Setting it is left to the caller: looking a language up does not change it.
 */
#include "mainwindow/language_list.h"

#include <QMap>
#include <mutex>

namespace {

const QList<TLangComboObj> kLanguages = {
    {0, "Italian", "Italian", ".it", "it", "it_IT"},
    {1, "English", "English", ".com", "en", "en_US"},
    {2, "Spanish", "Spanish", ".es", "es", "es_ES"},
    {3, "German", "German", ".de", "de", "de_DE"},
    {4, "French", "French", ".fr", "fr", "fr_FR"},
    {5, "PortugueseBr", "Brazilian Portuguese", ".com.br", "pt-br", "pt_PT"},
    {6, "ChineseSimpl", "Chinese Simplified", ".com", "en", "en_US"},
    {7, "Turkish", "Turkish", ".com", "en", "en_US"},
    {8, "Dutch", "Dutch", ".com", "en", "en_US"},
};

// Separate numbering from TLangComboObj::Index: "German" is entry 3 of the list but flag 2. It
// also covers names the list does not offer, such as "Polish".
const QMap<QString, int> kFlags = {{"Italian", 0},      {"English", 1},      {"German", 2},  {"French", 3},
                                   {"PortugueseBr", 4}, {"Russian", 5},      {"ChineseSimpl", 6}, {"Dutch", 7},
                                   {"Polish", 8},       {"Spanish", 9},      {"ChineseTrad", 10}, {"Korean", 11},
                                   {"Japanese", 12},    {"Turkish", 13}};

std::mutex currentLock;  // guards current
TCurrentLanguageValues current;

}  // namespace

const QList<TLangComboObj>& MW_LanguageEntries() { return kLanguages; }

TLangComboObj MW_LanguageEntryFor(const QString& name) {
  for (const TLangComboObj& entry : kLanguages)
    if (entry.Text.compare(name, Qt::CaseInsensitive) == 0) return entry;
  // Index -1 marks a name outside the table; "Polish" comes back with both Text and Shown set to
  // "Polish".
  TLangComboObj other{-1, name, name, ".com", "en", "en_US"};
  if (name.compare(QLatin1String("ChineseTrad"), Qt::CaseInsensitive) == 0) other.Shown = QStringLiteral("Chinese Traditional");
  return other;
}

// The key match is case-sensitive, unlike MW_LanguageEntryFor, so "german" gives 255.
int MW_LanguageFlagIndex(const QString& name) { return kFlags.value(name, 255); }

TCurrentLanguageValues MW_CurrentLanguageValues() {
  std::lock_guard<std::mutex> lock(currentLock);
  // Returns a copy made under the lock, so a reader cannot see a mix of old and new fields.
  return current;
}

void MW_SetCurrentLanguageValues(const TCurrentLanguageValues& values) {
  std::lock_guard<std::mutex> lock(currentLock);
  current = values;
}
