/*
 * Publishes a program's progress as a D-Bus signal that identifies the program by its desktop
 * file. The constructor fixes the application URI and the object path once, and Update sends the
 * percentage as a fraction together with the visibility flag. The last pair that went out is
 * remembered, so a repeated report returns before the bus is touched.
 */
#include "companions/transferviewer/launcher_entry.h"

#include <QCryptographicHash>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

#include "foundation/txt_file_log.h"

TLauncherEntry::TLauncherEntry(QString desktopFile)
    : appUri_(QStringLiteral("application://") + desktopFile),
      path_(ObjectPath(desktopFile)),
      connection_(QDBusConnection::sessionBus()) {}

void TLauncherEntry::setConnection(const QDBusConnection& connection) {
  connection_ = connection;
  sentPercent_ = -1;
}

QString TLauncherEntry::ObjectPath(const QString& desktopFile) {
  // Listeners match on the signal's first argument; the path only has to be a valid, stable
  // object path of our own.
  const QByteArray hash = QCryptographicHash::hash(desktopFile.toUtf8(), QCryptographicHash::Md5).toHex();
  // Hex digits are legal in an object path, while the dot of "qxviewer.desktop" is not.
  return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(hash);
}

bool TLauncherEntry::Update(int percent, bool visible) {
  percent = std::clamp(percent, 0, 100);
  // The initial -1 lies outside the clamped range, so the first report goes out whatever its
  // value.
  if (percent == sentPercent_ && visible == sentVisible_) return true;
  if (!connection_.isConnected()) {
    if (!told_)
      GF_Log(QStringLiteral("[SetTaskBarProgress] no session bus, the task bar shows no progress: ") +
             connection_.lastError().message());
    told_ = true;
    return false;
  }
  QDBusMessage signal = QDBusMessage::createSignal(path_, QString::fromLatin1(kInterface), QString::fromLatin1(kSignal));
  const QVariantMap properties{{QStringLiteral("progress"), double(percent) / 100.0},
                               {QStringLiteral("progress-visible"), visible}};
  signal << appUri_ << properties;
  if (!connection_.send(signal)) {
    GF_Log(QStringLiteral("[SetTaskBarProgress] EX the launcher-entry signal was not sent: ") +
           connection_.lastError().message());
    return false;
  }
  // Stored only after a successful send, so the same report is tried again after a failure.
  sentPercent_ = percent;
  sentVisible_ = visible;
  return true;
}
