/*
 * Finds the resources carried inside the program, writes them to disk and clears running or
 * leftover copies of the system helper. Lookups share one root folder, and the writing itself is
 * left to the resource writer, which keeps a root of its own. The target folders come from the
 * global state, so the extraction step expects them to be filled in first; where user data or
 * program data is empty, the writes into it are skipped. That step also records the folder the
 * engine library is loaded from.
 */
#include "foundation/resource_extraction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/process_helpers.h"
#include "foundation/resource_writer.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"
#include "platform/os/folder_path.h"

// The carried language files live in this library; a static library's resources must be
// registered by name from code that is linked in.
static void initCarriedResources() { Q_INIT_RESOURCE(language_files); }

namespace {

std::mutex rootLock;  // guards resourceRoot and engineLibraryPath
QString resourceRoot = QStringLiteral(":/rcdata");
QString engineLibraryPath;

QString root() {
  // The lookups in this file start here, so the resources are registered before the first search.
  // Q_INIT_RESOURCE must not be used inside a namespace, so the function that calls it has to stay
  // outside this one.
  static std::once_flag once;
  std::call_once(once, initCarriedResources);
  std::lock_guard<std::mutex> lock(rootLock);
  return resourceRoot;
}

using MorvanePath::withSlash;

// Falls back to the folder of the running executable while the state holds no program path, so
// callers get a usable folder even before the state is filled in.
QString programFolder() {
  const QString fromState = GF_State()->GV_ProgramPath;
  if (!fromState.isEmpty()) return withSlash(fromState);
  return withSlash(QFileInfo(PlatformOS().currentExePath()).absolutePath());
}

}  // namespace

QString GF_CarriedResourcePath(const QString& name) {
  const QString folder = root();
  const QString exact = folder + u'/' + name;
  // The exact name is tried first: it saves listing the folder, and it wins when two entries
  // differ only in case.
  if (QFileInfo(exact).isFile()) return exact;
  const QStringList entries = QDir(folder).entryList(QDir::Files);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return folder + u'/' + entry;
  return {};
}

QByteArray GF_ReadCarriedResource(const QString& name, bool* found) {
  const QString path = GF_CarriedResourcePath(name);
  QFile file(path);
  const bool ok = !path.isEmpty() && file.open(QIODevice::ReadOnly);
  // An empty resource and a missing one both return empty bytes, so only this flag tells them
  // apart.
  if (found) *found = ok;
  return ok ? file.readAll() : QByteArray();
}

void GF_SetCarriedResourceRootForTesting(const QString& rootFolder) {
  {
    // The lock ends with this block, before the writer's setter takes its own mutex, so the two
    // are not held together.
    std::lock_guard<std::mutex> lock(rootLock);
    resourceRoot = rootFolder.isEmpty() ? QStringLiteral(":/rcdata") : rootFolder;
  }
  GF_SetResourceRootForTesting(rootFolder);
}

QString GV_EngineLibraryPath() {
  {
    std::lock_guard<std::mutex> lock(rootLock);
    // Empty until GF_ExtractDLLs has run; until then the folder is worked out afresh on each call.
    if (!engineLibraryPath.isEmpty()) return engineLibraryPath;
  }
  return programFolder();
}

QString GV_ProgramFilesPath() { return withSlash(PlatformOS().folder(PlatformFolder::ProgramFiles) + "MorvaneRemote"); }

void GF_ExtractDLLs() {
  const auto state = GF_State();
  const QString userData = state->GV_UserDataPath;
  const QString programData = state->GV_ProgramDataPath;
  try {
    const QString engine = QString::fromLatin1(kEngineLibraryFile);
    GF_Log("[GF_ExtractDLLs] extract " + userData + engine);
    // With an empty folder the target would be a bare file name, written into whatever the current
    // directory is. The result is not checked, so a failed write does not stop the steps below; an
    // exception does.
    if (!userData.isEmpty()) GF_ExtractResource(QString::fromLatin1(kResEngineLibrary), engine, userData);
    // Loaded from the program's own folder only, also with the developer switch: a copy in
    // a folder the user can write to is never loaded.
    const QString folder = programFolder();
    {
      std::lock_guard<std::mutex> lock(rootLock);
      engineLibraryPath = folder;
    }
    GF_Log("[GF_ExtractDLLs] MorvaneKOVR.dll Version: " + PF_GetFileVersionText(folder + engine) + u'.' +
           PF_GetFileBuildText(folder + engine));
    // Without force, OpenSSL files that already exist are left as they are.
    GF_EstraiDLLOpenSSL(false);
    GF_WriteLanguageFiles();
    if (!programData.isEmpty()) {
      GF_Log("[GF_ExtractDLLs] Extract " + programData + kVideoRecLibraryFile);
      GF_ExtractResource(QString::fromLatin1(kResVideoRecLibrary), QString::fromLatin1(kVideoRecLibraryFile), programData);
      GF_Log("[GF_ExtractDLLs] extract " + programData + kWebViewLoaderFile + " ");
      GF_ExtractResource(QString::fromLatin1(kResWebViewLoader), QString::fromLatin1(kWebViewLoaderFile), programData);
    }
  } catch (const std::exception& e) {
    GF_Log("[GF_ExtractDLLs] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_RemoveRemoteSystemExs() {
  try {
    const auto state = GF_State();
    // Only copies of our own helper: the ones started from the folders it is written to, never
    // another program that happens to have the same name.
    const QString inUserData = state->GV_UserDataPath + kSystemHelperFile;
    const QString inTemp = state->GV_TempPath + kSystemHelperFile;
    const QString inProgramData = state->GV_ProgramDataPath + kSystemHelperFile;
    IPlatformOS& os = PlatformOS();
    // Running copies are ended before the files are deleted. The match is on the full path, so a
    // state folder that is empty leaves a bare name, which does not equal an absolute executable
    // path.
    for (const PlatformProcessInfo& p : os.processes()) {
      if (p.pid == os.currentPid() || p.exePath.isEmpty()) continue;
      if (p.exePath == inUserData || p.exePath == inTemp || p.exePath == inProgramData) os.killProcess(p.pid, nullptr);
    }
    GF_Log("[MorvaneRemote]: Termina ed elimina " + inUserData);
    // The folder must be checked as well as the file: with an empty folder the bare name would be
    // looked up, and deleted, in the current directory.
    if (!state->GV_UserDataPath.isEmpty() && QFileInfo::exists(inUserData)) {
      GF_DeleteFileForce(inUserData);
    } else if (!state->GV_TempPath.isEmpty() && QFileInfo::exists(inTemp)) {
      GF_DeleteFileForce(inTemp);
    }
  } catch (const std::exception& e) {
    GF_Log("[GF_RemoveRemoteSystemExs] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

bool GF_ExtractPipeUtils() {
  try {
    const auto state = GF_State();
    if (state->GV_UserDataPath.isEmpty()) return false;
    const QString folder = withSlash(state->GV_UserDataPath + kClipboardUtilsFolder);
    PlatformOS().ensureFolder(folder, 0755);
    // The helper takes the main program's own file name, so the separate folder is what keeps the
    // two apart.
    const QString target = folder + state->GV_ExeName;
    // Asked first because the writer logs a missing resource as an error. Here it is an ordinary
    // case, and a copy left by an earlier run still counts as success.
    if (GF_CarriedResourcePath(QString::fromLatin1(kResClipboardUtils)).isEmpty()) {
      GF_Log("[GF_ExtractPipeUtils] resource not carried by this build " + QString::fromLatin1(kResClipboardUtils));
      return QFileInfo::exists(target);
    }
    // The writer replaces the file by renaming a complete new copy over it; a running old
    // copy keeps running from its own (now unnamed) file.
    const bool present = GF_ExtractResource(QString::fromLatin1(kResClipboardUtils), state->GV_ExeName, folder);
    // Waits about 3 seconds at most, in steps of one second. The result was settled before the
    // wait, so a file that stays locked still returns true.
    GF_WaitWhileFileLocked(target, 3);
    return present;
  } catch (const std::exception& e) {
    GF_Log("[GF_ExtractPipeUtils] EX " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

bool GF_CreateDataAndLogFolders() {
  try {
    IPlatformOS& os = PlatformOS();
    const QString programFiles = GV_ProgramFilesPath();
    QString logs = GF_State()->GV_ProgramLogPath;
    if (logs.isEmpty()) logs = os.logsFolder();
    // Readable by every user, writable only by the owner (never by everybody).
    bool ok = os.ensureFolder(programFiles, 0755);
    // The call stands before "&& ok" so that the log folder is created even when the first folder
    // failed; the other way round, short-circuiting would skip it.
    ok = os.ensureFolder(logs, 0755) && ok;
    return ok;
  } catch (...) {
    GF_LogCurrentException("[GF_CreateDataAndLogFolders]");
    return false;
  }
}
