#pragma once
// The lower half of the file-transfer window: one row per file the engine's file transfer
// sends to or receives from the host (state, percent, a drawn progress bar), the counters of
// both directions, data rates, remaining times and the overall status, and the "Stop
// transfer", "Cancel" and "Clear list" actions.
//
// Threads. The engine raises its four events queued on the user-interface thread, in the
// order it raised them; a call from any other thread is handed to the user-interface thread
// the same way, so every counter is read and written on that one thread and the events of
// one file are applied in order. Byte reports go into a small per-file queue model
// (`listFilesinQueue`, guarded by `CS`); the queue thread `TTHUpdateListFileState` turns
// that model into row updates about every 150 ms and hands each pass to the user-interface
// thread queued (it never waits for that thread, so stopping it from there cannot
// dead-lock). A file's row never leaves its final state ("Completed", "Error",
// "Cancelled") for an earlier one, and reports that come after a file's end are dropped,
// so a finished transfer stays finished and the totals reach "Transfer Completed".

#include <QHash>
#include <QList>
#include <QString>
#include <QDateTime>
#include <QSet>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/core/file_control.h"
#include "foundation/looping_thread.h"

class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

enum class CT_FileTrasferStatus { Wait = 0, Transfer = 1, Cancel = 2, Completed = 3 };
enum CT_TFileTransferOperation { TFO_Sending = 0, TFO_Receiving = 1 };

// One file of the queue model.
struct TFileInQueue {
  TFileInQueue() = default;
  TFileInQueue(const QString& id_, CT_TFileTransferOperation operation_, TMRTCFileTrasnferStatus status_)
      : id(id_), status(status_), operation(operation_) {}
  QString id;
  uint32_t progress = 0;             // percent, 0 to 100
  uint64_t bytes_send_recived = 0;   // bytes of the file sent or received so far
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  CT_TFileTransferOperation operation = TFO_Sending;
};

// What the queue thread needs of its window.
class IFileTrasferForm {
 public:
  virtual ~IFileTrasferForm() = default;
  // A copy of the queue model, taken under its lock: the walk sees one consistent set.
  virtual QHash<QString, TFileInQueue> GetlistFilesinQueue() = 0;
  virtual void RemoVeFileFromFilesQueue(const QString& id) = 0;
  // One row update of a pass, on the user-interface thread (kind as in CallUpdateProgress).
  virtual void ShowFileProgress(const QString& id, uint32_t progress, int kind) = 0;
  // The window's object: queued row updates are dropped once it is gone.
  virtual QObject* FormObject() = 0;
};

// The queue thread: started by the window, every pass takes a copy of the queue model,
// takes files that reached an end out of it and hands their row updates to the
// user-interface thread queued; then it sleeps in 20 ms slices until the pass time has
// passed. Stopped and joined by the window before the window goes.
class TTHUpdateListFileState : public TLoopingThread {
 public:
  // Row update kinds: 0 transferring, 1 completed, 2 verifying, 3 error, 4 cancelled,
  // 5 file in use.
  enum Kind { KindTransferring = 0, KindCompleted = 1, KindVerifying = 2, KindError = 3, KindCancelled = 4,
              KindFileInUse = 5 };

  explicit TTHUpdateListFileState(IFileTrasferForm* FileTrasferForm, int passMs = 150);
  ~TTHUpdateListFileState() override;
  void KillThread();
  // Queues one row update to the user-interface thread.
  void CallUpdateProgress(const QString& id, uint32_t progress, int kind);
  // One pass of the walk (the thread's body calls it; tests call it directly).
  void Pass();

 protected:
  void execute() override;

 private:
  IFileTrasferForm* form_;  // not owned; joins this thread before it goes
  int passMs_;
};

class TFileTransferQueue : public QWidget, public IFileTrasferForm {
 public:
  struct THooks {
    // A question box: true on Yes.
    std::function<bool(const QString& title, const QString& text)> ask;
    // Stops one file in the engine (list 'Q', caller 'C').
    std::function<void(const QString& idFile)> stopTransferFile;
    // A file that arrived completely: shown in the remote pane when its folder is shown.
    std::function<void(const QString& idHost, const QString& FileName, int64_t fileSize, const QString& FileDate,
                       int32_t FileAttributes)>
        addFile;
    // Why this side ended a file as an error, in the user's language; empty when it has
    // no reason of its own (the host reported the error).
    std::function<QString(const QString& idFile)> failureReason;
  };
  // Columns of `listFile`: 0 the caption (sort key), then the sub-items.
  enum Column {
    ColCaption = 0, ColId, ColState, ColPercent, ColCodOp, ColStatus, ColFile, ColSize, ColOperation, ColHost,
    ColDestination, ColProgress, ColLast, ColumnCount
  };

  // passMs: the queue thread's pass; 0 starts no thread (tests drive Pass themselves).
  TFileTransferQueue(QWidget* parent, THooks hooks, int passMs = 150);
  ~TFileTransferQueue() override;

  // ---- engine events (any thread; applied on the user-interface thread in order) ----
  void FTOnAddFileToList(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                         const QString& DestPath, TTRansferType TransferType);
  void FTOnSendBytes(const QString& idFile, int64_t BytesSended, int64_t fileSize, int64_t TotalBytesSendedOfFile);
  void FTOnReceiveByes(const QString& idFile, int64_t BytesReceived, int64_t fileSize,
                       int64_t TotalTBytesReceivedOfFile);
  void FTOnFileComplete(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                        int32_t FileAttributes, TMRTCFileTrasnferStatus FileStatus, int32_t Attempt);

  // ---- IFileTrasferForm ----
  QHash<QString, TFileInQueue> GetlistFilesinQueue() override;
  void RemoVeFileFromFilesQueue(const QString& id) override;
  void ShowFileProgress(const QString& id, uint32_t progress, int kind) override;
  QObject* FormObject() override { return this; }

  QTreeWidgetItem* FindFileToSendInListByID(const QString& id) const;
  QTreeWidget* GetListFile() const { return listFile_; }
  void UpdateItemStatus(const QString& idFile, int StatusSort, const QString& StatusCode,
                        const QString& StatusDescription);
  void UpdateCounters();
  void ResetCounters(CT_FileTrasferStatus Status);
  void ShowTransferStatus(const QString& Elapsed);
  void But_annClick();
  void StopTra1Click();
  void but_clearFiniscedClick();
  TTHUpdateListFileState* QueueThread() const { return THUpdateListFileState.get(); }

  // ---- what the labels are made from (read on the user-interface thread) ----
  struct TCounters {
    int32_t fileToSend = 0, fileToSendCompleted = 0, fileToReceive = 0, fileToReceiveCompleted = 0;
    int64_t BytesSended = 0, TotalByteToSend = 0, bytesReceived = 0, TotalByteToReceive = 0;
  };
  TCounters Counters() const { return counters_; }
  CT_FileTrasferStatus TransferStatus() const { return TransferStatus_; }
  QLabel* Label(const QString& name) const;

 private:
  void buildControls();
  // The event handlers' work, on the user-interface thread.
  void addFile(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
               const QString& DestPath, TTRansferType TransferType);
  void bytes(const QString& idFile, bool sending, int64_t increment, int64_t fileSize, int64_t totalOfFile);
  void fileComplete(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                    int32_t FileAttributes, TMRTCFileTrasnferStatus FileStatus);
  void takeOffCounters(bool sending, int64_t fileSize, int64_t bytesDone);
  void countCompleted(bool sending, const QString& idHost, int64_t fileSize, const QString& FileName,
                      int32_t FileAttributes);
  void setCaption(QTreeWidgetItem* row, int sortKey);
  void stopRows(const QList<QTreeWidgetItem*>& rows);
  static bool isFinal(const QString& statusCode);
  // The state text of a row that ended with `kind`: an error says why when it can.
  QString endText(const QString& idFile, int kind) const;

  THooks hooks_;
  QTreeWidget* listFile_ = nullptr;
  QMenu* PopLsFileInTransfer_ = nullptr;
  QPushButton* annulla_ = nullptr;
  QPushButton* clearFinished_ = nullptr;
  QHash<QString, QLabel*> labels_;

  std::mutex CS;  // listFilesinQueue
  QHash<QString, TFileInQueue> listFilesinQueue;  // CS
  // Files whose end was applied since they were added: later reports of them are stale.
  QSet<QString> ended_;
  QHash<QString, bool> sendingOf_;  // file id -> sent (else received), as last added
  TCounters counters_;
  QDateTime TimeStartTransfer;  // invalid while the stopwatch is not running
  CT_FileTrasferStatus TransferStatus_ = CT_FileTrasferStatus::Wait;
  std::unique_ptr<TTHUpdateListFileState> THUpdateListFileState;
};
