#pragma once
// An INI text held in memory: the loaded language file and the rebranding data.
//
// Parsed once when loaded; lookups never touch a file. Sections and keys are matched without
// regard to case (the first occurrence wins), a value wrapped in double quotes is read without
// them, and nothing is unescaped here. Bytes with a UTF-16LE or UTF-8 byte-order mark are
// decoded by it, others as UTF-8 (8-bit text when that fails). Read-only after loading, so
// several threads may read one object at once.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class TMemIniFile {
 public:
  TMemIniFile() = default;

  // Replaces the content with the parsed bytes / text.
  void LoadFromBytes(const QByteArray& bytes);
  void SetText(const QString& text);
  void Clear();

  QString ReadString(const QString& section, const QString& ident, const QString& defaultValue) const;
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& ident) const;
  QStringList ReadSections() const;
  bool IsEmpty() const { return _sections.isEmpty(); }

  // The text as decoded from bytes (BOM selects the encoding).
  static QString DecodeText(const QByteArray& bytes);

 private:
  QStringList _order;                               // section names as written
  QHash<QString, QHash<QString, QString>> _sections; // lower-case section -> lower-case key -> value
};
