#pragma once
// The ends of every local pipe of the main program: Unix sockets in a runtime folder that only
// this user (or root) can enter, and peers checked by their kernel credentials.
//
// A server listens only when its folder is private (owned by this account, no rights for
// group or others), so no other account can have squatted the name; every accepted peer must
// run as this account or as root. A client connects only into such a folder and only to a
// server of this account or root (the credentials of a connected socket name the server).

#include <QString>
#include <cstdint>

class QLocalServer;
class QLocalSocket;

// The socket path of a pipe name; empty with *error when the folder is not private.
QString ipcPipePath(const QString& pipeName, QString* error = nullptr);

// True when folder is a real folder (no link) owned by this account with no rights for group
// or others.
bool ipcFolderIsPrivate(const QString& folder, QString* error = nullptr);

// Listens on the pipe; false with *error (folder not private, name in use, ...).
bool ipcListen(QLocalServer* server, const QString& pipeName, QString* error = nullptr);

// Removes, from the pipe folder, the sockets of this system's pipe names ("<prefix><pid>") whose
// process no longer runs: a killed program leaves its socket behind, and the next one has a name
// of its own. Sockets of running processes and every other file stay. The number removed.
int ipcRemoveStaleSockets();

// Connects within timeoutMs and checks the server's credentials; false with *error. A refused
// server is disconnected before a byte is written.
bool ipcConnect(QLocalSocket* socket, const QString& pipeName, int timeoutMs, QString* error = nullptr);

// Waits, at most timeoutMs, until the server has read everything written on the connected
// socket (or dropped the connection unread): written bytes only sit in the system until then.
// False when the time ran out or it cannot be told.
bool ipcWaitUntilPeerRead(QLocalSocket* socket, int timeoutMs);

// The peer's credentials; false when they cannot be read.
bool ipcPeerCredentials(const QLocalSocket* socket, uint32_t* uid, qint64* pid);
// The peer runs as this account or as root.
bool ipcPeerIsTrusted(const QLocalSocket* socket);
// The peer process runs this very program file (a second instance of the main program).
bool ipcPeerRunsThisProgram(qint64 peerPid);
