/*
 * Holds the process-wide language state (current name, loaded language file, reading direction,
 * installed dialog words) behind one mutex and answers text lookups from it. A load parses a new
 * file object aside and swaps the shared pointer under the lock; a lookup copies that pointer and
 * reads without the lock. GF_ApplyLanguageToDialogs ties the steps together: it loads the file,
 * translates the fixed dialog words through it and then makes Qt ask for them again. The other
 * functions derive a language name from a setting or the system locale, and write the carried
 * language files to a folder.
 */
#include "foundation/language.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <mutex>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/language_ini.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/resource_extraction.h"
#include "foundation/resource_writer.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

// Not recursive: a function that holds it must not call another one here that takes it.
// LF_TradStr, for example, has to return before GF_SetResourceString locks.
std::mutex languageLock;  // guards the four values below
QString currentLanguage;
// Starts as an empty object, so lookups made before the first load simply return their default.
// Once published an object is not modified; a load replaces the pointer, and a reader that copied
// the old one keeps it alive.
std::shared_ptr<const TMemIniFile> languageIni = std::make_shared<TMemIniFile>();
bool rightToLeft = false;
QHash<QString, QString> dialogTexts;  // English -> installed translation

// Each word is both the message key in the language file and the key in dialogTexts, which is
// matched exactly, so it must be spelled as Qt and the callers of GF_DialogText ask for it,
// without the '&'.
const char* const kDialogTexts[] = {"Warning", "Error", "Information", "Confirm", "Yes",
                                    "No",      "OK",    "Cancel",      "Retry"};

// The parameter is a copy, so the replacement in place leaves the caller's text alone.
QString apostrophes(QString text) { return text.replace(u'`', u'\''); }


// Qt's own standard buttons ask the "QPlatformTheme" context for their texts.
class TDialogTranslator : public QTranslator {
 public:
  // Returning a null string means "no translation here", and Qt goes on to its other translators
  // or the source text. The shortcut mark is set aside for the lookup and put back: "&Yes" is
  // looked up as "Yes", and an installed "Ja" comes back as "&Ja".
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!context || !sourceText || qstrcmp(context, "QPlatformTheme") != 0) return {};
    QString source = QString::fromUtf8(sourceText);
    const bool accel = source.startsWith(u'&');
    if (accel) source.remove(0, 1);
    std::lock_guard<std::mutex> lock(languageLock);
    const auto it = dialogTexts.constFind(source);
    // A word stored unchanged counts as untranslated, so another installed translator can still
    // answer for it.
    if (it == dialogTexts.constEnd() || it.value() == source) return {};
    return accel ? u'&' + it.value() : it.value();
  }
  // No translation file is loaded into the base class, which would therefore report itself empty,
  // and Qt sends no language-change event when an empty translator is installed.
  bool isEmpty() const override { return false; }
};

void installDialogTranslator() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Becomes null when the application, its parent, deletes the translator, so a later application
  // object gets a new one. The pointer is read and set only inside install, which runs on the
  // application's thread either way, so it needs no lock.
  static QPointer<TDialogTranslator> translator;
  auto install = [app]() {
    if (!translator) {
      translator = new TDialogTranslator();
      translator->setParent(app);
      QCoreApplication::installTranslator(translator);
    } else {
      // Re-installing makes widgets that listen for language changes refresh their texts.
      QCoreApplication::removeTranslator(translator);
      QCoreApplication::installTranslator(translator);
    }
  };
  // Queued from another thread: the texts are already in place for GF_DialogText, and waiting
  // here for a user-interface thread that is not running its loop yet would never end.
  if (QThread::currentThread() == app->thread()) install();
  else QMetaObject::invokeMethod(app, install, Qt::QueuedConnection);
}

}  // namespace

// ------------------------------------------------------------ globals ---

QString GV_sCurrentLanguageName() {
  std::lock_guard<std::mutex> lock(languageLock);
  return currentLanguage;
}
void GV_SetCurrentLanguageName(const QString& name) {
  std::lock_guard<std::mutex> lock(languageLock);
  currentLanguage = name;
}
// The caller gets its own reference and should keep it while reading: a load on another thread may
// replace the shared one at any moment.
std::shared_ptr<const TMemIniFile> GV_LanguageIni() {
  std::lock_guard<std::mutex> lock(languageLock);
  return languageIni;
}
// Each name is appended to kLanguageResourcePrefix to find the resource, so "PortugueseBr" stands
// for "LangPortugueseBr". A name spelled otherwise than its resource is skipped when the files are
// written.
QStringList GV_LanguageNames() {
  // Japanese is carried too; writing it lets the viewer and the companions load it.
  return {QStringLiteral("Italian"), QStringLiteral("English"),      QStringLiteral("Spanish"),
          QStringLiteral("German"),  QStringLiteral("French"),       QStringLiteral("PortugueseBr"),
          QStringLiteral("ChineseSimpl"), QStringLiteral("Turkish"), QStringLiteral("Dutch"),
          QStringLiteral("Japanese")};
}
bool GV_RightToLeft() {
  std::lock_guard<std::mutex> lock(languageLock);
  return rightToLeft;
}
void GV_SetRightToLeft(bool on) {
  std::lock_guard<std::mutex> lock(languageLock);
  rightToLeft = on;
}

// ------------------------------------------------------------ choosing ---

QString LF_LanguageNameFromSetting(const QString& value) {
  QString name = value.trimmed();
  // A stored path is reduced to its bare name: "C:\Lang\Italian.ilf" becomes
  // "C:/Lang/Italian.ilf", then "Italian.ilf", then "Italian". Backslashes are turned first
  // because QFileInfo splits at them only on Windows.
  if (name.contains(u'\\') || name.contains(u'/')) {
    name = QFileInfo(QString(name).replace(u'\\', u'/')).fileName();
    name.remove(QStringLiteral(".ilf"), Qt::CaseInsensitive);
  }
  return name;
}

// Compares leading letters after trimming and upper-casing, so "it" and "ITA" both give Italian.
// Portuguese needs its third letter, and "PTB" and "PTG" lead to the same language. What matches
// nothing, an empty text included, gives English.
QString LF_GetSystemLanguageForAbbreviation(const QString& abbreviation) {
  const QString a = abbreviation.trimmed().toUpper();
  if (a.startsWith(QLatin1String("IT"))) return QStringLiteral("Italian");
  if (a.startsWith(QLatin1String("ES"))) return QStringLiteral("Spanish");
  if (a.startsWith(QLatin1String("FR"))) return QStringLiteral("French");
  if (a.startsWith(QLatin1String("DE"))) return QStringLiteral("German");
  if (a.startsWith(QLatin1String("PTB")) || a.startsWith(QLatin1String("PTG"))) return QStringLiteral("PortugueseBr");
  if (a.startsWith(QLatin1String("TR"))) return QStringLiteral("Turkish");
  return QStringLiteral("English");
}

QString LF_SystemLanguageAbbreviation() {
  const QLocale locale = QLocale::system();
  switch (locale.language()) {
    // The ISO 639-2 code for Spanish is "spa", which the prefix test above would not recognise;
    // the same goes for "por" and Portuguese. Both therefore get the abbreviations that test looks
    // for.
    case QLocale::Spanish:
      return QStringLiteral("ESP");
    case QLocale::Portuguese:
      return locale.territory() == QLocale::Brazil ? QStringLiteral("PTB") : QStringLiteral("PTG");
    default:
      return QLocale::languageToCode(locale.language(), QLocale::ISO639Part2).toUpper();
  }
}

QString LF_GetSystemLanguage() { return LF_GetSystemLanguageForAbbreviation(LF_SystemLanguageAbbreviation()); }

// Gives Qt's English name of the system language, such as "Polish", without mapping it to a
// carried language as LF_GetSystemLanguage does. The result may name a language that has no file.
QString LF_GetWindowsLanguage() { return QLocale::languageToString(QLocale::system().language()).trimmed(); }

// Overwrites both arguments, for example with "Italy" and "IT".
void LF_GetWindowsCountry(QString& country, QString& nation) {
  const QLocale locale = QLocale::system();
  country = QLocale::territoryToString(locale.territory()).trimmed();
  nation = QLocale::territoryToCode(locale.territory());
}

// ------------------------------------------------------------ texts ---

QString LF_TradStr(const QString& text) {
  if (text.isEmpty()) return text;
  try {
    // The copied pointer keeps this file object in place for the whole lookup, without holding the
    // lock.
    const auto ini = GV_LanguageIni();
    // TMemIniFile unescapes nothing, so the key has to be given in the escaped spelling the file
    // uses. The English text itself is the default.
    const QString value = ini ? ini->ReadString(QString::fromLatin1(kMessagesSection), EscapeIniValue(text), text) : text;
    return apostrophes(UnescapeIniValue(value));
  } catch (const std::exception& e) {
    GF_Log("[UN_LanguageFunction.LF_TradStr] - Error: " + QString::fromLocal8Bit(e.what()), true);
    return text;
  }
}

QString LF_TradStrParams(const QString& text, const QStringList& values) {
  QString pattern = text;
  try {
    const auto ini = GV_LanguageIni();
    if (!text.isEmpty() && ini)
      pattern = UnescapeIniValue(ini->ReadString(QString::fromLatin1(kMessagesSection), EscapeIniValue(text), text));
  } catch (...) {
    GF_LogCurrentException("[LF_TradStrParams]");
    pattern = text;
  }
  // Done before the values go in, so a backtick inside a value is kept as it is.
  pattern = apostrophes(pattern);
  // One pass: each "@" followed by a number that names a value is replaced by it.
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size();) {
    if (pattern[i] == u'@') {
      // Moves j past the ASCII digits after the '@'; isDigit alone would also accept the digits of
      // other scripts.
      qsizetype j = i + 1;
      while (j < pattern.size() && pattern[j].isDigit() && pattern[j].unicode() < 128) ++j;
      bool ok = false;
      // A lone '@' leaves ok false, and so does a number too large for 64 bits; both stay in the
      // text as written.
      const qsizetype index = j > i + 1 ? pattern.mid(i + 1, j - i - 1).toLongLong(&ok) : 0;
      // Numbering starts at 1. With three values, "@3" takes values.at(2), while "@0" and "@4" are
      // copied unchanged.
      if (ok && index >= 1 && index <= values.size()) {
        out += values.at(index - 1);
        i = j;
        continue;
      }
    }
    // Copies just this one character; digits after an unmatched '@' follow as ordinary text on the
    // next rounds.
    out += pattern[i];
    ++i;
  }
  return out;
}

// Nothing is unescaped here; a caller whose texts are stored escaped has to do that itself.
QString LF_ReadFormString(const QString& section, const QString& key, const QString& defaultValue) {
  try {
    const auto ini = GV_LanguageIni();
    if (!ini) return apostrophes(defaultValue);
    return apostrophes(ini->ReadString(section, key, defaultValue));
  } catch (...) {
    GF_LogCurrentException("[LF_ReadFormString]");
    return apostrophes(defaultValue);
  }
}

// ------------------------------------------------------------ resources ---

void GF_LoadLanguageIniFromResources(const QString& LanguageName) {
  auto ini = std::make_shared<TMemIniFile>();
  bool found = false;
  const QString resource = QString::fromLatin1(kLanguageResourcePrefix) + LanguageName;
  const QByteArray bytes = GF_ReadCarriedResource(resource, &found);
  if (found) {
    ini->LoadFromBytes(bytes);
  } else {
    // The empty object is still published below, so texts of the previous language do not linger
    // and lookups return their English default.
    GF_Log("[UN_GlobalFunction.GF_LoadLanguageIniFromResources] - Unable to Load Lang File from Resources "
           "Resource " + resource + " not found",
           true);
  }
  std::lock_guard<std::mutex> lock(languageLock);
  languageIni = std::move(ini);
}

// Replaces just the file; the current language name and the installed dialog words stay as they
// were.
void GF_LoadLanguageIniFromBytes(const QByteArray& bytes) {
  auto ini = std::make_shared<TMemIniFile>();
  ini->LoadFromBytes(bytes);
  std::lock_guard<std::mutex> lock(languageLock);
  languageIni = std::move(ini);
}

// The file must be loaded first, because LF_TradStr reads whichever one is current. Words without
// a translation are stored too, as English, which overwrites what the previous language left
// there. The current language name is left to the caller.
void GF_ApplyLanguageToDialogs(const QString& LanguageName) {
  GF_LoadLanguageIniFromResources(LanguageName);
  for (const char* english : kDialogTexts) {
    const QString source = QString::fromLatin1(english);
    GF_SetResourceString(source, LF_TradStr(source));
  }
  installDialogTranslator();
}

// GF_DialogText sees the new text at once; widgets already showing the old one refresh when the
// translator is installed again.
void GF_SetResourceString(const QString& ResourceString, const QString& Text) {
  std::lock_guard<std::mutex> lock(languageLock);
  dialogTexts.insert(ResourceString, Text);
}

QString GF_DialogText(const QString& englishText) {
  std::lock_guard<std::mutex> lock(languageLock);
  return dialogTexts.value(englishText, englishText);
}

void GF_WriteLanguageFiles() {
  const QString folder = GF_State()->GV_LangPath;
  if (folder.isEmpty()) return;
  try {
    PlatformOS().ensureFolder(folder, 0755);
    for (const QString& name : GV_LanguageNames()) {
      // The same text serves as resource name and as file name, for example "LangItalian".
      const QString file = QString::fromLatin1(kLanguageResourcePrefix) + name;
      if (GF_CarriedResourcePath(file).isEmpty()) {
        GF_Log("[GF_WriteLanguageFiles] not carried by this build: " + file);
        continue;
      }
      GF_ExtractResource(file, file, folder);
    }
  } catch (const std::exception& e) {
    // An exception ends the loop, so the languages after the failing one are not written in this
    // call.
    GF_Log("[GF_WriteLanguageFiles] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}
