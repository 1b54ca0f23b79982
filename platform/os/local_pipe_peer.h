#pragma once
// Local pipes are Unix sockets below the installation's pipe folder. A server
// takes only peers of its own user (or root): checked on every connection,
// before a single byte of the peer is read. A client checks the server the same
// way before it sends anything: a socket of another user at our pipe's path is
// refused.

#include <QString>
#include <cstdint>

class QLocalServer;
class QLocalSocket;

// Starts `server` on the pipe `pipeName` (PlatformOS().localPipePath), replacing a
// stale socket file, readable and writable by the owner only.
bool listenOnLocalPipe(QLocalServer* server, const QString& pipeName);

// The peer's credentials of a connected local socket; false when they cannot be read.
bool localPipePeerCredentials(const QLocalSocket* socket, uint32_t* uid, qint64* pid);

// What was written on a connected local socket and handed to the system but not yet read by
// the peer (0 also once the peer closed without reading); -1 when it cannot be told. The count
// is the system's own measure of queued data, not a number of bytes.
qint64 localPipeUnreadByPeer(const QLocalSocket* socket);

// True when the peer runs as this process's user or as root. Works on both ends: on a
// server's connection it names the client, on a connected client socket the server.
bool localPipePeerIsTrusted(const QLocalSocket* socket);

// Connects `socket` to the pipe `pipeName` (PlatformOS().localPipePath) and waits up to
// timeoutMs; true only when it connected and the server is trusted. An untrusted server is
// disconnected at once. The reason of a failure in error, when given.
bool connectToLocalPipe(QLocalSocket* socket, const QString& pipeName, int timeoutMs, QString* error = nullptr);
