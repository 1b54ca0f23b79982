#pragma once
// Local pipes are Unix sockets below the installation's pipe folder. A server
// takes only peers of its own user (or root): checked on every connection,
// before a single byte of the peer is read.

#include <QString>
#include <cstdint>

class QLocalServer;
class QLocalSocket;

// Starts `server` on the pipe `pipeName` (PlatformOS().localPipePath), replacing a
// stale socket file, readable and writable by the owner only.
bool listenOnLocalPipe(QLocalServer* server, const QString& pipeName);

// The peer's credentials of a connected local socket; false when they cannot be read.
bool localPipePeerCredentials(const QLocalSocket* socket, uint32_t* uid, qint64* pid);

// True when the peer runs as this process's user or as root.
bool localPipePeerIsTrusted(const QLocalSocket* socket);
