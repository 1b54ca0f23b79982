#pragma once
// Keyboard layouts by their Windows names (eight hex digits, "00000409") and their short
// DOS keyboard codes ("US"), and the X keyboard layout ("us") each stands for on this system.
// Peers compare layouts by the Windows name or the short code; the X layout is what the
// host's own keymap is set up or looked up with.

#include <QMap>
#include <QString>

struct TKeyboardLayoutRow {
  const char* klid;     // Windows layout name, upper-case hex
  const char* dosCode;  // short code, upper case
  const char* xkbLayout;
  const char* xkbVariant;  // "" for the layout's default
};

// The whole table, one row per Windows layout name.
const TKeyboardLayoutRow* KeyboardLayoutTable(int* count);
// KLID -> DOS code (upper case), the dictionary the engine keeps in GV_KeyboardLayouts.
QMap<QString, QString> BuildKeyboardLayoutDictionary();
// X layout of a Windows layout name (case-insensitive); empty when unknown.
QString KLIDToXkbLayout(const QString& klid);
// X layout of a short code ("GR" -> "de"); empty when unknown.
QString DosCodeToXkbLayout(const QString& dosCode);
// Windows layout name of an X layout (and variant); "" when none maps to it.
QString XkbLayoutToKLID(const QString& layout, const QString& variant = QString());
// The short code of a Windows layout name; empty when unknown.
QString KLIDToDosCode(const QString& klid);
