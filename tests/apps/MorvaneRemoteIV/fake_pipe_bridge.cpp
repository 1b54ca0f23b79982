// Stands in for the session's pipe bridge in the hand-over tests: it carries the bridge's
// version record (so a starting main program recognises it), serves the bridge pipe
// "MRFGPBpipeipworks" + its process id, and answers COMMANDLINE with its own command line,
// which names the main program instance in its "-pid=" switch as the real launcher passes it.
// It writes "ready" on its standard output once it listens, and runs until it is ended (at
// most 120 s).

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "foundation/json_message.h"
#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "ipc/local_link.h"
#include "platform/os/exe_version_record.h"

MORVANE_EXE_VERSION_RECORD("FileVersion=4.6.0.1\n" "ProductVersion=4.6.0.1\n" "OriginalFileName=mrfgpb.exe\n"
                           "FileDescription=Morvane Remote pipe bridge\n" "InternalName=mrfgpb\n")

namespace P = PipeProtocol;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList words;
  for (int i = 0; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  const QString commandLine = words.join(u' ');

  QLocalServer server;
  QString error;
  const QString name = QString::fromLatin1(P::kBridgePipePrefix) + QString::number(QCoreApplication::applicationPid());
  if (!ipcListen(&server, name, &error)) {
    std::fprintf(stderr, "fake bridge: %s\n", qPrintable(error));
    return 1;
  }
  QObject::connect(&server, &QLocalServer::newConnection, [&]() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      socket->setParent(&server);
      if (!ipcPeerIsTrusted(socket)) {
        socket->abort();
        continue;
      }
      // One framer per connection, owned by the connection's handler.
      auto framer = std::make_shared<TLineFramer>(64 * 1024);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, framer, commandLine]() {
        for (const QByteArray& line : framer->append(socket->readAll())) {
          const auto message = MorvaneJson::parseObject(line);
          if (!message || MorvaneJson::text(*message, P::kCommandKey, false) != QLatin1String(P::kCommandLine)) continue;
          MorvaneJson::Json answer = MorvaneJson::command(QString::fromLatin1(P::kCommandLine));
          answer["cmdln"] = MorvaneJson::toStd(commandLine);
          socket->write(MorvaneJson::line(answer));
          socket->flush();
        }
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  std::printf("ready\n");
  std::fflush(stdout);
  QTimer::singleShot(120000, &app, &QCoreApplication::quit);
  return app.exec();
}
