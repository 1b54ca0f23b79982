#pragma once
// The file-transfer component both sides place beside their session component: it turns a
// selection into queued files, starts them one at a time, offers, asks for, streams or
// fetches each file chunk by chunk over an ordered data channel of its own, checks what
// arrived against the sender's MD5, puts it in place and reports every step as events.
//
// Roles. A record's peer is a controller (TPType_Control) when this side is the host, a
// host (TPType_Host) when this side is the controller. The host reports everything through
// OnTrasnferFileHostEvent; the controller reports the files of its file-transfer window
// through OnAddFileToList / OnSendBytes / OnReceiveBytes / OnFileComplete and clipboard and
// dragged files through OnTrasnferFileHostEvent.
//
// Threads (every one is owned and joined by the component):
//  - the queue thread (TTHStartTransfer) starts the first pending file every pass (400 ms)
//    while no other file holds the one slot in flight (a clipboard file at the head of the
//    list goes even then); a file that never hears back, or whose chunks stop coming, frees
//    its slot after a wait, so the queue cannot stall for good;
//  - a task pool runs what waits or loops: preparations, streaming loops (one per file),
//    per-chunk request loops, checks, stops, answers that read a whole file;
//  - the chunk worker writes the chunks of streaming peers one at a time, in arrival order.
// Received commands and chunks arrive on the session's dispatcher thread; they never wait
// there for more than a send.
//
// Locks, in this order: `_CS` (pending list `_listFiles`, totals, outstanding requests and
// grants) before one of the two record lists, before one record's own lock. No lock is held
// while an event is raised or a message is sent.
//
// Records are shared (TTransferRecordRef): removing one from its list never pulls it from
// under a thread that still works on it; the last holder frees it.
//
// Events go to the user-interface thread queued, never synchronised: a worker that waited
// for the user-interface thread could dead-lock against a user-interface thread that is
// stopping the component. Each event carries copies of the values of the moment it was
// raised.

#include "engine/core/file_control.h"
#include "engine/core/peer.h"
#include "engine/session/file_transfer_protocol.h"
#include "engine/session/peer_policy.h"
#include "foundation/looping_thread.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TWebRtcClientVcl;
class TMRTCFileTransfer;

enum TFT_Event { TFT_Add = 0, TFT_Progress = 1, TFT_Complete = 2 };

// Why this side ended a file as an error by itself (a FileError or failed check the peer
// sent carries no reason and leaves none).
struct TFileFailure {
  enum Kind { None = 0, NoAnswer, NothingArrived, DestinationNotHere };
  Kind kind = None;
  int waitedMs = 0;  // NoAnswer, NothingArrived: how long this side waited
};

// What the component uses of its session component: its own id, its peers, its engine
// client (channel statistics) and its guarded senders, which retry every 50 ms until the
// message is accepted or the time-out has passed.
class IFileTransferSession {
 public:
  virtual ~IFileTransferSession() = default;
  virtual QString GetID() = 0;
  virtual TPeerRef GetPeer(const QString& id) = 0;
  virtual TWebRtcClientVcl* GetClientWebRTC() = 0;
  // A text command on the peer's main channel.
  virtual bool SendTextToPeer(const QString& idPeer, const QString& text, uint32_t msTimeOut) = 0;
  // A chunk packet on `channel`; with createChannel each try first opens an ordered channel
  // of low priority, and the one that carried the packet comes back in `channel`.
  virtual bool SendChunkToPeer(const QString& idPeer, kovr_handle& channel, bool createChannel,
                               const QByteArray& packet, uint32_t msTimeOut) = 0;
  // Which side sent a message and whether that side may send it: the session's peer policy
  // gate, so the transfer and the session decide from one table. Without a session the
  // peer's own type and flags stand for what a session knows of it.
  virtual TPolicyDecision AdmitFromPeer(const TPeerRef& peer, const TPolicyMessage& message);
};

// The component as the session component and the windows drive it.
class IFileTransfer {
 public:
  virtual ~IFileTransfer() = default;
  virtual void PrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                           const QString& DestPath, const QString& DeviceSource,
                                           const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard,
                                           int32_t Attempt) = 0;
  virtual void PrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                           const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                           bool Clipboard, int32_t Attempt) = 0;
  virtual void StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceSource,
                                                      const QString& DeviceDest, bool OnFileTransfer,
                                                      bool Onclibpard) = 0;
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool OnFileTransfer, bool Clipboard) = 0;
  virtual void StopTransferFile(const QString& idFile, char ListType, char Caller) = 0;
  virtual int64_t GetTotalByteToReceive() = 0;
  virtual int64_t GetTotalByteToSend() = 0;
  virtual int32_t GetTotalFileToSend() = 0;
  virtual int32_t GetTotalFileToReceive() = 0;
  virtual void StopSendingAllFiles() = 0;
};

// One file in transfer as the component holds it.
struct TTransferRecord {
  explicit TTransferRecord(std::unique_ptr<TFileControl> f);
  std::mutex lock;  // every use of `file` and of the fields below
  std::condition_variable progress;  // the receiver reported bytes, or the file was stopped
  const std::unique_ptr<TFileControl> file;
  const QString Id;
  const QString IdPeer;
  bool infoReceived = false;   // receiving side: InfoFile has set the chunk count
  int64_t lastActivityMs = 0;  // monotonic time of the last chunk written or read
};
using TTransferRecordRef = std::shared_ptr<TTransferRecord>;

// A list of records with its own lock; look-ups search from the last entry to the first.
class TLockedFileList {
 public:
  void add(const TTransferRecordRef& record);
  TTransferRecordRef find(const QString& id) const;
  TTransferRecordRef remove(const QString& id);
  QList<TTransferRecordRef> takeAll();
  QList<TTransferRecordRef> snapshot() const;
  int count() const;

 private:
  mutable std::mutex listLock_;
  QList<TTransferRecordRef> items_;
};

// The queue thread: every pass starts the first pending file when no other file holds the
// slot (a clipboard file needs none), then sleeps in 50 ms slices until the pass time is
// over or a file frees the slot. Started by the component's constructor, stopped and joined by its destructor.
class TTHStartTransfer : public TLoopingThread {
 public:
  explicit TTHStartTransfer(TMRTCFileTransfer* FileTransfer) : _MRTCFileTransfer(FileTransfer) {}
  ~TTHStartTransfer() override;

 protected:
  void execute() override;

 private:
  TMRTCFileTransfer* _MRTCFileTransfer;  // not owned; outlives the thread
};

class TMRTCFileTransfer : public IFileTransfer {
 public:
  // The waits of the protocol; tests shorten them.
  struct TTimings {
    int queuePassMs = 400;          // queue thread pass
    int prepareEntryPauseMs = 50;   // pause after every prepared entry
    int chunkRetryAfterMs = 1300;   // per-chunk request sent again after
    int chunkGiveUpMs = 7000;       // per-chunk request given up after
    int chunkPollMs = 20;           // per-chunk request checks the chunk every
    int streamPauseMs = 5;          // streaming, no send queue to see: pause after a chunk (x files in flight)
    int confirmWaitMs = 5000;       // streaming: longest wait for the receiver at every 10th chunk
    int offerAnswerMs = 30000;      // an offer the peer never answers frees its slot after
    int stallMs = 60000;            // a streamed file whose chunks stop coming ends after
    uint32_t sendTimeOutMs = 3000;  // guarded sends
  };

  using TOnSendBytes = std::function<void(const QString& idFile, int64_t BytesSended, int64_t fileSize,
                                          int64_t TotalBytesSendedOfFile)>;
  using TOnReceivedBytes = std::function<void(const QString& idFile, int64_t BytesReceived, int64_t fileSize,
                                              int64_t TotalTBytesReceivedOfFile)>;
  using TOnFileComplete =
      std::function<void(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                         int32_t FileAttributes, TMRTCFileTrasnferStatus FileStatus, int32_t Attempt)>;
  using TOnAddFileToList = std::function<void(const QString& idFile, const QString& idHost, int64_t fileSize,
                                              const QString& FileName, const QString& DestPath,
                                              TTRansferType TransferType)>;
  using TOnTrasnferFileHostEvent = std::function<void(
      const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
      const QString& DestPath, TTRansferType TransferType, TMRTCFileTrasnferStatus FileStatus,
      int64_t BytesSended, int64_t TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard,
      bool DragAndDropFile)>;
  using TonStopReceiveClipboardFiles = std::function<void()>;

  TMRTCFileTransfer();
  // Timings other than the protocol's are for tests; the queue thread starts with them.
  explicit TMRTCFileTransfer(const TTimings& timings);
  ~TMRTCFileTransfer() override;
  TMRTCFileTransfer(const TMRTCFileTransfer&) = delete;
  TMRTCFileTransfer& operator=(const TMRTCFileTransfer&) = delete;

  // ---- properties
  IFileTransferSession* DesktopControl() const { return _DesktopControl.load(); }
  // Binds the session (nullptr unbinds). Returns once no call into the session it replaces
  // is under way (calls made on the calling thread itself aside), so that session may go
  // right after; a call started later sees the new one.
  void SetDesktopControl(IFileTransferSession* value);
  QString LogPath() const;
  void SetLogPath(const QString& value);
  bool LogActive() const { return _LogActive.load(); }
  void SetLogActive(bool value);
  bool DebugOn() const { return _debugOn.load(); }
  void SetDebugOn(bool value) { _debugOn.store(value); }
  int32_t TotalFileToStransfer();
  int64_t TotalByteToReceive();
  int64_t TotalByteToSend();
  int32_t TotalFileToSend();
  int32_t TotalFileToReceive();
  int32_t NumFileInQueue() const;
  QString TempPath() const;
  // The temporary folder of received files; it must be this user's own (made 0700 when missing).
  void SetTempPath(const QString& value);
  QString Version() const { return _version; }
  int64_t BytesSended() const { return _BytesSended.load(); }
  int64_t BytesReceived() const { return _BytesReceived.load(); }
  TTimings Timings() const;
  void SetTimings(const TTimings& value);

  TOnSendBytes OnSendBytes;
  TOnReceivedBytes OnReceiveBytes;
  TOnFileComplete OnFileComplete;
  TOnAddFileToList OnAddFileToList;
  TOnTrasnferFileHostEvent OnTrasnferFileHostEvent;
  TonStopReceiveClipboardFiles OnStopReceiveClipboardFiles;

  // ---- IFileTransfer
  void PrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost, const QString& DestPath,
                                   const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer,
                                   bool Onclibpard, int32_t Attempt) override;
  void PrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost, const QString& DestPath,
                                   const QString& DeviceType, bool OnFileTransfer, bool Clipboard,
                                   int32_t Attempt) override;
  void StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceSource,
                                              const QString& DeviceDest, bool OnFileTransfer,
                                              bool Onclibpard) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType,
                                              bool OnFileTransfer, bool Clipboard) override;
  void StopTransferFile(const QString& idFile, char ListType, char Caller) override;
  int64_t GetTotalByteToReceive() override;
  int64_t GetTotalByteToSend() override;
  int32_t GetTotalFileToSend() override;
  // The number of prepared files still waiting (not the receive total: see TotalFileToReceive).
  int32_t GetTotalFileToReceive() override;
  void StopSendingAllFiles() override;

  // ---- received from a peer (called by the session component's dispatcher)
  // A text command; false when it is not a transfer word (the caller handles it).
  bool HandleTextCommand(const TPeerRef& peer, const QString& text);
  // The payload of a '1' chunk packet.
  void HandleChunkPacket(const TPeerRef& peer, const QByteArray& payload);
  // A '2' list of type 'S' (or a '7' list of the same kind with deviceKind "MAC"): the
  // answer to SendMeDir.
  void HandleFilesToSend(const TPeerRef& peer, const QByteArray& data, const QString& deviceKind);
  // Whether a peer streams and has its chunks written in arrival order.
  static bool IsNewProcedure(const TPeerRef& peer);

  // ---- the one place that decides what a peer may make this component do
  // False (with the reason) when the command or packet is refused; nothing is then read,
  // written or sent for it except where the refusal itself is answered. An accepted 'S' list
  // takes the destination and flags of the request it answers into `command` (and the request
  // is then no longer outstanding).
  bool PeerMayDo(const TPeerRef& peer, MRTCFileTransferProtocol::TTransferCommand& command, QString& why);
  // Files this side put on its clipboard for that peer: the only local files a host peer may
  // ask for (RCPFILE). A folder grants everything below it. Replaces the earlier grant.
  void AllowPeerToFetchClipboardFiles(const QString& idPeer, const QStringList& paths);

  // ---- status, totals and lists
  // Why the file of that id last ended as an error on this side; None when it did not, or
  // when it is on its way again. Ask after its end event.
  TFileFailure FailureOf(const QString& idFile) const;
  void ResetInfo();
  int32_t GetNumFileToSend();
  void UpdateFileTransferStats(const QString& idFile, char RQType, int64_t MSToReceiveChunk,
                               int64_t CompressedPacketSize, int64_t BytesOfFileReceived);
  TTransferRecordRef TryGetFileInfo(char List, const QString& idFile);
  TTransferRecordRef RemoveFileInfo(char List, const QString& idFile);
  void AddToListFiles(const std::shared_ptr<TFileInfo>& info);
  void RemoveFromListFiles(const QString& idFile);
  int IndexOfListFile(const QString& idFile);
  void AddToSendTotals(int64_t bytes);
  void AddToReceiveTotals(int64_t bytes);
  void RemoveFromSendTotals(int64_t bytes);
  void RemoveFromReceiveTotals(int64_t bytes);
  void WriteLog(const QString& msg, bool Error = false);

  // ---- events on the user-interface thread
  void SyncOnAddFileToList(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                           const QString& DestPath, TTRansferType TransferType, bool OnFileTransfer);
  void SyncOnFileComplete(const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                          int32_t FileAttributes, TMRTCFileTrasnferStatus FileStatus, int32_t Attempt,
                          bool OnFileTransfer);
  void SyncOnHostEventFileTransfer(const QString& idFile, const QString& idHost, int64_t fileSize,
                                   const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                                   TMRTCFileTrasnferStatus FileStatus, int64_t BytesSended,
                                   int64_t TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard,
                                   bool DragAndDropFile);
  void SyncOnReceiveBytes(const QString& idFile, int64_t BytesReceived, int64_t fileSize,
                          int64_t TotalBytesReceivedOfFile, bool OnFileTransfer);
  void SyncOnSendBytes(const QString& idFile, int64_t BytesSended, int64_t fileSize, int64_t TotalBytesSendedOfFile,
                       bool OnFileTransfer, bool Sync);

  // ---- sending side
  void SendFile(const QString& idDest, const QString& FileName, const QString& DestPath, int64_t FileSize,
                int32_t Attempt, bool OnFileTrasfer, bool OnClipboard);
  void SendFileInfo(int32_t LungChunk, const QString& idDest, const QString& FileName, const QString& idFile,
                    const QString& DestPath, char CallerType, bool OnFileTransfer, bool OnClipboard,
                    const QString& DeviceSource, const QString& Compression, int32_t Attempt);
  void SendFileChunk(const QString& idDest, const QString& idFile, int32_t Chunk, const QString& FChekSum,
                     char CallerType);
  void SendCompleteFile(const QString& idDest, const QString& idFile, char CallerType);
  void SendStopToReceiveClipboard(const QString& idDest, const QString& idFile);

  // ---- receiving side
  void RequestFile(int32_t LungChunk, const QString& idDest, const QString& FileName, int64_t FSize,
                   const QString& DestPath, int32_t Attempt, char CallerType, const QString& DeviceSource,
                   const QString& DeviceDest, bool OnFileTransfer, bool OnClipboard);
  void StartRequestChunks(const QString& idHost, const QString& idFile, int32_t TotalChunks, const QString& Chechsum,
                          int64_t FSize, int32_t FAttr, const QString& sLastWrite, char CallerType,
                          const QString& Compression);
  void SendRequestStartFileTransfer(const QString& idDest, const QString& idFile, char CallerType);
  void SendRequestChunkFile(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk,
                            const QString& Checksum10Chunk);
  void ReqFileChunk(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk);
  QString getChecksum10(const TTransferRecordRef& FileC, int32_t nChunk);
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int32_t Chunk, char CallerType,
                      QString& Compression);
  bool WriteFileSetChunkFromLocal(const QString& idFile, int32_t Chunk, char CallerType, bool& IsEof);

  // ---- verification and completion
  TMRTCFileTrasnferStatus FileTransferStatus(const QString& idFile, char CallerType);
  void CheckFile(const TTransferRecordRef& FileC, char CallerType, bool SkipChecksum);
  void Close0kFileTransfer(const QString& idFile, char CallerType);
  bool SendFileCheckResult(const QString& idPeer, const QString& idFile, const QString& FileName, int64_t Size,
                           char Direction, char CallerType, TMRTCFileTrasnferStatus FileStatus, bool OnFileTrasnfer,
                           bool OnClipboard);
  void SetFileInVerifingStatus(const QString& idFile, char List, char Caller);
  void SetFileInError(const QString& idFile, char CallerType);
  void SetFileInUse(const QString& FileID, const QString& IDPeer, const QString& FileName, int64_t Size,
                    bool OnFileTransfer);
  void DeleteFileFromList(const QString& idFile, TMRTCFileTrasnferStatus FileStatus, char ListType, char Caller);
  bool IsVerifyEnded(const QString& idFile, char CallerType);

  // ---- queue and cancellation
  void StopTransferDragAndDropFile(const QString& idFile);
  void ClearFileInQueueList();
  void ClearRequestFileList();
  void ClearListFiles();

 private:
  friend class TTHStartTransfer;

  // One file the queue thread started and that has not ended: it holds the slot.
  struct TSlot {
    std::shared_ptr<TFileInfo> info;  // the file as it was prepared
    int64_t startedMs = 0;
  };
  // A SendMeDir this side sent and whose list has not come.
  struct TDirRequest {
    QString peerId;
    QString folder;
    QString destPath;
    bool onFileTransfer = true;
    bool clipboard = false;
  };
  // A ReceiveFile this side sent and that the peer has not asked for yet.
  struct TOffer {
    QString peerId;
    QString fileName;
    QString confineRoot;  // the folder the file must really lie in when the peer asks for it
  };

  // Queue thread pass: start the next pending file, free slots of files that ended
  // without telling, end stalled files.
  void queuePass();
  void startNextPending();
  void pruneSlots();
  void endStalledFiles();
  // The reason of an error end, noted before the end is reported; dropped when the file is
  // queued again.
  void noteFailure(const QString& id, TFileFailure::Kind kind, int waitedMs = 0);
  // Slots.
  void takeSlot(const QString& id, const std::shared_ptr<TFileInfo>& info);
  void releaseSlot(const QString& id);
  // Runs fn on the task pool; no exception leaves it.
  void runTask(const QString& name, std::function<void()> fn);
  // Raises an event on the user-interface thread, or drops it once the component is gone.
  void raise(std::function<void()> fn);
  bool terminating() const { return _terminateAllThread.load(); }
  // Sleeps ms in slices; false when the component is stopping.
  bool pause(int ms);

  TLockedFileList& listOf(char List);
  QString ownId();
  TPeerRef peerOf(const QString& id);
  bool sendText(const QString& idPeer, const QString& text);
  TTimings timings() const;
  // The chunk handler's work after the header check (on the chunk worker or inline).
  void writeReceivedChunk(const QString& peerId, const MRTCFileTransferProtocol::TChunkPacket& packet);
  // The receiving side's record as complete (status Verifying, event raised) when its last
  // chunk is in; the check is started apart, so CheckingFile can go out before its result.
  TMRTCFileTrasnferStatus markIfComplete(const QString& idFile, char CallerType, TTransferRecordRef& record);
  void startCheck(const TTransferRecordRef& r, char CallerType);
  // Acts on one received command after PeerMayDo accepted it.
  void actOnCommand(const TPeerRef& peer, const MRTCFileTransferProtocol::TTransferCommand& c);
  void answerSendMeDir(const TPeerRef& peer, const QString& folder, const QString& destPath);
  // Per-chunk request loop of one chunk (on the task pool).
  void requestChunkLoop(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk,
                        const QString& Checksum10Chunk);
  void streamFile(const QString& idDest, const QString& idFile, char CallerType);
  // Streaming: waits while `channel` holds the high-water mark or more (at most stallMs; ends
  // early on a stop or termination). False when the channel did not drain in that time.
  bool waitForSendRoom(TWebRtcClientVcl& client, const TTransferRecordRef& r, kovr_handle channel, int64_t capacity,
                       int64_t packetBytes);
  // Streaming: bytes a file's channel may hold before the next chunk waits for it to drain.
  static constexpr int64_t kSendHighWaterBytes = 4 * int64_t(MRTCFileTransferProtocol::kChunkLength);
  void stopTransferFileNow(const QString& idFile, char ListType, char Caller);
  void stopSendingAllFilesNow();
  void prepareLocal(const QStringList& FilesList, const QString& idHost, const QString& DestPath,
                    const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard,
                    int32_t Attempt, int depth, const QString& confineRoot = QString());
  // SendFile, with the folder the offered file must lie in when the peer takes it up.
  void sendOffer(const QString& idDest, const QString& FileName, const QString& DestPath, int64_t FileSize,
                 int32_t Attempt, bool OnFileTrasfer, bool OnClipboard, const QString& confineRoot);
  // A host's request for one of the clipboard files offered to it: the offered folder or file
  // (local) the path really lies in, or empty when it lies in none.
  QString clipboardRootOf(const QString& idPeer, const QString& path);
  // PrepareToTransferLocalFiles for a host's clipboard request, read only below `root`.
  void prepareClipboardFetch(const QString& path, const QString& idPeer, const QString& device, const QString& root);
  bool ensureTempFolder(QString& error);
  // Marks a record stopped and closes its channel; the record itself goes with its last holder.
  void closeRecord(const TTransferRecordRef& r);
  bool ownsRecord(const QString& idPeer, const QString& idFile, char List);

  // One call into the session: holds the session it found bound until the call is over
  // (see SetDesktopControl). Null when none is bound.
  class TSessionLease {
   public:
    explicit TSessionLease(const TMRTCFileTransfer* owner);
    ~TSessionLease();
    TSessionLease(const TSessionLease&) = delete;
    TSessionLease& operator=(const TSessionLease&) = delete;
    IFileTransferSession* operator->() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }

   private:
    const TMRTCFileTransfer* owner_;
    IFileTransferSession* session_ = nullptr;
    uint64_t binding_ = 0;
  };

  std::atomic<IFileTransferSession*> _DesktopControl{nullptr};
  // The binding's number and the calls under way into the current and the earlier bindings.
  mutable std::mutex sessionLock_;
  mutable uint64_t sessionBinding_ = 0;  // sessionLock_
  mutable int sessionCalls_ = 0;         // sessionLock_
  mutable int earlierSessionCalls_ = 0;  // sessionLock_
  static thread_local int ownSessionCalls_;
  mutable std::recursive_mutex _CS;
  QList<std::shared_ptr<TFileInfo>> _listFiles;  // _CS
  TLockedFileList _FilesInQueue;
  TLockedFileList _RequestFile;
  int64_t _TotalBytesToSend = 0;     // _CS
  int64_t _TotalBytesToReceive = 0;  // _CS
  std::atomic<int64_t> _BytesSended{0};
  std::atomic<int64_t> _BytesReceived{0};
  int32_t _TotalFileToSend = 0;     // _CS
  int32_t _TotalFileToReceive = 0;  // _CS
  std::atomic<bool> _PreparingQueue{false};
  std::atomic<bool> _StopTransfer{false};
  std::atomic<bool> _terminateAllThread{false};
  std::atomic<bool> _LogActive{false};
  QString _LogPath;  // _CS
  // _logControl: made once under _CS and owned by logOwner_, freed last; logPtr_ lets the
  // writers read it without the lock.
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> logOwner_;  // _CS
  std::atomic<MRTCTXTLog::TTxtFileLog*> logPtr_{nullptr};
  std::atomic<bool> _debugOn{false};
  QString _tempPath;  // _CS
  QString _version;
  TTimings timings_;  // _CS

  QHash<QString, TSlot> slots_;                   // _CS; its size is _numFileInQueue
  // A freed slot wakes the queue thread for its next pass at once, so that the next file of
  // a selection does not wait out the rest of the pass time.
  std::mutex queueWakeLock_;
  std::condition_variable queueWake_;
  bool queueWoken_ = false;  // queueWakeLock_
  void wakeQueue();
  // The queue thread's wait between passes: `ms`, or less when woken. False when terminating.
  bool waitForQueuePass(int ms);
  QList<TDirRequest> dirRequests_;                // _CS
  QHash<QString, TOffer> offers_;                 // _CS; by the id the peer will use
  QHash<QString, TFileFailure> failures_;         // _CS; by file id
  QHash<QString, QStringList> clipboardGrants_;   // _CS; peer id -> wire paths

  struct TEventGate;
  std::shared_ptr<TEventGate> eventGate_;
  QThreadPool tasks_;
  QThreadPool chunkWorker_;        // one thread: chunks in arrival order
  std::atomic<int> chunksWaiting_{0};
  std::unique_ptr<TTHStartTransfer> THStartTransfer;
};
