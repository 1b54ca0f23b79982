#pragma once
// What the companion tests share: the application object, waiting on conditions, a scripted
// main program serving the real master pipe, the PNG screenshot of a window and the paths of
// the built programs.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "platform/os/local_pipe_peer.h"
#include "tests/support/wait_until.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testsupport {

inline QApplication& guiApp() {
  static int argc = 1;
  static char name[] = "companion_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *application;
}

// The companion tests' names for the kit's waits (tests/support/wait_until.h).
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) { return waitUntil(done, ms); }
inline void pumpFor(int ms) { runEventsFor(ms); }

// The main program's side of the master pipe, scripted by the test: it records every line of
// every connection and can write lines to them.
class ScriptedMaster {
 public:
  explicit ScriptedMaster(qint64 pid = QCoreApplication::applicationPid()) {
    name = QString::fromLatin1(PipeProtocol::kMasterPipePrefix) + QString::number(pid);
    listening = listenOnLocalPipe(&server, name);
    QObject::connect(&server, &QLocalServer::newConnection, [this]() {
      while (QLocalSocket* s = server.nextPendingConnection()) {
        const int id = int(clients.size()) + 1;
        auto& c = clients[id];
        c.socket = s;
        QObject::connect(s, &QLocalSocket::readyRead, [this, id]() {
          auto& cl = clients[id];
          for (const QByteArray& l : cl.framer.append(cl.socket->readAll())) {
            cl.lines << l;
            all << l;
          }
        });
      }
    });
  }
  ~ScriptedMaster() {
    for (auto& [id, c] : clients) c.socket->abort();
  }
  // Lines of every connection whose text contains `part`.
  QList<QByteArray> linesWith(const QByteArray& part) const {
    QList<QByteArray> out;
    for (const QByteArray& l : all)
      if (l.contains(part)) out << l;
    return out;
  }
  bool waitForLine(const QByteArray& part, int ms = 10000) {
    return pumpUntil([&]() { return !linesWith(part).isEmpty(); }, ms);
  }
  // Writes a line (CR LF added) to the last connection.
  bool send(const QByteArray& json) {
    if (clients.empty()) return false;
    QLocalSocket* s = clients.rbegin()->second.socket;
    const QByteArray line = json + "\r\n";
    const bool ok = s->write(line) == line.size();
    s->flush();
    return ok;
  }
  void dropClients() {
    for (auto& [id, c] : clients) c.socket->abort();
  }
  struct Client {
    QLocalSocket* socket = nullptr;
    TLineFramer framer;
    QList<QByteArray> lines;
  };
  QLocalServer server;
  QString name;
  bool listening = false;
  std::map<int, Client> clients;
  QList<QByteArray> all;
};

// build/screenshots/<name>.png
inline bool saveScreenshot(QWidget* widget, const QString& name) {
  const QString build = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath());
  const QString folder = build + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  return widget->grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
}

// A program built into the build's bin folder.
inline QString builtProgram(const QString& name) {
  return qEnvironmentVariable("MORVANE_BIN_DIR") + u'/' + name;
}

// A test's own MORVANE_HOME (and so its own pipe folder, logs and language folder).
class Home {
 public:
  Home() {
    previous_ = qgetenv("MORVANE_HOME");
    qputenv("MORVANE_HOME", dir.path().toUtf8());
  }
  ~Home() {
    if (previous_.isEmpty()) qunsetenv("MORVANE_HOME");
    else qputenv("MORVANE_HOME", previous_);
  }
  QString path() const { return dir.path(); }
  QTemporaryDir dir;

 private:
  QByteArray previous_;
};

// Writes a language file (UTF-8 INI text) into the program-data Lang folder.
inline bool writeLanguageFile(const QString& langFolder, const QString& language, const QByteArray& ini) {
  QDir().mkpath(langFolder);
  QFile f(langFolder + QStringLiteral("Lang") + language);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(ini) == ini.size();
}

}  // namespace testsupport
