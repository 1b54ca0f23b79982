/*
 * Checks and converts short texts and numbers without keeping any state. The GUID generator also
 * feeds the temporary password, so a change to its plain form changes the passwords too.
 */
#include "foundation/remote_id_rules.h"

#include <QStringList>
#include <QUuid>

#include "foundation/string_helpers.h"

bool GF_IsValidRemoteID(const QString& text) {
  const QString compact = RemoveSpaces(text);
  if (compact.size() != 9) return false;
  // Compared with the plain range 0 to 9, because QChar::isDigit would also accept digits of other
  // scripts.
  for (const QChar c : compact)
    if (c < u'0' || c > u'9') return false;
  return true;
}

bool GF_IsValidIPv4(const QString& text) {
  const QStringList parts = text.split(u'.', Qt::KeepEmptyParts);
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    // An empty part comes from input such as "1..2.3". The three-digit cap keeps value at 999 or
    // less, so it cannot overflow; "001" passes as 1.
    if (part.isEmpty() || part.size() > 3) return false;
    int value = 0;
    for (const QChar c : part) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + (c.unicode() - u'0');
    }
    if (value > 255) return false;
  }
  return true;
}

bool GF_IsValidIDOrIPv4(const QString& text) {
  return GF_IsValidRemoteID(text) || GF_IsValidIPv4(text);
}

bool GF_CheckMinLength(const QString& text) { return text.size() > 3; }

QString GF_NewGuidText(bool plain) {
  // QUuid draws version-4 GUIDs from the system's random source.
  const QUuid uuid = QUuid::createUuid();
  if (plain) return uuid.toString(QUuid::Id128).toUpper();
  return uuid.toString(QUuid::WithBraces).toUpper();
}

QString GF_ReplaceText(const QString& text, const QString& oldPattern, const QString& newPattern,
                       bool ignoreCase) {
  return ReplaceAllText(text, oldPattern, newPattern, ignoreCase);
}

QString GF_GenerateTemporaryPassword() {
  // The first 5 and the last 2 digits of a version-4 GUID are all random bits.
  const QString guid = GF_NewGuidText(true);
  return (guid.left(5) + guid.right(2)).toLower();
}

void GF_SecondsToHMS(int seconds, int& hours, int& minutes, int& secs) {
  hours = seconds / 3600;
  // 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds; -3725 gives -1, -2 and -5.
  minutes = seconds / 60 - hours * 60;
  secs = seconds % 60;
}
