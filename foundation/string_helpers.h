#pragma once
// Stateless text helpers: remote-id formatting, splitting, replacing, long-path prefixes and
// the double-zero-terminated list form. Any thread may call them.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Blanks removed, then groups of 3 from the left joined by single blanks: "123 456 789".
QString FormatRemoteIdInThrees(const QString& text);
// Every blank removed.
QString RemoveSpaces(const QString& text);
// Every occurrence of oldText replaced by newText; an empty oldText changes nothing.
QString ReplaceAllText(const QString& text, const QString& oldText, const QString& newText,
                       bool ignoreCase);
// The last n characters (the whole text when shorter, empty for n <= 0).
QString RightChars(const QString& text, int n);
// Only the characters "0" to "9".
QString DigitsOnly(const QString& text);
// The fixed shuffle older installations derived their remote ids with (not a plain reversal:
// "abcd" gives "cbca"). Must stay bit-exact.
QString GF_ReverseText(const QString& text);
// "xx:xx:xx:xx:xx:xx" or with "-", hexadecimal pairs.
bool IsValidMacAddress(const QString& text);
// Clears list and fills it from text split at every delimiter (blanks do not split); a part
// in double quotes is taken without them ("" inside stands for one quote); a trailing
// delimiter gives a last empty part.
void SplitByDelimiter(const QString& text, QStringList& list, QChar delimiter);
// Clears list and adds each part between separators; an empty part between two separators is
// added, an empty last part is not; an empty text leaves list unchanged.
void SplitByString(const QString& text, const QString& separator, QStringList& list);
// The index-th part of SplitByString (-1 = the last); empty when out of range.
QString GetDelimitedItem(const QString& text, const QString& delimiter, int index);
// The path without its first element; a trailing delimiter stays only when path had one.
QString RemoveFirstPathElement(const QString& path, QChar delimiter);
// Windows long-path prefixes, for paths that travel to or from a Windows peer.
QString AddLongPathPrefix(const QString& path);
QString RemoveLongPathPrefix(const QString& path);
// Each item followed by U+0000, and one more U+0000 at the end.
QString GF_JoinWithNulls(const QStringList& items);
// The text's UTF-16 code units, low byte first, no byte-order mark; and back (an odd last
// byte is ignored). Unit for unit, so unpaired surrogates and a leading U+FEFF survive, which
// a converter would replace or strip.
QByteArray Utf16LeBytes(const QString& text);
QString FromUtf16LeBytes(const QByteArray& bytes);
