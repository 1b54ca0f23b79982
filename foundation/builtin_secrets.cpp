/*
 * Looks up named keys and pass phrases in three places in turn: an environment variable, a cached
 * section of an ini file, and a default compiled in here. The accessors all go through value(),
 * which loads the file at the first lookup the environment does not answer and keeps the result
 * until reloadForTesting() drops it. scrambleTable() alone checks the form of what it receives;
 * the others return the text unchanged.
 */
#include "foundation/builtin_secrets.h"

#include <QDir>
#include <QMap>
#include <mutex>
#include <optional>
#include <cctype>

#include "foundation/own_ini_file.h"

namespace {

const char* const kSecretsFileName = "secrets.ini";
const char* const kSecretsSection = "Secrets";

// Defaults: the values other programs of the system and files written earlier expect.
const char* const kDefaultPassPhrase = "Mv7!rQ2#wZ9$kL4^tB6&";  // 20 characters
const char* const kScrambleTableHex = "5AC3179E2B6FD481";       // 8 bytes
const char* const kMachineBoundSuffix = "#m";

std::mutex secretsLock;  // guards fileValues
// No value means the file has not been read yet. An empty map means it was read and gave nothing,
// so it is not read again.
std::optional<QMap<QString, QString>> fileValues;  // lower-case name -> value

QMap<QString, QString> loadFileValues() {
  QMap<QString, QString> values;
  const QString home = qEnvironmentVariable("MORVANE_HOME");
  if (home.isEmpty()) return values;
  const TOwnIniFile ini(QDir(home).filePath(QLatin1String(kSecretsFileName)));
  for (const QString& pair : ini.ReadSectionValues(QLatin1String(kSecretsSection))) {
    // Only the first '=' separates, so a value may contain more: "name=a=b" gives "a=b". Lines
    // without a name before the '=' are dropped.
    const qsizetype eq = pair.indexOf(u'=');
    if (eq > 0) values.insert(pair.left(eq).toLower(), pair.mid(eq + 1));
  }
  return values;
}

}  // namespace

namespace MorvaneSecrets {

QString value(const QString& name, const QString& defaultValue) {
  // The environment is read afresh on each call, outside the cache. An empty variable counts as
  // unset and the search goes on.
  const QString fromEnv =
      qEnvironmentVariable(("MORVANE_SECRET_" + name.toUpper()).toLocal8Bit().constData());
  if (!fromEnv.isEmpty()) return fromEnv;
  // Held while loading and while copying the result out, so the file is loaded once and a reload
  // cannot remove the map under the iterator.
  std::lock_guard<std::mutex> lock(secretsLock);
  if (!fileValues) fileValues = loadFileValues();
  const auto it = fileValues->constFind(name.toLower());
  if (it != fileValues->constEnd() && !it.value().isEmpty()) return it.value();
  return defaultValue;
}

QString defaultPassPhrase() {
  return value(QStringLiteral("DefaultPassPhrase"), QString::fromLatin1(kDefaultPassPhrase));
}

QByteArray scrambleTable() {
  const QByteArray fallback = QByteArray::fromHex(kScrambleTableHex);
  const QString hex = value(QStringLiteral("ScrambleTable"), QString::fromLatin1(kScrambleTableHex));
  if (hex.size() != 16) return fallback;
  // QByteArray::fromHex skips characters that are not hex digits, which would yield a table
  // shorter than 8 bytes; one bad character therefore rejects the whole override.
  for (const QChar c : hex)
    if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.toLatin1()))) return fallback;
  return QByteArray::fromHex(hex.toLatin1());
}

QString machineBoundSuffix() {
  return value(QStringLiteral("MachineBoundSuffix"), QString::fromLatin1(kMachineBoundSuffix));
}

void reloadForTesting() {
  std::lock_guard<std::mutex> lock(secretsLock);
  fileValues.reset();
}

}  // namespace MorvaneSecrets

namespace MorvaneSecrets {

QString databasePassPhrase() {
  static const char* const kDatabasePassPhrase = "Kd8#vR2!mQ";  // 10 characters
  return value(QStringLiteral("DatabasePassPhrase"), QString::fromLatin1(kDatabasePassPhrase));
}

}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// An empty override cannot remove the separator, because value() treats empty text as no override.
QString mfaDisableCheckSeparator() {
  return value(QStringLiteral("MfaDisableCheckSeparator"), QStringLiteral("#"));
}
QString mfaDisableCheckSuffix() {
  return value(QStringLiteral("MfaDisableCheckSuffix"), QStringLiteral("MRv4-2FA-off"));
}
}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// The character count noted here describes the default; an override of another length is returned
// as it is.
QString consoleCommandKey() {
  return value(QStringLiteral("ConsoleCommandKey"), QStringLiteral("cW4#nTq8!vRz2$Lm6"));  // 17 characters
}
QString invitationKey() {
  return value(QStringLiteral("InvitationKey"), QStringLiteral("iV7$kP3@xQm9#Tz5w"));  // 17 characters
}
QString rebrandingKey() {
  return value(QStringLiteral("RebrandingKey"), QStringLiteral("rB2!uX8#eN5$hK1@yD6%j"));  // 21 characters
}
}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
QString gatewayProofConstant() {
  return value(QStringLiteral("GatewayProofConstant"), QStringLiteral("gQ4!mZ8#rT2$wK6^p"));  // 17 characters
}
}  // namespace MorvaneSecrets
