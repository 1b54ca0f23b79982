#pragma once
// Remote file operations inside a session. The controller's file browser asks a host to
// list, rename, delete and make folders; the host does it on its own file system and
// answers; the controller hands the answers to the viewer of that host.
//
// Owned by the session component (TMRTCDesktopControl), which keeps the public file calls
// and forwards them here; it hands over the eight file words and the file-list packets once
// its gate has let them through (a host acts only for a connected controller with the
// file-sharing right, and a controller only takes answers from its host) and no file hook
// took them. This class reaches back into its owner only for the log, the client, the peers,
// the viewers and the transfer component.
//
// Threads: the requests run on the caller's thread (the file browser's); the words and the
// lists run on the sending peer's worker. It keeps no state of its own, so it has no lock.

#include "engine/core/peer.h"
#include "engine/session/text_command.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TMRTCDesktopControl;

class TSessionRemoteFiles {
 public:
  // The session outlives this object: it owns it.
  explicit TSessionRemoteFiles(TMRTCDesktopControl& session) : session_(session) {}
  TSessionRemoteFiles(const TSessionRemoteFiles&) = delete;
  TSessionRemoteFiles& operator=(const TSessionRemoteFiles&) = delete;

  // ---- controller: requests to a host -----------------------------------------------------
  void GetFileList(const QString& IdRemte, const QString& Folder);
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName);
  void DeleteFileOrDir(const QString& idDest, const QString& FilePath);
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete);
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete);
  void Makedir(const QString& idDest, const QString& Dir);

  // ---- both: what a peer sent, after the gate ---------------------------------------------
  // One of the eight file words ("GListFile" ... "DCreated").
  void remoteFileCommand(const TPeerRef& sender, const TTextCommand& c);
  // A '2' (hashForm false) or '7' (hashForm true) list with its list type.
  void fileList(const TPeerRef& peer, char listType, bool hashForm, const QByteArray& data);

 private:
  void WriteLog(const QString& msg, bool error, bool writeHowever);

  // Host: the operations.
  void sendListToPeer(const TPeerRef& peer, const QStringList& list, char listType, bool hashForm);
  void SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder, bool hashForm);
  void FileRename(const QString& idPeer, const QString& OldName, const QString& NewName);
  void DeleteFiles(const QString& idPeer, const QString& FileList);
  void CreateDirectory(const QString& idPeer, const QString& DirName);
  QStringList deleteListedEntries(const QStringList& entries);
  // Controller: the host's answers.
  void FileIsRemoved(const QString& idPeer, const QString& FileName);
  void FilesIsRemoved(const QString& idPeer, const QString& FileList);
  void DirIsCreated(const QString& idPeer, const QString& DirName);

  TMRTCDesktopControl& session_;
};
