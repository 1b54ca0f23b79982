// The side that receives a file: asking for it, taking its facts and choosing the mode,
// starting the stream or asking chunk by chunk, and storing what arrives.

#include "engine/session/file_transfer.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"
#include "engine/session/file_transfer_internal.h"
#include "foundation/clock.h"
#include "foundation/gui_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

using namespace MRTCFileTransferProtocol;

namespace {

QString callerText(char c) { return QString(QLatin1Char(c)); }

// Puts the thread id into the log lines, so that the entries of chunk requests waiting at the same
// time on different threads can be told apart.
QString threadTag() { return QString::number(quintptr(QThread::currentThreadId())); }

}  // namespace

// Builds the id and the TFileControl, registers the record in the receiving list for CallerType,
// and only then sends SendMeFile. Size, chunk count and checksum are not known yet;
// StartRequestChunks fills them in later, finding the record by the same id and list. An exception
// ends in the catch block, which works with whatever id had been made by then.
void TMRTCFileTransfer::RequestFile(int32_t LungChunk, const QString& idDest, const QString& FileName, int64_t /*FSize*/,
                                    const QString& DestPath, int32_t Attempt, char CallerType,
                                    const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer,
                                    bool OnClipboard) {
  QString id;
  try {
    // Our own folders travel in the peers' form, so the id and the destination are the same
    // texts on both sides whatever form the caller used.
    QString dest;
    // A clipboard transfer has no destination folder: DestPath is ignored, dest starts empty and
    // the next step makes it a single backslash, which is what goes into the id.
    const QString local = OnClipboard ? QString() : LocalPathOf(DestPath);
    // A path that does not resolve here keeps the caller's text, so an id can still be made and
    // the failure noted under it.
    if (!OnClipboard) dest = local.isEmpty() ? DestPath : WireOf(local);
    if (!dest.endsWith(QLatin1Char('\\'))) dest += QLatin1Char('\\');
    id = MakeFileID(FileName, idDest, ownId(), dest, DeviceDest);
    // This test waits until the id exists, because both noteFailure and the catch block need it.
    if (!OnClipboard && local.isEmpty()) {
      noteFailure(id, TFileFailure::DestinationNotHere);
      throw std::runtime_error(("destination " + DestPath + " is not on this computer").toStdString());
    }
    // Taken before the TFileControl is built, so it tells whether the folder was there before this
    // request. Clipboard transfers count as existing and therefore never send DCreated.
    const bool existed = OnClipboard || QFileInfo(LocalPathOf(dest)).isDir();
    WriteLog("[RequestFile]: TFileControl.Create " + LogPath() + " source:" + FileName + " dest: " + dest + " " +
             DeviceSource + " -> " + DeviceDest);
    // A name that would leave the destination folder is refused before anything is made.
    SafeBareFileName(FileName, DeviceSource);
    QString tempError;
    if (!OnClipboard && !ensureTempFolder(tempError)) throw std::runtime_error(tempError.toStdString());
    if (TTransferRecordRef earlier = TryGetFileInfo(ReceivingSideList(CallerType), id)) {
      bool going = false;
      {
        std::lock_guard<std::mutex> guard(earlier->lock);
        // Either sign is enough: the facts have been taken by StartRequestChunks, or at least one
        // chunk is held. The lock covers only this reading and is released before the record is
        // removed and closed below.
        going = earlier->infoReceived || earlier->file->ReceivedChunks() > 0;
      }
      // A second request while the first runs would write the same temporary file.
      if (going) {
        WriteLog("[RequestFile] " + id + " already in transfer", true);
        return;
      }
      // The first request was never answered (its answer was lost or refused): the file is
      // asked for anew, or it could never come in this session.
      WriteLog("[RequestFile] " + id + " never got going, asked for anew", true);
      if (TTransferRecordRef gone = RemoveFileInfo(ReceivingSideList(CallerType), id)) closeRecord(gone);
    }
    auto fc = std::make_unique<TFileControl>(OnFileTransfer, OnClipboard, LungChunk, ownId(), FileName, idDest,
                                             TempPath(), DeviceSource, DeviceDest, QString(), dest, false, 0,
                                             LogActive(), LogPath(), DebugOn());
    fc->setTransferAttempts(Attempt);
    if (!existed && CallerType == kCallerOffered) {
      WriteLog("[RequestFile]:Send GV_DirCreated " + dest);
      TTransferCommand c;
      c.word = TTransferWord::DCreated;
      c.destPath = dest;
      sendText(idDest, BuildTransferCommand(c));
    }
    // The facts are read without a record lock because no other thread can reach fc yet. They are
    // copied out here since fc is moved into the record further down, while the events there still
    // need them.
    const TFileFacts f = FileFactsOfLocked(*fc);
    // A locked destination ends the request before a record is listed, so there is nothing to take
    // out again. For an offered file the peer is told and the event goes out as already complete;
    // otherwise SetFileInUse reports it.
    if (fc->FileLocked()) {
      if (CallerType == kCallerOffered) {
        TTransferCommand c;
        c.word = TTransferWord::FileLocked;
        c.fileId = id;
        c.onFileTransfer = f.onFileTransfer;
        sendText(idDest, BuildTransferCommand(c));
        WriteLog("[RequestFile] SyncOnHostEventFileTransfer FTS_FileInUse GC_IsHost not OnClipboard " + id);
        SyncOnHostEventFileTransfer(id, idDest, f.size, f.fileName, f.destPath, f.transferType, FTS_FileInUse, 0, 0,
                                    TFT_Complete, f.onClipboard, f.dragged());
      } else {
        SetFileInUse(id, idDest, FileName, 0, f.onFileTransfer);
      }
      return;
    }
    WriteLog("[RequestFile]:Try to add file to queue " + id + " (" + QString::number(LungChunk) + ") " +
             callerText(CallerType));
    auto record = std::make_shared<TTransferRecord>(std::move(fc));
    if (CallerType == kCallerOffered) {
      WriteLog("[RequestFile]: SyncOnHostEventFileTransfer GC_IsHost not OnClipboard TFT_Add ");
      // The file is announced with TFT_Add before anything is requested, so the progress events
      // that WriteFileChunk raises for it come after the add.
      SyncOnHostEventFileTransfer(id, idDest, f.size, f.fileName, f.destPath, f.transferType, FTS_Verifying, 0, 0,
                                  TFT_Add, f.onClipboard, f.dragged());
    }
    // The record must be listed before SendMeFile goes out: the answer may come at once on another
    // thread, and StartRequestChunks drops an answer whose id it cannot find.
    listOf(ReceivingSideList(CallerType)).add(record);
    TPeerRef peer = peerOf(idDest);
    // Without a known peer the mark stays empty, and the request names no compression.
    const QString mark = peer ? CompressionMarkFor(FileName, peer->FullversionRemote(), peer->Device()) : QString();
    TTransferCommand c;
    c.word = TTransferWord::SendMeFile;
    c.callerType = CallerType;
    c.fileName = FileName;
    c.fileId = id;
    c.destPath = dest;
    c.attempt = Attempt;
    c.chunkLength = LungChunk;
    c.onFileTransfer = OnFileTransfer;
    c.onClipboard = OnClipboard;
    c.compression = mark;
    const QString text = BuildTransferCommand(c);
    WriteLog("[RequestFile]:Send to " + idDest + " " + text);
    sendText(idDest, text);
  } catch (const std::exception& e) {
    WriteLog("[RequestFile]:EX " + QString::fromUtf8(e.what()), true);
    // Nothing was made: the file ends here, and it frees its slot.
    if (!id.isEmpty()) {
      releaseSlot(id);
      if (CallerType == kCallerRequested)
        SyncOnFileComplete(id, idDest, 0, FileName, 0, FTS_FileError, Attempt, OnFileTransfer);
    }
  }
}

// Takes the facts of the file and picks the mode. A file with a compression mark is started as a
// stream by one SendFile message; one without a mark is fetched by asking for chunk 1, with later
// chunks asked for through their own requests.
void TMRTCFileTransfer::StartRequestChunks(const QString& idHost, const QString& idFile, int32_t TotalChunks,
                                           const QString& Chechsum, int64_t FSize, int32_t FAttr,
                                           const QString& sLastWrite, char CallerType, const QString& Compression) {
  // On the GUI thread the whole call moves to a task, where this test fails, so it moves only
  // once. The [=] capture copies the strings behind the references, so the task does not depend on
  // the caller's arguments staying alive.
  if (isGuiThread() && QCoreApplication::instance()) {
    runTask(QStringLiteral("StartRequestChunks"), [=, this] {
      StartRequestChunks(idHost, idFile, TotalChunks, Chechsum, FSize, FAttr, sLastWrite, CallerType, Compression);
    });
    return;
  }
  try {
    TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
    if (!r) {
      WriteLog("[ StartRequestChunks] er " + idFile + " not found ");
      return;
    }
    QString mark;
    bool consistent = true;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      const int64_t chunk = r->file->ChunkSize();
      // The count must be the one the size gives: a larger one would never complete, a
      // smaller one would end the file early.
      const int64_t expected = FSize <= 0 ? 0 : (FSize + chunk - 1) / chunk;
      // The division rounds up. With 32768-byte chunks, a size of 100000 gives (100000 + 32767) /
      // 32768 = 4: three full chunks and a last one of 1696 bytes. A size of zero or less is
      // refused whatever the count says.
      consistent = FSize > 0 && expected == TotalChunks;
      if (consistent) {
        // An empty Compression leaves the mark already in the TFileControl, and that mark decides
        // the mode below.
        if (!Compression.isEmpty()) r->file->setCompression(Compression);
        r->file->setTotalChunks(TotalChunks);
        r->file->setChecksum(Chechsum);
        r->file->setSize(FSize);
        r->file->setAttribute(FAttr);
        r->file->setLastWriteTime(sLastWrite);
        // Set under the same lock as the facts. WriteFileChunk refuses data until it sees this
        // flag, so it never works with a half-filled set of facts.
        r->infoReceived = true;
        r->lastActivityMs = FileTransferNowMs();
        mark = r->file->Compression();
      }
    }
    if (!consistent) {
      WriteLog("[ StartRequestChunks] " + idFile + " size " + QString::number(FSize) + " does not give " +
                   QString::number(TotalChunks) + " chunks",
               true);
      DeleteFileFromList(idFile, FTS_FileError, ReceivingSideList(CallerType), CallerType);
      return;
    }
    // Must stay outside the block above: getChecksum10 takes the record's lock itself, and a
    // std::mutex cannot be locked twice by one thread.
    const QString set = getChecksum10(r, 1);
    if (!mark.isEmpty()) {
      WriteLog("[ StartRequestChunks] SendRequestStartFileTransfer  " + idFile + " " + mark);
      SendRequestStartFileTransfer(idHost, idFile, CallerType);
    } else {
      WriteLog("[ StartRequestChunks] SendRequestChunkFile  " + idFile);
      // The request waits for its chunk, which comes on the thread that called here.
      runTask(QStringLiteral("SendRequestChunkFile"),
              [=, this] { requestChunkLoop(idHost, idFile, CallerType, 1, set); });
    }
  } catch (const std::exception& e) {
    WriteLog("[StartRequestChunks]  " + idFile + "  EX  " + QString::fromUtf8(e.what()), true);
  }
}

// Unlike a chunk request, this neither waits nor retries: one message starts the stream, and if it
// cannot be sent the file ends with FTS_FileError.
void TMRTCFileTransfer::SendRequestStartFileTransfer(const QString& idDest, const QString& idFile, char CallerType) {
  if (!sendText(idDest, BuildFileWord(TTransferWord::SendFile, CallerType, idFile))) {
    WriteLog("[SendRequestStartFileTransfer]<" + threadTag() +
                 "> exited because SendMSGToPeer fails  DeleteFileFromList FTS_FileError " + idFile,
             true);
    DeleteFileFromList(idFile, FTS_FileError, ReceivingSideList(CallerType), CallerType);
  }
}

// Gives the checksum of the set of chunks that begins at nChunk, taken from data already on this
// computer. An empty text means that no set checksum applies, and the chunk is then requested
// without one; an exception gives the same result. It locks the record, so callers must not hold
// that lock.
QString TMRTCFileTransfer::getChecksum10(const TTransferRecordRef& FileC, int32_t nChunk) {
  if (!FileC) return {};
  try {
    std::lock_guard<std::mutex> guard(FileC->lock);
    TFileControl& f = *FileC->file;
    // Without a destination file or a temporary file there is no local data to take a checksum of.
    if (!(f.FileExist() || f.TempFileExist())) return {};
    // The file must be larger than one full set; a size of exactly one set still gives an empty
    // text.
    if (f.Size() <= int64_t(kSetChunks) * kChunkLength) return {};
    // Sets begin at chunk 1, then at kSetChunks + 1, 2 * kSetChunks + 1 and so on. A chunk inside
    // a set carries no checksum.
    if (!(nChunk == 1 || (nChunk - 1) % kSetChunks == 0)) return {};
    return f.GetChechsumSet(nChunk);
  } catch (const std::exception& e) {
    WriteLog("[getChecksum10] ex: " + QString::fromUtf8(e.what()));
    return {};
  }
}

void TMRTCFileTransfer::ReqFileChunk(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk) {
  // Always off the calling thread: the chunk the request waits for is delivered there.
  runTask(QStringLiteral("ReqFileChunk"), [=, this] {
    // Looked up when the task runs, not when it is queued, so a file that ended in between sends
    // no request.
    TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
    if (!r) return;
    requestChunkLoop(idDest, idFile, CallerType, NumChunk, getChecksum10(r, NumChunk));
  });
}

// Moves to a task only when called on the GUI thread. On any other thread it blocks the caller
// until the chunk is in, the file ends or the wait runs out, so it must not be called on the
// thread that delivers the chunks.
void TMRTCFileTransfer::SendRequestChunkFile(const QString& idDest, const QString& idFile, char CallerType,
                                             int32_t NumChunk, const QString& Checksum10Chunk) {
  if (isGuiThread() && QCoreApplication::instance()) {
    runTask(QStringLiteral("SendRequestChunkFile"),
            [=, this] { requestChunkLoop(idDest, idFile, CallerType, NumChunk, Checksum10Chunk); });
    return;
  }
  requestChunkLoop(idDest, idFile, CallerType, NumChunk, Checksum10Chunk);
}

// Asks for one chunk and then polls the record until the chunk is marked as received, which
// WriteFileChunk does from another thread. It also leaves when the file stops, changes status or
// loses its place in the list. Nothing is returned: failure shows only in the file being ended
// with FTS_FileError.
void TMRTCFileTransfer::requestChunkLoop(const QString& idDest, const QString& idFile, char CallerType,
                                         int32_t NumChunk, const QString& Checksum10Chunk) {
  const QString prefix = "[SendRequestChunkFile]<" + threadTag();
  const char list = ReceivingSideList(CallerType);
  const TTimings t = timings();
  // The loop serves the record it started with; one that has ended (or a later one under the
  // same id) is not its business any more.
  const TTransferRecordRef mine = TryGetFileInfo(list, idFile);
  auto endFile = [&] {
    // The comparison is by record, not by id: if RequestFile has meanwhile listed a new record
    // under the same id, that one is left alone.
    if (mine && TryGetFileInfo(list, idFile) == mine) DeleteFileFromList(idFile, FTS_FileError, list, CallerType);
  };
  try {
    const TPeerRef peer = peerOf(idDest);
    if (!peer) {
      WriteLog(prefix + ">: THPeer " + idDest + " not found");
      endFile();
      return;
    }
    // With no record there is nothing to end, so this only logs and returns.
    if (!mine) {
      WriteLog(prefix + "> exited because f=nil ->DeleteFileFromList FTS_FileError " + idFile);
      return;
    }
    const int64_t start = FileTransferNowMs();
    // Each request gets its own wait: requests sent back to back in consecutive rounds would
    // give up on a peer that merely answers a little slowly.
    int64_t lastRequest = start;
    int requests = 0;
    // False until a send succeeds, so the first pass sends at once.
    bool lastSent = false;
    // This limit runs from the start of the loop and is not extended by retries.
    while (FileTransferNowMs() - start <= t.chunkGiveUpMs && !terminating()) {
      bool done = false;
      TMRTCFileTrasnferStatus status = FTS_Transferring;
      {
        // The lock is held only for this look. It has to be free during the send and the sleep, or
        // WriteFileChunk could not store the chunk being waited for.
        std::lock_guard<std::mutex> guard(mine->lock);
        status = mine->file->TransferStatus();
        done = mine->file->IsChunkReceived(NumChunk) || mine->file->StopToTransferFile() || status != FTS_Transferring;
      }
      if (done) {
        if (status == FTS_Completed || status == FTS_Verifying) WriteLog(prefix + ">: " + idFile + " completed");
        return;
      }
      if (TryGetFileInfo(list, idFile) != mine) {
        WriteLog(prefix + ">: " + idFile + " C:" + QString::number(NumChunk) + " Exited because file not found in list ");
        return;
      }
      // A send that failed is tried again on the next poll, without the retry wait, which applies
      // only after a successful send.
      bool send = !lastSent;
      // With a retry wait of 5000 ms and sends that all succeed, requests go out at 0, just after
      // 5000 and just after 10000 ms. Just after 15000 ms the count is 3 and the file is ended,
      // unless chunkGiveUpMs has run out earlier.
      if (lastSent && FileTransferNowMs() - lastRequest > t.chunkRetryAfterMs) {
        if (requests >= 3) {
          WriteLog(prefix + ">:  " + idFile + " Exited afther " + QString::number(requests) + " Attempt", true);
          WriteLog("[SendRequestChunkFile] DeleteFileFromList FTS_FileError " + idFile);
          endFile();
          return;
        }
        WriteLog("[SendRequestChunkFile]:<" + threadTag() + ">:  Retry " + idFile + " Attempt :" +
                 QString::number(requests + 1) + " Chunk Requested:" + QString::number(NumChunk) +
                 " msec beetween : " + QString::number(FileTransferNowMs() - lastRequest));
        send = true;
      }
      if (send) {
        // Checked before each send, not on each poll, so a peer that drops during the wait is
        // noticed here at the next retry.
        if (!PeerStatusIsConnected(peer->ConnectionStatus())) {
          WriteLog(prefix + ">: Peer disconnected  " + idDest + " DeleteFileFromList FTS_FileError " + idFile);
          endFile();
          return;
        }
        TTransferCommand c;
        c.word = TTransferWord::SendMeChunk;
        c.callerType = CallerType;
        c.fileId = idFile;
        c.chunk = NumChunk;
        c.checksum = Checksum10Chunk;
        lastSent = sendText(idDest, BuildTransferCommand(c));
        // Stamped after the send returns, so time spent in sending does not shorten the peer's
        // time to answer.
        lastRequest = FileTransferNowMs();
        ++requests;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(t.chunkPollMs));
    }
    // Reached by running out of time or by termination. On termination the record is left as it
    // is, and no failure is noted.
    if (!terminating()) {
      WriteLog("[TMRTCFileTransfer.SendRequestChunkFile]:" + idFile + " Chunk Lost DeleteFileFromList FTS_FileError ");
      noteFailure(idFile, TFileFailure::NothingArrived, t.chunkGiveUpMs);
      endFile();
    }
  } catch (const std::exception& e) {
    WriteLog(prefix + ">: EX " + QString::fromUtf8(e.what()), true);
  }
}

// Stores one arrived chunk and reports the progress. It returns true only when bytes were written;
// an unknown file, missing facts, a stopped file, a repeated chunk and a failed write all give
// false. Compression is an output, set to the file's own mark just before the write and left
// untouched on the earlier exits.
bool TMRTCFileTransfer::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int32_t Chunk, char CallerType,
                                       QString& Compression) {
  TTransferRecordRef r;
  try {
    r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
  } catch (const std::exception& e) {
    WriteLog("[WriteFileChunk] Chunk " + QString::number(Chunk) + " TryGetFileInfo EX " + QString::fromUtf8(e.what()));
  }
  if (!r) {
    WriteLog("[WriteFileChunk] File " + idFile + " not found ", true);
    return false;
  }
  try {
    TFileFacts f;
    int32_t written = 0;
    int64_t held = 0;
    int64_t msBetween = 0;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      TFileControl& fc = *r->file;
      // Nothing is written before InfoFile has told the size and the chunk count.
      if (!r->infoReceived || fc.StopToTransferFile()) return false;
      // A retried request can bring the same chunk twice. The second copy is dropped here, before
      // the byte count and the events, so the progress does not count it again.
      if (fc.IsChunkReceived(Chunk)) {
        WriteLog("[WriteFileChunk] Chunk " + QString::number(Chunk) + " just received ");
        return false;
      }
      const QDateTime now = MorvaneClock::now();
      // A stamp of zero means that no chunk came before. The first chunk only sets the stamp, as
      // there is no interval to measure yet.
      if (fc.DateTineReceivePreviousChunk().toMSecsSinceEpoch() == 0) {
        fc.setDateTineReceivePreviousChunk(now);
      } else {
        fc.setMSecToReceiveLastChunk(fc.DateTineReceivePreviousChunk().msecsTo(now));
        fc.setDateTineReceivePreviousChunk(now);
      }
      Compression = fc.Compression();
      written = fc.WriteChunk(Buff, Chunk, fc.Compression());
      if (written < 1) {
        WriteLog("[WriteFileChunk] " + idFile + " write 0 byte ", true);
        return false;
      }
      r->lastActivityMs = FileTransferNowMs();
      // The last chunk is usually short, so a complete file reports its real size. With 100000
      // bytes in chunks of 32768, three chunks give 98304, and the fourth gives 100000 instead of
      // 131072.
      held = fc.ReceivedChunks() == fc.TotalChunks() ? fc.Size() : int64_t(fc.ReceivedChunks()) * fc.ChunkSize();
      msBetween = fc.MSecToReceiveLastChunk();
      // Copied out under the lock so that the message and the events below run without holding it.
      f = FileFactsOfLocked(fc);
    }
    _BytesReceived += written;
    // A file with a mark was started by a single SendFile, so its sender sees no request per
    // chunk; ProgFile tells it what has been stored. If this message cannot be sent it is only
    // logged, since the chunk itself is already written.
    if (!f.compression.isEmpty()) {
      TTransferCommand c;
      c.word = TTransferWord::ProgFile;
      c.fileId = f.id;
      c.peerId = f.idPeer;
      c.size = f.size;
      c.fileName = WireOf(f.fileName);
      c.destPath = f.destPath;
      c.direction = DirectionLetter(f.transferType);
      // The bytes stored by WriteChunk, while packetLength further down is the size of the data as
      // it arrived; the two can differ for compressed chunks.
      c.bytesWritten = written;
      c.bytesHeld = held;
      c.onClipboard = f.onClipboard;
      c.callerType = CallerType;
      c.msBetweenChunks = msBetween;
      c.packetLength = Buff.size();
      c.onFileTransfer = f.onFileTransfer;
      const QString text = BuildTransferCommand(c);
      if (!sendText(f.idPeer, text)) WriteLog("[WriteFileChunk] not set msg to peer " + f.idPeer + ": " + text);
    }
    // Only a requested file outside the clipboard reports through SyncOnReceiveBytes; clipboard
    // and offered files go through the host event.
    if (CallerType == kCallerRequested) {
      if (f.onClipboard)
        SyncOnHostEventFileTransfer(f.id, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring,
                                    written, held, TFT_Progress, f.onClipboard, f.dragged());
      else
        SyncOnReceiveBytes(f.id, written, f.size, held, f.onFileTransfer);
    } else {
      SyncOnHostEventFileTransfer(f.id, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring,
                                  written, held, TFT_Progress, f.onClipboard, f.dragged());
    }
    return true;
  } catch (const std::exception& e) {
    WriteLog("[WriteFileChunk] Chunk " + QString::number(Chunk) + " EX " + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// Fills a set of chunks from data already on this computer instead of from the peer, then raises
// the same kind of progress events as WriteFileChunk. True means that the record was found and had
// its facts; the number of bytes goes only into the events.
bool TMRTCFileTransfer::WriteFileSetChunkFromLocal(const QString& idFile, int32_t Chunk, char CallerType,
                                                   bool& IsEof) {
  // Cleared first, so the early returns below never leave the caller with an old value.
  IsEof = false;
  TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
  if (!r) return false;
  int32_t bytes = 0;
  int64_t total = 0;
  TFileFacts f;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    if (!r->infoReceived) return false;
    bytes = r->file->WriteFileSetChunkFromLocal(Chunk);
    // Read under the same lock as the write, so it tells whether the file is complete as of this
    // set.
    IsEof = r->file->ReceivedChunks() == r->file->TotalChunks();
    // The progress here is the file's write position, not a figure worked out from the chunk count
    // as in WriteFileChunk.
    total = r->file->FileWritePosition();
    r->lastActivityMs = FileTransferNowMs();
    f = FileFactsOfLocked(*r->file);
  }
  if (CallerType == kCallerOffered || f.onClipboard)
    SyncOnHostEventFileTransfer(f.id, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring, bytes,
                                total, TFT_Progress, f.onClipboard, f.dragged());
  else
    SyncOnReceiveBytes(f.id, bytes, f.size, total, f.onFileTransfer);
  return true;
}
