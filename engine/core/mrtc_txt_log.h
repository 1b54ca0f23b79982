#pragma once
// The engine components' own text logs (viewer control, file transfer, paint panel, recorder,
// file records and browser), apart from the main program's log.
//
// Every line gets the next row number (taken atomically, so concurrent callers get distinct
// numbers) and the time of queuing, and is queued to the log's one worker, which appends it
// to the file (dated by the day of writing when asked) and closes the file again. No debug
// switch: a component creates its log only when its logging is on. Destroying the log (or
// Flush) writes every line already queued first.

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/txt_file_log.h"

namespace MRTCTXTLog {

// One queued line: the same request the main program's log queues.
using TLogRequest = ::TLogRequest;

class TTxtFileLog {
 public:
  TTxtFileLog(const QString& fileName, const QString& ext, bool addDateTimeToName);
  ~TTxtFileLog();
  TTxtFileLog(const TTxtFileLog&) = delete;
  TTxtFileLog& operator=(const TTxtFileLog&) = delete;

  // Queues "[row] dd/mm/yyyy hh:nn.ss.zzz - text"; never waits for the disk.
  void Log(const QString& text);
  // Blocks until every line queued so far is written.
  void Flush();
  // The row number of the last line queued.
  int32_t rowNumber() const { return _rowNumber.load(); }
  // The file a line written at `when` goes to.
  QString FileNameAt(const QDateTime& when) const;

  static QString FormatLine(int32_t row, const QDateTime& when, const QString& text);

 private:
  std::mutex FQueueOrderLock;  // makes taking a row number and queuing one step
  std::atomic<int32_t> _rowNumber{0};
  TLogFileWriter _writer;
};

}  // namespace MRTCTXTLog
