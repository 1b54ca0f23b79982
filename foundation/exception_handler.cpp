/*
 * Handles exceptions that reach the top of the program and packs the logs into a zip archive. An
 * exception is turned into text and logged; then the program either ends, if the service started
 * it, or restarts after a delay that grows with each crash. The crash count is kept in a file
 * because it has to outlive the process. The log export first writes journal extracts into the log
 * folder and then packs that whole folder. The hooks are shared between threads, so they are
 * copied under hooksLock and called without it.
 */
#include "foundation/exception_handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>
#include <zip.h>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/program_version.h"
#include "foundation/restart.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

std::mutex hooksLock;  // guards handlerHooks and productNameHook
TExceptionHandlerHooks handlerHooks;
std::function<QString()> productNameHook;
// Also read and written under hooksLock.
std::function<void(bool)> busyIndicatorHook;  // a wait cursor while the export runs

// Returns a copy, so the hooks run without the lock held and may themselves set new hooks.
TExceptionHandlerHooks hooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return handlerHooks;
}

// Gives the readable form of a type name, or the raw name when it cannot be demangled. The buffer
// comes from malloc and must go back through free, which accepts null.
QString demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  const QString result = QString::fromLatin1(status == 0 && text ? text : name);
  std::free(text);
  return result;
}

QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

void GF_SetExceptionHandlerHooks(const TExceptionHandlerHooks& newHooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  handlerHooks = newHooks;
}

void GF_SetProductNameForFilesHook(std::function<QString()> hook) {
  std::lock_guard<std::mutex> lock(hooksLock);
  productNameHook = std::move(hook);
}

// Builds "class name message". Without a sender the class reads "NIL" whatever was passed in, as
// in "NIL NoName Object disk full"; a sender with no object name keeps its class but gets the same
// placeholder name.
QString GF_ExceptionText(const QObject* Sender, const QString& exceptionClass, const QString& message) {
  QString className = Sender ? exceptionClass : QStringLiteral("NIL");
  QString name = QStringLiteral("NoName Object");
  try {
    if (Sender && !Sender->objectName().isEmpty()) name = Sender->objectName();
  } catch (...) {
    // The handler's own failure goes to the error stream, not back into the failing log.
    qWarning("[GF_ExceptionText] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
  return className + u' ' + name + u' ' + message;
}

void GF_ApplicationException(const QObject* Sender, const std::exception& E) {
  try {
    // typeid looks through the reference to the real type, so a std::runtime_error is reported as
    // such and not as std::exception.
    GF_ApplicationExceptionText(Sender, demangled(typeid(E).name()), QString::fromLocal8Bit(E.what()));
  } catch (...) {
    qWarning("[GF_ApplicationException] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
}

// Counts crashes per session in a file and decides whether another restart is allowed. It writes
// on each call, so call it once per crash. The window starts at the first crash and does not
// slide: once it is older than kCrashWindowMs, the next crash counts as number 1 again.
TCrashRestartDecision GF_RecordCrashRestart() {
  TCrashRestartDecision decision;
  const auto state = GF_State();
  const QString file = state->GV_ProgramDataPath + QString::fromLatin1(kCrashRecordFileName);
  const QString section = QStringLiteral("Session") + QString::number(state->GV_SessionId);
  const qint64 now = MorvaneClock::nowMsSinceEpoch();
  TOwnIniFile ini(file);
  // Kept as text because milliseconds since the epoch do not fit a 32-bit integer.
  qint64 first = ini.ReadString(section, QStringLiteral("first"), QStringLiteral("0")).toLongLong();
  int count = ini.ReadInteger(section, QStringLiteral("count"), 0);
  // A first time in the future means the clock was set back; without that test the old count could
  // stay in force for a long time.
  if (first <= 0 || now - first > kCrashWindowMs || now < first) {
    first = now;
    count = 0;
  }
  ++count;
  ini.WriteString(section, QStringLiteral("first"), QString::number(first));
  ini.WriteInteger(section, QStringLiteral("count"), count);
  decision.restartsInWindow = count;
  decision.restart = count <= kMaxCrashRestarts;
  // The wait doubles with each crash: 1000 ms, 2000, 4000 and so on, up to
  // kMaxCrashRestartDelayMs. The shift stops at 15 because 1000 << 15 still fits an int, while a
  // larger count could overflow.
  if (decision.restart) decision.delayMs = qMin(kMaxCrashRestartDelayMs, 1000 << qMin(count - 1, 15));
  return decision;
}

void GF_ApplicationExceptionText(const QObject* Sender, const QString& exceptionClass, const QString& message) {
  try {
    // Read before anything else here, since the logging below may change errno.
    const int lastError = errno;
    const QString text = GF_ExceptionText(Sender, exceptionClass, message);
    GF_Log(QStringLiteral("(#E) ") + text, true);
    if (GV_ErrorLog) GV_ErrorLog->LogError(uint32_t(lastError), text);
    const TExceptionHandlerHooks h = hooks();
    // A program started by the service only ends here; it neither restarts itself nor adds to the
    // crash record.
    if (GF_State()->GV_StartedByService) {
      GV_Closing = true;
      if (h.appTerminate)
        h.appTerminate();
      else if (QCoreApplication::instance())
        QCoreApplication::exit(0);
      return;
    }
    const TCrashRestartDecision decision = GF_RecordCrashRestart();
    if (!decision.restart) {
      GF_Log(QStringLiteral("[GF_ApplicationException] ") + QString::number(decision.restartsInWindow) +
                 QStringLiteral(" failures in a row shortly after start: no more restarts, the program ends"),
             true);
      GV_Closing = true;
      if (h.exitProcess) {
        h.exitProcess(1);
      } else {
        // _Exit runs no destructors and no exit handlers, so the logs have to be shut down by hand
        // first.
        GF_ShutdownLogs();
        std::_Exit(1);
      }
      return;
    }
    GF_Log(QStringLiteral("[GF_ApplicationException] restart in ") + QString::number(decision.delayMs) +
               QStringLiteral(" ms"),
           true);
    if (h.sleepMs)
      h.sleepMs(decision.delayMs);
    else
      QThread::msleep(ulong(decision.delayMs));
    if (h.restartProgram)
      h.restartProgram();
    else
      GF_RestartProgram();
  } catch (...) {
    qWarning("[GF_ApplicationExceptionText] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
}

// ---- log export ----

bool GF_EsportaLogEventiXml(const QString& FileName, const QString& LogName, int Count, bool ErrorsOnly) {
  try {
    // With -r the newest entries come first, and -n keeps the latest Count of them.
    QStringList args{QStringLiteral("--no-pager"), QStringLiteral("-r"), QStringLiteral("-n"), QString::number(Count),
                     QStringLiteral("-o"), QStringLiteral("short-iso")};
    if (LogName == QLatin1String("Application"))
      args << QStringLiteral("--user");
    else if (LogName != QLatin1String("System"))
      args << QStringLiteral("-u") << LogName;
    // Critical and error entries (and the two levels above them).
    if (ErrorsOnly) args << QStringLiteral("-p") << QStringLiteral("err");
    const PlatformRunResult run = PlatformOS().runCaptured(QStringLiteral("journalctl"), args, 30000);
    if (!run.started || !run.finished || run.exitCode != 0) return false;
    QFile file(FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
    // Each non-blank line of output becomes one Event element, escaped so that "<" or "&" in a
    // message cannot break the XML.
    for (const QByteArray& line : run.output.split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      xml += "  <Event>" + xmlEscaped(QString::fromUtf8(line)).toUtf8() + "</Event>\n";
    }
    xml += "</root>\n";
    const bool written = file.write(xml) == xml.size();
    file.close();
    return written;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_EsportaLogEventiXml] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

QString GF_ExportArchiveName(const QString& Folder, const QString& productName, int major, int minor, int release,
                             int build) {
  const QString base = productName + u'-' + QString::number(major) + QString::number(minor) +
                       QString::number(release) + QString::number(build) + u'_';
  for (int n = 1;; ++n) {
    const QString name = base + QString::number(n) + QStringLiteral(".zip");
    if (!QFileInfo::exists(QDir(Folder).filePath(name))) return name;
  }
}

namespace {

bool zipFolder(const QString& folder, const QString& zipFile, const QString& password, QString& error) {
  int zipError = 0;
  // ZIP_EXCL makes this fail if the file has appeared since its name was chosen, rather than
  // adding to someone else's archive.
  zip_t* archive = zip_open(QFile::encodeName(zipFile).constData(), ZIP_CREATE | ZIP_EXCL, &zipError);
  if (!archive) {
    error = QStringLiteral("cannot create the archive (") + QString::number(zipError) + u')';
    return false;
  }
  const QByteArray pass = password.toUtf8();
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = QFileInfo(it.next()).absoluteFilePath();
    // Keeps the archive out of itself when the target lies inside the packed folder.
    if (path == QFileInfo(zipFile).absoluteFilePath()) continue;
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
    if (!source) continue;
    // Full paths, without the leading separator.
    QString entry = path;
    while (entry.startsWith(u'/')) entry.remove(0, 1);
    const zip_int64_t index = zip_file_add(archive, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it must be
      // freed here. The file is skipped and the export goes on.
      zip_source_free(source);
      continue;
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    if (!pass.isEmpty() && zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, pass.constData()) != 0) {
      error = QStringLiteral("cannot encrypt ") + entry;
      // One file that cannot be encrypted gives up the whole archive, so that no log is stored in
      // the clear beside encrypted ones.
      zip_discard(archive);
      QFile::remove(zipFile);
      return false;
    }
  }
  // libzip reads and writes the file contents only now, so a log that cannot be read may first
  // show up here. A failed close leaves the archive open, hence the discard.
  if (zip_close(archive) != 0) {
    error = QString::fromUtf8(zip_strerror(archive));
    zip_discard(archive);
    return false;
  }
  // Verify: the archive opens with its consistency checked.
  zip_t* check = zip_open(QFile::encodeName(zipFile).constData(), ZIP_CHECKCONS | ZIP_RDONLY, &zipError);
  if (!check) {
    error = QStringLiteral("the archive does not verify (") + QString::number(zipError) + u')';
    return false;
  }
  zip_discard(check);
  return true;
}

}  // namespace

void GF_SetBusyIndicatorHook(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(hooksLock);
  busyIndicatorHook = std::move(hook);
}

// Returns true only when the archive was written and verified; archivePath is left untouched
// otherwise. A failed journal extract does not stop the export, as its result is not used.
bool GF_ExportAllLogs(const QString& Folder, QString* archivePath) {
  std::function<void(bool)> busy;
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    busy = busyIndicatorHook;
  }
  if (busy) busy(true);
  bool result = false;
  try {
    QDir().mkpath(Folder);
    std::function<QString()> productHook;
    {
      std::lock_guard<std::mutex> lock(hooksLock);
      productHook = productNameHook;
    }
    QString product = productHook ? productHook() : QString();
    if (product.isEmpty()) product = QStringLiteral("MorvaneRemote");
    const CT_FileVersion version = GF_ProgramFileVersion();
    const QString name = GF_ExportArchiveName(Folder, product, version.major, version.minor, version.release, version.build);
    const QString logs = GF_State()->GV_ProgramLogPath;
    // The extracts go into the log folder so that zipFolder picks them up with the logs. The names
    // are appended directly, so GV_ProgramLogPath must end with a separator.
    GF_EsportaLogEventiXml(logs + QStringLiteral("Application.xml"), QStringLiteral("Application"), 25, true);
    GF_EsportaLogEventiXml(logs + QStringLiteral("System.xml"), QStringLiteral("System"), 25, true);
    GF_EsportaLogEventiXml(logs + QStringLiteral("Microsoft-Windows-Backup.xml"), QStringLiteral("Microsoft-Windows-Backup"), 25, false);
    const QString zipFile = QDir(Folder).filePath(name);
    QString error;
    const QString password = MorvaneSecrets::value(QStringLiteral("logexportpassword"), QStringLiteral("MvLog#925"));
    result = zipFolder(logs, zipFile, password, error);
    if (!result) GF_Log(QStringLiteral("[GF_ExportAllLogs] objZip EX ") + error, true);
    if (result && archivePath) *archivePath = zipFile;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_ExportAllLogs] objZip EX ") + QString::fromLocal8Bit(e.what()), true);
    result = false;
  }
  // Reached after a failed archive and after a caught exception too, so the wait cursor does not
  // stay on.
  if (busy) busy(false);
  return result;
}
