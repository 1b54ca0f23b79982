#pragma once
// Helpers the file-transfer units share; not for other users of the component.

#include "engine/session/file_transfer.h"

#include <QString>
#include <cstdint>

// Monotonic milliseconds, for waits and stall detection.
int64_t FileTransferNowMs();

// A copy of what events and messages need from a record, taken under its lock.
struct TFileFacts {
  QString id;
  QString idPeer;
  QString fileName;
  QString destPath;
  QString compression;
  QString lastWriteTime;
  QString checksum;
  QString tempFileName;
  int64_t size = 0;
  int32_t attribute = 0;
  int32_t attempts = 1;
  int32_t totalChunks = 0;
  int32_t receivedChunks = 0;
  int32_t chunkSize = 0;
  TTRansferType transferType = TTUnknow;
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  bool onClipboard = false;
  bool onFileTransfer = false;
  bool stopped = false;
  kovr_handle channel = 0;
  // Neither a clipboard file nor one of the file-transfer window: dragged in or out.
  bool dragged() const { return !onClipboard && !onFileTransfer; }
};
TFileFacts FileFactsOf(const TTransferRecordRef& r);
TFileFacts FileFactsOfLocked(const TFileControl& f);

// The path in the peers' form ("C:\tmp\x") when it is a local path that has one; else as given.
QString WireOf(const QString& path);
// The last name of a path in either form.
QString BareName(const QString& path);
// A folder text ending with exactly one separator of its form ("\" unless it holds "/" only).
QString WithTrailingSeparator(const QString& folder);
// True when `folder` is `root` or lies below it, both taken on this machine; a path with a
// "." or ".." part never counts as inside.
bool FolderInside(const QString& folder, const QString& root);
// Sets the last-write time of a local file from "yyyymmddhhnnss" (UTC); false when it cannot.
bool SetLastWriteTimeUtc(const QString& localFile, const QString& compact, QString& error);
// Gives a file put in place the access a new file in its folder gets (0666 less the
// process's umask), not the owner-only access of the temporary file it was made from.
bool SetFolderDefaultAccess(const QString& localFile, QString& error);
// Moves a finished temporary file over the destination: one rename, or, across file systems,
// a copy beside the destination that is then renamed over it. False (errno text in `error`).
bool MoveFileIntoPlace(const QString& from, const QString& to, QString& error);
