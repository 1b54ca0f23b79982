/*
 * Turns local key events and typed characters into Windows virtual-key codes, and sorts those
 * codes into the groups the input commands tell apart. A key event enters through
 * ViewerKeyFromEvent, which hands its key, modifiers and native codes to VirtualKeyFromQtKey; that
 * function tries the tables from the most specific to the most general and takes the first hit.
 * VirtualKeyForCharacter starts from a character alone, with its own table. The remaining
 * functions judge a finished code, a text or a host's version.
 */
#include "engine/session/win_viewer_keys.h"

#include <QKeyEvent>
#include <QStringList>

namespace {

// X keysyms of the right-hand modifiers (the left-hand ones are the default).
constexpr quint32 kXkShiftR = 0xFFE2;
constexpr quint32 kXkControlR = 0xFFE4;
constexpr quint32 kXkMetaR = 0xFFE8;
constexpr quint32 kXkAltR = 0xFFEA;
constexpr quint32 kXkSuperR = 0xFFEC;
// X key codes (evdev + 8) of the right-hand modifiers.
constexpr quint32 kScanShiftR = 62;
constexpr quint32 kScanControlR = 105;
constexpr quint32 kScanAltR = 108;
constexpr quint32 kScanMetaR = 134;
constexpr quint32 kEvdevOffset = 8;

// lookup() reports "no row" as 0, so a row must not carry a vk of 0.
struct TKeyRow {
  int qtKey;
  uint16_t vk;
};

// Keys whose code does not depend on the layout.
constexpr TKeyRow kSpecialKeys[] = {
    {Qt::Key_Escape, 0x1B},     {Qt::Key_Tab, 0x09},         {Qt::Key_Backtab, 0x09},
    {Qt::Key_Backspace, 0x08},  {Qt::Key_Return, 0x0D},      {Qt::Key_Enter, 0x0D},
    {Qt::Key_Insert, 0x2D},     {Qt::Key_Delete, 0x2E},      {Qt::Key_Pause, 0x13},
    {Qt::Key_Print, 0x2C},      {Qt::Key_SysReq, 0x2C},      {Qt::Key_Clear, 0x0C},
    {Qt::Key_Home, 0x24},       {Qt::Key_End, 0x23},         {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},         {Qt::Key_Right, 0x27},       {Qt::Key_Down, 0x28},
    {Qt::Key_PageUp, 0x21},     {Qt::Key_PageDown, 0x22},    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_NumLock, 0x90},    {Qt::Key_ScrollLock, 0x91},  {Qt::Key_Menu, 0x5D},
    {Qt::Key_Space, 0x20},      {Qt::Key_Help, 0x2F},        {Qt::Key_Select, 0x29},
    {Qt::Key_Execute, 0x2B},    {Qt::Key_Sleep, 0x5F},       {Qt::Key_VolumeMute, 0xAD},
    {Qt::Key_VolumeDown, 0xAE}, {Qt::Key_VolumeUp, 0xAF},    {Qt::Key_MediaNext, 0xB0},
    {Qt::Key_MediaPrevious, 0xB1}, {Qt::Key_MediaStop, 0xB2}, {Qt::Key_MediaPlay, 0xB3},
    {Qt::Key_MediaTogglePlayPause, 0xB3}, {Qt::Key_AltGr, 0xA5}, {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C},
};

// Keys of the numeric keypad while Num Lock is on (Qt marks them with KeypadModifier).
constexpr TKeyRow kKeypadKeys[] = {
    {Qt::Key_0, 0x60},        {Qt::Key_1, 0x61},     {Qt::Key_2, 0x62},     {Qt::Key_3, 0x63},
    {Qt::Key_4, 0x64},        {Qt::Key_5, 0x65},     {Qt::Key_6, 0x66},     {Qt::Key_7, 0x67},
    {Qt::Key_8, 0x68},        {Qt::Key_9, 0x69},     {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},
    {Qt::Key_Minus, 0x6D},    {Qt::Key_Period, 0x6E}, {Qt::Key_Comma, 0x6E}, {Qt::Key_Slash, 0x6F},
};

// Punctuation by the key that types it on a standard (US) layout, both levels.
constexpr TKeyRow kPunctuationKeys[] = {
    {Qt::Key_Semicolon, 0xBA},  {Qt::Key_Colon, 0xBA},       {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},       {Qt::Key_Comma, 0xBC},       {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},      {Qt::Key_Underscore, 0xBD},  {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},    {Qt::Key_Slash, 0xBF},       {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},  {Qt::Key_AsciiTilde, 0xC0},  {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},  {Qt::Key_Backslash, 0xDC},   {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},   {Qt::Key_Exclam, 0x31},      {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33}, {Qt::Key_Dollar, 0x34},      {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36}, {Qt::Key_Ampersand, 0x37},  {Qt::Key_Asterisk, 0x38},
    {Qt::Key_ParenLeft, 0x39},  {Qt::Key_ParenRight, 0x30},
};

// The main block of a PC keyboard by evdev key code: the digit row, the letter rows and the
// punctuation keys, as a standard layout names them.
uint16_t virtualKeyForEvdevCode(quint32 code) {
  // Indexed directly by the evdev code, so an entry must keep its place: 16 gives 'Q', 44 gives
  // 'Z'. A 0 marks a position this table does not name, such as Backspace (14) or Enter (28);
  // kSpecialKeys finds those by their Qt key.
  static const uint16_t kRows[] = {
      // 0..15
      0, 0, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0xBD, 0xBB, 0, 0,
      // 16..31
      'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 0xDB, 0xDD, 0, 0, 'A', 'S',
      // 32..47
      'D', 'F', 'G', 'H', 'J', 'K', 'L', 0xBA, 0xDE, 0xC0, 0, 0xDC, 'Z', 'X', 'C', 'V',
      // 48..53
      'B', 'N', 'M', 0xBC, 0xBE, 0xBF};
  if (code < sizeof(kRows) / sizeof(kRows[0])) return kRows[code];
  if (code == 86) return 0xE2;  // the extra key beside the left Shift
  return 0;
}

// The first matching row wins. Several Qt keys may share one code, as Key_Tab and Key_Backtab do.
uint16_t lookup(const TKeyRow* rows, size_t count, int qtKey) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].qtKey == qtKey) return rows[i].vk;
  return 0;
}

// Takes the row count from the array type, so a table can grow without a count to keep in step.
template <size_t N>
uint16_t lookup(const TKeyRow (&rows)[N], int qtKey) {
  return lookup(rows, N, qtKey);
}

// The keysym decides whenever there is one; the scan code is asked only when the keysym is 0. A
// key at position 62 that reports a keysym other than 0xFFE2 therefore counts as the left Shift.
bool isRightHand(quint32 keysym, quint32 scanCode, quint32 rightKeysym, quint32 rightScan) {
  return keysym == rightKeysym || (keysym == 0 && scanCode == rightScan);
}

// Characters 0x80..0x9F of Windows-1252 and the Unicode character each stands for.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Below 0x80 and from 0xA0 to 0xFF the code page and Unicode agree, so only the 32 characters
// between need the table. Its zeros are bytes with no character. The euro sign (0x20AC) is found
// in the table, while U+0081 is not and is refused.
bool inCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  for (char16_t mapped : kCp1252High)
    if (mapped != 0 && mapped == c) return true;
  return false;
}

}  // namespace

// The order of the steps is the rule here, because each one returns on its first hit. Moving a
// step changes the result for keys that appear in more than one table, such as Key_Plus: 0x6B on
// the keypad, 0xBB by punctuation.
uint16_t VirtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym,
                             quint32 nativeScanCode) {
  // Must come before the digit steps: Key_1 from the keypad is 0x61, from the digit row 0x31.
  // Keypad keys without a row, such as Enter, fall through to the steps below.
  if (modifiers.testFlag(Qt::KeypadModifier))
    if (const uint16_t vk = lookup(kKeypadKeys, qtKey)) return vk;
  switch (qtKey) {
    case Qt::Key_Shift: return isRightHand(nativeKeysym, nativeScanCode, kXkShiftR, kScanShiftR) ? 0xA1 : 0xA0;
    case Qt::Key_Control:
      return isRightHand(nativeKeysym, nativeScanCode, kXkControlR, kScanControlR) ? 0xA3 : 0xA2;
    case Qt::Key_Alt: return isRightHand(nativeKeysym, nativeScanCode, kXkAltR, kScanAltR) ? 0xA5 : 0xA4;
    // The Windows keys: Qt names them Meta on this system.
    case Qt::Key_Meta:
      // Written out instead of calling isRightHand because two keysyms, Super and Meta, both mean
      // the right-hand key.
      return (nativeKeysym == kXkSuperR || nativeKeysym == kXkMetaR ||
              (nativeKeysym == 0 && nativeScanCode == kScanMetaR))
                 ? 0x5C
                 : 0x5B;
    default: break;
  }
  // Relies on Qt numbering the function keys without gaps: F5 is 0x70 + 4 = 0x74.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return uint16_t(0x70 + (qtKey - Qt::Key_F1));
  if (const uint16_t vk = lookup(kSpecialKeys, qtKey)) return vk;
  // Qt's letter keys have the values of 'A' to 'Z', which are also their virtual-key codes. This
  // precedes the lookup by position so that the layout decides: on a French keyboard the key at
  // evdev 16 gives 'A', not the table's 'Q'.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return uint16_t(qtKey);
  // X code 10 becomes evdev 2 and gives 0x31, whatever character the layout puts there. The
  // comparison also keeps the unsigned subtraction from wrapping around for codes below 8.
  if (nativeScanCode > kEvdevOffset)
    if (const uint16_t vk = virtualKeyForEvdevCode(nativeScanCode - kEvdevOffset)) return vk;
  // Reached when the position is unknown or has no entry; the key is then named by what it types,
  // so Key_Exclam still gives 0x31 through the punctuation table.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return uint16_t(qtKey);
  return lookup(kPunctuationKeys, qtKey);
}

TViewerKey ViewerKeyFromEvent(const QKeyEvent& event) {
  TViewerKey key;
  // Under X, nativeVirtualKey() holds the keysym, which is what the right-hand tests compare.
  key.vk = VirtualKeyFromQtKey(event.key(), event.modifiers(), event.nativeVirtualKey(), event.nativeScanCode());
  key.ch = event.text();
  return key;
}

int VirtualKeyForCharacter(QChar character) {
  const char16_t c = character.unicode();
  // Both cases give the same code, so the result does not tell whether Shift is needed.
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return c;
  if (c >= '0' && c <= '9') return c;
  switch (c) {
    case 0x08: return 0x08;
    case 0x09: return 0x09;
    case 0x0D: return 0x0D;
    case 0x1B: return 0x1B;
    case ' ': return 0x20;
    default: break;
  }
  // Character 0x03 gives 'A' + 2 = 'C', the key of Ctrl+C.
  if (c >= 0x01 && c <= 0x1A) return 'A' + (c - 0x01);  // Ctrl + letter
  // The same pairs as kPunctuationKeys, keyed by character instead of Qt key; a change to one
  // table usually belongs in the other.
  static const struct {
    char16_t ch;
    uint16_t vk;
  } kTyped[] = {{';', 0xBA}, {':', 0xBA}, {'=', 0xBB}, {'+', 0xBB}, {',', 0xBC}, {'<', 0xBC}, {'-', 0xBD},
                {'_', 0xBD}, {'.', 0xBE}, {'>', 0xBE}, {'/', 0xBF}, {'?', 0xBF}, {'`', 0xC0}, {'~', 0xC0},
                {'[', 0xDB}, {'{', 0xDB}, {'\\', 0xDC}, {'|', 0xDC}, {']', 0xDD}, {'}', 0xDD}, {'\'', 0xDE},
                {'"', 0xDE}, {'!', 0x31}, {'@', 0x32}, {'#', 0x33}, {'$', 0x34}, {'%', 0x35}, {'^', 0x36},
                {'&', 0x37}, {'*', 0x38}, {'(', 0x39}, {')', 0x30}};
  for (const auto& row : kTyped)
    if (row.ch == c) return row.vk;
  return -1;
}

QString ToAnsiRoundTrip(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Going through UCS-4 joins surrogate pairs, so a character outside the basic plane becomes one
  // "?" and not two.
  for (const char32_t c : text.toUcs4()) {
    // Accepted characters keep their Unicode value; no code-page bytes are produced. The cast
    // loses nothing, as the largest accepted value is 0x2122.
    if (inCp1252(c)) out += QChar(char16_t(c));
    else out += QLatin1Char('?');
  }
  return out;
}

bool IsKeyWithoutCharacter(uint16_t vk) {
  switch (vk) {
    case 16: case 17: case 18: case 20: case 91: case 92: case 144:
    // 160 to 165 are the 0xA0 to 0xA5 that VirtualKeyFromQtKey returns for the left and right
    // modifiers.
    case 160: case 161: case 162: case 163: case 164: case 165: return true;
    default: return false;
  }
}

// Not a superset of IsKeyWithoutCharacter: Num Lock (144) is in that group but not in this one.
bool IsSystemKey(uint16_t vk) {
  if (vk >= 33 && vk <= 40) return true;   // Page Up, Page Down, End, Home, arrows
  if (vk >= 112 && vk <= 133) return true; // F1 to F22
  switch (vk) {
    case 9: case 16: case 17: case 18: case 20: case 45: case 46: case 91: case 92:
    case 160: case 161: case 162: case 163: case 164: case 165: return true;
    default: return false;
  }
}

bool IsCurrentHostGeneration(const QString& device, const QString& version) {
  // The comparison is case-sensitive, so "pc" does not pass.
  if (device != QLatin1String("PC")) return false;
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  const int minor = parts.at(1).toInt();    // unreadable parts read as 0
  const int release = parts.at(2).toInt();
  return minor != 0 || release >= 8;
}
