#include "engine/core/mrtc_txt_log.h"

#include "foundation/clock.h"
#include "foundation/thread_pool.h"
#include "foundation/txt_file_log.h"

namespace MRTCTXTLog {

namespace {
void handleRequest(void* data) {
  std::unique_ptr<TLogRequest> request(static_cast<TLogRequest*>(data));
  if (!request) return;
  try {
    const QString path = ::TTxtFileLog::BuildFileName(request->FileName, request->Ext,
                                                      request->AddDatetime, MorvaneClock::now());
    GF_AppendLogLine(path, request->LogText);  // a line that cannot be written is lost
  } catch (...) {
  }
}
}  // namespace

TTxtFileLog::TTxtFileLog(const QString& fileName, const QString& ext, bool addDateTimeToName)
    : _FileName(fileName), _Ext(ext), _AddDateTime(addDateTimeToName) {
  _FThreadPool = std::make_unique<TThreadPool>(
      [](void* data, TSimpleThread*) { handleRequest(data); }, 1,
      [](void* data) { delete static_cast<TLogRequest*>(data); });
}

TTxtFileLog::~TTxtFileLog() {
  Flush();
  _FThreadPool.reset();
}

QString TTxtFileLog::FormatLine(int32_t row, const QDateTime& when, const QString& text) {
  return QLatin1Char('[') + QString::number(row) + QStringLiteral("] ") +
         when.toString(QStringLiteral("dd/MM/yyyy hh:mm.ss.zzz")) + QStringLiteral(" - ") + text;
}

QString TTxtFileLog::FileNameAt(const QDateTime& when) const {
  return ::TTxtFileLog::BuildFileName(_FileName, _Ext, _AddDateTime, when);
}

void TTxtFileLog::Log(const QString& text) {
  auto request = std::make_unique<TLogRequest>();
  request->Ext = _Ext;
  request->FileName = _FileName;
  request->AddDatetime = _AddDateTime;
  // Row number and queuing must be one step: otherwise two callers could queue their lines in
  // the opposite order of their row numbers.
  std::lock_guard<std::mutex> lock(FQueueOrderLock);
  const int32_t row = _rowNumber.fetch_add(1) + 1;
  request->LogText = FormatLine(row, MorvaneClock::now(), text);
  try {
    _FThreadPool->Add(request.get());
    request.release();  // the worker owns it now
  } catch (...) {
  }
}

void TTxtFileLog::Flush() {
  if (_FThreadPool) _FThreadPool->WaitForIdle();
}

}  // namespace MRTCTXTLog
