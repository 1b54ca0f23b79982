// The session's remote file operations: the controller's requests, the host's operations on
// its own file system and the controller's handling of the answers (see session_remote_files.h).

#include "engine/session/session_remote_files.h"

#include "engine/core/datachannel_framing.h"
#include "engine/core/file_list_lines.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/remote_files.h"

#include <exception>

using DesktopControlInternal::dispatcherLog;
using DesktopControlInternal::peerIdOf;
using namespace MRTCRemoteFiles;

namespace {

// Carries file work between two peers in both directions: requests made on this side go out as
// text words or file lists, and arriving words and lists become disk operations or viewer updates.
// Arriving data enters through remoteFileCommand or fileList, which sort it by word or by list
// type. Nothing is remembered between a request and its answer, so an answer is matched to its
// viewer by peer id alone. Peers and viewers are looked up afresh for each step, and a step whose
// peer or viewer is gone ends quietly.
QString exText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Arguments are cut at every "|" on the other side: one that holds a bar would arrive as
// something else (a rename to a shorter name), so it is not sent at all.
bool argumentsTravel(TMRTCDesktopControl& session, const char* op, const QStringList& args) {
  for (const QString& a : args) {
    // For example, renaming "a.txt" to "b|c.txt" would arrive as three arguments, and FileRename,
    // which is given only the first two, would rename the file to "b".
    if (!a.contains(QLatin1Char('|'))) continue;
    session.WriteLog(QLatin1String(op) + QStringLiteral(" not sent, a name holds \"|\": ") + a, true, false);
    // One bad name refuses the whole request, so a rename or delete never goes out in part.
    return false;
  }
  return true;
}

}  // namespace

void TSessionRemoteFiles::WriteLog(const QString& msg, bool error, bool writeHowever) {
  session_.WriteLog(msg, error, writeHowever);
}

// ---- controller: requests to a host ------------------------------------------------------

void TSessionRemoteFiles::GetFileList(const QString& IdRemte, const QString& Folder) {
  // Without a client the request is dropped with no log line and no result; the caller cannot tell
  // it from one that was sent.
  if (!session_.ClientWebRTC()) return;
  try {
    const TPeerRef peer = session_.GetPeer(IdRemte);
    // The peer is tested first because the next step needs its device. The bar check runs on the
    // path as the caller gave it, before conversion.
    if (!peer || !argumentsTravel(session_, "[GetFileList]", {Folder})) return;
    const QString folder = HostFormOf(Folder, peer->Device());
    // Nothing waits here: the listing comes back later as a list packet, and fileList passes it to
    // the viewer of that host.
    peer->SendDataToPeerC(TTextCommand::Build(MRTCWords::kGListFile, {folder}));
    WriteLog(QStringLiteral("[GetFileList] ") + IdRemte + QStringLiteral(" Folder ") + folder + QLatin1Char(' ') +
                 QString::number(folder.size()),
             false, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GetFileList] EX ") + exText(e), true, false);
  }
}

void TSessionRemoteFiles::RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) {
  if (!session_.ClientWebRTC()) return;
  try {
    const TPeerRef peer = session_.GetPeer(idDest);
    if (!peer || !argumentsTravel(session_, "[RenameFileOrDir]", {OldName, NewName})) return;
    // The order of the two names matters: the host takes argument 1 as the existing entry and
    // argument 2 as its new name. Each is converted to the host's form on its own.
    peer->SendDataToPeer(TTextCommand::Build(
        MRTCWords::kRFile, {HostFormOf(OldName, peer->Device()), HostFormOf(NewName, peer->Device())}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RenameFileOrDir] EX: ") + exText(e), true, false);
  }
}

void TSessionRemoteFiles::DeleteFileOrDir(const QString& idDest, const QString& FilePath) {
  if (!session_.ClientWebRTC()) return;
  try {
    const TPeerRef peer = session_.GetPeer(idDest);
    if (!peer || !argumentsTravel(session_, "[DeleteFileOrDir]", {FilePath})) return;
    // FilePath may hold several paths joined by kEntrySeparator. They are taken apart so that each
    // is converted by itself, then joined again into the single argument that ParseDeleteRequest
    // splits on the host.
    const QStringList entries = FilePath.split(QLatin1Char(kEntrySeparator));
    const QString argument = HostFormOf(entries, peer->Device()).join(QLatin1Char(kEntrySeparator));
    peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kDFile, {argument}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFileOrDir] EX: ") + exText(e), true, false);
  }
}

// Goes out as a list packet rather than a text word, so names are not cut at bars and need no
// argumentsTravel check. The host answers with a kListDeleted list.
void TSessionRemoteFiles::DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) {
  if (!session_.ClientWebRTC()) return;
  try {
    if (const TPeerRef peer = session_.GetPeer(idDest))
      peer->SendFileListToPeer(HostFormOf(ListTodelete, peer->Device()), MRTCFraming::kListToDelete);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFilesOrDirectory] EX: ") + exText(e), true, false);
  }
}

// The names leave exactly as the caller gave them, in hash form; unlike DeleteFilesOrDirectory
// there is no conversion by the peer's device, so the caller must supply them ready for the host.
void TSessionRemoteFiles::DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) {
  if (!session_.ClientWebRTC()) return;
  try {
    if (const TPeerRef peer = session_.GetPeer(idDest))
      peer->SendFileListToPeerOO(ListTodelete, MRTCFraming::kListToDelete);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFilesOrDirectoryOO] EX: ") + exText(e), true, false);
  }
}

void TSessionRemoteFiles::Makedir(const QString& idDest, const QString& Dir) {
  if (!session_.ClientWebRTC()) return;
  try {
    const TPeerRef peer = session_.GetPeer(idDest);
    if (!peer || !argumentsTravel(session_, "[Makedir]", {Dir})) return;
    // The answer carries the name CreateFolderNumbered returned on the host, and that name, not
    // Dir, is what the file browser is given.
    peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kMkDir, {HostFormOf(Dir, peer->Device())}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Makedir] EX: ") + exText(e), true, false);
  }
}

// ---- the words ------------------------------------------------------------------------------

void TSessionRemoteFiles::remoteFileCommand(const TPeerRef& sender, const TTextCommand& c) {
  using namespace MRTCWords;
  const QString id = peerIdOf(sender);
  const QString word = c.word();
  // One chain serves both roles: the first five words are requests carried out on this machine's
  // disk, the last three are answers for a viewer. Arguments count from 1, and a word that matches
  // none is ignored.
  if (word == QLatin1String(kGListFile)) SendDirecotryFilesListToPeer(id, c.arg(1), false);
  else if (word == QLatin1String(kGListFileOO)) SendDirecotryFilesListToPeer(id, c.arg(1), true);
  else if (word == QLatin1String(kRFile)) FileRename(id, c.arg(1), c.arg(2));
  else if (word == QLatin1String(kDFile)) DeleteFiles(id, c.arg(1));
  else if (word == QLatin1String(kMkDir)) CreateDirectory(id, c.arg(1));
  else if (word == QLatin1String(kFDeleted)) FileIsRemoved(id, c.arg(1));
  else if (word == QLatin1String(kFsDeleted)) FilesIsRemoved(id, c.arg(1));
  else if (word == QLatin1String(kDCreated)) DirIsCreated(id, c.arg(1));
}

// ---- host: the operations -------------------------------------------------------------------

void TSessionRemoteFiles::sendListToPeer(const TPeerRef& peer, const QStringList& list, char listType, bool hashForm) {
  if (hashForm) peer->SendFileListToPeerOO(list, listType);
  else peer->SendFileListToPeer(list, listType);
}

void TSessionRemoteFiles::SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder,
                                                       bool hashForm) {
  // Chosen before the try block so that the handler below can still name the form that failed.
  const char* op = hashForm ? "[SendDirectoryFilesListToPeerOO] EX " : "[SendDirecotryFilesListToPeer] EX ";
  try {
    const TPeerRef peer = session_.GetPeer(idPeer);
    if (!peer) return;
    QStringList list;
    ListDirectoryLines(NameFolder, QStringLiteral("*.*"), list);
    // Sent even when the list has no lines, so the asking side still gets an answer.
    sendListToPeer(peer, list, MRTCFraming::kListShow, hashForm);
    WriteLog(dispatcherLog() + (hashForm ? QStringLiteral("GetFilesListOO ") : QStringLiteral("GetFilesList ")) +
                 NameFolder + QStringLiteral(" Count ") + QString::number(list.size()),
             false, false);
  } catch (const std::exception& e) {
    WriteLog(QLatin1String(op) + exText(e), true, false);
  }
}

void TSessionRemoteFiles::FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) {
  try {
    // The peer is looked up only to make sure it is still there before the disk is touched;
    // nothing is sent to it afterwards.
    if (!session_.GetPeer(idPeer)) return;
    WriteLog(dispatcherLog() + QStringLiteral("Rename File ") + OldName + QLatin1Char(' ') + NewName, false, false);
    // The controller learns the result from its next listing.
    QString error;
    // An ordinary failure comes back as false with its reason in error; the handler below is only
    // for exceptions.
    if (!RenameEntry(OldName, NewName, error))
      WriteLog(QStringLiteral("[FileRename] ") + OldName + QStringLiteral(" not renamed: ") + error, true, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[FileRename] EX: ") + exText(e), true, false);
  }
}

void TSessionRemoteFiles::DeleteFiles(const QString& idPeer, const QString& FileList) {
  try {
    const TPeerRef peer = session_.GetPeer(idPeer);
    if (!peer) return;
    QStringList deleted;
    // Folders and files are reported differently. With folder D and files a and b, where b cannot
    // be deleted, D is announced at once in its own kFDeleted word, b is only logged, and a goes
    // out after the loop in one kFsDeleted word.
    for (const TDeleteEntry& entry : ParseDeleteRequest(FileList)) {
      // Each entry on its own: one that cannot go does not keep the others.
      QString error;
      if (!DeleteEntry(entry, error)) {
        WriteLog(QStringLiteral("[DeleteFiles] ") + entry.path + QStringLiteral(" not deleted: ") + error, false, false);
        continue;
      }
      if (entry.folder) peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kFDeleted, {entry.path}));
      else deleted << entry.path;
    }
    // Skipped when no file was deleted, so a request in which every entry failed gets no answer
    // from here, only log lines.
    if (!deleted.isEmpty()) peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kFsDeleted, {JoinDeletedFiles(deleted)}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFiles] EX: ") + exText(e), true, false);
  }
}

void TSessionRemoteFiles::CreateDirectory(const QString& idPeer, const QString& DirName) {
  try {
    const TPeerRef peer = session_.GetPeer(idPeer);
    if (!peer) return;
    QString error;
    const QString made = CreateFolderNumbered(DirName, error);
    // An empty name is how CreateFolderNumbered reports failure; the controller is then told
    // nothing.
    if (made.isEmpty()) {
      WriteLog(QStringLiteral("[CreateDirectory] ") + DirName + QStringLiteral(" not created: ") + error, true, false);
      return;
    }
    peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kDCreated, {made}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Makedir] EX: ") + exText(e), true, false);
  }
}

// Returns only the paths that were really deleted, as DeleteEntryOf read them rather than as the
// raw lines, so the caller can send the result straight back.
QStringList TSessionRemoteFiles::deleteListedEntries(const QStringList& entries) {
  QStringList deleted;
  for (const QString& line : entries) {
    if (line.isEmpty()) continue;
    // The try sits inside the loop so that an exception costs one line and the rest are still
    // handled.
    try {
      const TDeleteEntry entry = DeleteEntryOf(line);
      QString error;
      if (DeleteEntry(entry, error)) deleted << entry.path;
      else WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesToDelete] ") + entry.path + QStringLiteral(" not deleted: ") + error,
                    false, false);
    } catch (const std::exception&) {
      // The raw line is logged because the parsed entry may not exist when the exception comes.
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesToDelete] delete EX :") + line, true, false);
    }
  }
  return deleted;
}

// ---- controller: the host's answers -----------------------------------------------------------

void TSessionRemoteFiles::FileIsRemoved(const QString& idPeer, const QString& FileName) {
  // Despite the name, the path here is a folder when it comes from DeleteFiles, which uses this
  // word for folders and the plural one for files.
  if (const auto viewer = session_.getViewer(idPeer)) {
    WriteLog(dispatcherLog() + QStringLiteral("File deleted ") + FileName, false, false);
    viewer->RemovedFile(FileName);
  }
}

void TSessionRemoteFiles::FilesIsRemoved(const QString& idPeer, const QString& FileList) {
  // Undoes JoinDeletedFiles from the host's DeleteFiles, giving the viewer separate paths.
  const QStringList files = SplitDeletedFiles(FileList);
  const auto viewer = session_.getViewer(idPeer);
  if (!viewer || files.isEmpty()) return;
  WriteLog(dispatcherLog() + QStringLiteral("Files deleted ") + FileList, false, false);
  viewer->RemovedFiles(files);
}

void TSessionRemoteFiles::DirIsCreated(const QString& idPeer, const QString& DirName) {
  // Logged before the viewer is looked up, so the line appears even when no browser is there to
  // show the folder.
  WriteLog(dispatcherLog() + QStringLiteral("Dir created ") + DirName, false, false);
  if (const auto viewer = session_.getViewer(idPeer)) viewer->AddDirectoryToFileBrowser(DirName);
}

// ---- lists ----------------------------------------------------------------------------------

void TSessionRemoteFiles::fileList(const TPeerRef& peer, char listType, bool hashForm, const QByteArray& data) {
  const QString id = peerIdOf(peer);
  // This branch always returns, so a hash-form list never reaches the plain-form switch below,
  // where the same types are split by another function.
  if (hashForm) {
    try {
      // Hash-form lists only ever answer this side's file browser.
      const auto viewer = session_.getViewer(id);
      if (!viewer) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesListFOO] no viewer for ") + id, false, false);
        return;
      }
      const QStringList list = SplitHashList(data);
      switch (listType) {
        case MRTCFraming::kListShow: viewer->SetFileList(list); break;
        case MRTCFraming::kListDeleted:
          if (!list.isEmpty()) viewer->RemovedFiles(list);
          break;
        case MRTCFraming::kListToSend:
          // The transfer component gets the raw bytes, not the split list, and the device constant
          // differs from the one used for plain lists, so the two calls must not be swapped. It
          // may be absent, and the list is then dropped.
          if (TMRTCFileTransfer* ft = session_.FileTransfer())
            ft->HandleFilesToSend(peer, data, QLatin1String(MRTCFileTransferProtocol::kDeviceMAC));
          break;
        default: break;
      }
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesListFOO] EX: ") + exText(e), true, false);
    }
    return;
  }
  // Each case has its own try block so that the log names the operation that failed.
  switch (listType) {
    case MRTCFraming::kListShow:
      try {
        if (const auto viewer = session_.getViewer(id)) viewer->SetFileList(SplitListLines(data));
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] EX: ") + exText(e), true, false);
      }
      return;
    case MRTCFraming::kListDeleted:
      try {
        const QStringList lines = SplitListLines(data);
        const auto viewer = session_.getViewer(id);
        if (viewer && !lines.isEmpty()) viewer->RemovedFiles(lines);
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesDeleted] EX: ") + exText(e), true, false);
      }
      return;
    case MRTCFraming::kListToDelete:
      try {
        // Checked before anything is deleted, so a peer that has already gone causes no change on
        // disk. It is looked up again for the answer because it may leave while the deletions run.
        if (!session_.GetPeer(id)) return;
        const QStringList deleted = deleteListedEntries(SplitListLines(data));
        // Answered even when nothing could go, so the browser can refresh.
        if (const TPeerRef p = session_.GetPeer(id)) p->SendFileListToPeer(deleted, MRTCFraming::kListDeleted);
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesToDelete] SendFileListToPeer EX: ") + exText(e), true, false);
      }
      return;
    case MRTCFraming::kListToSend:
      try {
        TMRTCFileTransfer* ft = session_.FileTransfer();
        if (!ft) return;
        // Unlike the hash form, this needs no viewer: a plain list of files to send is passed on
        // whether or not a browser is open for that peer.
        ft->HandleFilesToSend(peer, data, QLatin1String(MRTCFileTransferProtocol::kDevicePC));
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesToSend] EX: ") + exText(e), true, false);
      }
      return;
    default: return;
  }
}
