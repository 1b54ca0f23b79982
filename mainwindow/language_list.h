#pragma once
// The language list of the options page: the languages offered, in their fixed order, with
// the codes the program builds web addresses with, and the values of the language in force.

#include <QList>
#include <QString>

struct TLangComboObj {
  int Index = 0;
  QString Text;                 // the language name of the language files and "LanguageFile"
  QString Shown;                // what the list shows
  QString Domain;               // web-domain suffix of the maker's pages for this language
  QString suffixWpmlWordpress;  // language code in web addresses
  QString LanguageAdminArea;    // locale of the web administration area
};

// The offered languages, in order.
const QList<TLangComboObj>& MW_LanguageEntries();
// The entry for any language name (a name the table does not offer is shown as itself with
// "en" and "en_US").
TLangComboObj MW_LanguageEntryFor(const QString& name);
// The flag image of a language name (exact name; 255 for any other).
int MW_LanguageFlagIndex(const QString& name);

// The values of the language in force, read by the code that builds web addresses.
struct TCurrentLanguageValues {
  QString name;
  QString domain;
  QString code = QStringLiteral("en");
  QString adminLocale = QStringLiteral("en_US");
};
TCurrentLanguageValues MW_CurrentLanguageValues();
void MW_SetCurrentLanguageValues(const TCurrentLanguageValues& values);
