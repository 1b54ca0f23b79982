/*
 * Keeps the list of file transfers behind the viewer and the table that turns a status word into a
 * row code, a description and a taskbar action. Merge updates or appends an entry by id, and
 * TakeReports later copies out the entries whose version has moved since the previous round.
 * GF_IsEndedStatus reads the same table to decide when the whole queue may be emptied. The path
 * helpers at the end touch no shared state.
 */
#include "companions/transferviewer/transfer_queue.h"

namespace {

struct StatusRow {
  const char* word;
  const char* code;
  const char* description;
  TTaskbarAction taskbar;
};

// The descriptions are the language files' keys, spelt as they are.
constexpr StatusRow kStatuses[] = {
    {"TRANSFERING", "0", "Transfering file", TTaskbarAction::Normal},
    {"VERIFING", "0", "Vefirifing file", TTaskbarAction::Normal},
    {"FILEINUSE", "1", "Error: file in use", TTaskbarAction::None},
    {"ERROR", "2", "Error", TTaskbarAction::None},
    {"CANCELLED", "3", "Cancelled", TTaskbarAction::None},
    {"WAITING", "4", "Waiting", TTaskbarAction::Unchanged},
    {"COMPLETED", "5", "Completed", TTaskbarAction::None},
};

}  // namespace

TFileInQueue TFileInQueue::create(const QString& id, const QString& filename, const QString& destination, int progress,
                                  const QString& control, const QString& status, const QString& TransferOperation,
                                  qint64 fsize, bool isOnclipboard, bool DragDropFile) {
  TFileInQueue e;
  e._id = id;
  e._filename = filename;
  e._destination = destination;
  e._progress = progress;
  e._control = control;
  e._status = status;
  e._TransferOperation = TransferOperation;
  e._size = fsize;
  e._onclipboard = isOnclipboard;
  e._DragDropFile = DragDropFile;
  return e;
}

TTransferStatusInfo GF_TransferStatusInfo(const QString& status) {
  for (const StatusRow& row : kStatuses) {
    if (status != QLatin1String(row.word)) continue;
    return {QString::fromLatin1(row.code), QString::fromLatin1(row.description), row.taskbar, true};
  }
  return {};
}

bool GF_IsEndedStatus(const QString& status) {
  const TTransferStatusInfo info = GF_TransferStatusInfo(status);
  if (!info.known) return true;
  // Codes "0" and "4" are the states still under way, so VERIFING and WAITING give false while
  // FILEINUSE, with code "1", gives true.
  return info.code != QLatin1String("0") && info.code != QLatin1String("4");
}

bool TTransferQueue::Merge(const TFileTransReport& r) {
  if (r.idfile.isEmpty()) return false;
  const bool startedNow = r.status == QLatin1String("WAITING");
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  for (TFileInQueue& e : items_) {
    if (e._id != r.idfile) continue;
    // A known id keeps the filename, destination, control and operation of its first report; those
    // fields of later reports are not read.
    e._StartedNow = startedNow;
    if (e._size != r.filesize) e._size = r.filesize;
    e._status = r.status;
    e._progress = r.progress;
    ++e.version_;
    return false;
  }
  TFileInQueue e = TFileInQueue::create(r.idfile, r.filename, r.destination, r.progress, r.control, r.status,
                                        r.operation, r.filesize, r.onClipboard, r.dragDropFile);
  e._StartedNow = startedNow;
  items_.append(e);
  return true;
}

bool TTransferQueue::MarkToDelete(const QString& id) {
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  for (TFileInQueue& e : items_) {
    if (e._id != id) continue;
    e._todelete = true;
    return true;
  }
  return false;
}

QList<TFileInQueue> TTransferQueue::TakeReports(bool* emptied) {
  QList<TFileInQueue> reports;
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  int ended = 0;
  for (TFileInQueue& e : items_) {
    // An entry that has ended and is also marked for deletion counts once, so the count can reach
    // the queue's size but not pass it.
    if (GF_IsEndedStatus(e._status) || e._todelete) ++ended;
    if (e.reportedVersion_ == e.version_) continue;
    e.reportedVersion_ = e.version_;
    reports.append(e);
  }
  // Without the test for ended > 0, a queue with no entries would be announced as emptied on every
  // round. The copies in reports are already made, so clearing loses no final status.
  const bool empty = ended > 0 && ended == items_.size();
  if (empty) items_.clear();
  if (emptied) *emptied = empty;
  return reports;
}

QList<TFileInQueue> TTransferQueue::Snapshot() const {
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  return items_;
}

int TTransferQueue::Count() const {
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  return int(items_.size());
}

void TTransferQueue::Clear() {
  std::lock_guard<std::mutex> lock(filesInQueueLock_);
  items_.clear();
}

QString GF_RemoveDoubleBackslashes(const QString& path) {
  const QString pair = QStringLiteral("\\\\");
  // The leading pair is set aside first, since the replacement would otherwise leave a network
  // path with a single leading backslash.
  if (path.startsWith(pair)) return pair + QString(path.mid(2)).replace(pair, QStringLiteral("\\"));
  return QString(path).replace(pair, QStringLiteral("\\"));
}

QString GF_ShortenPath(const QString& path, int maxLen, const QString& separator) {
  Q_UNUSED(separator);
  if (path.size() <= maxLen) return path;
  // With maxLen 32, a path of 40 characters keeps its first 8 and last 24; the two dots bring the
  // result to 34, so it may exceed maxLen.
  const int head = maxLen / 4;
  return GF_RemoveDoubleBackslashes(path.left(head) + QStringLiteral("..") + path.right(maxLen - head));
}
