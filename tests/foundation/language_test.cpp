/*
 * Covers the path from language data to displayed text: choosing a language, loading its table,
 * and looking up messages, form strings and dialog texts in it. The table, the current name, the
 * global state and the rebranding are shared by the whole process, so the fixtures set what they
 * need and clear it afterwards. Simple lookups run on a small table made here, while the resource
 * and selection tests read the language files carried by the program.
 */
#include "foundation/language.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/globals.h"
#include "foundation/language_ini.h"
#include "foundation/resource_extraction.h"
#include "foundation/txt_file_log.h"

namespace {

QByteArray utf16File(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

const char* const kTestLanguage =
    "[MESSAGES_STRINGS]\r\n"
    "Yes=Ja\r\n"
    "Sent to @1 of @2=An @1 von @2 gesendet (@1)\r\n"
    "a&#61;b=a ist b\r\n"
    "Don`t stop=Nicht`s anhalten\r\n"
    "Ten=@1-@2-@3-@4-@5-@6-@7-@8-@9-@10\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "[SomeForm]\r\n"
    "btnGo=Los`\r\n";

// Loads the small table before each test and empties it afterwards, so that lookups in later tests
// do not find these entries.
class Language : public ::testing::Test {
 protected:
  void SetUp() override { GF_LoadLanguageIniFromBytes(utf16File(QString::fromLatin1(kTestLanguage))); }
  void TearDown() override { GF_LoadLanguageIniFromBytes({}); }
};

TEST_F(Language, MessagesAreLookedUpByTheirEscapedEnglishText) {
  struct Case {
    const char* english;
    const char* expected;
  };
  const Case cases[] = {
      {"Yes", "Ja"},
      {"a=b", "a ist b"},                      // "=" is stored as "&#61;" in the key
      {"Don`t stop", "Nicht's anhalten"},      // backquotes come out as apostrophes
      {"Not in the file", "Not in the file"},  // missing key: the English text
      {"", ""},
      {"Quoted", "  spaced  "},
  };
  for (const Case& c : cases) EXPECT_EQ(LF_TradStr(c.english), QString::fromUtf8(c.expected)) << c.english;
}

// One pass matters in two cases. Replacing @1 first would turn @10 into "a0" instead of "J", and a
// second look at the result would expand the value "@2" into "x".
TEST_F(Language, PlaceholdersAreReplacedInOnePass) {
  struct Case {
    const char* what;
    const char* text;
    QStringList values;
    const char* expected;
  };
  const Case cases[] = {
      {"repeated placeholder", "Sent to @1 of @2", {"3", "5"}, "An 3 von 5 gesendet (3)"},
      {"tenth value is not the first plus 0", "Ten", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "J"},
       "a-b-c-d-e-f-g-h-i-J"},
      {"a value holding a placeholder is not expanded", "Sent to @1 of @2", {"@2", "x"}, "An @2 von x gesendet (@2)"},
      {"placeholder without a value stays", "Missing @3 here", {"a"}, "Missing @3 here"},
      {"untranslated text still gets its values", "Only @1", {"one"}, "Only one"},
      {"backquote of the template only", "Value `@1`", {"it`s"}, "Value 'it`s'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LF_TradStrParams(QString::fromUtf8(c.text), c.values), QString::fromUtf8(c.expected)) << c.what;
}

TEST_F(Language, FormStringsFallBackToTheDefault) {
  EXPECT_EQ(LF_ReadFormString("SomeForm", "btnGo", "Go"), "Los'");
  // The default goes through the same backquote conversion as a stored text, so Keep`me comes back
  // as Keep'me.
  EXPECT_EQ(LF_ReadFormString("SomeForm", "btnMissing", "Keep`me"), "Keep'me");
  EXPECT_EQ(LF_ReadFormString("NoSuchForm", "btnGo", "Go"), "Go");
}

TEST(LanguageChoice, SettingValueAndSystemLocale) {
  // Both kinds of path separator are cut, whatever the platform, and the extension is dropped; a
  // bare name passes through unchanged.
  EXPECT_EQ(LF_LanguageNameFromSetting("C:\\Program Files\\Lang\\German.ilf"), "German");
  EXPECT_EQ(LF_LanguageNameFromSetting("/opt/lang/Italian.ilf"), "Italian");
  EXPECT_EQ(LF_LanguageNameFromSetting("French"), "French");
  EXPECT_EQ(LF_LanguageNameFromSetting(""), "");
  struct Case {
    const char* abbreviation;
    const char* language;
  };
  // Abbreviations are matched without regard to surrounding blanks or case, so " ptb " gives
  // PortugueseBr. Dutch (NLD) and an empty abbreviation both end at English.
  const Case cases[] = {{"ITA", "Italian"},      {"ESN", "Spanish"}, {"FRA", "French"}, {"DEU", "German"},
                        {"PTB", "PortugueseBr"}, {"PTG", "PortugueseBr"}, {"TRK", "Turkish"},
                        {"NLD", "English"},      {"ENU", "English"}, {" ptb ", "PortugueseBr"}, {"", "English"}};
  for (const Case& c : cases)
    EXPECT_EQ(LF_GetSystemLanguageForAbbreviation(c.abbreviation), c.language) << c.abbreviation;
}

TEST(LanguageResources, MissingLanguageLeavesEnglishAndLogsTheLoadError) {
  QTemporaryDir dir;
  GV_DebugMode = true;
  GV_Log = std::make_unique<TTxtFileLog>(dir.path() + "/main", ".log", false);
  GF_LoadLanguageIniFromResources("German");
  // Proves that German was really loaded, so the empty table further down shows that a failed load
  // drops the earlier language instead of keeping it.
  ASSERT_EQ(LF_TradStr("Yes"), "Ja");
  GF_LoadLanguageIniFromResources("Klingon");
  EXPECT_TRUE(GV_LanguageIni()->IsEmpty());
  EXPECT_EQ(LF_TradStr("Yes"), "Yes");
  // The log must be flushed before the file is read back, or the message might not be on disk yet.
  GV_Log->Flush();
  QFile f(dir.path() + "/main.log");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("[UN_GlobalFunction.GF_LoadLanguageIniFromResources] - Unable to Load Lang File from Resources"));
  // Released while the temporary folder still exists, since the log file lies in it.
  GV_Log.reset();
  GV_DebugMode = false;
}

TEST(LanguageResources, EveryCarriedLanguageIsUtf16WithTheDialogTexts) {
  for (const QString& name : GV_LanguageNames()) {
    bool found = false;
    const QByteArray bytes = GF_ReadCarriedResource("Lang" + name, &found);
    ASSERT_TRUE(found) << name.toStdString();
    // Tests the raw bytes for the UTF-16LE byte order mark, because TMemIniFile also accepts other
    // encodings and would hide a file saved differently.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE")) << name.toStdString();
    TMemIniFile ini;
    ini.LoadFromBytes(bytes);
    for (const char* text : {"Warning", "Error", "Information", "Confirm", "Yes", "No", "OK", "Cancel", "Retry"})
      EXPECT_TRUE(ini.ValueExists("MESSAGES_STRINGS", text)) << name.toStdString() << " " << text;
  }
  bool found = false;
  GF_ReadCarriedResource("langgerman", &found);
  EXPECT_TRUE(found) << "names match without regard to case";
}

TEST(LanguageResources, DialogTextsFollowTheLoadedLanguage) {
  GF_ApplyLanguageToDialogs("Italian");
  EXPECT_EQ(GF_DialogText("Cancel"), "Annulla");
  // An unknown language leaves no Italian text behind: Cancel is English again.
  GF_ApplyLanguageToDialogs("Klingon");
  EXPECT_EQ(GF_DialogText("Cancel"), "Cancel");
  EXPECT_EQ(GF_DialogText("Not a dialog text"), "Not a dialog text");
}

TEST(LanguageResources, WritesEveryLanguageFileUnchangedWithoutExtension) {
  QTemporaryDir dir;
  // The Lang folder does not exist yet in the fresh temporary folder, so the writer has to create
  // it.
  const QString langPath = dir.path() + "/Lang/";
  GF_UpdateState([&](TGlobalState& s) { s.GV_LangPath = langPath; });
  GF_WriteLanguageFiles();
  QStringList expected;
  for (const QString& name : GV_LanguageNames()) {
    expected << "Lang" + name;
    QFile written(langPath + "Lang" + name);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << name.toStdString();
    bool found = false;
    EXPECT_EQ(written.readAll(), GF_ReadCarriedResource("Lang" + name, &found)) << name.toStdString();
  }
  // Hidden files are listed too, so a stray temporary file would make the comparison fail. Both
  // lists are sorted because only their contents matter.
  QStringList files = QDir(langPath).entryList(QDir::Files | QDir::Hidden);
  files.sort();
  expected.sort();
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(files.contains("LangEnglish"));
  EXPECT_TRUE(files.contains("LangJapanese"));
  GF_ResetStateForTesting();
}

}  // namespace

#include <QDir>

#include "foundation/builtin_secrets.h"
#include "foundation/db_user.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"

namespace {

// Gives each test its own home folder and user database with no stored language. MORVANE_HOME is
// set before the secrets are reloaded, and on the way out it is removed before they are reloaded
// again. The database is closed in TearDown, before the home member deletes its folder.
class LanguageSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    MorvaneSecrets::reloadForTesting();
    GV_UserDB = std::make_unique<TDBUser>(home.path() + "/");
    ASSERT_EQ(GV_UserDB->ConnectDB(), "");
    GF_LoadRebrandingFromText(QString());
  }
  void TearDown() override {
    GV_UserDB.reset();
    GF_LoadRebrandingFromText(QString());
    GF_ResetStateForTesting();
    GF_LoadLanguageIniFromBytes({});
    GV_SetCurrentLanguageName({});
    qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
  }
  QTemporaryDir home;
};

TEST_F(LanguageSelection, StoredFilePathSelectsItsLanguage) {
  GV_UserDB->SetConfigValue("LanguageFile", "C:\\Program Files\\MorvaneRemote\\Lang\\German.ilf", 0);
  LF_ImpostaLingua(nullptr);
  EXPECT_EQ(GV_sCurrentLanguageName(), "German");
  EXPECT_EQ(LF_TradStr("Yes"), "Ja");
  EXPECT_EQ(GF_DialogText("Cancel"), "Abbrechen");
}

// The stored choice is German and the rebranding says Italian: Italian is loaded and also
// overwrites the stored value.
TEST_F(LanguageSelection, RebrandedLanguageWinsAndIsStored) {
  GV_UserDB->SetConfigValue("LanguageFile", "German", 0);
  GF_LoadRebrandingFromText("[REBR]\n" + GF_MakeRebrandingLine("an", "Acme") + "\n" + GF_MakeRebrandingLine("ci", "Acme") +
                            "\n" + GF_MakeRebrandingLine("lan", "Italian") + "\n");
  GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
  LF_ImpostaLingua(nullptr);
  EXPECT_EQ(GV_sCurrentLanguageName(), "Italian");
  EXPECT_EQ(GV_UserDB->GetConfigValueS("LanguageFile"), "Italian");
  EXPECT_EQ(LF_TradStr("Cancel"), "Annulla");
}

TEST_F(LanguageSelection, NoStoredChoiceFollowsTheSystemLocale) {
  LF_ImpostaLingua(nullptr);
  // Compared with the system lookup and not with a fixed name, so the test holds on a machine of
  // any locale.
  EXPECT_EQ(GV_sCurrentLanguageName(), LF_GetSystemLanguage());
}

}  // namespace
