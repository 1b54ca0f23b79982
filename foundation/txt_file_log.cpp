/*
 * Turns log calls into finished text lines and has one background worker append them to a file.
 * The calling thread checks debug mode, stamps the time and builds the line; the request then
 * carries copies of the text and the file name parts through the pool to writeRequest, which works
 * out the path and appends. Failures on the way to the file go to qWarning, because logging them
 * here would queue yet another line. Flush must finish before the pool is destroyed, or queued
 * lines are lost.
 */
#include "foundation/txt_file_log.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>
#include <exception>

#include "foundation/clock.h"
#include "foundation/globals.h"
#include "foundation/program_version.h"
#include "foundation/thread_pool.h"

namespace {
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Runs on the writer's worker.
void writeRequest(std::unique_ptr<TLogRequest> request) {
  if (!request) return;
  try {
    // The day is the day of writing, not of queuing.
    const QString path = TTxtFileLog::BuildFileName(request->FileName, request->Ext,
                                                    request->AddDatetime, MorvaneClock::now());
    if (!GF_AppendLogLine(path, request->LogText))
      qWarning("[TTxtFileLog.writeRequest] cannot write to %s", qPrintable(path));
  } catch (...) {
    // The log cannot report its own failure through itself.
    qWarning("[TTxtFileLog.writeRequest] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
}
}  // namespace

void GF_LogCurrentException(const char* routine) {
  GF_Log(QString::fromLatin1(routine) + QStringLiteral(" EX ") + GF_CurrentExceptionText(), true);
}

bool GF_AppendLogLine(const QString& path, const QString& line) {
  QFile file(path);
  // A new log is readable by the account that writes it only: it names users, hosts and paths.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  QByteArray bytes;
  // UTF-8 needs at most three bytes for each UTF-16 unit, and the 5 covers the three-byte mark
  // plus CR LF: a line of 100 units reserves 305 bytes, so the appends below never reallocate.
  bytes.reserve(line.size() * 3 + 5);
  // The mark belongs only at the very start, so it is tied to the size and not to whether the file
  // existed: a file left empty still gets it.
  if (file.size() == 0) bytes.append(kUtf8Bom);
  bytes.append(line.toUtf8());
  bytes.append("\r\n", 2);
  const bool ok = file.write(bytes) == bytes.size();
  file.close();
  return ok;
}

TLogFileWriter::TLogFileWriter(const QString& fileName, const QString& ext,
                               bool addDateTimeToName)
    : _FileName(fileName), _Ext(ext), _AddDateTime(addDateTimeToName) {
  // Exactly one worker: it keeps the lines in the order they were queued and stops two threads of
  // this writer from appending to the file at once.
  _FThreadPool = std::make_unique<TThreadPool<TLogRequest>>(
      [](std::unique_ptr<TLogRequest> request, TSimpleThread*) { writeRequest(std::move(request)); }, 1);
}

TLogFileWriter::~TLogFileWriter() {
  // The pool's destructor frees waiting items without handling them, so the queue has to be
  // drained before the reset.
  Flush();
  _FThreadPool.reset();
}

void TLogFileWriter::Queue(const QString& line) {
  auto request = std::make_unique<TLogRequest>();
  request->LogText = line;
  request->Ext = _Ext;
  request->FileName = _FileName;
  request->AddDatetime = _AddDateTime;
  try {
    _FThreadPool->Add(std::move(request));
  } catch (...) {
    // The log is shutting down; the line is dropped rather than thrown at the caller, and
    // said on the error stream since the log itself cannot take it.
    qWarning("[TLogFileWriter.Queue] line dropped: %s", qPrintable(GF_CurrentExceptionText()));
  }
}

void TLogFileWriter::Flush() {
  if (_FThreadPool) _FThreadPool->WaitForIdle();
}

QString TLogFileWriter::FileNameAt(const QDateTime& when) const {
  return TTxtFileLog::BuildFileName(_FileName, _Ext, _AddDateTime, when);
}

TTxtFileLog::TTxtFileLog(const QString& fileName, const QString& ext, bool addDateTimeToName)
    : _writer(fileName, ext, addDateTimeToName) {}

// The writer's own destructor writes what is still queued.
TTxtFileLog::~TTxtFileLog() = default;

void TTxtFileLog::setPrefix(const QString& prefix) {
  // The prefix may be changed while other threads are logging; they read it through prefix(),
  // which copies it under the same lock.
  std::lock_guard<std::mutex> lock(FPrefixLock);
  _prefix = prefix;
}

QString TTxtFileLog::prefix() const {
  std::lock_guard<std::mutex> lock(FPrefixLock);
  return _prefix;
}

QString TTxtFileLog::FormatLogLine(const QString& prefix, const QDateTime& when,
                                   const QString& text) {
  // Built once, on the first call from whichever thread comes first, and reused for every later
  // line.
  static const QString version = GF_ProgramVersionText();
  const auto identity = GF_GetProcessIdentity();
  return QStringLiteral("<") + prefix + QStringLiteral("> [") +
         QString::number(identity->processId) + QLatin1Char('|') +
         QString::number(identity->sessionId) + QLatin1Char('|') + identity->processUser +
         QLatin1Char('|') + identity->sessionUser + QLatin1Char(']') + version +
         QStringLiteral(" - ") + when.toString(QStringLiteral("hh:mm.ss.zzz")) +
         QStringLiteral(" - ") + text;
}

QString TTxtFileLog::FormatErrorLine(uint32_t errorId, const QString& description,
                                     const QDateTime& when) {
  // The milliseconds are never written: ".000" is literal.
  return QString::number(errorId) + QLatin1Char('|') + description + QLatin1Char('|') +
         when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(".000");
}

QString TTxtFileLog::BuildFileName(const QString& fileName, const QString& ext,
                                   bool addDateTime, const QDateTime& when) {
  // With the date, base name "app" and extension ".log" give "app_", eight digits for year, month
  // and day, then ".log". The extension brings its own dot; none is added here.
  if (addDateTime)
    return fileName + QLatin1Char('_') + when.toString(QStringLiteral("yyyyMMdd")) + ext;
  return fileName + ext;
}

QString TTxtFileLog::FileNameAt(const QDateTime& when) const {
  return _writer.FileNameAt(when);
}

void TTxtFileLog::Log(const QString& text, bool writeHovewer) {
  // Tested before any formatting, so a suppressed line costs no string building. Relaxed order is
  // enough because no other data depends on the flag.
  if (!writeHovewer && !GV_DebugMode.load(std::memory_order_relaxed)) return;
  // The time in the line is that of the call, while the file is chosen when the worker writes: a
  // line logged just before midnight can land in the next day's file.
  _writer.Queue(FormatLogLine(prefix(), MorvaneClock::now(), text));
}

void TTxtFileLog::LogError(uint32_t errorId, const QString& description) {
  _writer.Queue(FormatErrorLine(errorId, description, MorvaneClock::now()));
}

void TTxtFileLog::Flush() { _writer.Flush(); }

void GF_Log(const QString& text, bool writeHovewer) {
  if (GV_Log) GV_Log->Log(text, writeHovewer);
}
