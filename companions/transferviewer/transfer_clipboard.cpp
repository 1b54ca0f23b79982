// The file-transfer viewer's clipboard side: the watch on the local clipboard, remote text put
// on it, the paste of remote files through the clipboard helper and the helper's pipe.

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companions/common/master_pipe_client.h"
#include "companions/transferviewer/transfer_window.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace TransferViewer {

namespace {

const QString kServData = QStringLiteral("[TFmain.PipeServCUDataIn] ");
const QString kPrepare = QStringLiteral("[TFmain.PipeClientInboxDataIn] ");

QString markerFormat() { return QString::fromLatin1(P::kClipboardMarkerFormat); }

// The local files of a copied file list (folders included); empty when the clipboard holds none.
QStringList copiedPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  // URLs that are not local, such as copied web links, are dropped; a list made only of those
  // comes back empty and the callers treat the clipboard as holding no files.
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.append(url.toLocalFile());
  return paths;
}

// Opens the shared memory a helper names, maps one view of the size it gives (never more than
// the memory holds) and lets it go again. Never creates memory.
void touchSharedFile(const QString& name, qint64 size) {
  const QByteArray shm = P::shmNameOfMapping(name).toUtf8();
  const int fd = ::shm_open(shm.constData(), O_RDONLY, 0);
  // The exception carries the name to the caller's log line; PipeServCUDataIn catches it, so a
  // memory that is already gone costs only that one message.
  if (fd < 0) throw std::runtime_error(std::string("no shared memory ") + shm.constData());
  struct stat st {};
  qint64 length = size;
  // The smaller of the two sizes wins: if the helper says 4096 and the memory holds 1000, 1000
  // bytes are mapped. A size of zero or less maps nothing, because mmap refuses a length of zero.
  if (::fstat(fd, &st) == 0) length = qMin<qint64>(size, qint64(st.st_size));
  if (length > 0) {
    void* view = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) ::munmap(view, size_t(length));
  }
  ::close(fd);
}

}  // namespace

void TFmain::setUpClipboard() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    connect(clipboard, &QClipboard::dataChanged, this, [this]() { WMClipboardUpdate(); });
  } else {
    GF_Log(QStringLiteral("TFmain.FormCreate] - fAddClipboardFormatListener FAILS"));
  }
  // The viewer is the Qt parent and deletes the server. The four callbacks are set before Listen,
  // so that no connection can arrive while one of them is still empty.
  PipeServCU_ = new THelperPipeServer(this);
  PipeServCU_->setObjectName(QStringLiteral("PipeServCU"));
  // PrepareClipFile fills this set with the pid of each helper it spawns. Until the first paste it
  // is empty and every peer is refused.
  PipeServCU_->AcceptPeer = [this](qint64 pid) { return startedHelpers_.contains(pid); };
  PipeServCU_->OnConnected = [this](int id) { PipeServCUConnected(id); };
  PipeServCU_->OnDisconnected = [this](int id) { PipeServCUDisconnected(id); };
  PipeServCU_->OnMessage = [this](int id, const QByteArray& message) { PipeServCUDataIn(id, message); };
  QString error;
  // The viewer's own pid makes the name unique to this viewer. The same pid is the helper's first
  // argument, so the two must stay in step.
  const QString name = QString::fromLatin1(P::kHelperPipePrefix) + QString::number(settings_.ownPid);
  if (!PipeServCU_->Listen(name, &error))
    GF_Log(QStringLiteral("[TFmain.FormCreate] PipeServCU not listening: ") + error, true);
}

// SetClip puts this format beside the text it writes. WMClipboardUpdate looks for it to tell
// remote text from a local copy; without the check, received text would go straight back to the
// main program.
bool TFmain::clipboardHoldsMarker(const QMimeData* data) const { return data && data->hasFormat(markerFormat()); }

// ---- local clipboard to the main program ----

void TFmain::WMClipboardUpdate() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data || clipboardHoldsMarker(data)) return;
  // Under a debugger the viewer may have no parent pid, so it is looked up in the pids file under
  // the session id. Once a positive pid is stored this branch is not entered again.
  if (settings_.underDebugger && settings_.fatherPid <= 0) {
    const qint64 father = GF_DevelopmentFatherPid(settings_.dataFolder + QString::fromLatin1(kPidsIni),
                                                  QStringLiteral("pids"), QString::number(settings_.sessionId));
    if (father > 0) {
      settings_.fatherPid = father;
      ConnectToMasterPipe();
    }
  }
  // Only a newly copied file list, folders included, closes the helpers. Copied text leaves a
  // paste that is under way alone.
  if (!copiedPaths(data).isEmpty() && GF_IsClipboardUtilsConnected()) {
    GF_Log(QStringLiteral(" [TFmain.WMClipboardUpdate] SendStopPasteToClipboardUtils "));
    SendStopPasteToClipboardUtils();
  }
  SendToRemoteClipboardEvent();
}

bool TFmain::SendToRemoteClipboardEvent() {
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return false;
    Json message;
    int items = 0;
    const QStringList paths = copiedPaths(data);
    if (!paths.isEmpty()) {
      // A copied file list usually carries its paths as text too: the files alone go.
      GF_Log(QStringLiteral("[TFmain.SendClipboardEvent] DragQueryFile "));
      message = MorvaneJson::command(QString::fromLatin1(P::kClipChange));
      Json files = Json::array();
      for (const QString& path : paths) {
        const QFileInfo info(path);
        // Folders are in the copied paths but are not announced, and neither are paths that no
        // longer exist. Two files and a folder give two entries and items = 2.
        if (!info.isFile()) continue;
        Json file = Json::object();
        file["filename"] = MorvaneJson::toStd(QDir::toNativeSeparators(info.absoluteFilePath()));
        file["type"] = "F";
        // The size travels as decimal text, not as a JSON number, so 5 GiB goes out as
        // "5368709120". SendToRemoteStartReceiveFileInClip writes its size the same way.
        file["fSize"] = std::to_string(info.size());
        file["lastWrite"] = MorvaneJson::toStd(info.lastModified().toLocalTime().toString(QStringLiteral("yyyyMMddHHmm")));
        files.push_back(file);
        ++items;
      }
      message["files"] = files;
    } else if (data->hasText()) {
      message = MorvaneJson::command(QString::fromLatin1(P::kClipChangeTxt));
      message["txt"] = MorvaneJson::toStd(data->text());
      items = 1;
    }
    // The count matters as well as the message: a copy of folders alone has a command and an empty
    // "files" array, yet items stays 0 and nothing is sent.
    if (message.empty() || items == 0) {
      GF_Log(QStringLiteral("[TFmain.SendClipboardEvent]  JSONTxt = void "));
      return false;
    }
    // CPipeRemote_ is used only after this check has passed, so it has to stay ahead of the Send.
    if (!ensureMasterPipe(QStringLiteral("SendClipboardEvent"), false)) return false;
    return CPipeRemote_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SendClipboardEvent]  EX ") + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

void TFmain::SetClip(const QString& text) {
  // An empty text leaves the local clipboard as it is instead of clearing it.
  if (text.isEmpty()) return;
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) throw std::runtime_error("no clipboard");
    // Created only once the clipboard is known to exist, because setMimeData takes over ownership
    // and nothing else here would delete the object.
    auto* data = new QMimeData();
    // The marker makes the change notification that follows ours, not a local copy.
    data->setData(markerFormat(), QByteArray());
    data->setText(text);
    clipboard->setMimeData(data);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.CPipeRemoteDataIn] SETCLIP  EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// ---- remote files to the local clipboard ----

void TFmain::PrepareClipFile(const Json& message) {
  GF_Log(QStringLiteral("[TFmain.CPipeRemoteDataIn] PREPARECLIPFILE "));
  const Json* files = MorvaneJson::member(message, "files");
  if (!files) {
    GF_Log(kPrepare + QStringLiteral("PREPARECLIPFILE $files void "), true);
    return;
  }
  const QString utilsPath = MorvaneJson::text(message, "utilspath");
  // A message without "peer" keeps the ID of an earlier one. The check below therefore fails on
  // the peer only when no ID has ever been given or the given one is empty.
  if (MorvaneJson::member(message, "peer")) GV_ClipboardPeerID = MorvaneJson::text(message, "peer");
  if (utilsPath.isEmpty() || GV_ClipboardPeerID.isEmpty()) {
    GF_Log(kPrepare + QStringLiteral("PREPARECLIPFILE ExeUtilsPath void "), true);
    return;
  }
  // Anything other than an array counts as zero files. The return that follows comes before any
  // state of the paste changes, so the previous list and its helper carry on.
  const int count = files->is_array() ? int(files->size()) : 0;
  GF_Log(kPrepare + QStringLiteral("PREPARECLIPFILE total file to transfer: ") + QString::number(count));
  if (count == 0) return;
  // The new list is built aside and replaces the old one only when complete. It keeps the peer ID
  // it was created with, which later fetch requests are compared against.
  auto list = std::make_unique<TFileClipBoardReceived>(GV_ClipboardPeerID);
  for (const Json& element : *files) {
    const QString id = MorvaneJson::text(element, "idfile");
    const QString name = MorvaneJson::text(element, "filename");
    // 64-bit: a file of 2 GiB or more is pasted like any other.
    const qint64 size = MorvaneJson::number(element, "filesize", 0);
    // An entry needs an id and at least one byte. A missing "filesize" reads as 0, so such an
    // entry is skipped and logged just like an empty file, while the rest of the list goes on.
    if (!id.isEmpty() && size > 0) {
      GF_Log(kPrepare + QStringLiteral("set file in clipboard ") + id + u' ' + name);
      list->SetFileInClipboard(id, name, size, MorvaneJson::text(element, "lastWRite"), MorvaneJson::text(element, "type"));
    } else {
      GF_Log(kPrepare + QStringLiteral("idfile void or size =0  ") + name + QStringLiteral(" : ") + QString::number(size),
             true);
    }
  }
  // The list must be in place before the helper starts, since a helper that identifies itself
  // while there is none is disconnected. The assignment also deletes the old list, so a pointer
  // got from its FindByPath must not be kept across this line.
  GV_FileClipBoardReceived = std::move(list);
  // Helpers of an earlier paste are told to close before the new one is spawned. Their registry
  // entries remain until the pipe reports the disconnect.
  if (GF_IsClipboardUtilsConnected()) {
    GF_Log(QStringLiteral("[TFmain.PipeClientInboxDataIn PREPARECLIPFILE  SendStopPasteToClipboardUtils "));
    SendStopPasteToClipboardUtils();
  }
  const QStringList arguments = GF_ClipboardHelperArguments(settings_.ownPid, GV_ClipboardPeerID, settings_.logsFolder);
  GF_Log(QStringLiteral("[TFmain.PipeClientInboxDataIn GF_EseguiProcessoEx  ") + utilsPath + u' ' + arguments.join(u' '));
  PlatformSpawnResult started;
  // A relative path is never spawned. It leaves the default result with an error text, and the
  // code counts on such a result not being ok, so both kinds of failure end in the same branch
  // below.
  if (QDir::isAbsolutePath(utilsPath)) {
    PlatformSpawnRequest request;
    request.program = utilsPath;
    request.arguments = arguments;
    request.tieToCaller = true;  // the helper ends with the viewer
    started = PlatformOS().spawn(request);
  } else {
    started.errorText = QStringLiteral("not an absolute path");
  }
  if (!started.ok()) {
    GF_Log(kPrepare + QStringLiteral("PREPARECLIPFILE not GF_EseguiProcessoEx ") + utilsPath + QStringLiteral(" ") +
               started.errorText,
           true);
    // Without a helper there is no paste. Dropping the list makes PipeServCUDataIn refuse every
    // file request until the next announcement.
    GV_FileClipBoardReceived.reset();
    return;
  }
  // The pid has to be in the set before the event loop handles the helper's connection, or
  // AcceptPeer would turn it away. That holds because the spawn and this insert run in one go on
  // the user-interface thread.
  startedHelpers_.insert(started.pid);
}

// ---- the helper pipe ----

void TFmain::PipeServCUConnected(int idConnection) {
  GF_Log(QStringLiteral("[TFmain.PipeServCUConnected] Client connected ") + QString::number(idConnection));
  // A new connection is only a number at first. It enters the registry when it answers this
  // question with its peer and program, and until then the sends that look up a peer or a program
  // do not reach it.
  SendWhoAreYou(idConnection);
}

void TFmain::PipeServCUDisconnected(int idConnection) {
  GF_Log(QStringLiteral("[TFmain.PipeServCUConnected] Client disconnected ") + QString::number(idConnection));
  // This may run for a connection that never identified itself or was already removed; the removal
  // then finds no entry and changes nothing.
  GF_RemoveClientConnected(idConnection);
}

void TFmain::PipeServCUDataIn(int idConnection, const QByteArray& text) {
  GF_Log(kServData);
  const auto message = MorvaneJson::parseObject(text);
  // Text that does not parse as an object is ignored and the connection stays open. Only an
  // incomplete identification, a missing paste list or a failed first answer closes it here.
  if (!message) return;
  const QString word = MorvaneJson::commandWord(*message);
  if (word == QLatin1String(P::kIAmThis)) {
    const QString peer = MorvaneJson::text(*message, "PeerID");
    const QString app = MorvaneJson::text(*message, "App");
    if (peer.isEmpty() || app.isEmpty()) {
      GF_Log(kServData + QStringLiteral("MSG error, close connection "));
      PipeServCU_->DisconnectClient(idConnection);
      return;
    }
    GF_Log(kServData + QStringLiteral("GC_PCOMM_IAMTHIS add ") + app + QStringLiteral(" -> ") + peer + u'|' +
           QString::number(idConnection));
    if (!GF_AddNewClientConnected(peer, idConnection, app)) GF_Log(kServData + QStringLiteral("error to add "));
    // The helper was registered just above, so the entry is taken out again before the connection
    // is closed. Otherwise GF_IsClipboardUtilsConnected could go on reporting a helper that was
    // turned away.
    if (!GV_FileClipBoardReceived) {
      GF_Log(kServData + QStringLiteral("GV_FileClipBoardReceived NILL disconnect utility "), true);
      GF_RemoveClientConnected(idConnection);
      PipeServCU_->DisconnectClient(idConnection);
      return;
    }
    // Another program that identifies itself is registered too, but gets no list unless it asks
    // for one with the kInfoClipboard command.
    if (app == QLatin1String(P::kClipboardUtilsApp)) {
      const QByteArray answer = GF_BuildInfoClipboard(*GV_FileClipBoardReceived);
      if (sendToHelper(idConnection, answer)) {
        GF_Log(kServData + QStringLiteral("Send responce ") + QString::fromUtf8(answer));
      } else {
        GF_Log(kServData + QStringLiteral("Send responce EX the connection took no line"), true);
        GF_RemoveClientConnected(idConnection);
        PipeServCU_->DisconnectClient(idConnection);
      }
    }
  } else if (word == QLatin1String(P::kRequestClipFile)) {
    const Json* file = MorvaneJson::member(*message, "file");
    if (!file || !file->is_object()) return;
    const QString peer = MorvaneJson::text(*file, "PeerID");
    // Doubled backslashes are collapsed once here, so the checked path is also the one forwarded:
    // C:\\docs\\a.txt goes on as C:\docs\a.txt.
    const QString path = GF_RemoveDoubleBackslashes(MorvaneJson::text(*file, "completepath"));
    const qint64 size = MorvaneJson::number(*file, "size", 0);
    if (path.isEmpty() || peer.isEmpty()) return;
    // Only a file of the announced paste can be fetched from the remote computer.
    if (!GV_FileClipBoardReceived || GV_FileClipBoardReceived->PeerId() != peer ||
        !GV_FileClipBoardReceived->FindByPath(path)) {
      GF_Log(kServData + QStringLiteral("RECLFI refused, not in the paste list: ") + peer + QStringLiteral(" -> ") + path,
             true);
      return;
    }
    GF_Log(kServData + QStringLiteral("SendToRemoteStartReceiveFileInClip ") + peer + QStringLiteral(" -> ") + path);
    SendToRemoteStartReceiveFileInClip(path, peer, size);
  } else if (word == QLatin1String(P::kInfoClipboard)) {
    // Sends the current list again on request. With no list the request stays unanswered and the
    // connection is kept.
    if (GV_FileClipBoardReceived) {
      sendToHelper(idConnection, GF_BuildInfoClipboard(*GV_FileClipBoardReceived));
      GF_Log(kServData + QStringLiteral("Send "));
    }
  } else if (word == QLatin1String(P::kEndFile)) {
    try {
      touchSharedFile(MorvaneJson::text(*message, "file"), MorvaneJson::number(*message, "size", 0));
    } catch (const std::exception& e) {
      GF_Log(kServData + QStringLiteral("hMapFile EX ") + QString::fromLocal8Bit(e.what()), true);
    }
  }
}

bool TFmain::sendToHelper(int idConnection, const QByteArray& json) {
  // Every line to a helper passes through here, so the senders share the check for a pipe server
  // that was not created.
  return PipeServCU_ && PipeServCU_->SendLine(idConnection, json);
}

void TFmain::SendWhoAreYou(int idConnection) {
  if (!PipeServCU_ || PipeServCU_->ConnectionCount() == 0) {
    GF_Log(QStringLiteral("[TFmain.SendWhoAreYou] Pipe not connected "));
    return;
  }
  if (!sendToHelper(idConnection, MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kWhoAreYou)))))
    GF_Log(QStringLiteral("[TFmain.SendWhoAreYou] Pipe EX: the connection took no line"));
}

void TFmain::SendReceivedClipboardFile(const QString& idPeer, const QString& idfile) {
  const int count = PipeServCU_ ? PipeServCU_->ConnectionCount() : 0;
  GF_Log(QStringLiteral("[TFmain.SendReceivedClipboardFile] Pipe connections count ") + QString::number(count));
  if (count == 0) {
    GF_Log(QStringLiteral("[TFmain.SendReceivedClipboardFile] Pipe not connected "));
    return;
  }
  // The count above includes connections that have not identified themselves yet. With one such
  // connection and no registry entry for the peer, the count is 1 but the lookup gives -1, and
  // nothing is sent.
  const int id = GF_GetConnectionIdByPeer(idPeer);
  if (id < 0) {
    GF_Log(QStringLiteral("[TFmain.SendReceivedClipboardFile] Client not connected ") + idPeer);
    return;
  }
  GF_Log(QStringLiteral("[TFmain.SendReceivedClipboardFile] send clipboard to id <") + QString::number(id) +
         QStringLiteral("> "));
  Json message = MorvaneJson::command(QString::fromLatin1(P::kEndFile));
  // The helper gets a name, not the content: the shared-file prefix followed by the file's id.
  // Whoever fills that memory must build the name in the same way.
  message["shared"] = MorvaneJson::toStd(QString::fromLatin1(P::kSharedFilePrefix) + idfile);
  if (!sendToHelper(id, MorvaneJson::dump(message)))
    GF_Log(QStringLiteral("[TFmain.SendReceivedClipboardFile] Pipe EX: the connection took no line"));
}

void TFmain::SendStopPasteToClipboardUtils(const QString& idPeer) {
  if (!PipeServCU_ || PipeServCU_->ConnectionCount() == 0) {
    GF_Log(QStringLiteral("[TFmain.SendStopPasteToClipboardUtils] Pipe not connected "));
    return;
  }
  // Reaches one connection only, the first registered for that peer. The overload without a peer
  // addresses all clipboard helpers.
  const int id = GF_GetConnectionIdByPeer(idPeer);
  if (id < 0) {
    GF_Log(QStringLiteral("[TFmain.SendStopPasteToClipboardUtils] Client not connected ") + idPeer);
    return;
  }
  if (!sendToHelper(id, MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kCloseHelper)))))
    GF_Log(QStringLiteral("[TFmain.SendStopPasteToClipboardUtils] Pipe EX: the connection took no line"), true);
}

void TFmain::SendStopPasteToClipboardUtils() {
  if (GV_ConnectedIdsOnPipe.isEmpty()) return;
  const QByteArray close = MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kCloseHelper)));
  // The ids are copied out first, so a registry entry that disappears while a line is being sent
  // cannot upset the loop. They are taken from the back: entries 3, 5 and 8 are told to close in
  // the order 8, 5, 3.
  QList<int> ids;
  for (int i = int(GV_ConnectedIdsOnPipe.size()) - 1; i >= 0; --i)
    if (GV_ConnectedIdsOnPipe.at(i).App == QLatin1String(P::kClipboardUtilsApp))
      ids.append(GV_ConnectedIdsOnPipe.at(i).idConnection);
  for (int id : ids) {
    if (!sendToHelper(id, close)) {
      GF_Log(QStringLiteral("[TFmain.SendStopPasteToClipboardUtils] SendLine EX: the connection took no line"), true);
      return;
    }
  }
}

void TFmain::b_ClipboardStopClick() {
  QStringList ids;
  QString peer;
  // The loop walks a snapshot, so changes to the queue meanwhile do not disturb it. Only entries
  // marked as clipboard transfers are collected; with none, neither the helpers nor the remote
  // side hear anything.
  for (const TFileInQueue& e : GV_FilesInQueue.Snapshot()) {
    if (!e._onclipboard) continue;
    ids.append(e._id);
    peer = e._control;
  }
  if (ids.isEmpty()) return;
  GF_Log(QStringLiteral("[TFmain.b_ClipboardStopClick] SendStopPasteToClipboardUtils "));
  // The local helpers are told first, then the remote computer gets the ids of the transfers to
  // abort.
  SendStopPasteToClipboardUtils();
  SendToRemoteStopClipboard(ids, peer);
}

bool TFmain::SendToRemoteStartReceiveFileInClip(const QString& FileName, const QString& idPeer, qint64 FileSize) {
  if (!ensureMasterPipe(QStringLiteral("SendToRemoteStartReceiveFileInClip"), true)) return false;
  try {
    Json message = MorvaneJson::command(QString::fromLatin1(P::kRequestClipFile));
    message["peer"] = MorvaneJson::toStd(idPeer);
    message["completepath"] = MorvaneJson::toStd(FileName);
    message["filesize"] = std::to_string(FileSize);
    return CPipeRemote_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SendToRemoteStartReceiveFileInClip] EX: ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

bool TFmain::SendToRemoteStopClipboard(const QStringList& Listfiles, const QString& PeerID) {
  if (!ensureMasterPipe(QStringLiteral("SendToRemoteStopClipboard"), true)) return false;
  try {
    Json message = MorvaneJson::command(QString::fromLatin1(P::kAbortClip));
    message["peer"] = MorvaneJson::toStd(PeerID);
    Json files = Json::array();
    // Each id becomes an object of its own: the ids 7 and 9 give "Files": [{"id":"7"},{"id":"9"}].
    // The key has a capital F here, unlike the "files" of a clipboard change.
    for (const QString& id : Listfiles) {
      Json file = Json::object();
      file["id"] = MorvaneJson::toStd(id);
      files.push_back(file);
    }
    message["Files"] = files;
    return CPipeRemote_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SendToRemoteStopClipboard] EX: ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

// ---- connection registry ----

bool TFmain::GF_AddNewClientConnected(const QString& idRemote, int idConnection, const QString& App) {
  try {
    // Appending keeps the registry in order of identification, and the lookup by peer depends on
    // that order.
    GV_ConnectedIdsOnPipe.append(TConnectedIdOnPipe{idRemote, idConnection, App});
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_AddNewClientConnected] EX ") + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

void TFmain::GF_RemoveClientConnected(int idConnection) {
  for (int i = 0; i < GV_ConnectedIdsOnPipe.size(); ++i) {
    if (GV_ConnectedIdsOnPipe.at(i).idConnection != idConnection) continue;
    GV_ConnectedIdsOnPipe.removeAt(i);
    // Stops after the first match, because removeAt moves the later entries down by one and the
    // index would then skip an entry.
    return;
  }
}

int TFmain::GF_GetConnectionIdByPeer(const QString& idRemote) const {
  for (const TConnectedIdOnPipe& entry : GV_ConnectedIdsOnPipe)
    if (entry.idRemote == idRemote) return entry.idConnection;
  // Connection ids count from 1, so -1 cannot be a real one and callers test for a negative value.
  return -1;
}

bool TFmain::GF_IsClipboardUtilsConnected() const {
  // A helper that was told to close still counts until its entry is removed, so true does not mean
  // that it will take another line.
  for (const TConnectedIdOnPipe& entry : GV_ConnectedIdsOnPipe)
    if (entry.App == QLatin1String(P::kClipboardUtilsApp)) return true;
  return false;
}

}  // namespace TransferViewer
