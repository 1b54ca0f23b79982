#pragma once
// Writing the programs and libraries the main program carries (Qt resources
// below ":/rcdata/") to disk, and telling whether another process holds a file.
// Any thread may call these; none raises, every failure is logged.

#include <QString>
#include <functional>

// Writes resource ResName to Folder + FileName (Folder ends with "/"), replacing an
// existing file unless it already is that copy (same bytes, a regular file of ours with one
// name, mode 0755), which is left as it is. The bytes go to a temporary file beside the target that is renamed
// over it only when complete, so a write cut short never leaves a half file under the
// target's name. True when Folder + FileName exists afterwards (an older copy counts).
bool GF_ExtractResource(const QString& ResName, const QString& FileName, const QString& Folder);

// True when another process holds the file (an advisory lock, or a running program);
// with AlsoTryRead, only when it cannot even be read. False for an empty name.
bool GF_IsFileInUse(const QString& FileName, bool AlsoTryRead);

// True when the file cannot be opened for reading or its first bytes cannot be read.
bool GF_FileCannotBeRead(const QString& FileName);

// When the file exists: waits 1 s at a time while it is in use, at most Tries times.
void GF_WaitWhileFileLocked(const QString& FileName, int Tries);

// Deletes the file; a read-only file is made writable and deleted again. True when gone.
bool GF_DeleteFileForce(const QString& FileName);

// Writes the OpenSSL libraries that the build carries into GV_ProgramDataPath (the
// platform's program-data folder before start-up set it), each only when Force or when
// it is missing; the OpenSSL 3 files only with GV_OpenSSLMode 2.
void GF_EstraiDLLOpenSSL(bool Force);
// The same into an explicit folder with an explicit OpenSSL mode (2 = OpenSSL 3 files too).
void GF_EstraiDLLOpenSSLTo(const QString& Folder, int OpenSSLMode, bool Force);

// Tests: where resources are looked up (default ":/rcdata"), a hook called after each
// block written (bytes so far), and the sleep used by the lock wait.
void GF_SetResourceRootForTesting(const QString& root);
void GF_SetExtractBlockHookForTesting(std::function<void(qint64)> hook);
void GF_SetFileWaitSleepForTesting(std::function<void(int)> sleepMs);
