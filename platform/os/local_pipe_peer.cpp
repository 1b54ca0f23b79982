/*
 * Opens and connects Unix-socket pipes and asks the kernel who is at the other end. Server and
 * client both take the path from PlatformOS().localPipePath(), so equal names meet at one socket.
 * connectToLocalPipe() checks the server's user itself, while listenOnLocalPipe() checks no
 * clients: whoever accepts a connection has to call localPipePeerIsTrusted() before reading from
 * it.
 */
#include "platform/os/local_pipe_peer.h"

#include "platform/os/platform_os.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

bool listenOnLocalPipe(QLocalServer* server, const QString& pipeName) {
  if (!server) return false;
  const QString path = PlatformOS().localPipePath(pipeName);
  if (path.isEmpty()) return false;  // no safe pipe folder
  // The option is applied inside listen(), so it must be set first. removeServer() clears a
  // leftover socket file, which would otherwise make listen() fail with the address in use.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(path);
  return server->listen(path);
}

bool localPipePeerCredentials(const QLocalSocket* socket, uint32_t* uid, qint64* pid) {
  if (!socket) return false;
  const qintptr fd = socket->socketDescriptor();
  if (fd < 0) return false;
  struct ucred credentials;
  socklen_t length = sizeof credentials;
  // credentials starts uninitialised, so an answer of another size counts as a failure too.
  if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return false;
  if (uid) *uid = uint32_t(credentials.uid);
  if (pid) *pid = qint64(credentials.pid);
  return true;
}

qint64 localPipeUnreadByPeer(const QLocalSocket* socket) {
  if (!socket) return -1;
  const qintptr fd = socket->socketDescriptor();
  if (fd < 0) return -1;
  // A local stream socket charges what it sent to the sender until the receiver has read it.
  int queued = 0;
  if (ioctl(int(fd), SIOCOUTQ, &queued) != 0) return -1;
  return qint64(queued);
}

bool localPipePeerIsTrusted(const QLocalSocket* socket) {
  uint32_t uid = 0;
  if (!localPipePeerCredentials(socket, &uid, nullptr)) return false;
  // This compares with the real user id; a differing effective id plays no part.
  return uid == uint32_t(getuid()) || uid == 0;
}

bool connectToLocalPipe(QLocalSocket* socket, const QString& pipeName, int timeoutMs, QString* error) {
  auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  if (!socket) return fail(QStringLiteral("no socket"));
  const QString path = PlatformOS().localPipePath(pipeName);
  if (path.isEmpty()) return fail(QStringLiteral("the pipe folder is not private to this user"));
  socket->connectToServer(path);
  if (!socket->waitForConnected(timeoutMs)) return fail(socket->errorString());
  // The peer's credentials can be read only from a connected socket, so this check has to follow
  // the connect.
  if (!localPipePeerIsTrusted(socket)) {
    socket->abort();
    return fail(QStringLiteral("the pipe server runs as another user: ") + path);
  }
  return true;
}
