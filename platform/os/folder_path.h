#pragma once
// Folder names as this system joins them with file names.

#include <QString>

namespace MorvanePath {

// The folder with one trailing slash, ready for a file name to be appended. An empty path stays
// empty: it names no folder, and must not turn into the root.
inline QString withSlash(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  return path + u'/';
}

}  // namespace MorvanePath
