#include "engine/core/mrtc_txt_log.h"

#include "foundation/clock.h"

namespace MRTCTXTLog {

TTxtFileLog::TTxtFileLog(const QString& fileName, const QString& ext, bool addDateTimeToName)
    : _writer(fileName, ext, addDateTimeToName) {}

// The writer's own destructor writes what is still queued.
TTxtFileLog::~TTxtFileLog() = default;

QString TTxtFileLog::FormatLine(int32_t row, const QDateTime& when, const QString& text) {
  return QLatin1Char('[') + QString::number(row) + QStringLiteral("] ") +
         when.toString(QStringLiteral("dd/MM/yyyy hh:mm.ss.zzz")) + QStringLiteral(" - ") + text;
}

QString TTxtFileLog::FileNameAt(const QDateTime& when) const { return _writer.FileNameAt(when); }

void TTxtFileLog::Log(const QString& text) {
  // Row number and queuing must be one step: otherwise two callers could queue their lines in
  // the opposite order of their row numbers.
  std::lock_guard<std::mutex> lock(FQueueOrderLock);
  const int32_t row = _rowNumber.fetch_add(1) + 1;
  _writer.Queue(FormatLine(row, MorvaneClock::now(), text));
}

void TTxtFileLog::Flush() { _writer.Flush(); }

}  // namespace MRTCTXTLog
