/*
 * Runs a dbus-daemon that belongs to one test and records the launcher-entry signals that arrive
 * on it. A test builds the bus, checks that it runs, and hands its address to a watcher, whose
 * slot appends one update per signal while the event loop turns. The bus has to stay alive as long
 * as the watcher listens, because its destructor kills the daemon.
 */
#pragma once
// A private session bus for a test (its own dbus-daemon, stopped with the fixture) and a
// listener for the launcher-entry signal the file-transfer viewer sends on it.

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QObject>
#include <QProcess>
#include <QVariantMap>
#include <vector>

#include "companions/transferviewer/launcher_entry.h"

namespace testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) return;
    // The daemon prints its address as its first line once it listens.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    // If the daemon prints nothing within the wait, the read gives an empty text, so address stays
    // empty and running() is false.
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateSessionBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool running() const { return !address.isEmpty(); }
  QString address;

 private:
  QProcess daemon_;
};

struct LauncherUpdate {
  QString appUri;
  double progress = -1;
  bool visible = false;
};

class LauncherEntryWatcher : public QObject {
  Q_OBJECT
 public:
  explicit LauncherEntryWatcher(const QString& address)
      : connection_(QDBusConnection::connectToBus(address, QStringLiteral("launcher-entry-watcher"))) {
    // The empty service and path match any sender and object; the interface and the signal name do
    // the filtering.
    listening = connection_.connect(QString(), QString(), QString::fromLatin1(TLauncherEntry::kInterface),
                                    QString::fromLatin1(TLauncherEntry::kSignal), this,
                                    SLOT(update(QDBusMessage)));
  }
  ~LauncherEntryWatcher() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-entry-watcher"));
  }
  bool listening = false;
  std::vector<LauncherUpdate> updates;

 public slots:
  void update(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // A message without exactly two arguments is still recorded, with progress -1, so the number
    // of updates stays true.
    LauncherUpdate u;
    if (args.size() == 2) {
      u.appUri = args[0].toString();
      const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
      u.progress = properties.value(QStringLiteral("progress"), -1.0).toDouble();
      u.visible = properties.value(QStringLiteral("progress-visible")).toBool();
    }
    updates.push_back(u);
  }

 private:
  QDBusConnection connection_;
};

}  // namespace testsupport
