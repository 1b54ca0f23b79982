#pragma once
// The file-transfer viewer's transfer queue: one entry per file id, merged from the main
// program's FILETRANS reports, and the status words those reports carry.
//
// The pipe reader merges reports on the user-interface thread while the progress thread takes
// its reports from the queue; every access goes through filesInQueueLock_. An entry is handed
// to the window once per change (each merged report bumps its version), so a finished entry
// is reported once, not on every round. The queue is emptied, under the same lock, only when
// every entry in it has ended, so an entry added meanwhile is never dropped.

#include <QList>
#include <QString>
#include <mutex>

// One file of the queue.
struct TFileInQueue {
  QString _id;
  QString _filename;
  QString _destination;
  int _progress = 0;
  QString _status;
  QString _control;
  QString _TransferOperation;
  qint64 _size = 0;
  bool _onclipboard = false;
  bool _DragDropFile = false;
  bool _todelete = false;
  bool _StartedNow = true;
  quint64 version_ = 1;          // bumped on every merged report
  quint64 reportedVersion_ = 0;  // the version last handed to the window

  static TFileInQueue create(const QString& id, const QString& filename, const QString& destination, int progress,
                             const QString& control, const QString& status, const QString& TransferOperation,
                             qint64 fsize, bool isOnclipboard, bool DragDropFile);
};

// What a FILETRANS line carries.
struct TFileTransReport {
  QString idfile;
  QString filename;
  QString destination;
  int progress = 0;
  QString control;
  QString operation;
  QString status;
  qint64 filesize = 0;
  bool onClipboard = false;
  bool dragDropFile = false;
};

// The row's code and description of a status word, and what it does to the taskbar progress.
enum class TTaskbarAction { Unchanged = 0, Normal, None };
struct TTransferStatusInfo {
  QString code;         // "0".."5"; empty for a word outside the table
  QString description;  // English source text; empty for a word outside the table
  TTaskbarAction taskbar = TTaskbarAction::Unchanged;
  bool known = false;
};
TTransferStatusInfo GF_TransferStatusInfo(const QString& status);
// COMPLETED, CANCELLED, ERROR, FILEINUSE, and any word outside the table (its row shows it as
// ended too, and it would otherwise keep the queue alive for ever).
bool GF_IsEndedStatus(const QString& status);

class TTransferQueue {
 public:
  // Merges one report: an entry with the same id takes the new status, progress and size
  // (and the "started now" mark of a WAITING report); otherwise a new entry is appended.
  // True when an entry was appended. A report without a file id changes nothing.
  bool Merge(const TFileTransReport& report);
  // Marks the first entry with that id as removed from the list; false when none.
  bool MarkToDelete(const QString& id);
  // One round of the progress thread: copies of the entries that changed since they were last
  // handed out (in queue order), each marked as handed out; then, when every entry of the
  // queue has ended (or its row was removed), the queue is emptied (*emptied set).
  QList<TFileInQueue> TakeReports(bool* emptied = nullptr);
  // Copies of every entry, in queue order.
  QList<TFileInQueue> Snapshot() const;
  int Count() const;
  void Clear();

 private:
  mutable std::mutex filesInQueueLock_;  // guards items_
  QList<TFileInQueue> items_;
};

// The path as the list shows it: longer than maxLen, the first maxLen/4 characters, "..", and
// the last maxLen - maxLen/4; then doubled backslashes collapsed. The separator is not used.
QString GF_ShortenPath(const QString& path, int maxLen, const QString& separator);
// Every pair of backslashes becomes one, except the two that begin a network path.
QString GF_RemoveDoubleBackslashes(const QString& path);
