/*
 * Turns a peer's clipboard file list into a JSON message and runs the local pipe server that
 * exchanges JSON with helper processes. A connection gets an id once its peer passes the checks;
 * its bytes then go through its own splitter, and finished objects reach OnMessage. The id is the
 * key to connections_, and callbacks may close a connection, so the code looks the id up again
 * after calling them. AcceptPeer must be set before clients arrive, since without it they are
 * refused.
 */
#include "companions/transferviewer/helper_pipe.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "companions/transferviewer/transfer_queue.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "platform/os/local_pipe_peer.h"

using MorvaneJson::Json;

namespace TransferViewer {

TClipoardFileInfo TClipoardFileInfo::create(const QString& el_id, const QString& el_fileName, qint64 el_size,
                                            const QString& el_LastWrite, const QString& el_FType) {
  return TClipoardFileInfo{el_id, el_fileName, el_size, el_LastWrite, el_FType};
}

void TFileClipBoardReceived::SetFileInClipboard(const QString& idfile, const QString& filename, qint64 size,
                                                const QString& LastWrite, const QString& Ftype) {
  try {
    _values.append(TClipoardFileInfo::create(idfile, filename, size, LastWrite, Ftype));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFileClipBoardReceived.SetFileInClipboard] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

void TFileClipBoardReceived::Clear() {
  _peer_id.clear();
  _values.clear();
}

// Both paths are reduced the same way, so they match even if one has its backslashes doubled.
// Nameless entries are skipped, or an empty path would find them. The result points into the list
// and is good only until the list changes.
const TClipoardFileInfo* TFileClipBoardReceived::FindByPath(const QString& completePath) const {
  const QString wanted = GF_RemoveDoubleBackslashes(completePath);
  for (const TClipoardFileInfo& file : _values)
    if (!file._fileName.isEmpty() && GF_RemoveDoubleBackslashes(file._fileName) == wanted) return &file;
  return nullptr;
}

// Both separators count, because the path may come from another system. For "C:\a\b.txt" the cut
// is 4 and the result "b.txt"; with no separator the cut is -1 and the whole text is returned.
QString GF_RemoteFileNamePart(const QString& path) {
  const qsizetype cut = qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
  return path.mid(cut + 1);
}

// Numbers travel as strings, and the entries are separate keys counted from 1: two files give
// numfiles "2" with "file1" and "file2".
QByteArray GF_BuildInfoClipboard(const TFileClipBoardReceived& list) {
  Json message = MorvaneJson::command(QString::fromLatin1(PipeProtocol::kInfoClipboard));
  message["PeerID"] = MorvaneJson::toStd(list.PeerId());
  message["numfiles"] = std::to_string(list.Values().size());
  int index = 0;
  for (const TClipoardFileInfo& file : list.Values()) {
    Json entry = Json::object();
    entry["id"] = MorvaneJson::toStd(file._id);
    entry["name"] = MorvaneJson::toStd(GF_RemoteFileNamePart(file._fileName));
    entry["fullname"] = MorvaneJson::toStd(file._fileName);
    entry["size"] = std::to_string(file._size);
    entry["lastwrite"] = MorvaneJson::toStd(file._LastWrite);
    entry["type"] = MorvaneJson::toStd(file._FType);
    message["file" + std::to_string(++index)] = entry;
  }
  return MorvaneJson::dump(message);
}

QStringList GF_ClipboardHelperArguments(qint64 viewerPid, const QString& peer, const QString& logsFolder) {
  // The Logs folder keeps the blank that ends it on every platform, so the helper reads the
  // same argument everywhere.
  return {QString::number(viewerPid), peer, QStringLiteral("1"), logsFolder + u' '};
}

// ---- splitter ----

QList<QByteArray> TJsonObjectSplitter::append(const QByteArray& bytes) {
  QList<QByteArray> out;
  // Failure is final: once the stream is out of step, no later byte can be trusted to start an
  // object.
  if (failed_) return out;
  buffer_.append(bytes);
  qsizetype start = 0;
  // Depth, string state and scanned_ survive between calls, so an object split over several reads
  // is resumed where the last scan stopped.
  for (qsizetype i = scanned_; i < buffer_.size(); ++i) {
    const char c = buffer_.at(i);
    if (depth_ == 0) {
      if (c == '{') {
        depth_ = 1;
        start = i;
        // Drop what lay before the object (line ends, blanks).
        if (start > 0) {
          buffer_.remove(0, start);
          // The index follows the bytes just removed: for a line end before "{", i goes from 1 to
          // 0 and still stands on the brace.
          i -= start;
          start = 0;
        }
        continue;
      }
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
      failed_ = true;
      return out;
    }
    if (inString_) {
      // Braces inside strings must not change the depth, and a quote after a backslash does not
      // end the string.
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') inString_ = false;
      continue;
    }
    if (c == '"') inString_ = true;
    else if (c == '{' || c == '[') ++depth_;
    else if (c == '}' || c == ']') --depth_;
    if (depth_ == 0) {
      out.append(buffer_.left(i + 1));
      buffer_.remove(0, i + 1);
      // The rest now starts at index 0, and the loop's increment brings i there. One read may thus
      // yield several objects.
      i = -1;
    }
  }
  // At depth 0 only blanks can be left over.
  if (depth_ == 0) buffer_.clear();
  scanned_ = buffer_.size();
  // The limit applies to the unfinished rest, so an object that never closes cannot grow the
  // buffer without end. Objects already completed are still returned.
  if (buffer_.size() > max_) failed_ = true;
  return out;
}

// ---- server ----

THelperPipeServer::THelperPipeServer(QObject* parent) : QObject(parent), server_(std::make_unique<QLocalServer>()) {
  connect(server_.get(), &QLocalServer::newConnection, this, &THelperPipeServer::onNewConnection);
}

THelperPipeServer::~THelperPipeServer() {
  for (auto& [id, connection] : connections_) {
    // Signals are cut first, because abort can emit disconnected at once and onGone would then
    // erase from the map being walked.
    connection.socket->disconnect(this);
    connection.socket->abort();
  }
  if (server_) server_->close();
}

bool THelperPipeServer::Listen(const QString& pipeName, QString* error) {
  if (listenOnLocalPipe(server_.get(), pipeName)) return true;
  if (error) *error = server_->errorString().isEmpty() ? QStringLiteral("no private pipe folder") : server_->errorString();
  return false;
}

void THelperPipeServer::Close() {
  server_->close();
  // The ids are copied because disconnecting may run onGone immediately, which erases the entry
  // and would break a loop over the map.
  const QList<int> ids = [this]() {
    QList<int> list;
    for (const auto& [id, c] : connections_) list.append(id);
    return list;
  }();
  for (int id : ids) DisconnectClient(id);
}

bool THelperPipeServer::IsListening() const { return server_->isListening(); }

// True means the whole line was handed to the socket, not that the helper has read it.
bool THelperPipeServer::SendLine(int idConnection, const QByteArray& json) {
  const auto it = connections_.find(idConnection);
  if (it == connections_.end()) return false;
  QLocalSocket* socket = it->second.socket;
  if (socket->state() != QLocalSocket::ConnectedState) return false;
  const QByteArray line = json + PipeProtocol::kLineEnd;
  if (socket->write(line) != line.size()) return false;
  socket->flush();
  return true;
}

void THelperPipeServer::DisconnectClient(int idConnection) {
  const auto it = connections_.find(idConnection);
  if (it == connections_.end()) return;
  // The entry stays in the map until the disconnected signal reaches onGone, which also reports
  // it.
  it->second.socket->disconnectFromServer();
}

void THelperPipeServer::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    uint32_t uid = 0;
    qint64 pid = 0;
    // The credentials are read only if the first check passes, so a refusal there is logged with
    // pid 0.
    const bool trusted = localPipePeerIsTrusted(socket) && localPipePeerCredentials(socket, &uid, &pid);
    if (!trusted || !AcceptPeer || !AcceptPeer(pid)) {
      GF_Log(QStringLiteral("[TFmain.PipeServCUConnected] refused a client that is no helper of this viewer (pid ") +
                 QString::number(pid) + u')',
             true);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Ids count up instead of being reused, so a late signal for a closed connection finds no
    // entry and does nothing.
    const int id = nextId_++;
    socket->setParent(this);
    connections_[id].socket = socket;
    connect(socket, &QLocalSocket::readyRead, this, [this, id]() { onData(id); });
    connect(socket, &QLocalSocket::disconnected, this, [this, id]() { onGone(id); });
    if (OnConnected) OnConnected(id);
    // Bytes that came before readyRead was connected may raise no further signal, so they are read
    // here, unless OnConnected has already dropped the client.
    if (connections_.count(id) && socket->bytesAvailable() > 0) onData(id);
  }
}

void THelperPipeServer::onData(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // A handler in OnMessage may close this connection or let the socket be deleted; the guarded
  // pointer and the fresh lookup before each message stop the loop then.
  QPointer<QLocalSocket> socket(it->second.socket);
  const QList<QByteArray> messages = it->second.splitter.append(socket->readAll());
  const bool failed = it->second.splitter.failed();
  for (const QByteArray& message : messages) {
    if (!socket || connections_.find(id) == connections_.end()) return;
    if (OnMessage) OnMessage(id, message);
  }
  // Objects completed before the bad byte have been delivered by now; only then is the connection
  // dropped.
  if (failed && socket) {
    GF_Log(QStringLiteral("[TFmain.PipeServCUDataIn] not a JSON stream, connection closed"), true);
    socket->abort();
  }
}

void THelperPipeServer::onGone(int id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Deletion is deferred because this runs inside the socket's own signal. The entry goes before
  // OnDisconnected is called, so SendLine with this id already returns false there.
  it->second.socket->deleteLater();
  connections_.erase(it);
  if (OnDisconnected) OnDisconnected(id);
}

}  // namespace TransferViewer
