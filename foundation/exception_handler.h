#pragma once
// The application-wide exception handler and the log export.
//
// An exception that escapes to the event loop is logged (main log and error log) and then
// ends the program (started by the service) or restarts it with "-REBOOT". A program that
// keeps failing right after its restarts is not restarted in a tight loop: each restart within
// the crash window waits longer than the one before, and after kMaxCrashRestarts restarts in
// the window the program ends for good and says so in the log.
//
// The log export packs the Logs folder (with extracts of the system journal) into one zip
// archive protected with AES-256 under the log-export password (a setting, see builtin_secrets).

#include <QString>
#include <exception>
#include <functional>

class QObject;

inline constexpr int kMaxCrashRestarts = 5;
inline constexpr qint64 kCrashWindowMs = 10 * 60 * 1000;
inline constexpr int kMaxCrashRestartDelayMs = 30000;
inline constexpr const char* kCrashRecordFileName = "crash_restarts.ini";

// "exception class + sender name + message": the class is "NIL" without a sender, the name
// "NoName Object" when the sender has none.
QString GF_ExceptionText(const QObject* Sender, const QString& exceptionClass, const QString& message);
// The handler; never raises.
void GF_ApplicationException(const QObject* Sender, const std::exception& E);
void GF_ApplicationExceptionText(const QObject* Sender, const QString& exceptionClass, const QString& message);

// The back-off of the crash restarts: records one more restart (at MorvaneClock::now()) and
// says whether to restart and after how long.
struct TCrashRestartDecision {
  bool restart = false;
  int delayMs = 0;
  int restartsInWindow = 0;
};
TCrashRestartDecision GF_RecordCrashRestart();

// What the handler does after logging; the real routines by default, fakes in tests.
struct TExceptionHandlerHooks {
  std::function<void()> appTerminate;    // the main window's end of the program (service start)
  std::function<void()> restartProgram;  // GF_RestartProgram
  std::function<void(int)> exitProcess;  // ends the process when no restart is allowed
  std::function<void(int)> sleepMs;
};
void GF_SetExceptionHandlerHooks(const TExceptionHandlerHooks& hooks);

// The application object of the main program (TMorvaneApplication) lives in the GUI target:
// foundation/morvane_application.h.

// ---- log export ----
// The Count newest journal entries (only errors and worse when ErrorsOnly) as XML in FileName;
// LogName "System" reads the system journal, "Application" this user's, anything else the
// unit of that name. True when the journal reader ended with exit code 0.
bool GF_EsportaLogEventiXml(const QString& FileName, const QString& LogName, int Count, bool ErrorsOnly);
// Builds the export archive in Folder; true when it was written and verified. The archive's
// full path in archivePath when given.
bool GF_ExportAllLogs(const QString& Folder, QString* archivePath = nullptr);
// The archive name for this version in Folder: product + "-" + abcd + "_" + n + ".zip".
QString GF_ExportArchiveName(const QString& Folder, const QString& productName, int major, int minor, int release,
                             int build);
// Shown while the export runs (the application object installs a wait cursor).
void GF_SetBusyIndicatorHook(std::function<void(bool busy)> hook);
// The product name for files (rebranding installs its own).
void GF_SetProductNameForFilesHook(std::function<QString()> hook);
