// Stands in for the main program in the pipe-bridge tests where the main program has to go
// away: serves the master pipe "clientremotepipeipworks" + its own pid, writes "ready" once it
// listens, then every line a client sends on its standard output, and runs until it is ended
// (at most 60 s).
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>

#include "platform/os/local_pipe_peer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLocalServer server;
  if (!listenOnLocalPipe(&server, QStringLiteral("clientremotepipeipworks") +
                                      QString::number(QCoreApplication::applicationPid()))) {
    std::fprintf(stderr, "scripted main: cannot listen\n");
    return 1;
  }
  QObject::connect(&server, &QLocalServer::newConnection, [&server]() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      socket->setParent(&server);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket]() {
        const QByteArray bytes = socket->readAll();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
      });
    }
  });
  std::printf("ready\r\n");
  std::fflush(stdout);
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return app.exec();
}
