// How a file ends on each side: the receiver checks the data against the sender's MD5 and
// puts it in place, both sides remove their records and report the end.

#include "engine/session/file_transfer.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_process.h"
#include "engine/session/file_transfer_internal.h"

#include <QFileInfo>

using namespace MRTCFileTransferProtocol;

namespace {

QString callerText(char c) { return QString(QLatin1Char(c)); }

}  // namespace

// Called as chunks arrive. Only the call that finds the file complete gets FTS_Verifying back; it
// then hands the check to startCheck, by which time markIfComplete has already let go of the
// record's lock.
TMRTCFileTrasnferStatus TMRTCFileTransfer::FileTransferStatus(const QString& idFile, char CallerType) {
  TTransferRecordRef r;
  const TMRTCFileTrasnferStatus status = markIfComplete(idFile, CallerType, r);
  if (status == FTS_Verifying) startCheck(r, CallerType);
  return status;
}

// FTS_Transferring covers everything that must not start a check: an unknown id, chunks still
// missing, or a file whose status has already moved on. The record argument is filled only when
// FTS_Verifying is returned, so the caller must not use it otherwise.
TMRTCFileTrasnferStatus TMRTCFileTransfer::markIfComplete(const QString& idFile, char CallerType,
                                                         TTransferRecordRef& record) {
  TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
  if (!r) {
    WriteLog("[FileTransferStatus] File not founded ");
    return FTS_Transferring;
  }
  TFileFacts f;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    if (r->file->ReceivedChunks() != r->file->TotalChunks()) return FTS_Transferring;
    // Only the chunk that completes the file starts the check, and only once.
    if (r->file->TransferStatus() != FTS_Transferring) return FTS_Transferring;
    // The status changes under the same lock as the two tests above. If two threads deliver the
    // last chunks together, the first sets FTS_Verifying and the second then fails the status
    // test, so one check is started and not two.
    r->file->SetFileTransferStatus(FTS_Verifying);
    // The facts are copied while the lock is held so that the events below can be raised without
    // it; a handler that comes back for the same record would otherwise block on a mutex that is
    // not recursive.
    f = FileFactsOfLocked(*r->file);
  }
  if (CallerType == kCallerRequested) {
    if (f.onClipboard)
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Verifying, 0, 0,
                                  TFT_Complete, true, false);
    else
      SyncOnFileComplete(idFile, f.idPeer, f.size, f.fileName, 0, FTS_Verifying, 1, f.onFileTransfer);
  } else {
    WriteLog("[FileTransferStatus] SyncOnhOSTFileComplete GC_isHost not OnClipboard " + idFile);
    SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Verifying, 0, 0,
                                TFT_Complete, f.onClipboard, f.dragged());
  }
  WriteLog("[FileTransferStatus]: FTS_Verifying " + idFile);
  record = r;
  return FTS_Verifying;
}

void TMRTCFileTransfer::startCheck(const TTransferRecordRef& r, char CallerType) {
  // The lambda takes its own copies of the record reference and caller type, because the caller's
  // variables may be gone when the task runs. The captured this is a plain pointer, so the object
  // must outlive the task.
  runTask(QStringLiteral("CheckFile"), [this, r, CallerType] { CheckFile(r, CallerType, false); });
}

// Works in two stages. Checksum and placement happen under the record's lock, leaving their
// outcome in local variables; the message to the peer and the removal from the list follow with
// the lock free. Close0kFileTransfer calls it directly, so it must be entered without the lock.
void TMRTCFileTransfer::CheckFile(const TTransferRecordRef& FileC, char CallerType, bool SkipChecksum) {
  if (!FileC) return;
  TFileFacts f;
  QString received;
  bool matches = false;
  bool placed = false;
  bool inUse = false;
  QString placeError;
  QString destination;
  {
    std::lock_guard<std::mutex> guard(FileC->lock);
    TFileControl& fc = *FileC->file;
    // Set here as well because a file coming through Close0kFileTransfer has not passed
    // markIfComplete.
    fc.SetFileTransferStatus(FTS_Verifying);
    f = FileFactsOfLocked(fc);
    destination = fc.LocalFileName();
    try {
      // An empty file has no chunk that opened its storage: this makes it, so an empty file
      // is put in place like any other instead of ending as "in use".
      received = fc.CalculateReceivedFileChecksum();
    } catch (const std::exception& e) {
      // After an exception, received stays empty, which the matches test below treats as a failed
      // check.
      WriteLog("[CheckFile] " + f.id + " checksum EX " + QString::fromUtf8(e.what()), true);
    }
    WriteLog("[CheckFile] " + f.id + " ReleaseFile ");
    fc.ReleaseFile(false);
    // SkipChecksum drops the comparison but not the need for a computed sum. With it set, a
    // received sum that differs from f.checksum still passes, while an empty one fails and the
    // file ends as FTS_FileError.
    matches = !received.isEmpty() && (SkipChecksum || received == f.checksum);
    if (matches) {
      // The in-use test comes first so that nothing is written over a destination someone holds.
      // After it, a file with a compression name is saved from memory, to the map for the
      // clipboard or to the destination otherwise, and a plain file is moved from its temporary
      // name.
      if (!f.onClipboard && IsFileInUse(destination)) {
        inUse = true;
        placeError = destination + " is in use";
      } else if (!f.compression.isEmpty()) {
        if (f.onClipboard) {
          WriteLog("[CheckFile] " + f.id + " try to save  to MAP ");
          placed = fc.SaveFileToMap();
        } else {
          WriteLog("[CheckFile] " + f.id + " try to save  to " + destination);
          placed = fc.SaveFileFromMemory(destination);
        }
        if (!placed) placeError = "save failed";
      } else if (!f.onClipboard) {
        WriteLog("[CheckFile] " + f.id + " try to Move " + f.tempFileName + " to " + destination);
        placed = MoveFileIntoPlace(f.tempFileName, destination, placeError);
      }
    }
  }
  const char direction = DirectionLetter(f.transferType);
  const char list = ReceivingSideList(CallerType);
  const QString wireName = WireOf(f.fileName);
  auto report = [&](TMRTCFileTrasnferStatus status) {
    // Both caller types hear the result: a sender that never heard of a failure would keep
    // its record (and with it a queue slot) until someone stops it.
    const bool sent = SendFileCheckResult(f.idPeer, f.id, wireName, f.size, direction, CallerType, status,
                                          f.onFileTransfer, f.onClipboard);
    WriteLog("[CheckFile]: " + f.id + " msg to peer " + f.idPeer + (sent ? " sended." : " not sended."));
  };
  // The inner braces matter: DeleteFileFromList locks the same record again, so the lock taken to
  // store the status must be released before the call.
  auto finish = [&](TMRTCFileTrasnferStatus status) {
    {
      std::lock_guard<std::mutex> guard(FileC->lock);
      FileC->file->SetFileTransferStatus(status);
    }
    WriteLog("[CheckFile] DeleteFileFromList " + StatusText(status) + " " + f.id);
    DeleteFileFromList(f.id, status, list, CallerType);
  };
  if (!matches) {
    WriteLog("[CheckFile] " + f.id + " **FAILED CHECKSUM DIFFERENT** : Recived: " + received +
                 " <> Orirginal: " + f.checksum,
             true);
    // Each way out reports first and finishes second, so the peer's message is sent before the
    // local record is removed and its data channel closed.
    report(FTS_FileError);
    finish(FTS_FileError);
    return;
  }
  if (!placed) {
    WriteLog("[CheckFile]:" + f.id + " Failed to put file in place " + destination + " - " + placeError, true);
    // "In use" only when the destination really is; any other failure is an error.
    const TMRTCFileTrasnferStatus status = (!f.onClipboard && inUse) ? FTS_FileInUse : FTS_FileError;
    report(status);
    finish(status);
    return;
  }
  // Failures in this block are only logged. The file is already in place, so it still ends as
  // FTS_Completed.
  if (!f.onClipboard) {
    // Access and time go on before anyone hears of the file.
    QString error;
    if (SetFolderDefaultAccess(destination, error))
      WriteLog("[CheckFile]: SetFolderSecurityInfo success");
    else
      WriteLog("[CheckFile]: SetFolderSecurityInfo not success " + error);
    if (!f.lastWriteTime.isEmpty()) {
      if (SetLastWriteTimeUtc(destination, f.lastWriteTime, error))
        WriteLog("[CheckFile]: SetLastWriteTime success ");
      else
        WriteLog("[CheckFile]: SetLastWriteTime EX: " + error);
    }
  }
  WriteLog("[CheckFile]: " + f.id + " Completed successfully.");
  report(FTS_Completed);
  finish(FTS_Completed);
}

// Ends a file of zero length, for which no chunk will arrive to trigger FileTransferStatus. It
// sets the totals to 0 and runs CheckFile itself, with the checksum comparison skipped, so the
// file is finished when this returns.
void TMRTCFileTransfer::Close0kFileTransfer(const QString& idFile, char CallerType) {
  TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(CallerType), idFile);
  if (!r) {
    WriteLog("[Close0kFileTransfer] File not founded ");
    return;
  }
  {
    // This scope must close before CheckFile is called, since that takes the same lock.
    std::lock_guard<std::mutex> guard(r->lock);
    r->file->setTotalChunks(0);
    r->file->setSize(0);
    r->infoReceived = true;
  }
  WriteLog("[Close0kFileTransfer]  Checkfile " + idFile + " File checked");
  CheckFile(r, CallerType, true);
  WriteLog("[Close0kFileTransfer] " + idFile + " File checked");
}

// Turns a final status into a message. FTS_FileError and FTS_FileInUse share the word VerFFailed
// and differ only in the inUse flag. Any other status except FTS_Completed sends nothing and
// returns false.
bool TMRTCFileTransfer::SendFileCheckResult(const QString& idPeer, const QString& idFile, const QString& FileName,
                                            int64_t Size, char Direction, char CallerType,
                                            TMRTCFileTrasnferStatus FileStatus, bool OnFileTrasnfer,
                                            bool OnClipboard) {
  TTransferCommand c;
  if (FileStatus == FTS_Completed)
    c.word = TTransferWord::FileComplete;
  else if (FileStatus == FTS_FileError || FileStatus == FTS_FileInUse)
    c.word = TTransferWord::VerFFailed;
  else
    return false;
  c.callerType = CallerType;
  c.fileId = idFile;
  c.inUse = FileStatus == FTS_FileInUse;
  c.fileName = FileName;
  c.size = Size;
  c.direction = Direction;
  c.onFileTransfer = OnFileTrasnfer;
  c.onClipboard = OnClipboard;
  return sendText(idPeer, BuildTransferCommand(c));
}

void TMRTCFileTransfer::SetFileInVerifingStatus(const QString& idFile, char List, char Caller) {
  try {
    TTransferRecordRef r = TryGetFileInfo(List, idFile);
    if (!r) return;
    TFileFacts f;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      r->file->SetFileTransferStatus(FTS_Verifying);
      f = FileFactsOfLocked(*r->file);
    }
    TPeerRef peer = peerOf(f.idPeer);
    if (!peer) return;
    // The kind of peer decides which event is raised: a peer of type TPType_Control means this
    // side is the host. On the control side, a clipboard file raises an event only for
    // kCallerRequested. DeleteFileFromList chooses in the same way, so the verifying and final
    // events go to the same place.
    if (peer->PeerType() == TPeerType::TPType_Control) {
      WriteLog("[SetFileInVerifingStatus] SyncOnHostEventFileTransfer Host Verifying " + idFile);
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Verifying, 0, 0,
                                  TFT_Complete, f.onClipboard, f.dragged());
    } else if (!f.onClipboard) {
      WriteLog("[SetFileInVerifingStatus] SyncOnFileComplete  Control Verifying  " + idFile);
      SyncOnFileComplete(idFile, f.idPeer, f.size, f.fileName, 0, FTS_Verifying, 1, f.onFileTransfer);
    } else if (Caller == kCallerRequested) {
      WriteLog("[SetFileInVerifingStatus] SyncOnHostEventFileTransfer Control Verifying  " + idFile);
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Verifying, 0, 0,
                                  TFT_Complete, f.onClipboard, f.dragged());
    }
  } catch (const std::exception& e) {
    WriteLog("[SetFileInVerifingStatus]: EX " + QString::fromUtf8(e.what()), true);
  }
}

// Ends a file as failed on this side only; no message goes to the peer from here. The caller type
// picks the list, kListRequest for kCallerOffered and kListQueue for anything else.
void TMRTCFileTransfer::SetFileInError(const QString& idFile, char CallerType) {
  try {
    const char list = CallerType == kCallerOffered ? kListRequest : kListQueue;
    TTransferRecordRef r;
    if (CallerType == kCallerOffered) {
      std::lock_guard<std::recursive_mutex> guard(_CS);
      r = TryGetFileInfo(list, idFile);
    } else {
      r = TryGetFileInfo(list, idFile);
    }
    if (r) {
      {
        std::lock_guard<std::mutex> guard(r->lock);
        r->file->SetFileTransferStatus(FTS_FileError);
      }
      WriteLog(CallerType == kCallerOffered ? "[SetFileInError] Host remove from list" + idFile
                                            : "[SetFileInError] Control remove from list " + idFile);
    } else {
      WriteLog(CallerType == kCallerOffered ? "[SetFileInError] File not found in _RequestFile " + idFile
                                            : "[SetFileInError] File not found in _FilesInQueue " + idFile);
    }
    WriteLog("[TMRTCFileTransfer.SendRequestChunkFile]: SetFileError DeleteFileFromList FTS_FileError " + idFile);
    // Called even when the id was not found above. DeleteFileFromList then looks once more and, if
    // there is still no record, logs that and raises no event.
    DeleteFileFromList(idFile, FTS_FileError, list, CallerType);
  } catch (const std::exception& e) {
    WriteLog("[SetFileInVerifingStatus]: EX " + QString::fromUtf8(e.what()), true);
  }
}

// Unlike DeleteFileFromList, this raises the end event even if no record exists, using the values
// passed in. That is why the peer, size and name are arguments.
void TMRTCFileTransfer::SetFileInUse(const QString& FileID, const QString& IDPeer, const QString& FileName,
                                     int64_t Size, bool OnFileTransfer) {
  TTransferRecordRef r;
  {
    // Removal, slot and offer are handled under one hold of _CS, so other code that takes _CS
    // cannot see the record gone with its slot still taken. The event and closeRecord come after
    // it is released.
    std::lock_guard<std::recursive_mutex> guard(_CS);
    // A record of either list: a receiver told that its source is held keeps it in the
    // list of its caller type, which is not always _FilesInQueue.
    r = RemoveFileInfo(kListQueue, FileID);
    if (!r) r = RemoveFileInfo(kListRequest, FileID);
    // The slot goes whether or not a record was ever listed (an offer answered with
    // FileLocked, a destination in use before the record was listed).
    releaseSlot(FileID);
    offers_.remove(FileID);
  }
  // A peer's report names the file by id only; the record knows its name.
  QString name = FileName;
  // A name given by the caller wins; the record is asked only when that name is empty.
  if (name.isEmpty() && r) name = FileFactsOf(r).fileName;
  SyncOnFileComplete(FileID, IDPeer, Size, name, 0, FTS_FileInUse, 1, OnFileTransfer);
  if (r) {
    WriteLog("[SetFileInUse]: " + FileID + " (" + name + ") REMOVED from _FilesInQueue ");
    closeRecord(r);
  }
  WriteLog("[SetFileInUse]: " + FileID + " (" + name + ") NumFileInQueue: " + QString::number(NumFileInQueue()));
}

// Taking the record off its list is the gate for all the rest. Without a record, the method frees
// no slot, closes no channel and raises no event, so a repeated call for a finished id only writes
// a log line.
void TMRTCFileTransfer::DeleteFileFromList(const QString& idFile, TMRTCFileTrasnferStatus FileStatus, char ListType,
                                           char Caller) {
  TTransferRecordRef r;
  try {
    r = RemoveFileInfo(ListType, idFile);
  } catch (const std::exception& e) {
    WriteLog("[DeleteFileFromList] " + idFile + " removed from  EX " + QString::fromUtf8(e.what()), true);
  }
  if (!r) {
    WriteLog("[DeleteFileFromList] File not found in _FilesInQueue " + idFile + " cause " + StatusText(FileStatus));
    return;
  }
  {
    // This block ends before the record's lock is taken, so the method does not itself hold _CS
    // and the record's lock together. Keep it that way when adding steps.
    std::lock_guard<std::recursive_mutex> guard(_CS);
    releaseSlot(idFile);
    offers_.remove(idFile);
  }
  try {
    TFileFacts f;
    kovr_handle channel = 0;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      // A loop still working on the record ends at its next look at it.
      r->file->StopTransferFile();
      f = FileFactsOfLocked(*r->file);
      channel = r->file->DataChannel();
      // The handle is taken out and zeroed in one step under the lock, so later code reading the
      // record finds 0 and does not close the channel a second time. The closing itself is done
      // without the lock.
      r->file->setDataChannel(0);
    }
    // Wakes loops waiting on this record so that they notice the stop set above instead of
    // sleeping on. It comes before the peer lookup, so they are woken even when the peer is gone.
    r->progress.notify_all();
    TPeerRef peer = peerOf(f.idPeer);
    if (!peer) return;
    if (channel) peer->CloseDataChannel(channel);
    if (peer->PeerType() == TPeerType::TPType_Control) {
      WriteLog("[DeleteFileFromList] Host SyncOnHostEventFileTransfer " + idFile);
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FileStatus, 0, 0,
                                  TFT_Complete, f.onClipboard, f.dragged());
    } else if (!f.onClipboard) {
      WriteLog("[DeleteFileFromList] Control " + idFile + " SyncOnFileComplete ");
      // This event carries the full destination, unlike the verifying event, which carries
      // f.fileName. The two parts are joined without a separator: "C:/in/" and "a.txt" give
      // "C:/in/a.txt", so destPath has to end with its own.
      SyncOnFileComplete(idFile, f.idPeer, f.size, f.destPath + BareName(f.fileName), f.attribute, FileStatus,
                         f.attempts, f.onFileTransfer);
    } else if (Caller == kCallerRequested) {
      WriteLog("[DeleteFileFromList] Control " + idFile + " SyncOnHostEventFileTransfer  " + callerText(Caller));
      SyncOnHostEventFileTransfer(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FileStatus, 0, 0,
                                  TFT_Complete, f.onClipboard, f.dragged());
    }
  } catch (const std::exception& e) {
    WriteLog("[DeleteFileFromList] " + idFile + " EX " + QString::fromUtf8(e.what()), true);
  }
}

// Asked on the sending side, where a missing record is the sign that the transfer has ended. An id
// that was never listed therefore also gives true, while an unknown caller type gives false
// without looking at a list.
bool TMRTCFileTransfer::IsVerifyEnded(const QString& idFile, char CallerType) {
  if (CallerType != kCallerRequested && CallerType != kCallerOffered) return false;
  return !TryGetFileInfo(SendingSideList(CallerType), idFile);
}
