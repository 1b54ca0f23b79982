// The routines the viewer and the companions share: the counter texts in two locales, the
// command-line readers, the language file from the shared folder (and what a bad one does),
// form translation with its English skip, the dialog texts and bilinear resampling.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"

namespace {

// Qt allows one QApplication per process and keeps references to argc and argv. All of them are
// therefore static: the first call builds the application and later calls return the same one.
QApplication& app() {
  static int argc = 1;
  static char name[] = "common_routines_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

// Both locales are fixed here so that the expected separators do not depend on the machine's own
// settings.
const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// One input, a byte count or a bit rate depending on the test, with the text expected in each
// locale.
struct TextCase {
  qint64 value;
  const char* us;
  const char* german;
};

TEST(CounterTexts, SizesInBothLocales) {
  // Zero and negative values give "0KB" without a space. Kilobytes round up: 1500 / 1024 is 1.46
  // and shows as 2. The unit is chosen before rounding, so 1048575 stays "1,024 KB" and only
  // 1048576 becomes "1.00 MB".
  const TextCase cases[] = {
      {0, "0KB", "0KB"},
      {-5, "0KB", "0KB"},
      {1, "1 KB", "1 KB"},
      {1500, "2 KB", "2 KB"},
      {1048575, "1,024 KB", "1.024 KB"},
      {1048576, "1.00 MB", "1,00 MB"},
      {1610612736, "1.50 GB", "1,50 GB"},
      {3LL * 1073741824LL, "3.00 GB", "3,00 GB"},  // beyond 32 bits
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(GF_BytesToSizeText(c.value, kUs), QString::fromLatin1(c.us)) << c.value;
    EXPECT_EQ(GF_BytesToSizeText(c.value, kGerman), QString::fromLatin1(c.german)) << c.value;
  }
}

TEST(CounterTexts, BitRatesRoundHalvesAwayFromZero) {
  // Rates step by 1000, not by 1024 as sizes do. 999999 is still below the Mbps limit, so it
  // rounds to "1,000 Kbps" instead of changing unit.
  const TextCase cases[] = {
      {0, "0 Kbps", "0 Kbps"},
      {999, "1 Kbps", "1 Kbps"},
      {999999, "1,000 Kbps", "1.000 Kbps"},
      {1000000, "1.00 Mbps", "1,00 Mbps"},
      {1005000, "1.01 Mbps", "1,01 Mbps"},  // a half: away from zero, not to the even neighbour
      {2500000000LL, "2.50 Gbps", "2,50 Gbps"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(GF_BitsPerSecondToText(c.value, kUs), QString::fromLatin1(c.us)) << c.value;
    EXPECT_EQ(GF_BitsPerSecondToText(c.value, kGerman), QString::fromLatin1(c.german)) << c.value;
  }
}

TEST(CounterTexts, Durations) {
  // 3725 is 1 * 3600 + 2 * 60 + 5. The hours part is left out when it is zero and does not wrap
  // into days: 360000 seconds read as 100h.
  const std::pair<int, const char*> cases[] = {
      {3725, "01h 02m 05s"}, {125, "02m 05s"}, {0, "00m 00s"}, {360000, "100h 00m 00s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(GF_SecondsToDurationText(seconds), QString::fromLatin1(text));
}

struct CommandLineCase {
  QStringList arguments;
  const char* name;
  bool ignoreCase;
  int expected;
};

TEST(CommandLine, IntegerSwitches) {
  // -7 is the default passed in the call below and no switch here carries it, so it marks a switch
  // that is absent, has no value or is not a number. The last row has a dash inside the program
  // path, which must not be taken for a switch.
  const CommandLineCase cases[] = {
      {{"program.exe", "-pid=1234", "-debug=1"}, "pid", false, 1234},
      {{"program.exe", "-PID=1234"}, "pid", false, -7},
      {{"program.exe", "-PID=1234"}, "pid", true, 1234},
      {{"program.exe", "-pid=\"12 \""}, "pid", false, 12},
      {{"program.exe", "-pid=abc"}, "pid", false, -7},
      {{"program.exe", "-pid"}, "pid", false, -7},
      {{"program.exe", "-debug=1"}, "pid", false, -7},
      {{"/opt/some-folder/program", "-pid=55"}, "pid", false, 55},
  };
  for (const CommandLineCase& c : cases)
    EXPECT_EQ(GF_GetCommandLineParamInt(c.arguments, QString::fromLatin1(c.name), -7, c.ignoreCase, u'-', u'=', u'"'),
              c.expected)
        << c.arguments.join(u' ').toStdString();
}

TEST(CommandLine, TextSwitchesAreCutAtTheSwitchCharacter) {
  // The quoted name keeps its inner space and loses its quotes. The second dash in Portu-guese
  // ends that value, so a value containing the switch character cannot be passed whole.
  const QStringList args{"program", "-name=\"Morvane Remote\"", "-language=Portu-guese", "-id=123456789"};
  EXPECT_EQ(GF_GetCommandLineParam(args, "name", "x", false, u'-', u'=', u'"'), QStringLiteral("Morvane Remote"));
  EXPECT_EQ(GF_GetCommandLineParam(args, "language", "x", false, u'-', u'=', u'"'), QStringLiteral("Portu"));
  EXPECT_EQ(GF_GetCommandLineParam(args, "id", "x", false, u'-', u'=', u'"'), QStringLiteral("123456789"));
  EXPECT_EQ(GF_GetCommandLineParam(args, "missing", "x", false, u'-', u'=', u'"'), QStringLiteral("x"));
}

// A flag is on only for exactly "1" once trimmed and unquoted; anything else, and a name in
// another case, leaves it off.
TEST(CommandLine, FlagsAreOnOnlyForOne) {
  // "-debug=10" and "-debugger=1" guard against prefix matches, the first on the value and the
  // second on the name.
  const struct {
    const char* argument;
    bool on;
  } cases[] = {
      {"-debug=1", true},      {"-debug=\"1\"", true}, {"-debug= 1 ", true}, {"-debug=0", false},
      {"-debug=10", false},    {"-debug=true", false}, {"-debug", false},     {"-DEBUG=1", false},
      {"-debugger=1", false},
  };
  for (const auto& c : cases) {
    const QStringList args{"program", QString::fromLatin1(c.argument), "-id=123456789"};
    EXPECT_EQ(GF_ArgumentFlagOn(args, "debug"), c.on) << c.argument;
  }
  EXPECT_EQ(GF_ArgumentValue({"program", "-id= 123456789 "}, "id"), QStringLiteral("123456789"));
  EXPECT_EQ(GF_ArgumentValue({"program"}, "id"), QString());
}

// A log in a folder of its own, and a language folder beside it.
class LanguageFiles : public ::testing::Test {
 protected:
  // The application comes first because some tests build widgets. A failed assertion here makes
  // gtest skip the test body, though TearDown still runs.
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    langFolder = dir.path() + QStringLiteral("/Lang/");
    QDir().mkpath(langFolder);
    GV_Log = std::make_unique<TTxtFileLog>(dir.path() + QStringLiteral("/test"), QStringLiteral(".log"), false);
    GV_DebugMode = false;
  }
  // The log and the loaded language are global, so without this a later test would see this one's
  // translations. The log is released while its folder still exists, as dir goes only with the
  // fixture.
  void TearDown() override {
    GV_Log.reset();
    GF_LoadLanguageIniFromBytes(QByteArray());
    GV_SetCurrentLanguageName(QString());
  }
  // The file name is the prefix Lang plus the language, without an extension: "Italian" becomes
  // Lang/LangItalian. The file closes on return, so its bytes are on disk before a test loads it.
  void write(const QString& language, const QByteArray& text) {
    QFile f(langFolder + QStringLiteral("Lang") + language);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Flushes first so that lines still held by the log are counted. An unreadable log gives an
  // empty list, which fails a test that expects a line.
  QStringList logLines() {
    GV_Log->Flush();
    QFile f(dir.path() + QStringLiteral("/test.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }
  QTemporaryDir dir;
  // Ends with a slash, because file names are appended to it directly.
  QString langFolder;
};

TEST_F(LanguageFiles, AFileTranslatesAndAMissingOneLeavesEnglishWithOneLogLine) {
  write("Italian", "[MESSAGES_STRINGS]\r\nInvitations=Inviti\r\n");
  GF_LoadLanguageIniFromFile(QStringLiteral("Italian"), langFolder);
  EXPECT_EQ(LF_TradStr(QStringLiteral("Invitations")), QStringLiteral("Inviti"));

  // Loading a missing language must also drop the Italian texts loaded above, not keep them.
  GF_LoadLanguageIniFromFile(QStringLiteral("Klingon"), langFolder);
  EXPECT_EQ(LF_TradStr(QStringLiteral("Invitations")), QStringLiteral("Invitations"));
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("[UN_GlobalFunction.GF_LoadLanguageIniFromFile] - Unable to Load Lang File")) << lines[0].toStdString();
}

TEST_F(LanguageFiles, ANameThatLeavesTheFolderIsNotRead) {
  // A file outside the Lang folder, reachable only by a path in the name.
  QFile outside(dir.path() + QStringLiteral("/LangEvil"));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.write("[MESSAGES_STRINGS]\r\nInvitations=pwned\r\n");
  // Closed before the load: if the text were still in the buffer, the checks below could pass for
  // the wrong reason.
  outside.close();
  // Joined the way write() joins names, this spells Lang/Lang/../../LangEvil, which reduces to the
  // file made above.
  GF_LoadLanguageIniFromFile(QStringLiteral("/../../LangEvil"), langFolder);
  EXPECT_EQ(LF_TradStr(QStringLiteral("Invitations")), QStringLiteral("Invitations"));
  GF_LoadLanguageIniFromFile(QStringLiteral("../Evil"), langFolder + QStringLiteral("x/"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Invitations")), QStringLiteral("Invitations"));
}

TEST_F(LanguageFiles, TheEnglishSkipAppliesOnlyWhenAsked) {
  write("English", "[Fmain]\r\nscGPLabel_Title=Translated\r\n");
  GF_LoadLanguageIniFromFile(QStringLiteral("English"), langFolder);
  // Lower case on purpose: the skip must recognise English whatever the case of its name.
  GV_SetCurrentLanguageName(QStringLiteral("english"));
  QWidget form;
  // The form's object name selects the section of the file, and the label's object name selects
  // the key in it.
  form.setObjectName(QStringLiteral("Fmain"));
  auto* label = new QLabel(QStringLiteral("Designed"), &form);
  label->setObjectName(QStringLiteral("scGPLabel_Title"));
  LF_LoadFormLanguage(&form, 0, true);
  EXPECT_EQ(label->text(), QStringLiteral("Designed"));
  LF_LoadFormLanguage(&form, 0, false);
  EXPECT_EQ(label->text(), QStringLiteral("Translated"));
}

TEST_F(LanguageFiles, DialogTextsComeFromTheSourceWords) {
  // The keys are the Italian source words, while the dialogs are asked by English caption: Yes is
  // looked up as Si. Attenzione maps to itself, which still differs from the English "Warning" and
  // so proves the lookup.
  write("Italian", "[MESSAGES_STRINGS]\r\nSi=S\xC3\xAC\r\nAnnulla=Annulla\r\nAttenzione=Attenzione\r\n");
  GF_ApplyLanguageToDialogs(QStringLiteral("Italian"), langFolder);
  EXPECT_EQ(GF_DialogText(QStringLiteral("Yes")), QString::fromUtf8("S\xC3\xAC"));
  EXPECT_EQ(GF_DialogText(QStringLiteral("Cancel")), QStringLiteral("Annulla"));
  EXPECT_EQ(GF_DialogText(QStringLiteral("Warning")), QStringLiteral("Attenzione"));
  // A word the file does not translate keeps its English caption.
  EXPECT_EQ(GF_DialogText(QStringLiteral("Retry")), QStringLiteral("Retry"));
}

TEST(Bitmaps, BilinearSamplesBetweenSourcePixels) {
  app();
  // Red follows x, green follows y and blue mixes both, so swapped axes or channels would change
  // the results.
  QImage source(4, 4, QImage::Format_RGB888);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) source.setPixel(x, y, qRgb(x * 40, y * 40, 10 * x + y));
  QImage image = source;
  // The step is (4 - 1) / 2 = 1.5 source pixels, not 4 / 2.
  GF_SmoothResizeBilinear(image, 2, 2);
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  // Destination (1, 0) lies at source x = 1.5: halfway between columns 1 and 2.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  // Red is midway between 40 and 80, blue midway between 10 and 20.
  EXPECT_EQ(image.pixel(1, 0), qRgb(60, 0, 15));
  EXPECT_EQ(image.pixel(0, 1), qRgb(0, 60, 2));  // 1.5 rounds to the even 2
  EXPECT_EQ(image.pixel(1, 1), qRgb(60, 60, 16));  // 16.5 rounds to the even 16
}

TEST(Bitmaps, AOnePixelSourceStaysAsItIs) {
  app();
  // With a width of one there is no second column to blend, so the requested size is ignored, yet
  // the image is still converted to RGB888.
  QImage image(1, 5, QImage::Format_ARGB32);
  image.fill(qRgb(1, 2, 3));
  GF_SmoothResizeBilinear(image, 10, 10);
  EXPECT_EQ(image.size(), QSize(1, 5));
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  EXPECT_EQ(image.pixel(0, 4), qRgb(1, 2, 3));
}

TEST(Bitmaps, RgbBufferBecomesABitmapFile) {
  app();
  // Two rows of two pixels, three bytes each in red, green, blue order, top row first and with no
  // padding between rows.
  const uchar pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  auto stream = GF_RGBBufferToBitmapStream(pixels, sizeof pixels, 2, 2);
  ASSERT_TRUE(stream);
  // The stream is handed over rewound, so a caller can read it from the start.
  EXPECT_EQ(stream->pos(), 0);
  QImage back;
  ASSERT_TRUE(back.loadFromData(stream->data(), "BMP"));
  EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(back.pixel(1, 1), qRgb(9, 9, 9));
  // 2 * 2 * 3 needs 12 bytes; with 11 the result is null, not a partial bitmap.
  EXPECT_FALSE(GF_RGBBufferToBitmapStream(pixels, sizeof pixels - 1, 2, 2));
}

}  // namespace
