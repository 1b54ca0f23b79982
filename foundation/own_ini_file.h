#pragma once
// Small INI files: sections in square brackets, lines of key=value.
//
// TOwnIniFile reads and writes a file by path with no cache: every read parses the file
// afresh and every write reaches the file at once (written whole to a temporary file and
// renamed over the old one, so a reader never sees half a file). Sections and keys are
// matched without regard to case; a value wrapped in double quotes is read without them;
// lines it does not understand (comments) are kept. Files in UTF-8 (with or without a
// byte-order mark), UTF-16LE with a byte-order mark, or 8-bit text are read; a rewrite keeps
// the file's encoding. A new file is UTF-8 with CR LF line ends.
//
// The class escapes nothing itself: EscapeIniValue/UnescapeIniValue protect the characters
// INI syntax reserves, and ReadIniValue/WriteIniValue apply them to single values.

#include <QString>
#include <QStringList>

class TOwnIniFile {
 public:
  explicit TOwnIniFile(const QString& fileName);

  const QString& FileName() const { return FFileName; }

  QString ReadString(const QString& section, const QString& ident,
                     const QString& defaultValue) const;
  // False when the file cannot be written or the section, key or value cannot be stored in
  // INI syntax (a line break anywhere, "]" in the section, "=" in the key, an empty key).
  bool WriteString(const QString& section, const QString& ident, const QString& value);
  int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
  bool WriteInteger(const QString& section, const QString& ident, int value);
  // "1"/"0" when written; any non-zero number reads as true.
  bool ReadBool(const QString& section, const QString& ident, bool defaultValue) const;
  bool WriteBool(const QString& section, const QString& ident, bool value);

  QStringList ReadSections() const;
  // The keys of one section, in file order.
  QStringList ReadSection(const QString& section) const;
  // "key=value" for every key of one section, in file order.
  QStringList ReadSectionValues(const QString& section) const;
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& ident) const;

  bool DeleteKey(const QString& section, const QString& ident);
  bool EraseSection(const QString& section);

 private:
  QString FFileName;
};

// "[" -> "&#91;", "]" -> "&#93;", "=" -> "&#61;", and, when the text begins and ends with a
// double quote, every double quote -> "&#34;". An "&#" already in the text is written as
// "&#38;#", so a text that holds one of these sequences itself comes back unchanged.
QString EscapeIniValue(const QString& text);
// The reverse: "&#91;", "&#93;", "&#61;", "&#34;" and "&#38;" become their characters; any
// other ampersand sequence stays as it is.
QString UnescapeIniValue(const QString& text);

// Creates the file, or rewrites an existing one with its sections and keys, as UTF-16LE
// text with a byte-order mark. False on any error.
bool CreateUnicodeIniFile(const QString& filePath);
// The key's value (the default when missing), unescaped when asked; empty on any error.
QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultValue, bool unescape);
// Writes the value, escaped first when asked; false on any error.
bool WriteIniValue(const QString& filePath, const QString& section, const QString& key,
                   const QString& value, bool escape);
// Whether the file has the section; false on any error.
bool IniSectionExists(const QString& filePath, const QString& section);
