// Test helper: listens on the local socket argv[1] (open to every user), prints "READY" when
// it listens, takes one connection and waits (at most 10 s) for the client to go away.
// Exit code 0 when a client came and went.
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  QLocalServer server;
  server.setSocketOptions(QLocalServer::WorldAccessOption);
  QLocalServer::removeServer(QString::fromLocal8Bit(argv[1]));
  if (!server.listen(QString::fromLocal8Bit(argv[1]))) return 3;
  std::puts("READY");
  std::fflush(stdout);
  if (!server.waitForNewConnection(10000)) return 4;
  QLocalSocket* client = server.nextPendingConnection();
  if (!client) return 5;
  if (client->state() == QLocalSocket::ConnectedState) client->waitForDisconnected(10000);
  return client->state() == QLocalSocket::UnconnectedState ? 0 : 1;
}
