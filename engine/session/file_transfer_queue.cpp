// From a selection to files in flight: preparing local and remote selections, the queue
// thread's pass with its one slot, and the stops.

#include "engine/session/file_transfer.h"

#include "engine/core/confined_path.h"
#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/mrtc_utils.h"
#include "engine/session/file_transfer_internal.h"
#include "engine/session/remote_files.h"
#include "foundation/gui_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

using namespace MRTCFileTransferProtocol;

namespace {

// A folder tree deeper than this is not walked further (a loop the walk cannot see).
constexpr int kMaxFolderDepth = 256;

QString threadTag() { return QString::number(quintptr(QThread::currentThreadId())); }

// A path on the host this side controls, in the form that host names it: the offer's id and
// the host's answer are made from the same text only then.
QString onHostInItsForm(const TPeerRef& peer, const QString& path) {
  // An unknown peer, or one that is not a host, leaves the path as it was given.
  if (!peer || peer->PeerType() != TPeerType::TPType_Host) return path;
  return MRTCRemoteFiles::HostFormOf(path, peer->Device());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slots

void TMRTCFileTransfer::takeSlot(const QString& id, const std::shared_ptr<TFileInfo>& info) {
  // The time stored here is what pruneSlots measures the wait for an answer against. Taking a slot
  // for an id that already has one replaces it and starts the wait again.
  std::lock_guard<std::recursive_mutex> guard(_CS);
  slots_.insert(id, TSlot{info, FileTransferNowMs()});
}

void TMRTCFileTransfer::releaseSlot(const QString& id) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  // Only a slot that was really there wakes the queue, so a second release of the same id does
  // nothing. wakeQueue takes queueWakeLock_ while _CS is held here; code holding queueWakeLock_
  // must therefore not take _CS, or the two could block each other.
  if (slots_.remove(id)) wakeQueue();
}

void TMRTCFileTransfer::wakeQueue() {
  {
    std::lock_guard<std::mutex> guard(queueWakeLock_);
    // The flag keeps a wake that comes while nobody is waiting; the next waitForQueuePass then
    // returns at once instead of sleeping its full time.
    queueWoken_ = true;
  }
  queueWake_.notify_all();
}

bool TMRTCFileTransfer::waitForQueuePass(int ms) {
  // A fixed end time, so that slices and spurious wake-ups do not lengthen the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(queueWakeLock_);
  // In slices, so that a stop is seen within one.
  while (!queueWoken_ && !terminating() && std::chrono::steady_clock::now() < until)
    queueWake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  // Several wakes since the last pass merge into one. The result does not tell a wake from a
  // timeout: both mean "run a pass", and only termination gives false.
  queueWoken_ = false;
  return !terminating();
}

// Kept by id independently of any record, so the reason can still be read after the record is
// gone. The entry stays until the same file is prepared again.
void TMRTCFileTransfer::noteFailure(const QString& id, TFileFailure::Kind kind, int waitedMs) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  failures_.insert(id, TFileFailure{kind, waitedMs});
}

TFileFailure TMRTCFileTransfer::FailureOf(const QString& idFile) const {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  // An id without a noted failure gives a default-constructed TFileFailure.
  return failures_.value(idFile);
}

// ---------------------------------------------------------------------------------------------
// Queue thread

void TMRTCFileTransfer::queuePass() {
  // Starting comes first, so a slot that pruneSlots frees in this pass serves the next one.
  // pruneSlots handles files without a record in either list, endStalledFiles those that have one.
  startNextPending();
  pruneSlots();
  endStalledFiles();
}

void TMRTCFileTransfer::startNextPending() {
  std::shared_ptr<TFileInfo> info;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    if (_listFiles.isEmpty()) return;
    // One file in flight; a clipboard file at the head goes at once.
    if (!(slots_.isEmpty() || _listFiles.first()->OnClipboard())) return;
    // Taken under the same lock as the test above, so a stop cannot remove the entry in between.
    // At most one entry leaves the list per pass, and the sending below runs without _CS.
    info = _listFiles.takeFirst();
  }
  const QString host = info->Host();
  if (info->TransferType() == TTSend) {
    // The slot goes by the id the receiver will give the file, which every answer names.
    QString id;
    try {
      id = MakeFileID(info->FileName(), host, ownId(), info->DestPath(), QLatin1String(kDevicePC));
    } catch (const std::exception& e) {
      WriteLog("[TTHStartTransfer] " + info->FileName() + " EX " + QString::fromUtf8(e.what()), true);
      return;
    }
    // Before the offer goes out, since the answer may be handled on another thread before
    // sendOffer returns and has to find the slot.
    takeSlot(id, info);
    sendOffer(host, info->FileName(), info->DestPath(), info->Size(), info->Attempt(), info->OnFileTrasnfer(),
              info->OnClipboard(), info->ConfineRoot());
    WriteLog("[TTHStartTransfer] Added file to queue (send " + QString::number(NumFileInQueue()) + ")" + info->Id() +
             " " + info->FileName() + " A: " + QString::number(info->Attempt()));
  } else if (info->TransferType() == TTReceive) {
    // Here the entry's own id is the slot's key, and again the slot exists before the request is
    // sent.
    takeSlot(info->Id(), info);
    RequestFile(kChunkLength, host, info->FileName(), info->Size(), info->DestPath(), info->Attempt(), kCallerRequested,
                info->DeviceSource(), info->DeviceDest(), info->OnFileTrasnfer(), info->OnClipboard());
    WriteLog("[TTHStartTransfer] Added file to queue (receive " + QString::number(NumFileInQueue()) + ") " +
             info->Id() + " " + info->FileName() + " A: " + QString::number(info->Attempt()));
  }
}

void TMRTCFileTransfer::pruneSlots() {
  QHash<QString, TSlot> snapshot;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    // Works on a copy so that _CS is not held during the lookups and events below. The copied
    // slots share ownership of their TFileInfo, which keeps it alive even when the slot is
    // released meanwhile.
    snapshot = slots_;
  }
  const int64_t now = FileTransferNowMs();
  const int answerMs = timings().offerAnswerMs;
  for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
    const TFileInfo& info = *it.value().info;
    const TPeerRef peer = peerOf(info.Host());
    // A record in either list means the file was taken up, and the time limit no longer applies.
    // With answerMs at 10000, a slot taken at 5000 without a record counts as unanswered from
    // 15001 on.
    const bool unanswered =
        peer && now - it.value().startedMs > answerMs && !_FilesInQueue.find(it.key()) && !_RequestFile.find(it.key());
    if (peer && !unanswered) continue;
    WriteLog("[TTHStartTransfer] " + it.key() + " " + info.FileName() + " frees its slot: " +
                 (peer ? "no answer from " : "peer has gone: ") + info.Host(),
             true);
    {
      std::lock_guard<std::recursive_mutex> guard(_CS);
      // The answer may have come since the copy was made and the slot been released; then nothing
      // failed and nothing is reported.
      if (!slots_.remove(it.key())) continue;
      offers_.remove(it.key());
    }
    // A file the peer never took up ends as an error where it was asked for; with the peer
    // gone nobody is told, as for any record of a peer that has left.
    if (!peer) continue;
    // Noted before the event goes out, so whoever handles the event can already ask FailureOf for
    // the reason.
    noteFailure(it.key(), TFileFailure::NoAnswer, answerMs);
    // Where the peer is the controlling side, the end is reported as a host event, otherwise as a
    // completion. The last argument of the host event marks a dragged file: neither clipboard nor
    // file-transfer window.
    if (peer->PeerType() == TPeerType::TPType_Control)
      SyncOnHostEventFileTransfer(it.key(), info.Host(), info.Size(), info.FileName(), info.DestPath(),
                                  info.TransferType(), FTS_FileError, 0, 0, TFT_Complete, info.OnClipboard(),
                                  !info.OnClipboard() && !info.OnFileTrasnfer());
    else
      SyncOnFileComplete(it.key(), info.Host(), info.Size(), info.FileName(), 0, FTS_FileError, info.Attempt(),
                         info.OnFileTrasnfer());
  }
}

void TMRTCFileTransfer::endStalledFiles() {
  const int64_t now = FileTransferNowMs();
  const int stallMs = timings().stallMs;
  for (char list : {kListQueue, kListRequest}) {
    // Goes through a snapshot because DeleteFileFromList changes the list during the loop.
    for (const TTransferRecordRef& r : listOf(list).snapshot()) {
      if (!peerOf(r->IdPeer)) {
        // Its connection is gone, and with it every channel the file could come or go on.
        WriteLog("[TTHStartTransfer] " + r->Id + " peer " + r->IdPeer + " has gone", true);
        DeleteFileFromList(r->Id, FTS_Cancelled, list, list == kListQueue ? kCallerRequested : kCallerOffered);
        continue;
      }
      // Decided under the record's lock but acted on after its release, so that sending and
      // deleting run without holding it.
      bool stalled = false;
      {
        std::lock_guard<std::mutex> guard(r->lock);
        // A streamed file whose chunks stopped coming: no request of ours will bring them.
        stalled = r->file->TransferType() == TTReceive && r->infoReceived && !r->file->Compression().isEmpty() &&
                  r->file->TransferStatus() == FTS_Transferring && now - r->lastActivityMs > stallMs;
      }
      if (!stalled) continue;
      // Only a receiving record gets this far, and on the receiving side list 'Q' holds the 'C'
      // files and 'R' the 'H' files.
      const char caller = list == kListQueue ? kCallerRequested : kCallerOffered;
      WriteLog("[TTHStartTransfer] " + r->Id + " no chunk for " + QString::number(stallMs) + " ms", true);
      noteFailure(r->Id, TFileFailure::NothingArrived, stallMs);
      // The sender is told as well, or it could go on streaming into a transfer that has ended
      // here. The word carries only the id, hence caller type 0.
      sendText(r->IdPeer, BuildFileWord(TTransferWord::StopTransferFile, 0, r->Id));
      DeleteFileFromList(r->Id, FTS_FileError, list, caller);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Preparation

void TMRTCFileTransfer::PrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                                    const QString& DestPath, const QString& DeviceSource,
                                                    const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard,
                                                    int32_t Attempt) {
  WriteLog("[PrepareToTransferLocalFiles] Total File to send " + QString::number(FilesList.size()) + " To host <" +
           idHost + "> path " + DestPath);
  // Set for the whole walk. The catch below lets a std::exception reach the line that clears the
  // flag, so a failed preparation does not look as if it were still running.
  _PreparingQueue.store(true);
  try {
    // The destination is put into the host's form once, here; the walk only appends folder names
    // to it on its way down.
    prepareLocal(FilesList, idHost, onHostInItsForm(peerOf(idHost), DestPath), DeviceSource, DeviceDest,
                 OnFileTransfer, Onclibpard, Attempt, 0);
  } catch (const std::exception& e) {
    WriteLog("[PrepareToTransferLocalFiles] EX " + QString::fromUtf8(e.what()), true);
  }
  _PreparingQueue.store(false);
  WriteLog("[PrepareToTransferLocalFiles]  File To Send: " + QString::number(GetTotalFileToSend()) + "/" +
           QString::number(GetTotalByteToSend()));
}

void TMRTCFileTransfer::prepareClipboardFetch(const QString& path, const QString& idPeer, const QString& device,
                                              const QString& root) {
  WriteLog("[PrepareToTransferLocalFiles] clipboard file " + path + " for <" + idPeer + ">");
  _PreparingQueue.store(true);
  try {
    // The path goes in as a single entry with an empty destination, as a clipboard file, and with
    // root as the limit it has to stay below.
    prepareLocal({path}, idPeer, QString(), QLatin1String(kDevicePC), device, false, true, 1, 0, root);
  } catch (const std::exception& e) {
    WriteLog("[PrepareToTransferLocalFiles] EX " + QString::fromUtf8(e.what()), true);
  }
  _PreparingQueue.store(false);
}

void TMRTCFileTransfer::prepareLocal(const QStringList& FilesList, const QString& idHost, const QString& DestPath,
                                     const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer,
                                     bool Onclibpard, int32_t Attempt, int depth, const QString& confineRoot) {
  // Walks the entries depth first. A folder turns into a call of its own for its children, and a
  // regular file becomes a TFileInfo in _listFiles. A non-empty confineRoot switches the size,
  // type and listing of entries to the MRTCConfinedPath lookups below that root.
  const QString dest = WithTrailingSeparator(DestPath);
  // The answer to a clipboard request this side will not serve: the asker stops waiting.
  const auto refusedClipboardId = [&](const QString& path, const QString& peer) {
    // No TFileInfo exists yet where this is used, so the id is made from the text of the request
    // itself.
    return MakeFileID(path, peer, ownId(), dest, DeviceDest);
  };
  for (const QString& path : FilesList) {
    if (_StopTransfer.load() || terminating()) {
      ResetInfo();
      _StopTransfer.store(terminating());
      return;
    }
    // Walked here, named to the peer in its form ("C:\...").
    const QString local = LocalPathOf(path);
    const QString wire = WireOf(local);
    struct stat st {};
    // A confined entry is judged by where it really leads, below the offered folder; one
    // that leads out of it is not named to the peer at all, not even by its size.
    MRTCConfinedPath::TFacts confined;
    QString refusal;
    // lstat shows a link as a link instead of its target; the linked-folder branch further down
    // depends on that. A path with no local or no peer form counts as not found.
    const bool found = !local.isEmpty() && !wire.isEmpty() && ::lstat(QFile::encodeName(local).constData(), &st) == 0;
    // Besides giving the verdict, this call fills in confined, which the branches below use in
    // place of their own lookups on the path.
    const bool outside = found && !confineRoot.isEmpty() &&
                         !MRTCConfinedPath::StatBeneath(confineRoot, local, confined, &refusal);
    if (outside) {
      WriteLog("[PrepareToTransferLocalFiles] " + path + " refused: " + refusal, true);
      // Only the entry at depth 0 was asked for by name. One refused deeper in a folder is left
      // out with a log line and no message to the peer.
      if (Onclibpard && depth == 0) SendStopToReceiveClipboard(idHost, refusedClipboardId(path, idHost));
    } else if (!found) {
      WriteLog("[PrepareToTransferLocalFiles] File " + path + " not founded");
      if (Onclibpard && depth == 0 && !confineRoot.isEmpty())
        SendStopToReceiveClipboard(idHost, refusedClipboardId(path, idHost));
    } else if (S_ISDIR(st.st_mode) || (depth == 0 && !confineRoot.isEmpty() && confined.isDir)) {
      // Reached by a real folder, or, at the top of a confined request, by a link whose target the
      // confined lookup found to be a folder. Depths 0 to 255 are listed; a folder at depth 256 is
      // skipped.
      if (depth >= kMaxFolderDepth) {
        WriteLog("[PrepareToTransferLocalFiles] " + path + " too deep", true);
        continue;
      }
      QStringList names;
      if (confineRoot.isEmpty())
        names = QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
      else if (!MRTCConfinedPath::ListBeneath(confineRoot, local, names, &refusal))
        WriteLog("[PrepareToTransferLocalFiles] " + path + " not listed: " + refusal, true);
      QStringList children;
      // A root such as "C:\" already ends in a backslash, and a second one would end up in each
      // child's name. Children are passed on in the peers' form, and the next level turns them
      // back into local paths.
      const QString base = wire.endsWith(QLatin1Char('\\')) ? wire : wire + QLatin1Char('\\');
      for (const QString& name : names) {
        // A name that cannot travel in a command or a Windows path would shift the peer's fields.
        if (!IsNameListable(name)) {
          WriteLog("[PrepareToTransferLocalFiles] " + local + "/" + name + " cannot be named to the peer", true);
          continue;
        }
        children << base + name;
      }
      // The destination follows the tree: with dest "D:\in\" and a folder "docs", its children go
      // to "D:\in\docs\". A folder without usable children adds nothing to the list, so it is not
      // announced to the peer.
      if (!children.isEmpty())
        prepareLocal(children, idHost, dest + BareName(local) + QLatin1Char('\\'), DeviceSource, DeviceDest,
                     OnFileTransfer, Onclibpard, 1, depth + 1, confineRoot);
    } else if (S_ISLNK(st.st_mode) && QFileInfo(local).isDir()) {
      // A linked folder may lead outside the tree or round in a circle: not followed.
      WriteLog("[PrepareToTransferLocalFiles] " + path + " is a linked folder, not followed", true);
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      WriteLog("[PrepareToTransferLocalFiles]: TFileInfo.Create  (" + dest + ") " + DeviceSource + " To " + DeviceDest);
      // QFileInfo follows links, so a link to a file is offered with the size of its target.
      QFileInfo fi(local);
      const int64_t size = confineRoot.isEmpty() ? int64_t(fi.size()) : int64_t(confined.size);
      auto info = std::make_shared<TFileInfo>(OnFileTransfer, ownId(), wire, dest, size, idHost, false,
                                              DeviceSource, DeviceDest, Onclibpard, DebugOn(), LogActive(), LogPath());
      info->setAttempt(Attempt);
      // Stays with the entry, and startNextPending hands it to sendOffer, so the limit still
      // applies when the offer is made later.
      info->setConfineRoot(confineRoot);
      WriteLog("[PrepareToTransferLocalFiles]: GF_FileIsLockedForReading " + path);
      const bool isFile = confineRoot.isEmpty() ? fi.isFile() : confined.isFile;
      // A link without a target is not a file either and ends up here too, reported the same way
      // as a locked one.
      if (!isFile || IsFileLocked(local)) {
        WriteLog("[PrepareToTransferLocalFiles] File " + wire + " Locked for reading ");
        if (OnFileTransfer) {
          // The row is added first so that the completion that follows, which carries the same id,
          // has something to mark as in use.
          SyncOnAddFileToList(info->Id(), idHost, info->Size(), wire, dest, TTSend, OnFileTransfer);
          SyncOnFileComplete(info->Id(), idHost, info->Size(), wire, 0, FTS_FileInUse, 1, OnFileTransfer);
        }
        if (Onclibpard) {
          WriteLog("[PrepareToTransferLocalFiles] File Send SendStopToReceiveClipboard ");
          SendStopToReceiveClipboard(idHost, info->Id());
        }
      } else {
        {
          std::lock_guard<std::recursive_mutex> guard(_CS);
          // A reason left from an earlier try of the same file must not be read as the outcome of
          // this one.
          failures_.remove(info->Id());
          // Selecting a file twice gives the same id. The new entry then replaces the old one in
          // its place in the queue, and the totals are not raised a second time.
          const int index = IndexOfListFile(info->Id());
          if (index < 0) {
            _listFiles.append(info);
            AddToSendTotals(info->Size());
            WriteLog("[PrepareToTransferLocalFiles] _listFiles add " + info->Id() + " : " + wire);
          } else {
            _listFiles[index] = info;
            WriteLog("[PrepareToTransferLocalFiles] _listFiles " + info->Id() + "(" + wire + ")  UPDATED");
          }
        }
        WriteLog("[PrepareToTransferLocalFiles] Added " + info->Id() + " " + wire);
        // Raised after _CS has been released, so a handler does not run under the queue's lock.
        SyncOnAddFileToList(info->Id(), idHost, info->Size(), wire, dest, TTSend, OnFileTransfer);
      }
    } else {
      WriteLog("[PrepareToTransferLocalFiles] " + path + " is not a file or folder", true);
    }
    pause(timings().prepareEntryPauseMs);
  }
}

void TMRTCFileTransfer::PrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                    const QString& DestPath, const QString& DeviceType,
                                                    bool OnFileTransfer, bool Clipboard, int32_t Attempt) {
  // Each line asks for one file or folder. A leading "." marks a folder, which is sent to the peer
  // as SendMeDir without the dot; a file goes straight into _listFiles as something to receive.
  _PreparingQueue.store(true);
  WriteLog("[PrepareToRequestRemoteFiles] " + threadTag() + " Total File selected " + QString::number(FilesList.size()) +
           " transfer to " + DestPath);
  try {
    // Our own destination in the peers' form, as every record and request names it.
    QString dest;
    if (!Clipboard) {
      const QString local = LocalPathOf(DestPath);
      // A destination that has no local form is used just as it was given.
      dest = local.isEmpty() ? DestPath : WithTrailingSeparator(WireOf(local));
    }
    for (const QString& line : FilesList) {
      if (_StopTransfer.load() || terminating()) {
        ResetInfo();
        // The stop request is used up here, so a later preparation can run; during termination it
        // stays set.
        _StopTransfer.store(terminating());
        break;
      }
      // The fields are path, size and destination folder, as in "C:\a\b.txt|1200|D:\in\a\".
      // value() gives empty text for a missing one, so a bare path is enough.
      const QStringList fields = line.split(QLatin1Char(kListSeparator));
      const QString name = onHostInItsForm(peerOf(idHost), fields.value(0));
      bool ok = false;
      int64_t size = fields.value(1).toLongLong(&ok);
      // An unreadable size does not drop the file; it is requested with size 0.
      if (!ok) size = 0;
      if (name.startsWith(QLatin1Char('.'))) {
        const QString folder = name.mid(1);
        if (TPeerRef peer = peerOf(idHost)) {
          {
            // The list that answers is taken only because this request is waiting for it.
            std::lock_guard<std::recursive_mutex> guard(_CS);
            // Stored before the command is sent, so an answer that arrives at once already finds
            // its request. The lock is let go before sending.
            dirRequests_.append(TDirRequest{idHost, folder, dest, OnFileTransfer, Clipboard});
          }
          TTransferCommand c;
          c.word = TTransferWord::SendMeDir;
          c.folder = folder;
          c.destPath = dest;
          if (!peer->SendDataToPeer(BuildTransferCommand(c))) {
            std::lock_guard<std::recursive_mutex> guard(_CS);
            dirRequests_.removeLast();
          }
        }
      } else if (!name.isEmpty()) {
        // A file listed by SendMeDir keeps its own folder below the destination.
        QString fileDest = dest;
        const QString own = fields.value(2);
        // The folder named in the line is used only when it lies inside the chosen destination;
        // otherwise the file goes directly into the destination.
        if (!own.isEmpty() && FolderInside(own, dest)) fileDest = WithTrailingSeparator(WireOf(LocalPathOf(own)));
        auto info = std::make_shared<TFileInfo>(OnFileTransfer, ownId(), name, fileDest, size, idHost, true, DeviceType,
                                                QLatin1String(kDevicePC), Clipboard, DebugOn(), LogActive(), LogPath());
        info->setAttempt(Attempt);
        {
          std::lock_guard<std::recursive_mutex> guard(_CS);
          failures_.remove(info->Id());
          const int index = IndexOfListFile(info->Id());
          if (index < 0) {
            WriteLog("[PrepareToRequestRemoteFiles] _listFiles add " + info->Id());
            // Only a new id counts towards the totals; asking again for a file that is still
            // pending replaces its entry in place.
            AddToReceiveTotals(size);
            _listFiles.append(info);
          } else {
            _listFiles[index] = info;
          }
        }
        SyncOnAddFileToList(info->Id(), idHost, size, name, fileDest, TTReceive, OnFileTransfer);
      }
      pause(timings().prepareEntryPauseMs);
    }
  } catch (const std::exception& e) {
    WriteLog("[PrepareToRequestRemoteFiles] EX " + QString::fromUtf8(e.what()), true);
  }
  _PreparingQueue.store(false);
  WriteLog("[PrepareToRequestRemoteFiles] " + threadTag() + "  File To Receive: " +
           QString::number(TotalFileToReceive()) + "/" + QString::number(GetTotalByteToReceive()));
}

void TMRTCFileTransfer::StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                                               const QString& DestPath, const QString& DeviceSource,
                                                               const QString& DeviceDest, bool OnFileTransfer,
                                                               bool Onclibpard) {
  // Everything is captured by value, because the caller's references may be gone by the time the
  // task runs. A file started this way is on its first attempt.
  runTask(QStringLiteral("StartThreadPrepareToTransferLocalFiles"), [=, this] {
    PrepareToTransferLocalFiles(FilesList, idHost, DestPath, DeviceSource, DeviceDest, OnFileTransfer, Onclibpard, 1);
  });
}

void TMRTCFileTransfer::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                               const QString& DestPath, const QString& DeviceType,
                                                               bool OnFileTransfer, bool Clipboard) {
  runTask(QStringLiteral("StartThreadPrepareToRequestRemoteFiles"), [=, this] {
    PrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer, Clipboard, 1);
  });
}

// ---------------------------------------------------------------------------------------------
// Stops

void TMRTCFileTransfer::StopTransferFile(const QString& idFile, char ListType, char Caller) {
  // The work takes locks and sends to the peer, which could freeze the window, so the GUI thread
  // passes it to a task. Other threads run it directly, and the stop has been carried out when the
  // call returns.
  if (isGuiThread() && QCoreApplication::instance()) {
    runTask(QStringLiteral("StopTransferFile"), [=, this] { stopTransferFileNow(idFile, ListType, Caller); });
    return;
  }
  stopTransferFileNow(idFile, ListType, Caller);
}

// Tries the places a file can be in, from earliest to latest: still pending in _listFiles, then a
// record in the given list. If it is in neither, only an offer and a slot can be left.
void TMRTCFileTransfer::stopTransferFileNow(const QString& idFile, char ListType, char Caller) {
  try {
    std::shared_ptr<TFileInfo> pending;
    {
      std::lock_guard<std::recursive_mutex> guard(_CS);
      const int index = IndexOfListFile(idFile);
      // Found and removed under one lock, so the queue thread cannot start the file in between.
      if (index >= 0) pending = _listFiles.takeAt(index);
    }
    if (pending) {
      // Not started yet: nothing goes to the peer.
      TPeerRef peer = peerOf(pending->Host());
      if (!peer) return;
      if (peer->PeerType() == TPeerType::TPType_Control) {
        WriteLog("[StopTransferFile] host " + idFile + " SyncOnHostEventFileTransfer ");
        SyncOnHostEventFileTransfer(idFile, pending->Host(), pending->Size(), pending->FileName(), pending->DestPath(),
                                    pending->TransferType(), FTS_Cancelled, 0, 0, TFT_Complete, pending->OnClipboard(),
                                    !pending->OnClipboard() && !pending->OnFileTrasnfer());
      } else {
        // The totals were raised when the file was prepared, so stopping it takes its size off
        // again.
        if (pending->TransferType() == TTSend)
          RemoveFromSendTotals(pending->Size());
        else if (pending->TransferType() == TTReceive)
          RemoveFromReceiveTotals(pending->Size());
        // A clipboard file raises no completion here; it is reported as a host event, and only
        // when the stop carries caller type 'C'.
        if (!pending->OnClipboard()) {
          WriteLog("[StopTransferFile] control " + idFile + " SyncOnFileComplete ");
          SyncOnFileComplete(idFile, pending->Host(), pending->Size(), pending->FileName(), 0, FTS_Cancelled, 1,
                             pending->OnFileTrasnfer());
        } else if (Caller == kCallerRequested) {
          WriteLog("[StopTransferFile] control " + idFile + " SyncOnHostEventFileTransfer ");
          SyncOnHostEventFileTransfer(idFile, pending->Host(), pending->Size(), pending->FileName(),
                                      pending->DestPath(), pending->TransferType(), FTS_Cancelled, 0, 0, TFT_Complete,
                                      pending->OnClipboard(), false);
        }
      }
      return;
    }
    TTransferRecordRef r = TryGetFileInfo(ListType, idFile);
    if (!r) {
      WriteLog("[StopTransferFile] FcP " + idFile + " nil");
      // An offer the peer has not answered yet: its slot goes, and a late answer finds nothing.
      std::lock_guard<std::recursive_mutex> guard(_CS);
      offers_.remove(idFile);
      // Takes _CS a second time on the same thread, which works because the mutex is recursive.
      releaseSlot(idFile);
      return;
    }
    TFileFacts f;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      // Marked and copied under a single lock, so the facts used below belong to the stopped state
      // and no lock is needed to read them.
      r->file->StopTransferFile();
      f = FileFactsOfLocked(*r->file);
    }
    // Wakes whoever waits on this record's progress, so the stop is noticed now and not at the end
    // of that wait.
    r->progress.notify_all();
    TPeerRef peer = peerOf(f.idPeer);
    if (!peer) return;
    // The letter says who started the transfer. On the controlled side, a file going out was asked
    // for by the peer ('C') and one coming in was offered by it ('H'). On the controlling side it
    // is the other way round.
    char letter = 0;
    if (peer->PeerType() == TPeerType::TPType_Control) {
      letter = f.transferType == TTSend ? kCallerRequested : kCallerOffered;
    } else {
      if (f.transferType == TTSend) {
        letter = kCallerOffered;
        RemoveFromSendTotals(f.size);
      } else {
        letter = kCallerRequested;
        RemoveFromReceiveTotals(f.size);
      }
      // Sent from the controlling side only; the branch for a controlling peer sends nothing from
      // here.
      const QString text = BuildFileWord(TTransferWord::StopTransferFile, 0, idFile);
      if (sendText(f.idPeer, text))
        WriteLog("[StopTransferFile] " + idFile + " send " + text + "to " + f.idPeer);
      else
        WriteLog("[StopTransferFile] " + idFile + " Err " + f.idPeer);
    }
    WriteLog("[StopTransferFile]: DeleteFileFromList FTS_Cancelled " + QString(QLatin1Char(letter)) + " " + idFile);
    // With any other Caller the transfer is stopped but its record stays in the list.
    if (Caller == kCallerRequested || Caller == kCallerOffered) DeleteFileFromList(idFile, FTS_Cancelled, ListType, letter);
  } catch (const std::exception& e) {
    WriteLog("[StopTransferFile] " + idFile + " EX " + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFileTransfer::StopTransferDragAndDropFile(const QString& idFile) {
  runTask(QStringLiteral("StopTransferDragAndDropFile"), [this, idFile] {
    // Looks in list 'R' only. The record is left untouched here; the peer is just asked with
    // STDDFI.
    TTransferRecordRef r = TryGetFileInfo(kListRequest, idFile);
    WriteLog("[StopTransferDragAndDropFile] " + idFile);
    if (!r) return;
    if (!sendText(r->IdPeer, BuildFileWord(TTransferWord::STDDFI, 0, idFile)))
      WriteLog("[StopTransferDragAndDropFile] SendMSGToPeer to " + r->IdPeer + " fails");
  });
}

void TMRTCFileTransfer::StopSendingAllFiles() {
  // A quick look first, so that no task is started when there is nothing to stop.
  bool anything = _FilesInQueue.count() > 0;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    anything = anything || !_listFiles.isEmpty();
  }
  if (anything) runTask(QStringLiteral("StopSendingAllFiles"), [this] { stopSendingAllFilesNow(); });
}

void TMRTCFileTransfer::stopSendingAllFilesNow() {
  QList<std::shared_ptr<TFileInfo>> pending;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    WriteLog("[StopSendingAllFiles] _numFileInQueue= " + QString::number(slots_.size()));
    // Emptied in one step under the lock, so the queue thread finds nothing more to start while
    // the events below run without it.
    pending.swap(_listFiles);
  }
  for (const std::shared_ptr<TFileInfo>& info : pending) {
    if (info->TransferType() != TTSend) continue;
    WriteLog("[StopSendingAllFiles] " + info->Id() + " " + info->FileName() + " removed from sending");
    if (info->OnClipboard())
      SyncOnHostEventFileTransfer(info->Id(), info->Host(), info->Size(), info->FileName(), info->DestPath(), TTSend,
                                  FTS_Cancelled, 0, 0, TFT_Complete, true, false);
    else
      SyncOnFileComplete(info->Id(), info->Host(), info->Size(), info->FileName(), 0, FTS_Cancelled, 1,
                         info->OnFileTrasnfer());
  }
  // The list is empty from here on and other threads no longer find these records; the references
  // in all keep them alive until the loop is done.
  const QList<TTransferRecordRef> all = _FilesInQueue.takeAll();
  for (const TTransferRecordRef& r : all) {
    // Copied before the record is closed, since the events below need the names and sizes.
    const TFileFacts f = FileFactsOf(r);
    WriteLog("[StopSendingAllFiles] " + f.id + " " + f.fileName + " removed from queue");
    // Stopped, and its channel closed: a loop still sending from it ends at its next chunk.
    closeRecord(r);
    if (TPeerRef peer = peerOf(f.idPeer)) {
      peer->SendDataToPeer(BuildFileWord(TTransferWord::StopTransferFile, 0, f.id));
    } else {
      WriteLog("[StopSendingAllFiles] Peer not found " + f.idPeer);
    }
    SyncOnFileComplete(f.id, f.idPeer, f.size, f.fileName, f.attribute, FTS_Cancelled, 1, f.onFileTransfer);
    // A file outside the clipboard is reported a second time, as a host event. With onClipboard
    // false, !onFileTransfer alone says whether it was dragged.
    if (!f.onClipboard)
      SyncOnHostEventFileTransfer(f.id, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Cancelled, 0, 0,
                                  TFT_Complete, false, !f.onFileTransfer);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    // With the offers gone, a late answer to one of them finds no match, and with no slot taken
    // the next file prepared can start.
    slots_.clear();
    offers_.clear();
  }
  WriteLog("[StopSendingAllFiles] _numFileInQueue= 0");
}
