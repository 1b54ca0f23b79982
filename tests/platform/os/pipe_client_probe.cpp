// Test helper: connects to the local socket argv[1], writes "hello" and waits (at
// most 5 s) for the server to close the connection. Exit code 0 when it was closed.
#include <QCoreApplication>
#include <QLocalSocket>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  QLocalSocket socket;
  socket.connectToServer(QString::fromLocal8Bit(argv[1]));
  if (!socket.waitForConnected(5000)) return 3;
  socket.write("hello");
  socket.flush();
  socket.waitForDisconnected(5000);
  return socket.state() == QLocalSocket::UnconnectedState ? 0 : 1;
}
