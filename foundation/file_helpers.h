#pragma once
// File helpers. Any thread may call them.

#include <QString>

// Deletes the file; when that fails and the file is read-only, makes it writable and tries
// again. True when the file was deleted. A link is removed, never its target.
bool ForceDeleteFile(const QString& fileName);
