/*
 * Loads the engine library at run time and fills a table of function pointers from its exports.
 * Binding is counted: the first BindEngineLibrary loads and resolves, later ones only add to the
 * count, and the last UnbindEngineLibrary closes the handle and resets the table. Callers reach
 * the functions through KOVR() and must hold a binding while they use them. A test table can take
 * the place of the library.
 */
#include "engine/core/kovr_binding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>

namespace {

// Built from the same export list as the resolving code in BindEngineLibrary, so the names and the
// table cannot drift apart.
const char* const kExportNames[] = {
#define MORVANE_KOVR_NAME(name) #name,
    MORVANE_KOVR_EXPORTS(MORVANE_KOVR_NAME)
#undef MORVANE_KOVR_NAME
};

// The binding state; one lock for all of it.
std::mutex bindingLock;
TKOVRFunctions boundFunctions;
void* libraryHandle = nullptr;
int bindCount = 0;
// Borrowed, not owned: it is copied at the first bind and must stay valid until then.
const TKOVRFunctions* fakeFunctions = nullptr;
QString libraryFolder;

// Qt knows the program's folder only once an application object exists; before that the running
// executable's link is resolved instead.
QString programFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString pathInFolder(const QString& folder) {
  QString path = folder;
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + QString::fromLatin1(kEngineLibraryFileName);
}

}  // namespace

const char* const* EngineExportNames(int* count) {
  if (count) *count = int(sizeof(kExportNames) / sizeof(kExportNames[0]));
  return kExportNames;
}

// Takes effect at the next load; a library that is already bound stays in use.
void SetEngineLibraryFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(bindingLock);
  libraryFolder = folder;
}

QString EngineLibraryFolder() {
  std::lock_guard<std::mutex> lock(bindingLock);
  return libraryFolder;
}

// Takes bindingLock through EngineLibraryFolder, so it must not be called with that lock held. An
// empty folder means the program's own.
QString EngineLibraryPath() {
  const QString folder = EngineLibraryFolder();
  return pathInFolder(folder.isEmpty() ? programFolder() : folder);
}

void* LoadEngineLibraryFile(const QString& absolutePath) {
  // A relative path would be looked up from the current folder, where anyone may
  // have planted a library of that name.
  if (!QDir::isAbsolutePath(absolutePath) || !QFileInfo(absolutePath).isFile())
    throw EEngineLibraryError(QStringLiteral("Can not find dll in %1 ").arg(absolutePath));
  // RTLD_NODELETE: threads the library started may still be finishing when the
  // last client lets go; its code stays mapped so they never run into unmapped pages.
  void* handle = dlopen(QFile::encodeName(absolutePath).constData(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* reason = dlerror();
    throw EEngineLibraryError(QStringLiteral("Can not load dll ( %1 )  %2")
                                  .arg(absolutePath, QString::fromLocal8Bit(reason ? reason : "")));
  }
  return handle;
}

void* GetEngineExport(void* handle, const char* exportName) {
  if (!handle || !exportName) return nullptr;
  // Clears any earlier error, so that a later dlerror reports on this lookup.
  dlerror();
  return dlsym(handle, exportName);
}

void BindEngineLibrary() {
  // Worked out before locking, because EngineLibraryPath takes the same non-recursive lock.
  const QString path = EngineLibraryPath();
  std::lock_guard<std::mutex> lock(bindingLock);
  if (bindCount > 0) {
    ++bindCount;
    return;
  }
  // No handle is stored for a test table, so the last unbind has nothing to close.
  if (fakeFunctions) {
    boundFunctions = *fakeFunctions;
    bindCount = 1;
    return;
  }
  void* handle = LoadEngineLibraryFile(path);
  // Exports are resolved into a local table. If one is missing, the handle is closed and the
  // exception leaves the shared table and the count as they were, so binding can be tried again.
  TKOVRFunctions resolved;
#define MORVANE_KOVR_RESOLVE(name)                                                          \
  resolved.name = reinterpret_cast<name##_fn>(GetEngineExport(handle, #name));             \
  if (!resolved.name) {                                                                     \
    dlclose(handle);                                                                        \
    throw EEngineLibraryError(QStringLiteral("Load module %1 failed!").arg(QLatin1String(#name))); \
  }
  MORVANE_KOVR_EXPORTS(MORVANE_KOVR_RESOLVE)
#undef MORVANE_KOVR_RESOLVE
  libraryHandle = handle;
  boundFunctions = resolved;
  bindCount = 1;
}

void UnbindEngineLibrary() {
  std::lock_guard<std::mutex> lock(bindingLock);
  // A surplus unbind is ignored, which keeps the count from going below zero.
  if (bindCount == 0) return;
  if (--bindCount > 0) return;
  if (libraryHandle) dlclose(libraryHandle);
  libraryHandle = nullptr;
  boundFunctions = TKOVRFunctions{};
}

bool EngineLibraryBound() {
  std::lock_guard<std::mutex> lock(bindingLock);
  return bindCount > 0;
}

// Returns a reference to the shared table without locking, so its contents change with the first
// bind and the last unbind.
const TKOVRFunctions& KOVR() { return boundFunctions; }

// Has no effect on a current binding; the next bind from zero uses the test table, or the real
// library again after null.
void SetEngineFunctionsForTesting(const TKOVRFunctions* fake) {
  std::lock_guard<std::mutex> lock(bindingLock);
  fakeFunctions = fake;
}
