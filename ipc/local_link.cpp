/*
 * Maps pipe names to Unix socket paths and opens or connects them only inside a folder that
 * belongs to this account alone. Listening and connecting both pass through ipcPipePath, which
 * checks the folder anew on each call; a client then also checks the account of the server it
 * reached. The clean-up removes sockets left by processes that have ended. The remaining functions
 * tell who is at the other end and whether it has read what was sent.
 */
#include "ipc/local_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/pipe_protocol.h"

#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"

bool ipcFolderIsPrivate(const QString& folder, QString* error) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(folder);
  // lstat does not follow links, so a symbolic link in the folder's place is refused even when it
  // points to a private folder.
  if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = QStringLiteral("the pipe folder %1 is missing or not a folder").arg(folder);
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (error) *error = QStringLiteral("the pipe folder %1 belongs to another account").arg(folder);
    return false;
  }
  // A single right for group or others is enough to refuse: 0700 passes, 0750 and 0701 do not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    if (error) *error = QStringLiteral("the pipe folder %1 is open to other accounts").arg(folder);
    return false;
  }
  return true;
}

QString ipcPipePath(const QString& pipeName, QString* error) {
  if (pipeName.trimmed().isEmpty()) {
    if (error) *error = QStringLiteral("no pipe name given");
    return {};
  }
  const QString path = PlatformOS().localPipePath(pipeName);
  if (!ipcFolderIsPrivate(QFileInfo(path).absolutePath(), error)) return {};
  return path;
}

bool ipcListen(QLocalServer* server, const QString& pipeName, QString* error) {
  if (!server) return false;
  const QString path = ipcPipePath(pipeName, error);
  if (path.isEmpty()) return false;
  // Has to be set before listen(), which creates the socket with these rights.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Only a stale socket of this account can be here: the folder is private.
  QLocalServer::removeServer(path);
  if (!server->listen(path)) {
    if (error) *error = server->errorString();
    return false;
  }
  return true;
}

namespace {

// A process with this id exists (one of another account counts too).
bool processRuns(qint64 pid) {
  // kill() takes 0 and negative ids as process groups, and a number too large for pid_t would be
  // cut to some other id by the cast.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing and only tests whether the process can be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process id a pipe name of ours ends with; 0 for any other name.
qint64 pipeOwnerPid(const QString& name) {
  for (const char* prefix : {PipeProtocol::kMasterPipePrefix, PipeProtocol::kViewerPipePrefix,
                             PipeProtocol::kBridgePipePrefix, PipeProtocol::kHelperPipePrefix}) {
    const QLatin1String p(prefix);
    // Ten digits are enough for the largest 32-bit id, 2147483647. The bare prefix or a longer
    // tail is not taken as a pipe name.
    if (!name.startsWith(p) || name.size() == p.size() || name.size() > p.size() + 10) continue;
    const QString digits = name.mid(p.size());
    bool ok = false;
    const qint64 pid = digits.toLongLong(&ok);
    // toLongLong() also accepts a leading sign, so the first character must be a digit: "4321"
    // after the prefix gives 4321, "+4321" gives 0.
    if (ok && digits.at(0).isDigit() && pid > 0) return pid;
  }
  return 0;
}

}  // namespace

int ipcRemoveStaleSockets() {
  // The bare prefix serves only to find the folder; no socket of that name has to exist.
  const QString path = ipcPipePath(QString::fromLatin1(PipeProtocol::kMasterPipePrefix));
  if (path.isEmpty()) return 0;  // no private folder: nothing of ours to clean
  const QString folder = QFileInfo(path).absolutePath();
  int removed = 0;
  // Qt lists sockets under QDir::System; with QDir::Files alone they would be missed.
  for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
    const qint64 pid = pipeOwnerPid(name);
    // An id that has since been given to another process counts as running, so that socket stays.
    if (pid == 0 || pid == getpid() || processRuns(pid)) continue;
    const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + name);
    struct stat st {};
    // A matching name is not enough to delete: the entry itself must be a socket and belong to
    // this account.
    if (lstat(native.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    if (::unlink(native.constData()) == 0) ++removed;
  }
  return removed;
}

bool ipcConnect(QLocalSocket* socket, const QString& pipeName, int timeoutMs, QString* error) {
  if (!socket) return false;
  const QString path = ipcPipePath(pipeName, error);
  if (path.isEmpty()) return false;
  socket->connectToServer(path, QIODevice::ReadWrite);
  // A local connect can be complete when connectToServer returns, so the state is tested before
  // waiting.
  if (socket->state() != QLocalSocket::ConnectedState && !socket->waitForConnected(timeoutMs)) {
    // The system's "no such file" reaches us as "invalid name", which would blame the name.
    if (error)
      *error = socket->error() == QLocalSocket::ServerNotFoundError
                   ? QStringLiteral("nothing listens on the pipe %1").arg(pipeName)
                   : socket->errorString();
    socket->abort();
    return false;
  }
  if (!ipcPeerIsTrusted(socket)) {
    if (error) *error = QStringLiteral("the server of %1 runs as another account").arg(pipeName);
    socket->abort();
    return false;
  }
  return true;
}

// Asks every 5 ms how much the peer has left unread. The count is tested before the clock, so even
// a timeout of 0 gets one look; a negative count ends the wait with false.
bool ipcWaitUntilPeerRead(QLocalSocket* socket, int timeoutMs) {
  if (!socket) return false;
  QElapsedTimer watch;
  watch.start();
  for (;;) {
    const qint64 unread = localPipeUnreadByPeer(socket);
    if (unread == 0) return true;
    if (unread < 0 || watch.elapsed() >= timeoutMs) return false;
    QThread::msleep(5);
  }
}

bool ipcPeerCredentials(const QLocalSocket* socket, uint32_t* uid, qint64* pid) {
  return localPipePeerCredentials(socket, uid, pid);
}

bool ipcPeerIsTrusted(const QLocalSocket* socket) { return localPipePeerIsTrusted(socket); }

bool ipcPeerRunsThisProgram(qint64 peerPid) {
  if (peerPid <= 0) return false;
  PlatformProcessInfo info;
  if (!PlatformOS().processInfo(peerPid, &info) || info.exePath.isEmpty()) return false;
  const QString own = QFileInfo(PlatformOS().currentExePath()).canonicalFilePath();
  // Canonical paths make a start through a symbolic link match. They are empty for a file that
  // does not exist, so without the isEmpty() test two missing files would count as the same
  // program.
  return !own.isEmpty() && QFileInfo(info.exePath).canonicalFilePath() == own;
}
