/*
 * Runs two lock attempts one after the other, each a helper that returns an empty string on
 * success and the reason as text on failure. platformLockScreen stops at the first empty answer
 * and records which way worked. When neither works, it joins both reasons into one error. Every
 * call blocks the calling thread, so a silent loginctl can hold it for over ten seconds.
 */
#include "platform/os/screen_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUuid>

namespace {

// A connection of our own for this one call: it reads the session bus's address now (the
// session may have changed since the start), and nothing of it stays behind.
QString lockThroughScreenSaver() {
  // Qt hands back an existing connection when a name is already registered, so a fresh UUID keeps
  // two calls from sharing one.
  const QString name = QStringLiteral("morvane-screen-lock-") + QUuid::createUuid().toString(QUuid::Id128);
  QString error;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected()) {
      error = QStringLiteral("no session bus: ") + bus.lastError().message();
    } else {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Lock"));
      const QDBusMessage reply = bus.call(call, QDBus::Block, kScreenSaverCallTimeoutMs);
      if (reply.type() != QDBusMessage::ReplyMessage)
        error = QStringLiteral("screen saver: ") + reply.errorName() + QStringLiteral(" ") + reply.errorMessage();
    }
  }
  // The inner block has already destroyed bus, so dropping the name here releases the last
  // reference and closes the connection.
  QDBusConnection::disconnectFromBus(name);
  return error;
}

QString lockThroughLogind() {
  QProcess loginctl;
  loginctl.setProcessChannelMode(QProcess::MergedChannels);
  loginctl.start(QStringLiteral("loginctl"), {QStringLiteral("lock-session")});
  if (!loginctl.waitForStarted(kLoginctlTimeoutMs)) return QStringLiteral("loginctl: ") + loginctl.errorString();
  if (!loginctl.waitForFinished(kLoginctlTimeoutMs)) {
    loginctl.kill();
    loginctl.waitForFinished(1000);
    return QStringLiteral("loginctl: no answer");
  }
  // The fixed prefix keeps the error non-empty even when loginctl printed nothing, since an empty
  // string means success to the caller.
  if (loginctl.exitStatus() != QProcess::NormalExit || loginctl.exitCode() != 0)
    return QStringLiteral("loginctl: ") + QString::fromLocal8Bit(loginctl.readAll()).trimmed();
  return QString();
}

}  // namespace

PlatformScreenLockResult platformLockScreen() {
  PlatformScreenLockResult result;
  const QString saver = lockThroughScreenSaver();
  if (saver.isEmpty()) {
    result.locked = true;
    result.how = QStringLiteral("screensaver");
    return result;
  }
  const QString logind = lockThroughLogind();
  if (logind.isEmpty()) {
    result.locked = true;
    result.how = QStringLiteral("loginctl");
    return result;
  }
  result.error = saver + QStringLiteral("; ") + logind;
  return result;
}
