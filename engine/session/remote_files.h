#pragma once
// What a controller may do to its host's file system (list a folder or the drives, rename,
// delete, make a folder) as the host carries it out, and the small texts both sides exchange
// for it. The session component wires these to the peers; nothing here knows a peer.
//
// Paths come in the peers' form ("C:\home\ann\a.txt", the one-drive mapping of
// engine/core/file_list_lines.h) or as local absolute paths; anything that maps to no
// absolute local path is refused, so a peer never steers an operation to a path relative to
// wherever this program happens to run.
//
// Texts (peer-facing, pinned by tests):
//   delete request  entries separated by "<", at most eight taken; a folder is marked by a
//                   "." written in front of its path, every other entry is a file
//   deleted files   the paths deleted, separated by "<"
//   line-form list  one entry per line, each ended by CR LF; the first line may be empty
//   hash-form list  the entries joined with "#"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace MRTCRemoteFiles {

inline constexpr int kMaxDeleteEntries = 8;
inline constexpr char kEntrySeparator = '<';
inline constexpr char kFolderMark = '.';
inline constexpr char kHashSeparator = '#';

// The lines of a line-form list: CR LF or LF ends a line; a final line end adds no empty
// line, an empty first line (the drive list) is kept.
QStringList SplitListLines(const QByteArray& utf8);
// The entries of a hash-form list; an empty text has none.
QStringList SplitHashList(const QByteArray& utf8);

// One entry of a delete request or a delete list.
struct TDeleteEntry {
  QString path;  // without the folder mark
  bool folder = false;
  bool operator==(const TDeleteEntry&) const = default;
};
TDeleteEntry DeleteEntryOf(const QString& text);
// The entries of a "DFile" argument: the first eight pieces, those that name nothing skipped.
QList<TDeleteEntry> ParseDeleteRequest(const QString& argument);
// The "FsDeleted" argument of deleted files, and its pieces on the receiving side (the
// first eight, empty pieces skipped).
QString JoinDeletedFiles(const QStringList& paths);
QStringList SplitDeletedFiles(const QString& argument);

// The absolute local path a peer's path names; empty when it names none.
QString LocalTargetOf(const QString& peerPath);

// A path a controller's user typed for a "PC" host, in the form that host speaks: a host of
// ours lists and names its folders as "C:\home\ann", so "/home/ann" becomes that and every
// command and answer about the folder carries one text. A path already in drive form, a
// relative one and one holding "\" stay as they are; so does every path of a host of
// another device kind, whose own form "/..." is. A folder mark "." in front is kept.
QString HostFormOf(const QString& path, const QString& hostDevice);
QStringList HostFormOf(const QStringList& paths, const QString& hostDevice);

// Deletes one entry: a file (or link) that exists, or a folder with everything below it
// (links inside are removed, never followed). True only when something was deleted.
bool DeleteEntry(const TDeleteEntry& entry, QString& error);
// Moves a file or folder to a new path on this machine; never replaces what is already
// there. False (with the reason) when it cannot.
bool RenameEntry(const QString& oldPath, const QString& newPath, QString& error);
// Makes the folder `requested` and any missing parents; when a folder of that name exists,
// the name with 1, 2, 3 ... appended instead. Returns the path made, in the form it was
// asked for; empty (with the reason) when none could be made.
QString CreateFolderNumbered(const QString& requested, QString& error);

}  // namespace MRTCRemoteFiles
