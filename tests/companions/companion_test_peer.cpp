// A scripted peer of the companion programs, for tests; two roles:
//
//   companion_test_peer father
//     plays the main program: serves "clientremotepipeipworks" + its own pid, prints "READY",
//     then "LINE <line>" for every line a companion writes. Ends when killed.
//
//   companion_test_peer <viewer pid> <remote ID> 1 "<Logs folder> "
//     plays the clipboard helper as the file-transfer viewer starts it: connects to
//     "eventviewercb" + viewer pid, appends what happens to $MORVANE_TEST_HELPER_LOG
//     ("ARGS ...", "RECV <line>", "CLOSED"), and after WHOAREYOU sends every line of the file
//     $MORVANE_TEST_HELPER_SCRIPT ("%PEER%" replaced by its remote ID). Ends when the viewer
//     closes the pipe, or after a minute.

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>

#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "platform/os/local_pipe_peer.h"

namespace {

void appendLog(const QByteArray& line) {
  QFile log(qEnvironmentVariable("MORVANE_TEST_HELPER_LOG"));
  if (!log.open(QIODevice::Append)) return;
  log.write(line + '\n');
}

int father(QCoreApplication& app) {
  QLocalServer server;
  const QString name = QString::fromLatin1(PipeProtocol::kMasterPipePrefix) + QString::number(app.applicationPid());
  if (!listenOnLocalPipe(&server, name)) return 2;
  QObject::connect(&server, &QLocalServer::newConnection, [&]() {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      auto* framer = new TLineFramer();
      QObject::connect(s, &QLocalSocket::readyRead, [s, framer]() {
        for (const QByteArray& line : framer->append(s->readAll())) {
          std::printf("LINE %s\n", line.constData());
          std::fflush(stdout);
        }
      });
    }
  });
  std::printf("READY\n");
  std::fflush(stdout);
  return app.exec();
}

int helper(QCoreApplication& app, const QStringList& args) {
  appendLog("ARGS " + args.mid(1).join(u'|').toUtf8());
  const QString viewerPid = args.value(1);
  const QString peer = args.value(2);
  QLocalSocket socket;
  QString error;
  if (!connectToLocalPipe(&socket, QString::fromLatin1(PipeProtocol::kHelperPipePrefix) + viewerPid, 5000, &error)) {
    appendLog("NOCONNECT " + error.toUtf8());
    return 3;
  }
  QList<QByteArray> script;
  QFile file(qEnvironmentVariable("MORVANE_TEST_HELPER_SCRIPT"));
  if (file.open(QIODevice::ReadOnly))
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) script << QByteArray(line.trimmed()).replace("%PEER%", peer.toUtf8());
  TLineFramer framer;
  QObject::connect(&socket, &QLocalSocket::readyRead, [&]() {
    for (const QByteArray& line : framer.append(socket.readAll())) {
      appendLog("RECV " + peer.toUtf8() + " " + line);
      if (line.contains("\"WHOAREYOU\"")) {
        for (const QByteArray& out : script) {
          socket.write(out);  // no line end: the viewer cuts the stream into objects itself
          socket.flush();
        }
      }
    }
  });
  QObject::connect(&socket, &QLocalSocket::disconnected, [&]() {
    appendLog("CLOSED " + peer.toUtf8());
    app.quit();
  });
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QLatin1String("father")) return father(app);
  return helper(app, args);
}
