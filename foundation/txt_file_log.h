#pragma once
// The main program's text logs.
//
// A caller never touches the file: Log/LogError format the line on the calling thread and
// queue it to the log's own pool of one worker, which appends it to the file (dated by the
// day of writing when asked) and closes the file again, so other programs can read it between
// two lines. Ordinary lines are written only in debug mode; callers force errors and
// milestones. Destroying a log (or Flush) first writes every line already queued, so lines
// logged just before the program ends are not lost.
//
// Never pass a pass phrase, password, token or cipher text into a log line.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/exception_text.h"

template <class T>
class TThreadPool;

// One queued line; the strings are copies taken when the line was queued.
struct TLogRequest {
  QString LogText;  // the whole line without line break
  QString Ext;
  QString FileName;
  bool AddDatetime = false;
};

// The queued writer behind every text log of the system (this log and the engine's): one
// worker appends each queued line to the file, naming the file by the day of writing when
// asked, and closes it again. Destroying the writer (or Flush) first writes every line
// already queued.
class TLogFileWriter {
 public:
  TLogFileWriter(const QString& fileName, const QString& ext, bool addDateTimeToName);
  ~TLogFileWriter();
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  // Queues one finished line; never waits for the disk. Dropped once the writer is shutting
  // down rather than thrown at the caller.
  void Queue(const QString& line);
  // Blocks until every line queued so far is written.
  void Flush();
  QString FileNameAt(const QDateTime& when) const;

 private:
  QString _FileName;
  QString _Ext;
  bool _AddDateTime = false;
  std::unique_ptr<TThreadPool<TLogRequest>> _FThreadPool;
};

class TTxtFileLog {
 public:
  // fileName: full path without extension and date; ext with its dot (".log").
  TTxtFileLog(const QString& fileName, const QString& ext, bool addDateTimeToName);
  // Writes every line still queued, then stops the worker.
  ~TTxtFileLog();
  TTxtFileLog(const TTxtFileLog&) = delete;
  TTxtFileLog& operator=(const TTxtFileLog&) = delete;

  // Queues "<Prefix> [pid|session|process user|session user]a.b.c.d - hh:nn.ss.zzz - text"
  // when debug mode is on or writeHovewer is set; otherwise returns at once.
  void Log(const QString& text, bool writeHovewer = false);
  // Always queues "id|description|yyyy-mm-dd hh:nn:ss.000".
  void LogError(uint32_t errorId, const QString& description);

  void setPrefix(const QString& prefix);
  QString prefix() const;

  // Blocks until every line queued so far is written (shutdown, tests).
  void Flush();

  // The file a line written at `when` goes to.
  QString FileNameAt(const QDateTime& when) const;

  // The pieces of the two line formats, for callers that need the same text elsewhere.
  static QString FormatLogLine(const QString& prefix, const QDateTime& when, const QString& text);
  static QString FormatErrorLine(uint32_t errorId, const QString& description,
                                 const QDateTime& when);
  static QString BuildFileName(const QString& fileName, const QString& ext, bool addDateTime,
                               const QDateTime& when);

 private:
  mutable std::mutex FPrefixLock;  // guards _prefix
  QString _prefix;
  TLogFileWriter _writer;
};

// The main program's log call: GV_Log->Log(text, writeHovewer) once GV_Log exists, nothing
// before that.
void GF_Log(const QString& text, bool writeHovewer = false);

// Inside a catch block: logs routine + " EX " + that message, always (an error is forced).
// routine is the caller's "[Class.Method]".
void GF_LogCurrentException(const char* routine);

// Appends one line + CR LF to a UTF-8 log file, creating it (with a byte-order mark) when it
// is missing or empty. False when the file cannot be opened or written. Shared by every log
// writer of the system.
bool GF_AppendLogLine(const QString& path, const QString& line);
