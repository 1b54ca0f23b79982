// What a peer sends: the one judgement of what a peer may make this component do, and what
// each accepted command, chunk packet and 'S' list causes.

#include "engine/session/file_transfer.h"

#include "engine/core/confined_path.h"
#include "engine/core/datachannel_framing.h"
#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"
#include "engine/session/file_transfer_internal.h"

#include <QRegularExpression>

using namespace MRTCFileTransferProtocol;

namespace {

// Chunks waiting for the chunk worker; a sender that respects the confirmation window never
// has more than a few dozen out.
constexpr int kMaxWaitingChunks = 1024;

bool needsCallerType(TTransferWord w) {
  switch (w) {
    case TTransferWord::SendMeFile:
    case TTransferWord::InfoFile:
    case TTransferWord::FileError:
    case TTransferWord::SendFile:
    case TTransferWord::SendMeChunk:
    case TTransferWord::ProgFile:
    case TTransferWord::Checkusum10OK:
    case TTransferWord::CheckingFile:
    case TTransferWord::FileComplete:
    case TTransferWord::VerFFailed:
    case TTransferWord::IsVerifyEnded:
    case TTransferWord::ChunkPacket: return true;
    default: return false;
  }
}

bool needsFileId(TTransferWord w) {
  switch (w) {
    case TTransferWord::FileLocked:
    case TTransferWord::StopTransferFile:
    case TTransferWord::STDDFI:
    case TTransferWord::STCLFI: return true;
    default: return needsCallerType(w);
  }
}

// The same path in the peers' form, whatever case its drive letter or folders have there.
bool pathBelow(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString base = WithTrailingSeparator(folder);
  return path.startsWith(base, Qt::CaseInsensitive);
}

// What a session would decide when there is none: the peer's own type says which side it is.
TPolicyDecision admitByPeerFlags(const TPeerRef& peer, const TPolicyMessage& message) {
  TPeerFacts facts;
  facts.sender = peer && peer->PeerType() == TPeerType::TPType_Control ? TPolicySender::Controller
                                                                        : TPolicySender::Host;
  if (peer && facts.sender == TPolicySender::Controller) {
    facts.connectedController = true;
    facts.onlyViewing = peer->OnlyWieving();
    facts.shareFiles = peer->ShareFiles();
    facts.shareClipboard = peer->ShareClipboard();
  }
  return PeerPolicyCheck(message, facts);
}

}  // namespace

TPolicyDecision IFileTransferSession::AdmitFromPeer(const TPeerRef& peer, const TPolicyMessage& message) {
  return admitByPeerFlags(peer, message);
}

bool TMRTCFileTransfer::IsNewProcedure(const TPeerRef& peer) {
  return peer && peer->FullversionRemote() >= kVersionStreaming && peer->Device() == QLatin1String(kDevicePC);
}

void TMRTCFileTransfer::AllowPeerToFetchClipboardFiles(const QString& idPeer, const QStringList& paths) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  QStringList wire;
  for (const QString& p : paths) wire << WireOf(LocalPathOf(p));
  clipboardGrants_.insert(idPeer, wire);
}

QString TMRTCFileTransfer::clipboardRootOf(const QString& idPeer, const QString& path) {
  QStringList grants;
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    grants = clipboardGrants_.value(idPeer);
  }
  // Named below an offered folder (or the offered file itself) and really lying there: a
  // link inside the folder that leads out of it offers nothing.
  const QString local = LocalPathOf(path);
  for (const QString& granted : grants) {
    if (!FolderInside(path, granted)) continue;
    const QString root = LocalPathOf(granted);
    MRTCConfinedPath::TFacts facts;
    QString why;
    if (MRTCConfinedPath::StatBeneath(root, local, facts, &why) && (facts.isFile || facts.isDir)) return root;
    WriteLog("[RCPFILE] " + path + " refused: " + why, true);
  }
  return QString();
}

bool TMRTCFileTransfer::ownsRecord(const QString& idPeer, const QString& idFile, char List) {
  TTransferRecordRef r = TryGetFileInfo(List, idFile);
  return r && r->IdPeer == idPeer;
}

bool TMRTCFileTransfer::PeerMayDo(const TPeerRef& peer, TTransferCommand& c, QString& why) {
  using W = TTransferWord;
  if (!peer) {
    why = QStringLiteral("unknown peer");
    return false;
  }
  if (c.word == W::None) {
    why = QStringLiteral("not a transfer command");
    return false;
  }
  const QString pid = peer->Id();

  // Who may send it: one table decides for the session and the transfer alike. A controller
  // acts on this computer's files only with the file-sharing right and without view-only; a
  // host never reads, lists, writes or pushes files on its controller, and what it may send
  // at all only answers something this side started, checked below against what it holds.
  const TPolicyMessage message =
      c.word == W::ChunkPacket    ? TPolicyMessage::Packet(MRTCFraming::kTypeFileChunk)
      : c.word == W::FilesToSend  ? TPolicyMessage::Packet(MRTCFraming::kTypeFileList, MRTCFraming::kListToSend)
                                  : TPolicyMessage::Text(WordText(c.word));
  TPolicyDecision decision;
  {
    TSessionLease session(this);
    decision = session ? session->AdmitFromPeer(peer, message) : admitByPeerFlags(peer, message);
  }
  if (!decision.allowed) {
    why = decision.reason.isEmpty() ? QStringLiteral("refused by the peer policy") : decision.reason;
    return false;
  }
  if (decision.answerOnly) {
    switch (c.word) {
      case W::SendMeFile:
        // The one SendMeFile that answers: the peer asks for a file this side offered it.
        if (c.callerType != kCallerOffered) {
          why = QStringLiteral("a host may not read its controller's files");
          return false;
        }
        break;
      case W::RCPFILE:
        if (clipboardRootOf(pid, c.fileName).isEmpty()) {
          why = QStringLiteral("not a clipboard file offered to this host");
          return false;
        }
        break;
      default: break;
    }
  }

  // Well formed: a caller type and an id of the one form ids have; numbers in range.
  if (needsCallerType(c.word) && c.callerType != kCallerRequested && c.callerType != kCallerOffered) {
    why = QStringLiteral("no caller type");
    return false;
  }
  if (needsFileId(c.word) && !IsValidFileId(c.fileId)) {
    why = "malformed file id \"" + c.fileId.left(64) + "\"";
    return false;
  }
  if ((c.word == W::ReceiveFile || c.word == W::SendMeFile) && (c.chunkLength < 1 || c.chunkLength > kMaxChunkLength)) {
    why = "chunk length " + QString::number(c.chunkLength) + " out of range";
    return false;
  }
  if (c.word == W::ReceiveFile) {
    // The name a file is stored under never leads out of its destination folder.
    try {
      SafeBareFileName(c.fileName, peer->Device());
    } catch (const std::exception&) {
      why = "unsafe file name \"" + c.fileName.left(256) + "\"";
      return false;
    }
    if (!c.onClipboard && LocalPathOf(c.destPath).isEmpty()) {
      why = "destination \"" + c.destPath.left(256) + "\" is not on this computer";
      return false;
    }
  }
  if (c.word == W::InfoFile && (c.size < 0 || c.totalChunks < 0)) {
    why = QStringLiteral("negative size");
    return false;
  }
  if ((c.word == W::SendMeChunk || c.word == W::Checkusum10OK || c.word == W::ChunkPacket) && c.chunk < 1) {
    why = QStringLiteral("no chunk number");
    return false;
  }

  // Which file: an answer must name a file this side holds with that very peer.
  switch (c.word) {
    case W::SendMeFile:
    case W::FileLocked: {
      // An offer of ours is answered by the peer it went to; a host answers nothing else.
      std::lock_guard<std::recursive_mutex> guard(_CS);
      const auto offer = offers_.constFind(c.fileId);
      const bool exists = offer != offers_.constEnd();
      if (exists && offer->peerId != pid) {
        why = QStringLiteral("a file offered to another peer");
        return false;
      }
      const bool matches = exists && (c.word == W::FileLocked || offer->fileName == c.fileName);
      const bool mustMatch = c.word == W::FileLocked || decision.answerOnly;
      if (mustMatch && !matches) {
        why = QStringLiteral("no such offer");
        return false;
      }
      break;
    }
    case W::InfoFile:
    case W::FileError:
    case W::Checkusum10OK:
    case W::ChunkPacket:
      if (!ownsRecord(pid, c.fileId, ReceivingSideList(c.callerType))) {
        why = QStringLiteral("not a file received from this peer");
        return false;
      }
      break;
    case W::SendFile:
    case W::SendMeChunk:
    case W::ProgFile:
    case W::CheckingFile:
    case W::FileComplete:
    case W::VerFFailed:
      if (!ownsRecord(pid, c.fileId, SendingSideList(c.callerType))) {
        why = QStringLiteral("not a file sent to this peer");
        return false;
      }
      break;
    case W::StopTransferFile:
    case W::STDDFI:
    case W::STCLFI: {
      // A peer stops its own transfers only.
      std::lock_guard<std::recursive_mutex> guard(_CS);
      bool foreign = false;
      for (const auto& info : _listFiles)
        if (info->Id() == c.fileId && info->Host() != pid) foreign = true;
      for (char list : {kListQueue, kListRequest})
        if (TTransferRecordRef r = listOf(list).find(c.fileId); r && r->IdPeer != pid) foreign = true;
      if (offers_.contains(c.fileId) && offers_.value(c.fileId).peerId != pid) foreign = true;
      if (foreign) {
        why = QStringLiteral("a transfer of another peer");
        return false;
      }
      break;
    }
    case W::FilesToSend: {
      // Only the answer to a SendMeDir of ours, and every file lands inside its destination.
      std::lock_guard<std::recursive_mutex> guard(_CS);
      for (qsizetype i = 0; i < dirRequests_.size(); ++i) {
        const TDirRequest& req = dirRequests_[i];
        if (req.peerId != pid) continue;
        bool fits = true;
        for (const QString& line : c.lines) {
          const QStringList f = line.split(QLatin1Char(kListSeparator));
          // The destination is judged where it really leads: a folder link inside ours that
          // points elsewhere would put the peer's files there.
          if (f.value(0).startsWith(QLatin1Char('.')) || !pathBelow(f.value(0), req.folder) ||
              (!req.clipboard && (!FolderInside(f.value(2), req.destPath) ||
                                  !MRTCConfinedPath::LeadsInside(LocalPathOf(req.destPath), LocalPathOf(f.value(2)))))) {
            fits = false;
            break;
          }
        }
        if (!fits) continue;
        c.destPath = req.destPath;
        c.onFileTransfer = req.onFileTransfer;
        c.onClipboard = req.clipboard;
        dirRequests_.removeAt(i);
        return true;
      }
      why = QStringLiteral("no request of ours that this list answers");
      return false;
    }
    default: break;
  }
  return true;
}

bool TMRTCFileTransfer::HandleTextCommand(const TPeerRef& peer, const QString& text) {
  TTransferCommand c = ParseTransferCommand(text);
  // The folder a receiver made goes to the session's viewer, not here.
  if (c.word == TTransferWord::None || c.word == TTransferWord::DCreated) return false;
  try {
    QString why;
    if (!PeerMayDo(peer, c, why)) {
      WriteLog("[HandleTextCommand] " + WordText(c.word) + " from " + (peer ? peer->Id() : QString()) +
                   " refused: " + why,
               true);
      // A request refused is still answered, so the asking side does not wait for ever.
      if (peer && c.word == TTransferWord::SendMeFile && c.callerType == kCallerRequested &&
          IsValidFileId(c.fileId)) {
        peer->SendDataToPeer(BuildFileWord(TTransferWord::FileError, kCallerRequested, c.fileId));
      }
      // A host's clipboard paste that will not be served: told so, and told nothing more.
      if (peer && c.word == TTransferWord::RCPFILE && peer->PeerType() == TPeerType::TPType_Host) {
        SendStopToReceiveClipboard(peer->Id(),
                                   MakeFileID(c.fileName, peer->Id(), ownId(), QString(), c.device));
      }
      return true;
    }
    actOnCommand(peer, c);
  } catch (const std::exception& e) {
    WriteLog("[ClientWebRTCReceiveData] " + WordText(c.word) + " EX " + QString::fromUtf8(e.what()), true);
  }
  return true;
}

void TMRTCFileTransfer::actOnCommand(const TPeerRef& peer, const TTransferCommand& c) {
  using W = TTransferWord;
  const QString pid = peer->Id();
  const char ct = c.callerType;
  switch (c.word) {
    case W::ReceiveFile:
      RequestFile(c.chunkLength, pid, c.fileName, c.size, c.destPath, c.attempt, kCallerOffered, peer->Device(),
                  QLatin1String(kDevicePC), c.onFileTransfer, c.onClipboard);
      return;
    case W::SendMeFile:
      // Reads the whole file for its checksum: not on the thread that delivers this peer's messages.
      runTask(QStringLiteral("SendFileInfo"), [this, c, pid, device = peer->Device()] {
        SendFileInfo(c.chunkLength, pid, c.fileName, c.fileId, c.destPath, c.callerType, c.onFileTransfer,
                     c.onClipboard, device, c.compression, c.attempt);
      });
      return;
    case W::FileLocked: SetFileInUse(c.fileId, pid, QString(), 0, c.onFileTransfer); return;
    case W::InfoFile:
      if (!c.totalChunksIsNumber) return;
      if (c.size == 0 || c.totalChunks == 0) {
        WriteLog("[ClientWebRTCReceiveData]: call Close0kFileTransfer ");
        // An empty file keeps its time and attributes like any other.
        if (TTransferRecordRef r = TryGetFileInfo(ReceivingSideList(ct), c.fileId)) {
          std::lock_guard<std::mutex> guard(r->lock);
          r->file->setChecksum(c.checksum);
          r->file->setAttribute(c.attributes);
          r->file->setLastWriteTime(c.lastWriteTime);
        }
        Close0kFileTransfer(c.fileId, ct);
      } else if (c.locked) {
        // The source is held: the file ends as in use, whichever side asked for it.
        SetFileInUse(c.fileId, pid, QString(), c.size, c.onFileTransfer);
      } else {
        StartRequestChunks(pid, c.fileId, c.totalChunks, c.checksum, c.size, c.attributes, c.lastWriteTime, ct,
                           c.compression);
      }
      return;
    case W::FileError: DeleteFileFromList(c.fileId, FTS_FileError, ReceivingSideList(ct), ct); return;
    case W::SendFile: SendCompleteFile(pid, c.fileId, ct); return;
    case W::SendMeChunk: SendFileChunk(pid, c.fileId, c.chunk, c.checksum, ct); return;
    case W::ProgFile:
      UpdateFileTransferStats(c.fileId, ct, c.msBetweenChunks, c.packetLength, c.bytesWritten);
      if (c.fileId.isEmpty()) return;
      if (ct == kCallerOffered && !c.onClipboard)
        SyncOnSendBytes(c.fileId, c.bytesWritten, c.size, c.bytesHeld, c.onFileTransfer, true);
      else if (ct == kCallerRequested)
        SyncOnHostEventFileTransfer(c.fileId, pid, c.size, c.fileName, c.destPath, TransferTypeFromLetter(c.direction),
                                    FTS_Transferring, c.bytesWritten, c.bytesHeld, TFT_Progress, c.onClipboard,
                                    !c.onClipboard && !c.onFileTransfer);
      return;
    case W::Checkusum10OK: {
      bool eof = false;
      if (!WriteFileSetChunkFromLocal(c.fileId, c.chunk, ct, eof)) return;
      if (!eof) {
        ReqFileChunk(pid, c.fileId, ct, c.chunk + kSetChunks);
        return;
      }
      TTransferRecordRef complete;
      const TMRTCFileTrasnferStatus status = markIfComplete(c.fileId, ct, complete);
      if (status == FTS_Verifying) {
        sendText(pid, BuildFileWord(W::CheckingFile, ct, c.fileId));
        startCheck(complete, ct);
      } else if (status == FTS_FileError) {
        WriteLog("[ClientWebRTCReceiveDataByte]: FTS_FileError " + c.fileId);
      }
      return;
    }
    case W::CheckingFile: SetFileInVerifingStatus(c.fileId, SendingSideList(ct), ct); return;
    case W::FileComplete: DeleteFileFromList(c.fileId, FTS_Completed, SendingSideList(ct), ct); return;
    case W::VerFFailed: {
      SetFileInError(c.fileId, ct);
      DeleteFileFromList(c.fileId, c.inUse ? FTS_FileInUse : FTS_FileError, SendingSideList(ct), ct);
      if (c.onClipboard)
        SyncOnHostEventFileTransfer(c.fileId, pid, c.size, c.fileName, QString(), TransferTypeFromLetter(c.direction),
                                    FTS_FileError, 0, c.size, TFT_Complete, true, false);
      return;
    }
    case W::IsVerifyEnded:
      if (IsVerifyEnded(c.fileId, ct)) {
        peer->SendDataToPeer(BuildFileWord(W::FileComplete, ct, c.fileId));
      }
      return;
    case W::StopTransferFile: StopTransferFile(c.fileId, kListRequest, kCallerOffered); return;
    case W::STDDFI: StopTransferFile(c.fileId, kListQueue, kCallerRequested); return;
    case W::STCLFI: StopTransferFile(c.fileId, kListQueue, kCallerOffered); return;
    case W::STRECLI:
      if (OnStopReceiveClipboardFiles) raise([this] {
          if (OnStopReceiveClipboardFiles) OnStopReceiveClipboardFiles();
        });
      return;
    case W::SendMeDir:
      runTask(QStringLiteral("SendMeDir"), [this, peer, c] { answerSendMeDir(peer, c.folder, c.destPath); });
      return;
    case W::RCPFILE:
      runTask(QStringLiteral("RCPFILE"), [this, pid, c] {
        // A host reads only below what was offered to it; a controller with the file right
        // fetches what it names.
        const QString root = clipboardRootOf(pid, c.fileName);
        const TPeerRef asker = peerOf(pid);
        if (asker && asker->PeerType() == TPeerType::TPType_Host && root.isEmpty()) {
          SendStopToReceiveClipboard(pid, MakeFileID(c.fileName, pid, ownId(), QString(), c.device));
          return;
        }
        if (root.isEmpty())
          PrepareToTransferLocalFiles({c.fileName}, pid, QString(), QLatin1String(kDevicePC), c.device, false, true, 1);
        else
          prepareClipboardFetch(c.fileName, pid, c.device, root);
      });
      return;
    default: return;
  }
}

void TMRTCFileTransfer::answerSendMeDir(const TPeerRef& peer, const QString& folder, const QString& destPath) {
  QStringList list;
  ListFilesRecursive(folder, destPath, list, QLatin1Char(kListSeparator));
  WriteLog("[SendMeDir] " + folder + " " + QString::number(list.size()) + " files to " + peer->Id());
  peer->SendFileListToPeer(list, MRTCFraming::kListToSend);
}

void TMRTCFileTransfer::HandleFilesToSend(const TPeerRef& peer, const QByteArray& data, const QString& deviceKind) {
  try {
    const QString text = QString::fromUtf8(data);
    QStringList lines = deviceKind == QLatin1String(kDeviceMAC)
                            ? text.split(QLatin1Char('#'), Qt::SkipEmptyParts)
                            : text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    TTransferCommand c;
    c.word = TTransferWord::FilesToSend;
    c.lines = lines;
    QString why;
    if (!PeerMayDo(peer, c, why)) {
      WriteLog("[ClientWebRTCReceiveFilesToSend] list from " + (peer ? peer->Id() : QString()) + " refused: " + why,
               true);
      return;
    }
    if (lines.isEmpty()) {
      WriteLog("[ClientWebRTCReceiveFilesToSend] 0 Files to send ");
      return;
    }
    StartThreadPrepareToRequestRemoteFiles(lines, peer->Id(), c.destPath, deviceKind, c.onFileTransfer,
                                           c.onClipboard);
  } catch (const std::exception& e) {
    WriteLog("[ClientWebRTCReceiveFilesToSend] EX: " + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFileTransfer::HandleChunkPacket(const TPeerRef& peer, const QByteArray& payload) {
  try {
    const TChunkPacket packet = ParseChunkPacket(payload);
    if (!packet.valid) {
      WriteLog("[ClientWebRTCReceiveDataByte]: " + packet.fileId + " " + packet.error, true);
      return;
    }
    TTransferCommand c;
    c.word = TTransferWord::ChunkPacket;
    c.callerType = packet.callerType == kCallerRequested || packet.callerType == kCallerOffered ? packet.callerType : 0;
    c.fileId = packet.fileId;
    c.chunk = packet.chunk;
    QString why;
    if (!PeerMayDo(peer, c, why)) {
      WriteLog("[ClientWebRTCReceiveDataByte]: chunk from " + (peer ? peer->Id() : QString()) + " refused: " + why,
               true);
      return;
    }
    const QString pid = peer->Id();
    // Decided per peer and per packet: a peer that streams has its chunks written one at a
    // time in arrival order; others are written on the thread that delivered them.
    if (!IsNewProcedure(peer)) {
      writeReceivedChunk(pid, packet);
      return;
    }
    if (chunksWaiting_.load() >= kMaxWaitingChunks) {
      WriteLog("[ClientWebRTCReceiveDataByte]: " + packet.fileId + " dropped, too many chunks waiting", true);
      return;
    }
    ++chunksWaiting_;
    chunkWorker_.start([this, pid, packet] {
      --chunksWaiting_;
      try {
        writeReceivedChunk(pid, packet);
      } catch (const std::exception& e) {
        WriteLog("[ClientWebRTCReceiveDataByte]: EX " + QString::fromUtf8(e.what()), true);
      }
    });
  } catch (const std::exception& e) {
    WriteLog("[ClientWebRTCReceiveDataByte]: EX " + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFileTransfer::writeReceivedChunk(const QString& peerId, const TChunkPacket& packet) {
  if (terminating()) return;
  QString mark;
  if (!WriteFileChunk(packet.fileId, packet.data, packet.chunk, packet.callerType, mark)) return;
  TTransferRecordRef complete;
  const TMRTCFileTrasnferStatus status = markIfComplete(packet.fileId, packet.callerType, complete);
  if (status == FTS_Verifying) {
    WriteLog("[ClientWebRTCReceiveDataByte]: FTS_Verifying " + packet.fileId);
    // Before the check starts: its result must not overtake this on the wire.
    sendText(peerId, BuildFileWord(TTransferWord::CheckingFile, packet.callerType, packet.fileId));
    startCheck(complete, packet.callerType);
  } else if (status == FTS_FileError) {
    WriteLog("[ClientWebRTCReceiveDataByte]: FTS_FileError " + packet.fileId);
  } else if (status == FTS_Transferring && mark.isEmpty()) {
    ReqFileChunk(peerId, packet.fileId, packet.callerType, packet.chunk + 1);
  }
}
