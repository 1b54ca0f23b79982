#pragma once
// One paste of remote files as the clipboard helper keeps it: the files the file-transfer
// viewer announced (INFOCLPRD), the local path each one gets, and which of them have arrived.
//
// The names come from the remote computer, so only the bare name of each is used, inside a
// folder of this paste; two files of one name get numbered subfolders, so a paste never
// overwrites one of its own files. A file arrives as shared memory the main program
// published ("Shared" + file id); it is copied out into its local path in one step
// (temporary file + rename) and only then counts as there.
//
// No windows, no sockets: the program (clipboard_utils.h) feeds it messages. Not thread-safe;
// used on the program's one thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ClipboardUtils {

struct TPasteFile {
  QString id;         // the main program's file id
  QString name;       // bare local name
  QString fullName;   // the remote path, as announced (asked for with it)
  qint64 size = 0;    // as announced
  QString lastWrite;  // "yyyymmddhhnn", as announced
  QString localPath;  // where the file is served from
  bool requested = false;
  bool arrived = false;
};

class TClipboardPaste {
 public:
  // folder: where this paste's files go (created when the first one arrives).
  TClipboardPaste(const QString& peerId, const QString& folder);

  // Reads an INFOCLPRD message. False (and *error says why) when it is for another remote
  // computer or lists no usable file; files without an id or with an unusable name are left
  // out (named in *error as well).
  bool ReadFileList(const QByteArray& message, QString* error);

  const QList<TPasteFile>& Files() const { return files_; }
  bool HasFiles() const { return !files_.isEmpty(); }
  bool AllArrived() const;
  int MissingCount() const;

  // The files not yet asked for, marked as asked for from now on.
  QList<TPasteFile> TakeUnrequested();

  // The file a "shared" name of ENDFILE ("Shared" + id) stands for; null when none.
  const TPasteFile* FileOfShared(const QString& sharedName) const;
  // Copies the shared memory `sharedName` into the file's local path. Returns the bytes
  // written, or nullopt (and *error) when there is no such file of this paste or the memory
  // cannot be read or written out. A file that already arrived is not written again.
  std::optional<qint64> StoreShared(const QString& sharedName, QString* error);

  // What a paste target receives: "file:///...\r\n" per file, and the file managers' form
  // "copy\nfile:///...\nfile:///...".
  QByteArray UriList() const;
  QByteArray GnomeCopiedFiles() const;

 private:
  int indexOfShared(const QString& sharedName) const;

  QString peerId_;
  QString folder_;
  QList<TPasteFile> files_;
};

// The bare name of a remote path (after the last "\" or "/"); empty when nothing usable is
// left ("", ".", "..").
QString GF_SafeBareName(const QString& remotePath);

}  // namespace ClipboardUtils
