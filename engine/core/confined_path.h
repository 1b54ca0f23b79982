#pragma once
// Opening a path a peer named without ever leaving the folder it was allowed to name.
//
// The folder (the root) is taken where it really is; the rest of the path is resolved below
// it one name at a time, every link read and judged by where it leads, and ".." never climbs
// above the root. The file is opened by that same resolution, so what is judged is what is
// read: a name swapped for a link afterwards changes nothing. Where the kernel offers
// openat2 the resolution is its RESOLVE_BENEATH; a link it cannot judge there (one with an
// absolute target) is resolved here step by step, with the same rule.
//
// Paths are local ("/home/u/x"); the root is the user's own choice and may itself be
// reached through links.

#include <QString>
#include <QStringList>

namespace MRTCConfinedPath {

// `path` resolved below `root` and opened with `flags` (O_CLOEXEC and O_NOCTTY are added;
// O_NOFOLLOW on the last name is implied, its link is resolved here). A root that is a file
// admits only the path that names it. Returns the descriptor, or -1 with `error` set: a path
// that is not textually below the root, that leads out of it, or that does not exist.
int OpenBeneath(const QString& root, const QString& path, int flags, QString* error = nullptr);

// What OpenBeneath would reach, without opening it for reading: true when it exists and
// lies below the root, with `isDir`/`isFile`/`size` of the object it leads to.
struct TFacts {
  bool isDir = false;
  bool isFile = false;
  long long size = 0;
  long long mtime = 0;  // seconds since the epoch, UTC
  unsigned mode = 0;
};
bool StatBeneath(const QString& root, const QString& path, TFacts& facts, QString* error = nullptr);

// True when the folders that exist along `path` lie below `root`, the part that does not
// exist yet being created below the last one that does. For a destination about to be made.
bool LeadsInside(const QString& root, const QString& path, QString* error = nullptr);

// The names in the folder `path` (below `root`), read through the resolved folder itself.
bool ListBeneath(const QString& root, const QString& path, QStringList& names, QString* error = nullptr);

}  // namespace MRTCConfinedPath
