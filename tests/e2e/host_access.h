#pragma once
// How the host of the pair is set up before its program first starts, as its owner set it on
// the options page: a password of their own for access, and every incoming connection waits
// for their approval. Written with the program's own storage code into the installation's
// databases, so the program reads them at its start as it reads its own.

#include <QByteArray>
#include <QDir>
#include <QString>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/identity.h"

namespace e2e {

// Empty on success, else what failed. `home` is the installation's MORVANE_HOME.
inline QString presetHostAccess(const QString& home, const QString& password) {
  // The machine-bound key of an installation below a home of its own lives in that home.
  const QByteArray before = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home));
  QString error;
  const QString systemFolder = home + "/programdata/MorvaneRemote/";
  const QString userFolder = home + "/userdata/MorvaneRemote/";
  QDir().mkpath(systemFolder);
  QDir().mkpath(userFolder);
  {
    TDBUser system(systemFolder);
    TDBUser user(userFolder);
    const QString cipher = EncryptMachineBound(password);
    if (!system.ConnectDB().isEmpty() || !user.ConnectDB().isEmpty()) {
      error = QStringLiteral("the host's databases do not open");
    } else if (cipher.isEmpty()) {
      error = QStringLiteral("the host password cannot be enciphered");
    } else {
      system.SetConfigValue(QString::fromLatin1(kCfgHostPassword), cipher, 0);
      user.SetConfigValue(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"), 0);
      if (system.GetConfigValueS(QString::fromLatin1(kCfgHostPassword)) != cipher ||
          user.GetConfigValueS(QStringLiteral("NeedAuthToConn")) != QLatin1String("1"))
        error = QStringLiteral("the host's settings were not stored");
    }
  }
  if (hadHome) qputenv("MORVANE_HOME", before);
  else qunsetenv("MORVANE_HOME");
  return error;
}

}  // namespace e2e
