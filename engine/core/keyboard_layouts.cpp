/*
 * Translates between Windows layout names, short codes and X layouts by scanning one constant
 * table from the top. The first matching row wins, so row order decides the result wherever a code
 * or an X layout appears more than once. Input is trimmed and its case folded before comparing,
 * while the table text is compared as it stands, so new rows must keep names and short codes in
 * upper case and X names in lower case.
 */
#include "engine/core/keyboard_layouts.h"

namespace {

// Windows layout names with their short codes as Windows lists them, and the X layout that
// types the same characters. A short code shared by several layouts means the first of them.
constexpr TKeyboardLayoutRow kLayouts[] = {
    {"00000409", "US", "us", ""},
    {"00000401", "AR", "ara", ""},      {"00000402", "BG", "bg", ""},       {"00000404", "US", "tw", ""},
    {"00000405", "CZ", "cz", ""},       {"00000406", "DK", "dk", ""},       {"00000407", "GR", "de", ""},
    {"00000408", "GK", "gr", ""},       {"0000040A", "SP", "es", ""},
    {"0000040B", "SU", "fi", ""},       {"0000040C", "FR", "fr", ""},       {"0000040D", "HE", "il", ""},
    {"0000040E", "HU", "hu", ""},       {"0000040F", "IS", "is", ""},       {"00000410", "IT", "it", ""},
    {"00000411", "JP", "jp", ""},       {"00000412", "KO", "kr", ""},       {"00000413", "NL", "nl", ""},
    {"00000414", "NO", "no", ""},       {"00000415", "PL", "pl", ""},       {"00000416", "BR", "br", ""},
    {"00000418", "RO", "ro", ""},       {"00000419", "RU", "ru", ""},       {"0000041A", "YU", "hr", ""},
    {"0000041B", "SL", "sk", ""},       {"0000041D", "SV", "se", ""},       {"0000041F", "TR", "tr", ""},
    {"00000422", "UR", "ua", ""},       {"00000424", "YU", "si", ""},       {"00000425", "ET", "ee", ""},
    {"00000426", "LV", "lv", ""},       {"00000427", "LT", "lt", ""},       {"00000804", "US", "cn", ""},
    {"00000807", "SG", "ch", ""},       {"00000809", "UK", "gb", ""},       {"0000080A", "LA", "latam", ""},
    {"0000080C", "BE", "be", ""},       {"00000813", "BE", "be", ""},       {"00000816", "PO", "pt", ""},
    {"00000C0C", "CF", "ca", "fr-legacy"}, {"00001009", "CA", "ca", ""},   {"0000100C", "SF", "ch", "fr"},
    {"00001809", "IR", "ie", ""},       {"0001040A", "SP", "es", ""},       {"00010409", "DV", "us", "dvorak"},
    {"00020409", "US", "us", "intl"},   {"0001041F", "TR", "tr", "f"},      {"00010407", "GR", "de", "nodeadkeys"},
};

// Lets " 0000040c " match the row "0000040C".
QString norm(const QString& s) { return s.trimmed().toUpper(); }

}  // namespace

// The table has static lifetime and no end marker, so callers need the count to walk it; a null
// count pointer is accepted.
const TKeyboardLayoutRow* KeyboardLayoutTable(int* count) {
  if (count) *count = int(sizeof(kLayouts) / sizeof(kLayouts[0]));
  return kLayouts;
}

// Layout names are unique in the table, so no row overwrites another.
QMap<QString, QString> BuildKeyboardLayoutDictionary() {
  QMap<QString, QString> dict;
  for (const TKeyboardLayoutRow& row : kLayouts)
    dict.insert(QString::fromLatin1(row.klid), QString::fromLatin1(row.dosCode).toUpper());
  return dict;
}

// Only the layout is returned and the variant is lost: "00010409" gives "us", the same as
// "00000409".
QString KLIDToXkbLayout(const QString& klid) {
  const QString k = norm(klid);
  for (const TKeyboardLayoutRow& row : kLayouts)
    if (k == QLatin1String(row.klid)) return QString::fromLatin1(row.xkbLayout);
  return {};
}

// Rows with a variant are skipped, so a code found only on such rows, like "DV" or "CF", gives an
// empty result. "US" gives "us" from the first row, not "tw" or "cn".
QString DosCodeToXkbLayout(const QString& dosCode) {
  const QString c = norm(dosCode);
  // The first row of a code is its plain layout (several Windows layouts share one code).
  for (const TKeyboardLayoutRow& row : kLayouts)
    if (c == QLatin1String(row.dosCode) && QLatin1String(row.xkbVariant).isEmpty())
      return QString::fromLatin1(row.xkbLayout);
  return {};
}

// Layout and variant must both match, so "us" with "dvorak" gives "00010409". With "de" and an
// unlisted variant the first pass fails and the second, without a variant, gives "00000407"; that
// call has no variant left, so the recursion ends there. Going from a name to an X layout and back
// may change it: "00000813" gives "be", which gives "0000080C".
QString XkbLayoutToKLID(const QString& layout, const QString& variant) {
  const QString l = layout.trimmed().toLower();
  const QString v = variant.trimmed().toLower();
  for (const TKeyboardLayoutRow& row : kLayouts)
    if (l == QLatin1String(row.xkbLayout) && v == QLatin1String(row.xkbVariant)) return QString::fromLatin1(row.klid);
  // An unknown variant falls back to the layout's plain row.
  if (!v.isEmpty()) return XkbLayoutToKLID(l);
  return {};
}

QString KLIDToDosCode(const QString& klid) {
  const QString k = norm(klid);
  for (const TKeyboardLayoutRow& row : kLayouts)
    if (k == QLatin1String(row.klid)) return QString::fromLatin1(row.dosCode);
  return {};
}
