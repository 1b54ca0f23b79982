// The component's frame: creation and destruction, properties, totals, the pending list,
// the two record lists, statistics, events and the log. The transfer itself is in
// file_transfer_send.cpp, file_transfer_receive.cpp, file_transfer_complete.cpp; preparation,
// queue and stops in file_transfer_queue.cpp; what peers send in file_transfer_dispatch.cpp.

#include "engine/session/file_transfer.h"

#include "engine/core/mrtc_txt_log.h"
#include "engine/core/mrtc_utils.h"
#include "engine/session/file_transfer_internal.h"
#include "engine/session/session_worker.h"
#include "foundation/gui_thread.h"
#include "foundation/private_temp_folder.h"
#include "foundation/txt_file_log.h"

#include <QDir>
#include <QFileInfo>

using namespace MRTCFileTransferProtocol;

// Open while the component lives; a queued event that comes after its end finds it shut.
struct TMRTCFileTransfer::TEventGate {
  // Recursive, because a handler runs with it held: if that handler runs a nested event loop, the
  // next queued event takes the same lock on the same thread.
  std::recursive_mutex lock;
  // Read and written only under `lock`. Queued events share ownership of the gate, so it can still
  // be read when the component is gone.
  bool open = true;
};

// ---------------------------------------------------------------------------------------------
// Records and lists

TTransferRecord::TTransferRecord(std::unique_ptr<TFileControl> f)
    : file(std::move(f)), Id(file->Id()), IdPeer(file->IdPeer()), lastActivityMs(FileTransferNowMs()) {}

// Ids are not compared here; when two records carry the same id, find and remove both meet the one
// added last.
void TLockedFileList::add(const TTransferRecordRef& record) {
  std::lock_guard<std::mutex> guard(listLock_);
  items_.append(record);
}

// With records a, b, a in the list, a search for a returns the one at index 2. The reference
// returned keeps the record alive even if another thread removes it right after.
TTransferRecordRef TLockedFileList::find(const QString& id) const {
  std::lock_guard<std::mutex> guard(listLock_);
  for (qsizetype i = items_.size() - 1; i >= 0; --i)
    if (items_[i]->Id == id) return items_[i];
  return nullptr;
}

// Takes out one record at most; an older one with the same id stays and is what find returns next.
// The record is neither stopped nor closed here: that is left to the caller, as closeRecord does
// for the lists that are cleared whole.
TTransferRecordRef TLockedFileList::remove(const QString& id) {
  std::lock_guard<std::mutex> guard(listLock_);
  for (qsizetype i = items_.size() - 1; i >= 0; --i) {
    if (items_[i]->Id == id) return items_.takeAt(i);
  }
  return nullptr;
}

// Empties the list in one step, so the callers can close the records after the list lock is
// released. A record added meanwhile lands in the emptied list and is not among those returned.
QList<TTransferRecordRef> TLockedFileList::takeAll() {
  std::lock_guard<std::mutex> guard(listLock_);
  QList<TTransferRecordRef> all;
  all.swap(items_);
  return all;
}

// Copies the references, not the records: a caller can walk the result without the list lock, but
// must still take each record's own lock, and a record in it may have left the list by then.
QList<TTransferRecordRef> TLockedFileList::snapshot() const {
  std::lock_guard<std::mutex> guard(listLock_);
  return items_;
}

int TLockedFileList::count() const {
  std::lock_guard<std::mutex> guard(listLock_);
  return int(items_.size());
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TMRTCFileTransfer::TMRTCFileTransfer() : TMRTCFileTransfer(TTimings()) {}

// The order matters: the lists, totals, timings and pools must be ready before the queue thread
// exists, because its passes use them from then on.
TMRTCFileTransfer::TMRTCFileTransfer(const TTimings& timings) : timings_(timings), eventGate_(std::make_shared<TEventGate>()) {
  // Another user's files in a shared temporary folder are none of ours: the folder is per user.
  _tempPath = QDir::tempPath() + QLatin1Char('/') + GF_PrivateTempFolderName(QLatin1String(kTempFolderName)) +
              QLatin1Char('/');
  _version = GetFileVersionText();
  // Waiting tasks (a request loop, a streaming loop per file, checks, preparations) must never
  // wait for a free thread behind each other.
  tasks_.setMaxThreadCount(256);
  // One thread means that chunks are written one after the other in the order they were queued; a
  // second one could let a later chunk overtake an earlier one.
  chunkWorker_.setMaxThreadCount(1);
  ResetInfo();
  THStartTransfer = std::make_unique<TTHStartTransfer>(this);
  THStartTransfer->start();
}

// Ends the component in a fixed order: first the stop flags, then the queue thread, so that it
// starts no further file, then the records and the two pools, then the event gate, and the log
// last because everything before it may still write to it.
TMRTCFileTransfer::~TMRTCFileTransfer() {
  _StopTransfer.store(true);
  _terminateAllThread.store(true);
  if (THStartTransfer) {
    THStartTransfer->terminate();
    THStartTransfer->waitFor();
    THStartTransfer.reset();
  }
  // Loops notice the stop flag within one slice; a guarded send ends within its time-out.
  for (const TTransferRecordRef& r : _FilesInQueue.snapshot() + _RequestFile.snapshot()) {
    {
      // The stop mark is set under the record's lock, so a thread that has just checked it and is
      // about to wait on `progress` cannot miss the wake-up that follows.
      std::lock_guard<std::mutex> guard(r->lock);
      r->file->StopTransferFile();
    }
    r->progress.notify_all();
  }
  // Tasks hold a bare pointer to this component, so no member may go before both pools have run
  // dry.
  tasks_.waitForDone();
  chunkWorker_.waitForDone();
  {
    // Taking the lock waits for a queued event whose handler is running on another thread; once
    // the gate is shut, those still queued return without touching the component.
    std::lock_guard<std::recursive_mutex> guard(eventGate_->lock);
    eventGate_->open = false;
  }
  // Closing the records goes through the session and the log, so both must still be there at this
  // point.
  ClearRequestFileList();
  ClearFileInQueueList();
  ClearListFiles();
  // The pointer is cleared before the log is freed, so that WriteLog finds null and not a log that
  // is gone.
  logPtr_.store(nullptr);
  logOwner_.reset();
}

// ---------------------------------------------------------------------------------------------
// Properties

QString TMRTCFileTransfer::LogPath() const {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _LogPath;
}

// The path is read once, when logging is first switched on; a later change does not move a log
// that already exists.
void TMRTCFileTransfer::SetLogPath(const QString& value) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  _LogPath = value;
}

void TMRTCFileTransfer::SetLogActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  _LogActive.store(value);
  // Switching off only clears the flag. The log object stays until the destructor, because
  // WriteLog uses it without a lock and another thread may be in the middle of a line.
  if (value && !logOwner_) {
    // The file name is joined to the path as it is, so the path needs its own closing separator:
    // "logs/" gives "logs/MRTC_FileTr", "logs" would give "logsMRTC_FileTr".
    logOwner_ = std::make_unique<MRTCTXTLog::TTxtFileLog>(_LogPath + QStringLiteral("MRTC_FileTr"),
                                                         QStringLiteral(".log"), true);
    // Published only after the log is fully made, since readers pick the pointer up without _CS.
    logPtr_.store(logOwner_.get());
  }
}

// Counts the files still pending, whereas TotalFileToSend reads a running counter. They can
// differ, because RemoveFromListFiles takes a file off the list without touching the totals.
int32_t TMRTCFileTransfer::TotalFileToStransfer() { return GetNumFileToSend(); }

int64_t TMRTCFileTransfer::TotalByteToReceive() { return GetTotalByteToReceive(); }

int64_t TMRTCFileTransfer::TotalByteToSend() { return GetTotalByteToSend(); }

int32_t TMRTCFileTransfer::TotalFileToSend() { return GetTotalFileToSend(); }

int32_t TMRTCFileTransfer::TotalFileToReceive() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _TotalFileToReceive;
}

// Counts the started files that hold a slot, not the entries of _FilesInQueue and not the pending
// files.
int32_t TMRTCFileTransfer::NumFileInQueue() const {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return int32_t(slots_.size());
}

QString TMRTCFileTransfer::TempPath() const {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _tempPath;
}

void TMRTCFileTransfer::SetTempPath(const QString& value) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  // File names are appended directly to this path, so it is kept with a closing slash: "/tmp/x" is
  // stored as "/tmp/x/", and "/tmp/x/" stays as it is.
  _tempPath = value.endsWith(QLatin1Char('/')) ? value : value + QLatin1Char('/');
}

TMRTCFileTransfer::TTimings TMRTCFileTransfer::Timings() const { return timings(); }

void TMRTCFileTransfer::SetTimings(const TTimings& value) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  timings_ = value;
}

// Returns a copy made under the lock, so a caller works with one consistent set. Code that asks
// anew each time, such as the queue thread before every wait, picks up a change at its next turn.
TMRTCFileTransfer::TTimings TMRTCFileTransfer::timings() const {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return timings_;
}

int64_t TMRTCFileTransfer::GetTotalByteToReceive() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _TotalBytesToReceive;
}

int64_t TMRTCFileTransfer::GetTotalByteToSend() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _TotalBytesToSend;
}

int32_t TMRTCFileTransfer::GetTotalFileToSend() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return _TotalFileToSend;
}

int32_t TMRTCFileTransfer::GetTotalFileToReceive() { return GetNumFileToSend(); }

int32_t TMRTCFileTransfer::GetNumFileToSend() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  return int32_t(_listFiles.size());
}

// ---------------------------------------------------------------------------------------------
// Totals and the pending list

void TMRTCFileTransfer::ResetInfo() {
  // Resets the counters, flags and pending files only. The record lists, slots and offers stay, so
  // a file already in transfer is not stopped by this.
  std::lock_guard<std::recursive_mutex> guard(_CS);
  _BytesSended.store(0);
  _BytesReceived.store(0);
  _TotalBytesToSend = 0;
  _TotalBytesToReceive = 0;
  _TotalFileToSend = 0;
  _TotalFileToReceive = 0;
  _StopTransfer.store(false);
  _PreparingQueue.store(false);
  // Takes _CS a second time on this thread, which works only because the mutex is recursive.
  ClearListFiles();
}

// Count and bytes change under one lock, so no other holder of _CS sees a file counted without its
// size.
void TMRTCFileTransfer::AddToSendTotals(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  ++_TotalFileToSend;
  _TotalBytesToSend += bytes;
}

void TMRTCFileTransfer::AddToReceiveTotals(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  ++_TotalFileToReceive;
  _TotalBytesToReceive += bytes;
}

// Must undo an earlier AddToSendTotals with the same size. Nothing stops at zero: taking off 500
// bytes after ResetInfo would leave -1 files and -500 bytes.
void TMRTCFileTransfer::RemoveFromSendTotals(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  --_TotalFileToSend;
  _TotalBytesToSend -= bytes;
}

void TMRTCFileTransfer::RemoveFromReceiveTotals(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  --_TotalFileToReceive;
  _TotalBytesToReceive -= bytes;
}

void TMRTCFileTransfer::AddToListFiles(const std::shared_ptr<TFileInfo>& info) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  _listFiles.append(info);
}

// The index holds only as long as the caller keeps _CS; once it is released, another thread may
// remove an entry and shift the rest. Returns -1 when the id is not pending.
int TMRTCFileTransfer::IndexOfListFile(const QString& idFile) {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  for (qsizetype i = _listFiles.size() - 1; i >= 0; --i)
    if (_listFiles[i]->Id() == idFile) return int(i);
  return -1;
}

void TMRTCFileTransfer::RemoveFromListFiles(const QString& idFile) {
  // Held over both the search and the removal, so the index found is still that of the same file.
  std::lock_guard<std::recursive_mutex> guard(_CS);
  const int i = IndexOfListFile(idFile);
  if (i >= 0) _listFiles.removeAt(i);
}

void TMRTCFileTransfer::ClearListFiles() {
  std::lock_guard<std::recursive_mutex> guard(_CS);
  _listFiles.clear();
}

// ---------------------------------------------------------------------------------------------
// Record lists

TLockedFileList& TMRTCFileTransfer::listOf(char List) { return List == kListQueue ? _FilesInQueue : _RequestFile; }

TTransferRecordRef TMRTCFileTransfer::TryGetFileInfo(char List, const QString& idFile) {
  // listOf treats every letter other than the queue's as the request list, so an unknown one has
  // to be turned away here or it would search the wrong list.
  if (List != kListQueue && List != kListRequest) return nullptr;
  try {
    return listOf(List).find(idFile);
  } catch (const std::exception& e) {
    WriteLog("[TMRTCFileTransfer.TryGetFileInfo] " + idFile + "  EX " + QString::fromUtf8(e.what()), true);
    return nullptr;
  }
}

TTransferRecordRef TMRTCFileTransfer::RemoveFileInfo(char List, const QString& idFile) {
  if (List != kListQueue && List != kListRequest) return nullptr;
  const QString name = List == kListQueue ? QStringLiteral("_FilesInQueue") : QStringLiteral("_RequestFile");
  WriteLog("[RemoveFileInfo] " + name + ".LockList ");
  // Null when the id is not in the list, for instance because another thread removed it first; of
  // several callers only one gets a given record.
  TTransferRecordRef r = listOf(List).remove(idFile);
  WriteLog("[RemoveFileInfo] try remove " + idFile + (r ? QString() : QStringLiteral(" not found")));
  WriteLog("[RemoveFileInfo] " + name + ".unLockList ");
  return r;
}

void TMRTCFileTransfer::ClearFileInQueueList() {
  // The list's lock is released again before _CS is taken below; holding it on would reverse the
  // lock order.
  QList<TTransferRecordRef> all = _FilesInQueue.takeAll();
  {
    std::lock_guard<std::recursive_mutex> guard(_CS);
    slots_.clear();
    offers_.clear();
  }
  // Runs with no lock held, since closeRecord takes the record's lock and calls into the session
  // and the peer.
  for (qsizetype i = all.size() - 1; i >= 0; --i) closeRecord(all[i]);
}

void TMRTCFileTransfer::ClearRequestFileList() {
  QList<TTransferRecordRef> all = _RequestFile.takeAll();
  for (qsizetype i = all.size() - 1; i >= 0; --i) closeRecord(all[i]);
}

// Marks the record stopped, wakes whoever waits on it and closes its channel. A second call for
// the same record does no harm to the channel, because the first has already taken the handle out.
void TMRTCFileTransfer::closeRecord(const TTransferRecordRef& r) {
  kovr_handle channel = 0;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->file->StopTransferFile();
    channel = r->file->DataChannel();
    // Handle and reset happen under one lock, so two threads closing the same record cannot both
    // get the channel.
    r->file->setDataChannel(0);
  }
  r->progress.notify_all();
  // Zero means the file has no channel. With no session bound, or the peer no longer known, there
  // is nobody to ask and the handle is simply dropped.
  if (channel)
    if (TPeerRef peer = peerOf(r->IdPeer)) peer->CloseDataChannel(channel);
}

// ---------------------------------------------------------------------------------------------
// Statistics

void TMRTCFileTransfer::UpdateFileTransferStats(const QString& idFile, char RQType, int64_t MSToReceiveChunk,
                                                int64_t CompressedPacketSize, int64_t BytesOfFileReceived) {
  // Every report counts: the streaming loop paces itself on their sum, and a lost one would
  // make it wait its longest at every tenth chunk from then on.
  TTransferRecordRef r = TryGetFileInfo(SendingSideList(RQType), idFile);
  // A report that arrives after the file has left its list is ignored.
  if (!r) return;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    // Time and packet size are replaced by each report, while the received bytes add up: reports
    // of 1000 and then 500 bytes leave 1500 received, but only the second one's time and size.
    r->file->setMSecToReceiveLastChunk(MSToReceiveChunk);
    // The field has 32 bits: -1 is stored as 0 and 3000000000 as 2147483647, where a bare cast
    // would give a wrong sign or value.
    r->file->setSizeLastChunkSended(int32_t(std::clamp<int64_t>(CompressedPacketSize, 0, INT32_MAX)));
    r->file->setBytesOfFileReceived(r->file->BytesOfFileReceived() + BytesOfFileReceived);
  }
  // Sent after the lock is released, so the woken thread can take it at once and read the new sum.
  r->progress.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Session helpers

thread_local int TMRTCFileTransfer::ownSessionCalls_ = 0;

// Reading the session and counting the call happen under the lock SetDesktopControl swaps with. A
// call is therefore either counted for the old session, and waited for, or already sees the new
// one.
TMRTCFileTransfer::TSessionLease::TSessionLease(const TMRTCFileTransfer* owner) : owner_(owner) {
  std::lock_guard<std::mutex> guard(owner_->sessionLock_);
  session_ = owner_->_DesktopControl.load();
  // Nothing is counted without a session; the destructor makes the same test, so the counters stay
  // balanced.
  if (!session_) return;
  binding_ = owner_->sessionBinding_;
  ++owner_->sessionCalls_;
  ++ownSessionCalls_;
}

// Must run on the thread that made the lease, because ownSessionCalls_ is kept per thread.
TMRTCFileTransfer::TSessionLease::~TSessionLease() {
  if (!session_) return;
  std::lock_guard<std::mutex> guard(owner_->sessionLock_);
  // A lease taken under binding 4 finds binding 5 here if the session was replaced meanwhile. Its
  // call was then moved to the earlier ones, so it is taken off there and not from the new
  // session's count.
  --(binding_ == owner_->sessionBinding_ ? owner_->sessionCalls_ : owner_->earlierSessionCalls_);
  --ownSessionCalls_;
}

void TMRTCFileTransfer::SetDesktopControl(IFileTransferSession* value) {
  {
    std::lock_guard<std::mutex> guard(sessionLock_);
    if (_DesktopControl.load() == value) return;
    _DesktopControl.store(value);
    // With three calls under way, the swap leaves three earlier calls and none for the new
    // session. If one of the three is this thread's own, the wait below ends as soon as the
    // earlier count is down to one.
    ++sessionBinding_;
    earlierSessionCalls_ += sessionCalls_;
    sessionCalls_ = 0;
  }
  // The session being let go may be destroyed as soon as this returns. A call this thread
  // itself is making cannot end while it waits here, so it is not waited for.
  const int own = ownSessionCalls_;
  WaitDeliveringEvents([this, own] {
    std::lock_guard<std::mutex> guard(sessionLock_);
    return earlierSessionCalls_ <= own;
  });
}

QString TMRTCFileTransfer::ownId() {
  TSessionLease s(this);
  return s ? s->GetID() : QString();
}

// Null without a session, for an empty id or when the session returns none, so callers must test
// it. The lease covers the look-up only, not what the caller then does with the peer.
TPeerRef TMRTCFileTransfer::peerOf(const QString& id) {
  TSessionLease s(this);
  return s && !id.isEmpty() ? s->GetPeer(id) : nullptr;
}

// May block for the whole send time-out, 3000 ms by default, and holds its lease that long, so a
// SetDesktopControl on another thread can wait as long. Call it with no lock held. False covers a
// missing session, a failed send and an exception alike.
bool TMRTCFileTransfer::sendText(const QString& idPeer, const QString& text) {
  TSessionLease s(this);
  if (!s) return false;
  try {
    return s->SendTextToPeer(idPeer, text, timings().sendTimeOutMs);
  } catch (const std::exception& e) {
    WriteLog("[SecureSendPackToPeer]: EX " + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// The task may use `this` because the destructor waits for the pool. Exceptions end here, in the
// log under the task's name; one that left a pool thread would end the whole program.
void TMRTCFileTransfer::runTask(const QString& name, std::function<void()> fn) {
  tasks_.start([this, name, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      WriteLog("[" + name + "] EX " + QString::fromUtf8(e.what()), true);
    } catch (...) {
      WriteLog("[" + name + "] EX unknown", true);
    }
  });
}

// The end time is fixed first, so slices that oversleep do not add up: 130 ms is slept as about
// 50, 50 and 30. A stop is noticed after one slice at most; zero or less returns true at once
// unless the component is stopping.
bool TMRTCFileTransfer::pause(int ms) {
  const int64_t until = FileTransferNowMs() + ms;
  while (!terminating()) {
    const int64_t left = until - FileTransferNowMs();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
  return false;
}

bool TMRTCFileTransfer::ensureTempFolder(QString& error) {
  // A folder someone else made (or a link) in a shared place could redirect what is written.
  return GF_EnsurePrivateFolder(TempPath(), &error);
}

// ---------------------------------------------------------------------------------------------
// Log

void TMRTCFileTransfer::WriteLog(const QString& msg, bool Error) {
  MRTCTXTLog::TTxtFileLog* log = logPtr_.load();
  // Errors need only an active log; other messages also need DebugOn. With logging inactive,
  // errors are dropped too.
  if (!log || !_LogActive.load() || !(Error || _debugOn.load())) return;
  try {
    log->Log(msg);
  } catch (...) {
    // A log that cannot write must not stop a transfer; the error stream still hears of it.
    qWarning("[TMRTCFileTransfer.WriteLog] EX %s", qPrintable(GF_CurrentExceptionText()));
  }
}

// ---------------------------------------------------------------------------------------------
// Events

void TMRTCFileTransfer::raise(std::function<void()> fn) {
  // On the user-interface thread the handler runs before this returns, and so ahead of events that
  // workers queued earlier and that are still waiting.
  if (isGuiThread()) {
    fn();
    return;
  }
  // The gate is copied out of the component, because the queued function may run when the
  // component, and its eventGate_ member, no longer exist.
  std::shared_ptr<TEventGate> gate = eventGate_;
  runOnGuiThreadQueued([gate, fn = std::move(fn)] {
    // Held while the handler runs, so a destructor on another thread cannot get past the gate
    // until the handler has returned.
    std::lock_guard<std::recursive_mutex> guard(gate->lock);
    if (gate->open) fn();
  });
}

void TMRTCFileTransfer::SyncOnAddFileToList(const QString& idFile, const QString& idHost, int64_t fileSize,
                                            const QString& FileName, const QString& DestPath,
                                            TTRansferType TransferType, bool OnFileTransfer) {
  if (!OnFileTransfer || !OnAddFileToList) return;
  raise([this, idFile, idHost, fileSize, FileName, DestPath, TransferType] {
    // Tested again, since the handler may have been taken away between queuing and running;
    // calling an empty std::function would throw.
    if (OnAddFileToList) OnAddFileToList(idFile, idHost, fileSize, FileName, DestPath, TransferType);
  });
}

void TMRTCFileTransfer::SyncOnFileComplete(const QString& idFile, const QString& idHost, int64_t fileSize,
                                           const QString& FileName, int32_t FileAttributes,
                                           TMRTCFileTrasnferStatus FileStatus, int32_t Attempt, bool OnFileTransfer) {
  if (!OnFileTransfer || !OnFileComplete) return;
  WriteLog("[SyncOnFileComplete] " + idFile);
  raise([this, idFile, idHost, fileSize, FileName, FileAttributes, FileStatus, Attempt] {
    if (OnFileComplete) OnFileComplete(idFile, idHost, fileSize, FileName, FileAttributes, FileStatus, Attempt);
  });
}

void TMRTCFileTransfer::SyncOnHostEventFileTransfer(const QString& idFile, const QString& idHost, int64_t fileSize,
                                                    const QString& FileName, const QString& DestPath,
                                                    TTRansferType TransferType, TMRTCFileTrasnferStatus FileStatus,
                                                    int64_t BytesSended, int64_t TotalBytesSendedOfFile,
                                                    TFT_Event Event, bool OnClipboard, bool DragAndDropFile) {
  if (!OnTrasnferFileHostEvent) {
    WriteLog("[TMRTCFileTransfer.SyncOnHostEventFileTransfer] : OnTrasnferFileHostEvent not assigned ");
    return;
  }
  // Everything is captured by value: the references passed in may be gone by the time the event
  // runs.
  raise([=, this] {
    if (OnTrasnferFileHostEvent)
      OnTrasnferFileHostEvent(idFile, idHost, fileSize, FileName, DestPath, TransferType, FileStatus, BytesSended,
                              TotalBytesSendedOfFile, Event, OnClipboard, DragAndDropFile);
  });
}

void TMRTCFileTransfer::SyncOnReceiveBytes(const QString& idFile, int64_t BytesReceived, int64_t fileSize,
                                           int64_t TotalBytesReceivedOfFile, bool OnFileTransfer) {
  if (!OnFileTransfer || !OnReceiveBytes) return;
  raise([this, idFile, BytesReceived, fileSize, TotalBytesReceivedOfFile] {
    if (OnReceiveBytes) OnReceiveBytes(idFile, BytesReceived, fileSize, TotalBytesReceivedOfFile);
  });
}

void TMRTCFileTransfer::SyncOnSendBytes(const QString& idFile, int64_t BytesSended, int64_t fileSize,
                                        int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Sync) {
  // The record decides which event it is, as it stands when the report comes.
  if (OnFileTransfer && OnSendBytes) {
    TTransferRecordRef r = TryGetFileInfo(kListQueue, idFile);
    if (!r) return;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      // Progress that comes in after a stop is not shown.
      if (r->file->StopToTransferFile()) return;
    }
    auto fn = [this, idFile, BytesSended, fileSize, TotalBytesSendedOfFile] {
      if (OnSendBytes) OnSendBytes(idFile, BytesSended, fileSize, TotalBytesSendedOfFile);
    };
    // Without Sync the handler runs directly on the calling thread, which may be a worker, and
    // without passing the gate.
    Sync ? raise(fn) : fn();
    return;
  }
  TTransferRecordRef r = TryGetFileInfo(kListRequest, idFile);
  if (!r || !OnTrasnferFileHostEvent) return;
  // The facts are taken now and captured by value, so the event shows the file as it was at this
  // report even if its record is removed before it runs.
  TFileFacts f = FileFactsOf(r);
  auto fn = [this, idFile, f, BytesSended, TotalBytesSendedOfFile] {
    if (OnTrasnferFileHostEvent)
      OnTrasnferFileHostEvent(idFile, f.idPeer, f.size, f.fileName, f.destPath, f.transferType, FTS_Transferring,
                              BytesSended, TotalBytesSendedOfFile, TFT_Progress, f.onClipboard, f.dragged());
  };
  Sync ? raise(fn) : fn();
}

// ---------------------------------------------------------------------------------------------
// Queue thread

TTHStartTransfer::~TTHStartTransfer() {
  terminate();
  waitFor();
}

void TTHStartTransfer::execute() {
  // A pass comes after each wait, so a component that was just made starts nothing before
  // its owner has finished setting it up.
  // A freed slot cuts the wait short; the thread's own stop is seen within one slice.
  while (!terminated() && _MRTCFileTransfer->waitForQueuePass(_MRTCFileTransfer->timings().queuePassMs) &&
         !terminated()) {
    // A pass that fails is logged and the loop goes on; otherwise one bad file would keep all
    // later ones from starting.
    try {
      _MRTCFileTransfer->queuePass();
    } catch (const std::exception& e) {
      _MRTCFileTransfer->WriteLog("[TTHStartTransfer] EX " + QString::fromUtf8(e.what()), true);
    }
  }
}
