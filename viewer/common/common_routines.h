#pragma once
// The routines the desktop viewer and the three companion programs share beyond the
// foundation: the language file read from the shared "Lang" folder, the form-translation entry
// with its level, the command-line readers of the -name=value switches, the process id, the
// duration, size and bit-rate texts, bilinear resampling, raw RGB to a bitmap stream and the
// taskbar rectangle.
//
// Text encryption is the foundation's (Encrypt128NetComp / Decrypt128NetComp in
// foundation/crypto_helpers.h): one implementation, so what the viewer writes the main program
// reads. The message-dialog texts are installed through the foundation's dialog translator;
// nothing patches memory of the class library.
//
// The language routines replace the one loaded language file and run on the user-interface
// thread; everything else holds no state and may run on any thread.

#include <QBuffer>
#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

class QImage;
class QObject;

// ---- language ----
// Loads folder + "Lang" + name (folder ends with a separator) as the language file; a file
// that cannot be read leaves an empty one (every text stays in English) and writes one line
// to the program's log. A name that is not a plain file name (a separator, "..") is refused
// the same way, so a language name never reaches outside the folder.
void GF_LoadLanguageIniFromFile(const QString& LanguageName, const QString& LangFolder);
// Translates form (level 0) unless skipIfEnglish is set and the language is English; an
// exception is logged and goes no further.
void LF_LoadFormLanguage(QObject* form, int level, bool skipIfEnglish);
// Loads the language file and installs the nine standard dialog texts.
void GF_ApplyLanguageToDialogs(const QString& LanguageName, const QString& LangFolder);

// ---- command line ----
// The value of switchChar + Name + separator + value on the command line (argument 0
// included), or Default. The line is the arguments joined by blanks and split at every
// switch character, so a value that holds that character is cut there; quote characters are
// removed and the value trimmed. Names compare exactly unless ignoreCase.
QString GF_GetCommandLineParam(const QStringList& arguments, const QString& Name, const QString& Default,
                               bool ignoreCase, QChar switchChar, QChar separator, QChar quoteChar);
// The same, read as a 32-bit integer; Default when absent or not an integer.
int GF_GetCommandLineParamInt(const QStringList& arguments, const QString& Name, int Default, bool ignoreCase,
                              QChar switchChar, QChar separator, QChar quoteChar);
// The value of -name=value (quotes removed, trimmed) on the line a companion or the viewer was
// started with, or empty.
QString GF_ArgumentValue(const QStringList& arguments, const char* name);
// A flag is on only when its trimmed value is exactly "1".
bool GF_ArgumentFlagOn(const QStringList& arguments, const char* name);
// The process's own arguments (QCoreApplication's when it exists, else /proc/self/cmdline).
QStringList GF_ProcessArguments();

// The operating system's id of this process; 0 when it cannot be read.
qint64 PF_GetCurrentProcessId();

// ---- texts ----
// "01h 02m 05s", "02m 05s": hours only when there are any, two digits at least.
QString GF_SecondsToDurationText(int seconds);
// "0KB", "1,024 KB" (rounded up, grouped), "1.00 MB", "1.50 GB" (two decimals, halves away
// from zero). The separators come from locale (the program's format settings by default).
QString GF_BytesToSizeText(qint64 bytes, const QLocale& locale = QLocale());
// "0 Kbps", "1,000 Kbps" (rounded up, grouped), "1.00 Mbps", "2.50 Gbps".
QString GF_BitsPerSecondToText(qint64 bitsPerSecond, const QLocale& locale = QLocale());

// ---- bitmaps ----
// Bilinear resize in place to newWidth x newHeight; the bitmap becomes 24-bit first. A
// source one pixel wide or high has no neighbour to blend with and stays as it is (24-bit);
// a target size that is not positive changes nothing more either.
void GF_SmoothResizeBilinear(QImage& bitmap, int newWidth, int newHeight);
// A 24-bit BMP of width x height from `length` bytes of red, green, blue pixels (top row
// first), in a new stream positioned at 0; nullptr when the buffer is too short or a size is
// not positive.
std::unique_ptr<QBuffer> GF_RGBBufferToBitmapStream(const uchar* buffer, qsizetype length, int width, int height);

// ---- screen ----
// The rectangle of the panel that takes screen space from the primary screen (the difference
// between its geometry and its available geometry on one side); r unchanged when there is
// none or no screen.
QRect GF_GetTaskBarRect(const QRect& r);
