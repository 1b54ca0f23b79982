#pragma once
// The clipboard helper's side of the file-transfer viewer: the paste list of the last remote
// clipboard, the helpers connected to the viewer's pipe "eventviewercb" + pid, and the pipe
// server itself.
//
// Only a helper this viewer started may use the pipe: a connection is accepted when the peer
// runs as this account and its process is one the viewer started for a paste (checked with
// the kernel's credentials before a byte is read). A helper's messages are JSON objects; the
// stream is cut into whole objects whatever pieces the writes arrive in, with or without line
// ends. Everything runs on the user-interface thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace TransferViewer {

// One file of a remote clipboard, as announced.
struct TClipoardFileInfo {
  QString _id;
  QString _fileName;  // the remote file's complete path
  qint64 _size = 0;
  QString _LastWrite;
  QString _FType;
  static TClipoardFileInfo create(const QString& el_id, const QString& el_fileName, qint64 el_size,
                                  const QString& el_LastWrite, const QString& el_FType);
};

// The paste list of one remote computer.
class TFileClipBoardReceived {
 public:
  explicit TFileClipBoardReceived(const QString& PeerID) : _peer_id(PeerID) {}
  void SetFileInClipboard(const QString& idfile, const QString& filename, qint64 size, const QString& LastWrite,
                          const QString& Ftype);
  void Clear();
  QString PeerId() const { return _peer_id; }
  const QList<TClipoardFileInfo>& Values() const { return _values; }
  // The announced file with that complete path (doubled backslashes collapsed on both
  // sides); null when the path was not announced.
  const TClipoardFileInfo* FindByPath(const QString& completePath) const;

 private:
  QString _peer_id;
  QList<TClipoardFileInfo> _values;
};

// One identified connection of the helper pipe.
struct TConnectedIdOnPipe {
  QString idRemote;
  int idConnection = 0;
  QString App;
};

// The INFOCLPRD message for a paste list: "PeerID", "numfiles", then "file1", "file2", ...
QByteArray GF_BuildInfoClipboard(const TFileClipBoardReceived& list);
// The file-name part of a remote path (after the last "\" or "/").
QString GF_RemoteFileNamePart(const QString& path);
// The helper's arguments: the viewer's pid, the remote computer's ID, "1", the Logs folder
// followed by one blank.
QStringList GF_ClipboardHelperArguments(qint64 viewerPid, const QString& peer, const QString& logsFolder);

// Cuts a byte stream into whole JSON objects (strings and escapes respected); bytes between
// objects (line ends, blanks) are skipped. A stream that holds something other than objects,
// or an object that grows past the bound, puts it into the failed state.
class TJsonObjectSplitter {
 public:
  explicit TJsonObjectSplitter(qsizetype maxObjectBytes = 16 * 1024 * 1024) : max_(maxObjectBytes) {}
  QList<QByteArray> append(const QByteArray& bytes);
  bool failed() const { return failed_; }

 private:
  qsizetype max_;
  QByteArray buffer_;
  qsizetype scanned_ = 0;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool failed_ = false;
};

// PipeServCU: the viewer's pipe for its clipboard helpers; connection ids count from 1.
class THelperPipeServer : public QObject {
 public:
  explicit THelperPipeServer(QObject* parent = nullptr);
  ~THelperPipeServer() override;

  bool Listen(const QString& pipeName, QString* error = nullptr);
  void Close();
  bool IsListening() const;
  int ConnectionCount() const { return int(connections_.size()); }
  bool SendLine(int idConnection, const QByteArray& json);
  void DisconnectClient(int idConnection);

  // Decides whether a peer process may stay connected (the viewer accepts only its helpers).
  std::function<bool(qint64 pid)> AcceptPeer;
  std::function<void(int idConnection)> OnConnected;
  std::function<void(int idConnection)> OnDisconnected;
  std::function<void(int idConnection, const QByteArray& message)> OnMessage;

 private:
  struct Connection {
    QLocalSocket* socket = nullptr;  // owned through the Qt parent
    TJsonObjectSplitter splitter;
  };
  void onNewConnection();
  void onData(int id);
  void onGone(int id);

  std::unique_ptr<QLocalServer> server_;
  std::map<int, Connection> connections_;
  int nextId_ = 1;
};

}  // namespace TransferViewer
