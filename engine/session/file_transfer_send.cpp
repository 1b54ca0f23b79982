// The side that holds a file: offering it (ReceiveFile), answering a request with its facts
// (InfoFile), sending one requested chunk, or streaming the whole file.

#include "engine/session/file_transfer.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/file_transfer_internal.h"

#include <QFileInfo>

using namespace MRTCFileTransferProtocol;

namespace {

// QLatin1Char keeps the byte a character, so joining it to a log line adds a letter and not a
// number.
QString callerText(char c) { return QString(QLatin1Char(c)); }

}  // namespace

// Offers a file without a folder limit: the empty last argument makes SendFileInfo check the path
// itself before it opens the record.
void TMRTCFileTransfer::SendFile(const QString& idDest, const QString& FileName, const QString& DestPath,
                                 int64_t FileSize, int32_t Attempt, bool OnFileTrasfer, bool OnClipboard) {
  sendOffer(idDest, FileName, DestPath, FileSize, Attempt, OnFileTrasfer, OnClipboard, QString());
}

// Announces a file to the peer and remembers the offer under the id the peer will use when it asks
// for it. The offer is undone if the text cannot be sent or something throws, so a failed send
// leaves neither an entry in offers_ nor a taken slot.
void TMRTCFileTransfer::sendOffer(const QString& idDest, const QString& FileName, const QString& DestPath,
                                  int64_t FileSize, int32_t Attempt, bool OnFileTrasfer, bool OnClipboard,
                                  const QString& confineRoot) {
  // Declared outside the try so that the catch can undo the offer. It stays empty until MakeFileID
  // has returned, and an exception before that has nothing to take back.
  QString offerId;
  try {
    TTransferCommand c;
    c.word = TTransferWord::ReceiveFile;
    c.fileName = FileName;
    c.destPath = DestPath;
    c.attempt = Attempt;
    c.chunkLength = kChunkLength;
    c.size = FileSize;
    c.onFileTransfer = OnFileTrasfer;
    c.onClipboard = OnClipboard;
    const QString text = BuildTransferCommand(c);
    WriteLog("[SendFile]: " + text);
    // The id the receiver will give the file: its SendMeFile (or FileLocked) names it.
    offerId = MakeFileID(FileName, idDest, ownId(), DestPath, QLatin1String(kDevicePC));
    {
      // The offer is stored before the text goes out, because the answer may arrive as soon as the
      // peer has read it. The inner block ends the lock before sendText, so _CS is not held by
      // this block during the send.
      std::lock_guard<std::recursive_mutex> guard(_CS);
      offers_.insert(offerId, TOffer{idDest, FileName, confineRoot});
    }
    if (!sendText(idDest, text)) {
      WriteLog("[SendFile]:SendMSGToPeer fails ", true);
      std::lock_guard<std::recursive_mutex> guard(_CS);
      offers_.remove(offerId);
      releaseSlot(offerId);
    }
  } catch (const std::exception& e) {
    WriteLog("[SendFile]:EX " + QString::fromUtf8(e.what()), true);
    if (!offerId.isEmpty()) {
      std::lock_guard<std::recursive_mutex> guard(_CS);
      offers_.remove(offerId);
      releaseSlot(offerId);
    }
  }
}

// Answers a request for a file. It takes the stored offer, opens a TFileControl, copies its facts
// into an InfoFile command, and then either drops the file as locked or lists it for the chunk
// senders. A missing file or a failed open is answered with FileError instead, and no record is
// listed.
void TMRTCFileTransfer::SendFileInfo(int32_t LungChunk, const QString& idDest, const QString& FileName,
                                     const QString& idFile, const QString& DestPath, char CallerType,
                                     bool OnFileTransfer, bool OnClipboard, const QString& DeviceSource,
                                     const QString& Compression, int32_t Attempt) {
  QString confineRoot;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    const TOffer offer = offers_.take(idFile);
    if (offer.peerId == idDest) confineRoot = offer.confineRoot;
  }
  // Missing (or not a plain file): the receiver is told for either caller type, so neither
  // side keeps a record that waits for a file that will never come.
  auto fileError = [&](const QString& why) {
    // Runs only before a record is listed, so there is no list entry to remove. The reason is
    // empty when the path check fails and holds the exception text when the open fails.
    WriteLog("[SendFileInfo]:File " + FileName + " not found " + why);
    SetFileInError(idFile, CallerType);
    releaseSlot(idFile);
    sendText(idDest, BuildFileWord(TTransferWord::FileError, CallerType, idFile));
  };
  const QString local = LocalPathOf(FileName);
  // A confined file is looked at only through the one file the record opens below its folder.
  if (local.isEmpty() || (confineRoot.isEmpty() && !QFileInfo(local).isFile())) {
    fileError(QString());
    return;
  }
  // Written as UTC digits without separators: 2 March 2024, 09:05:07 gives 20240302090507. A
  // failure to read the time is only logged; the text stays empty, setLastWriteTime is skipped and
  // the transfer goes on.
  QString lastWrite;
  try {
    if (confineRoot.isEmpty())
      lastWrite = QFileInfo(local).lastModified().toUTC().toString(QStringLiteral("yyyyMMddhhmmss"));
  } catch (const std::exception& e) {
    WriteLog("[SendFileInfo]: GetLastWriteTime " + FileName + " EX " + QString::fromUtf8(e.what()));
  }
  // The receiver's kind is judged from the path alone: one with a forward slash anywhere counts as
  // kDeviceMAC, while C:\Temp\a.txt or an empty path counts as kDevicePC.
  const QString device = DestPath.contains(QLatin1Char('/')) ? QLatin1String(kDeviceMAC) : QLatin1String(kDevicePC);
  WriteLog("[SendFileInfo]: TFileControl.Create " + callerText(CallerType) + " " + LogPath() + " (" + FileName + ") (" +
           DestPath + ") " + QString::number(LungChunk) + " " + device + " LW " + lastWrite);
  std::unique_ptr<TFileControl> fc;
  try {
    fc = std::make_unique<TFileControl>(OnFileTransfer, OnClipboard, LungChunk, ownId(), FileName, idDest, TempPath(),
                                        DeviceSource, device, idFile, DestPath, true, 0, LogActive(), LogPath(),
                                        DebugOn(), confineRoot);
  } catch (const std::exception& e) {
    fileError(QString::fromUtf8(e.what()));
    return;
  }
  // For a confined file the time comes from the opened record, which is why this has to wait until
  // the constructor has succeeded.
  if (!confineRoot.isEmpty()) lastWrite = fc->LastWriteTime();
  if (!Compression.isEmpty()) fc->setCompression(Compression);
  if (!lastWrite.isEmpty()) fc->setLastWriteTime(lastWrite);
  fc->setTransferAttempts(Attempt);
  // The facts are copied out while fc still owns the file. Further down fc is either reset or
  // moved into the record, so the code after that point may use only f and info. No record lock is
  // needed yet, since nobody else can reach the object.
  const TFileFacts f = FileFactsOfLocked(*fc);
  const bool locked = fc->FileLocked();
  TTransferCommand info;
  info.word = TTransferWord::InfoFile;
  info.callerType = CallerType;
  info.fileId = idFile;
  info.totalChunks = fc->TotalChunks();
  info.checksum = fc->Checksum();
  info.size = fc->Size();
  info.lastChunkSize = fc->LastChunkSize();
  info.locked = locked;
  info.attributes = fc->Attribute();
  info.onFileTransfer = fc->OnFileTrasnfer();
  info.lastWriteTime = lastWrite;
  info.compression = Compression;
  // A locked file is still answered with InfoFile, with its locked flag set, but no new record is
  // listed for it. An offered file reports the lock to the host even for the clipboard; a
  // requested one stays silent for the clipboard.
  if (locked) {
    WriteLog("[SendFileInfo]:FILE " + FileName + " LOCKED " + idFile + " ");
    if (CallerType == kCallerOffered) {
      SetFileInUse(idFile, idDest, f.fileName, f.size, f.onFileTransfer);
      SyncOnHostEventFileTransfer(idFile, idDest, f.size, f.fileName, f.destPath, f.transferType, FTS_FileInUse, 0, 0,
                                  TFT_Complete, f.onClipboard, f.dragged());
    } else if (!f.onClipboard) {
      SyncOnHostEventFileTransfer(idFile, idDest, f.size, f.fileName, f.destPath, f.transferType, FTS_FileInUse, 0, 0,
                                  TFT_Complete, false, f.dragged());
    }
    // Lets go of the file before the answer is sent.
    fc.reset();
  } else {
    WriteLog("[SendFileInfo]:Try to add file to queue " + callerText(CallerType) + " " + idFile + " (" +
             QString::number(LungChunk) + ") " + idFile);
    auto record = std::make_shared<TTransferRecord>(std::move(fc));
    const char list = SendingSideList(CallerType);
    // The same file asked for again replaces the earlier record, which stops.
    if (TTransferRecordRef old = listOf(list).remove(idFile)) closeRecord(old);
    // The record must be listed before InfoFile goes out below, because the receiver may ask for
    // chunks at once and both SendFileChunk and streamFile find the file through this list.
    listOf(list).add(record);
    if (CallerType == kCallerRequested && !f.onClipboard)
      SyncOnHostEventFileTransfer(idFile, idDest, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring, 0,
                                  0, TFT_Add, false, f.dragged());
  }
  sendText(idDest, BuildTransferCommand(info));
}

// Sends one chunk that the receiver asked for, so the pace is set by the requests and not by a
// loop here. The record lock covers reading the chunk and is released before the send, so that a
// slow channel does not block others who need the record.
void TMRTCFileTransfer::SendFileChunk(const QString& idDest, const QString& idFile, int32_t Chunk,
                                      const QString& /*FChekSum*/, char CallerType) {
  try {
    TTransferRecordRef r = TryGetFileInfo(SendingSideList(CallerType), idFile);
    if (!r) {
      WriteLog("[SendFileChunk] " + idFile + " not founded " + callerText(CallerType));
      return;
    }
    TPeerRef peer = peerOf(idDest);
    if (!peer) return;
    QByteArray buffer;
    int32_t uncompressed = 0;
    int32_t length = 0;
    kovr_handle channel = 0;
    bool opened = false;
    QString label;
    TFileFacts f;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      // The first requested chunk creates the data channel and the record keeps it, so later
      // chunks reuse the same one. The opened flag moves the log line to after the lock.
      if (!r->file->DataChannel()) {
        r->file->setDataChannel(peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DCP_kVeryLow));
        opened = true;
      }
      channel = r->file->DataChannel();
      // Sent raw and whole; a set checksum in the request is not compared.
      QString error;
      length = r->file->GetChunk(buffer, Chunk, uncompressed, error, QString(), QString());
      if (length < 0) length = 0;
      r->lastActivityMs = FileTransferNowMs();
      f = FileFactsOfLocked(*r->file);
      f.size = r->file->Size();
    }
    if (opened) WriteLog("[SendFileChunk]: dataChannel created " + label);
    const QByteArray packet = BuildChunkPacket(CallerType, idFile, Chunk, buffer.left(length));
    if (TSessionLease s(this); s && !packet.isEmpty())
      s->SendChunkToPeer(idDest, channel, false, packet, timings().sendTimeOutMs);
    _BytesSended += uncompressed;
    int64_t total = 0;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      total = r->file->FileReadPosition();
    }
    // Progress takes one of three ways: a requested file raises a host event unless it is for the
    // clipboard, an offered clipboard file raises the event marked as clipboard, and any other
    // offered file goes through SyncOnSendBytes.
    if (CallerType == kCallerRequested) {
      if (!f.onClipboard)
        SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType,
                                    FTS_Transferring, uncompressed, total, TFT_Progress, false, f.dragged());
    } else if (f.onClipboard) {
      WriteLog("[SendFileChunk] SyncOnHostEventFileTransfer OnClipboard GC_IsHost");
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring,
                                  uncompressed, total, TFT_Progress, true, f.dragged());
    } else {
      SyncOnSendBytes(idFile, uncompressed, f.size, total, f.onFileTransfer, true);
    }
  } catch (const std::exception& e) {
    WriteLog("[SendFileChunk] " + idFile + " EX " + QString::fromUtf8(e.what()), true);
  }
}

// Returns false only when the channel stays too full beyond stallMs; true also covers stop and
// shutdown, which streamFile checks itself before the next chunk. With a capacity of 100000 and a
// packet of 30000 the mark is at most 70000. With a capacity of 20000 the difference is negative,
// the mark becomes 1, and the wait lasts until the channel is empty.
bool TMRTCFileTransfer::waitForSendRoom(TWebRtcClientVcl& client, const TTransferRecordRef& r, kovr_handle channel,
                                        int64_t capacity, int64_t packetBytes) {
  // The next chunk goes while the channel holds less than the high-water mark: a few chunks,
  // so that the channel never runs dry while this side reads the next one, and never more
  // than leaves room for it in the channel's own queue.
  int64_t highWater = kSendHighWaterBytes;
  // An empty channel always takes a chunk, whatever its capacity.
  if (capacity > 0) highWater = std::max<int64_t>(1, std::min(highWater, capacity - packetBytes));
  // The limit covers the whole wait and does not start again when the channel drains a little.
  const int64_t since = FileTransferNowMs();
  for (;;) {
    const int64_t held = client.GetDCBufferedAmount(channel);
    // An unknown channel says nothing here: the next send finds out.
    if (held < 0 || held < highWater) return true;
    if (terminating()) return true;
    if (FileTransferNowMs() - since > timings().stallMs) return false;
    // Serves as a one millisecond sleep between polls that a stop can cut short. The lock is taken
    // anew each round, so confirmations can update the record in between.
    std::unique_lock<std::mutex> lock(r->lock);
    if (r->progress.wait_for(lock, std::chrono::milliseconds(1), [&] { return r->file->StopToTransferFile(); }))
      return true;
  }
}

// The strings are captured by value, since the task may run after the caller's references are
// gone.
void TMRTCFileTransfer::SendCompleteFile(const QString& idDest, const QString& idFile, char CallerType) {
  runTask(QStringLiteral("SendCompleteFile"), [this, idDest, idFile, CallerType] { streamFile(idDest, idFile, CallerType); });
}

// Pushes the chunks from 1 to the total without waiting for requests. Each round reads under the
// record lock, sends without it, and then waits either for room in the channel or for the
// receiver's confirmation.
void TMRTCFileTransfer::streamFile(const QString& idDest, const QString& idFile, char CallerType) {
  WriteLog("[SendCompleteFile] START ");
  TTransferRecordRef r = TryGetFileInfo(SendingSideList(CallerType), idFile);
  if (!r) {
    WriteLog("[SendFileChunk] " + idFile + " not found " + callerText(CallerType));
    return;
  }
  // The session is looked up for each call: it may be let go while the file streams.
  TWebRtcClientVcl* client = nullptr;
  {
    TSessionLease s(this);
    if (!s) return;
    client = s->GetClientWebRTC();
  }
  const TTimings t = timings();
  const int64_t started = FileTransferNowMs();
  int32_t total = 0;
  QString compression;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    total = r->file->TotalChunks();
    compression = r->file->Compression();
  }
  // Takes the record lock, which is not recursive, so it must not be called where that lock is
  // already held.
  auto stopped = [&r] {
    std::lock_guard<std::mutex> guard(r->lock);
    return r->file->StopToTransferFile();
  };
  auto stopLine = [&](int32_t n) {
    WriteLog("[SendCompleteFile] " + idFile + " at " + QString::number(n) + "/" + QString::number(total) +
             " break because stopped by user ");
  };
  int64_t bytesSent = 0;
  // Stays 0 until statistics have been read for a new channel; waitForSendRoom then goes by its
  // fixed mark alone.
  int64_t maxSendQueue = 0;
  // Lives outside the loop so that the exit line can show where sending ended. After a full run it
  // is one past the total, so three chunks log 4/3.
  int32_t n = 1;
  QString step;
  try {
    for (; n <= total; ++n) {
      if (terminating() || stopped()) {
        stopLine(n);
        break;
      }
      step = idFile + " Send GetChunk " + QString::number(n);
      QByteArray buffer;
      int32_t uncompressed = 0;
      int32_t length = 0;
      QString error;
      kovr_handle channel = 0;
      {
        std::lock_guard<std::mutex> guard(r->lock);
        length = r->file->GetChunk(buffer, n, uncompressed, error, QString(), compression);
        channel = r->file->DataChannel();
        r->lastActivityMs = FileTransferNowMs();
      }
      if (length < 1) {
        WriteLog("[SendFileChunk] " + idFile + " ERR ilData  " + QString::number(length) + " ERR :" + error, true);
        break;
      }
      const QByteArray packet = BuildChunkPacket(CallerType, idFile, n, buffer.left(length));
      step = idFile + " Send pack " + QString::number(n);
      // SendChunkToPeer can change the handle. Keeping the old value shows whether it did, and a
      // new handle is stored in the record, from which the next round reads it.
      const kovr_handle before = channel;
      bool carried = false;
      if (TSessionLease s(this); s && !packet.isEmpty())
        carried = s->SendChunkToPeer(idDest, channel, before == 0, packet, t.sendTimeOutMs);
      if (!carried) {
        WriteLog("[SendCompleteFile] " + idFile + " break because connection broken (" + step + ")", true);
        break;
      }
      // Counts file bytes before compression, not packet bytes, because the confirmation wait
      // compares this sum with BytesOfFileReceived.
      bytesSent += uncompressed;
      if (channel != before) {
        WriteLog("[SendCompleteFile] set File datachannel ");
        {
          std::lock_guard<std::mutex> guard(r->lock);
          r->file->setDataChannel(channel);
        }
        int64_t bytesOut = 0, bytesIn = 0;
        int32_t sent = 0, received = 0;
        if (client && client->GetDcStatistics(channel, maxSendQueue, sent, received, bytesOut, bytesIn))
          WriteLog("[SendCompleteFile] STATS  " + idFile + " at " + QString::number(n) + "/" + QString::number(total) +
                   " MaxSendQueueSize= " + QString::number(maxSendQueue) + " MessagesSent= " + QString::number(sent) +
                   " MessagesReceived= " + QString::number(received) + " BytesSent= " + QString::number(bytesOut) +
                   " BytesReceived= " + QString::number(bytesIn));
      }
      if (stopped()) {
        stopLine(n);
        break;
      }
      if (n % kSetChunks != 0) {
        if (!client) {
          // No queue to look at: the protocol's pause, longer when more files share the link.
          const int inFlight = NumFileInQueue();
          // With a pause of 5 ms and three files in the queue each waits 15 ms; none or one gives
          // the plain 5 ms.
          const int ms = t.streamPauseMs * (inFlight > 1 ? inFlight : 1);
          std::unique_lock<std::mutex> lock(r->lock);
          r->progress.wait_for(lock, std::chrono::milliseconds(ms),
                               [&] { return r->file->StopToTransferFile() || terminating(); });
        } else if (!waitForSendRoom(*client, r, channel, maxSendQueue, packet.size())) {
          WriteLog("[SendCompleteFile] " + idFile + " at " + QString::number(n) + "/" + QString::number(total) +
                       " break because the channel does not drain",
                   true);
          break;
        }
      } else {
        // At every tenth chunk the receiver has to have confirmed what was sent.
        std::unique_lock<std::mutex> lock(r->lock);
        // The condition runs with the record lock held, so it reads the stop flag directly;
        // calling stopped() here would lock the same mutex twice.
        const bool caughtUp = r->progress.wait_for(lock, std::chrono::milliseconds(t.confirmWaitMs), [&] {
          return r->file->BytesOfFileReceived() >= bytesSent || r->file->StopToTransferFile() || terminating();
        });
        if (!caughtUp)
          WriteLog("[SendCompleteFile] " + idFile + " at " + QString::number(n) + "/" + QString::number(total) +
                       " exit: no receive packets afther 5 seconds ",
                   true);
      }
    }
    if (bytesSent > 0 && DebugOn()) {
      // At least 1 ms, so the division below cannot be by zero. For example, 5000000 bytes in 2000
      // ms give 20 Mbps.
      const int64_t ms = std::max<int64_t>(1, FileTransferNowMs() - started);
      WriteLog("[SendCompleteFile]***** STATS ******  TIME to send " + QString::number(bytesSent) + " Bytes is " +
               QString::number(double(ms) / 1000.0, 'f', 3) + " sec");
      WriteLog("[SendCompleteFile]***** STATS ******  AVERAGE " +
               QString::number(double(bytesSent) * 8.0 / double(ms) * 1000.0 / 1000000.0, 'f', 3) + " Mbps");
    }
    WriteLog("[SendCompleteFile]:" + idFile + " EXIT " + QString::number(n) + "/" + QString::number(total));
  } catch (const std::exception& e) {
    WriteLog("[SendCompleteFile]  EX " + step + " :  " + QString::fromUtf8(e.what()), true);
  }
}

// Names the file by its id alone, with 0 in place of a caller type, and changes no record or offer
// on this side.
void TMRTCFileTransfer::SendStopToReceiveClipboard(const QString& idDest, const QString& idFile) {
  sendText(idDest, BuildFileWord(TTransferWord::STRECLI, 0, idFile));
}
