/*
 * Helper functions for the viewer: loading language files, reading command line switches,
 * formatting durations, sizes and rates, resizing bitmaps and locating the task bar. Loading a
 * language replaces the global language data, which the form and dialog translation then read, so
 * the file has to be loaded first. The switch helpers all rest on GF_GetCommandLineParam, and the
 * size and rate texts share the same rounding helpers. Most failures give a default or fallback
 * instead of an error.
 */
#include "viewer/common/common_routines.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cmath>
#include <unistd.h>

#include "foundation/bitmap_helpers.h"
#include "foundation/language.h"
#include "foundation/language_ini.h"
#include "foundation/own_ini_file.h"
#include "foundation/txt_file_log.h"

namespace {

const QString kLoadTag = QStringLiteral("[UN_GlobalFunction.GF_LoadLanguageIniFromFile] - ");

// A language name becomes part of a file name: only a plain name is taken.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.contains(QChar(0));
}

// The integer part with the locale's group separators, then two decimals when asked.
QString groupedNumber(qint64 units, const QLocale& locale) {
  QLocale grouped = locale;
  // Works on a copy, so the caller's locale keeps its options; clearing this one forces separators
  // even if the locale was set to omit them.
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(units);
}

// value / unit with two decimals, halves away from zero, no group separators.
QString twoDecimals(qint64 value, qint64 unit, const QLocale& locale) {
  // Scaling in floating point avoids overflowing qint64 for large values. For 1572864 bytes and a
  // unit of 1048576 this gives 150, which splits into 1 and 50 and reads "1.50" with a point as
  // decimal sign.
  const long double exact = static_cast<long double>(value) * 100.0L / static_cast<long double>(unit);
  const qint64 hundredths = static_cast<qint64>(std::llround(static_cast<double>(exact)));
  const qint64 whole = hundredths / 100;
  const int fraction = int(hundredths % 100);
  return QString::number(whole) + locale.decimalPoint() + QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
}

// Rounds up for values of zero or more: 1025 / 1024 gives 2, 1024 / 1024 gives 1.
qint64 ceilDiv(qint64 value, qint64 unit) { return value / unit + (value % unit != 0 ? 1 : 0); }

}  // namespace

// ---- language ----

void GF_LoadLanguageIniFromFile(const QString& LanguageName, const QString& LangFolder) {
  // The new file object replaces the old one as a whole; an empty one when reading fails, so
  // every translation falls back to its English source text.
  if (!isPlainFileName(LanguageName)) {
    GF_LoadLanguageIniFromBytes(QByteArray());
    GF_Log(kLoadTag + QStringLiteral("Unable to Load Lang File from Resources :not a language name: ") + LanguageName,
           true);
    return;
  }
  // No separator is inserted, so LangFolder must end with one: "/x/" and "English" give
  // "/x/LangEnglish".
  const QString path = LangFolder + QStringLiteral("Lang") + LanguageName;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    GF_LoadLanguageIniFromBytes(QByteArray());
    GF_Log(kLoadTag + QStringLiteral("Unable to Load Lang File from Resources :") + file.errorString() +
               QStringLiteral(" ") + path,
           true);
    return;
  }
  const QByteArray bytes = file.readAll();
  // readAll reports no failure itself and may return only part of the file, so the error state
  // decides whether the bytes are used.
  if (file.error() != QFileDevice::NoError) {
    GF_LoadLanguageIniFromBytes(QByteArray());
    GF_Log(kLoadTag + QStringLiteral("Unable to put LoadFromStream into TFileStream :") + file.errorString(), true);
    return;
  }
  GF_LoadLanguageIniFromBytes(bytes);
}

void LF_LoadFormLanguage(QObject* form, int level, bool skipIfEnglish) {
  Q_UNUSED(level);  // every form is translated from its own section, whatever its depth
  if (!form) return;
  try {
    if (skipIfEnglish && GV_sCurrentLanguageName().compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
      return;
    LF_LoadFormLanguage(form, false);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[LF_LoadFormLanguage] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_ApplyLanguageToDialogs(const QString& LanguageName, const QString& LangFolder) {
  GF_LoadLanguageIniFromFile(LanguageName, LangFolder);
  // The language files key the dialog texts by the program's original source words.
  static const char* const kDialogTexts[][2] = {
      {"Warning", "Attenzione"}, {"Error", "Errore"}, {"Information", "Informazione"},
      {"Confirm", "Conferma"},   {"Yes", "Si"},       {"No", "No"},
      {"OK", "OK"},              {"Cancel", "Annulla"}, {"Retry", "Riprova"}};
  const auto ini = GV_LanguageIni();
  for (const auto& pair : kDialogTexts) {
    // The first word of a pair names the resource string and is its fallback caption; the second
    // is the key in the language file. "Retry" is looked up as "Riprova", and without the
    // existence test a missing entry would show that Italian word.
    const QString source = QString::fromLatin1(pair[1]);
    // A word the file does not translate keeps its English caption.
    const bool translated = ini && ini->ValueExists(QString::fromLatin1(kMessagesSection), EscapeIniValue(source));
    GF_SetResourceString(QString::fromLatin1(pair[0]), translated ? LF_TradStr(source) : QString::fromLatin1(pair[0]));
  }
}

// ---- command line ----

QString GF_GetCommandLineParam(const QStringList& arguments, const QString& Name, const QString& Default,
                               bool ignoreCase, QChar switchChar, QChar separator, QChar quoteChar) {
  // Joins everything and cuts it at each switch character: "viewer -id=123 -q=1" becomes "viewer
  // ", "id=123 " and "q=1". The first matching key wins, and its value is "123" after trimming. A
  // value ends at the next switch or separator character, so it can contain neither.
  const QString line = arguments.join(u' ');
  const QStringList pieces = line.split(switchChar);
  for (const QString& piece : pieces) {
    const QStringList parts = piece.split(separator);
    const QString key = parts.value(0);
    const bool matches = key == Name || (ignoreCase && key.toUpper() == Name.toUpper());
    if (!matches) continue;
    // A switch without a separator has no second part and gives an empty text, not the default.
    QString value = parts.value(1);
    value.remove(quoteChar);
    return value.trimmed();
  }
  return Default;
}

int GF_GetCommandLineParamInt(const QStringList& arguments, const QString& Name, int Default, bool ignoreCase,
                              QChar switchChar, QChar separator, QChar quoteChar) {
  // A marker no real value holds tells "absent" from "present but empty".
  const QString absent = QStringLiteral("\x01");
  const QString text = GF_GetCommandLineParam(arguments, Name, absent, ignoreCase, switchChar, separator, quoteChar);
  if (text == absent) return Default;
  bool ok = false;
  const int value = text.toInt(&ok);
  // Text that is empty, not a number or out of int range also gives the default.
  return ok ? value : Default;
}

QString GF_ArgumentValue(const QStringList& arguments, const char* name) {
  return GF_GetCommandLineParam(arguments, QString::fromLatin1(name), QString(), false, u'-', u'=', u'"');
}

bool GF_ArgumentFlagOn(const QStringList& arguments, const char* name) {
  return GF_ArgumentValue(arguments, name) == QLatin1String("1");
}

QStringList GF_ProcessArguments() {
  // Qt can only supply the arguments once the application object exists. Before that they come
  // from the kernel's list, where each one ends with a zero byte; the split leaves an empty last
  // part, which is dropped along with any empty argument.
  if (QCoreApplication::instance()) return QCoreApplication::arguments();
  QFile cmdline(QStringLiteral("/proc/self/cmdline"));
  if (!cmdline.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QByteArray& part : cmdline.readAll().split('\0'))
    if (!part.isEmpty()) out.append(QString::fromLocal8Bit(part));
  return out;
}

qint64 PF_GetCurrentProcessId() {
  const pid_t pid = ::getpid();
  return pid > 0 ? qint64(pid) : 0;
}

// ---- texts ----

QString GF_SecondsToDurationText(int seconds) {
  // 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds, so "01h 02m 05s". Below an hour
  // the first part is left out: 59 gives "00m 59s".
  const int hours = seconds / 3600;
  const int minutes = seconds / 60 - hours * 60;
  const int rest = seconds % 60;
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  QString text;
  if (hours > 0) text = two(hours) + QStringLiteral("h ");
  return text + two(minutes) + QStringLiteral("m ") + two(rest) + QStringLiteral("s");
}

QString GF_BytesToSizeText(qint64 n, const QLocale& locale) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = 1024 * 1024;
  constexpr qint64 kGiB = 1024 * 1024 * 1024;
  if (n <= 0) return QStringLiteral("0KB");
  // Rounding up means even one byte shows as 1 KB. The unit is chosen before rounding, so 1048575
  // bytes show as 1024 KB, with the locale's grouping, and not as 1.00 MB.
  if (n < kMiB) return groupedNumber(ceilDiv(n, kKiB), locale) + QStringLiteral(" KB");
  if (n < kGiB) return twoDecimals(n, kMiB, locale) + QStringLiteral(" MB");
  return twoDecimals(n, kGiB, locale) + QStringLiteral(" GB");
}

QString GF_BitsPerSecondToText(qint64 n, const QLocale& locale) {
  if (n <= 0) return QStringLiteral("0 Kbps");
  // Rates use decimal steps, unlike the sizes above: 1500 gives 2 Kbps and 1500000 gives 1.50
  // Mbps.
  if (n < 1000000) return groupedNumber(ceilDiv(n, 1000), locale) + QStringLiteral(" Kbps");
  if (n < 1000000000) return twoDecimals(n, 1000000, locale) + QStringLiteral(" Mbps");
  return twoDecimals(n, 1000000000, locale) + QStringLiteral(" Gbps");
}

// ---- bitmaps ----

void GF_SmoothResizeBilinear(QImage& bitmap, int newWidth, int newHeight) {
  if (bitmap.isNull()) return;
  // The conversion comes before the size checks, so an image that is too small to resize, or gets
  // an invalid target size, still ends up as RGB888.
  bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
  if (bitmap.width() < 2 || bitmap.height() < 2 || newWidth <= 0 || newHeight <= 0) return;
  GF_ResampleBitmap(bitmap, newWidth, newHeight);
}

std::unique_ptr<QBuffer> GF_RGBBufferToBitmapStream(const uchar* buffer, qsizetype length, int width, int height) {
  return GF_RGBToBitmapStream(buffer, length, width, height);
}

// ---- screen ----

QRect GF_GetTaskBarRect(const QRect& r) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return r;
  const QRect all = screen->geometry();
  const QRect free = screen->availableGeometry();
  // With no reserved area there is nothing to locate, and the caller's rectangle is returned.
  if (all == free || free.isEmpty()) return r;
  if (free.top() > all.top()) return QRect(QPoint(all.left(), all.top()), QPoint(all.right(), free.top() - 1));
  // The bar is the strip between the full and the free area, and the first side with a gap wins.
  // QRect's bottom() is the last row inside: on a 1080 pixel screen with 1040 free from the top it
  // is 1039, so the bar covers rows 1040 to 1079.
  if (free.bottom() < all.bottom()) return QRect(QPoint(all.left(), free.bottom() + 1), all.bottomRight());
  if (free.left() > all.left()) return QRect(all.topLeft(), QPoint(free.left() - 1, all.bottom()));
  if (free.right() < all.right()) return QRect(QPoint(free.right() + 1, all.top()), all.bottomRight());
  return r;
}
