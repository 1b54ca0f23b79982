#pragma once
// Remote printing inside a session: a document printed on the host comes out on a
// controller. The host offers the spooled file, the controller pulls it one chunk at a time,
// checks each chunk, keeps the file in memory and, once it is whole, hands it to its
// application and tells the host, which deletes its spooled copy.
//
// Owned by the session component (TMRTCDesktopControl), which keeps the public print calls
// and forwards them here; it hands over the four print words and the print-chunk packets
// once its gate has let them through. This class reaches back into its owner only for the
// log, the peers, the guarded text send, the two print events, the synchronised raise and
// whether the session is closing; its tasks run on the owner's workers.
//
// Threads: host offers run on the owner's "print-offer" worker; chunk requests are checked
// on the requesting peer's worker and served on that peer's "print-send:" worker, so a chunk
// waiting for its channel never holds up the peer's other commands. On a controller every
// step of the pull (an offer taken, a chunk arrived, a request that timed out, an abort)
// runs on the one "print-pull" worker, so steps never overlap; only the first file offered
// is pulled, the others wait their turn. The watch thread (TTPrintPullWatch) notices a
// request that went unanswered.
// Locks: `printPullLock_` guards the pull and its watch thread; the file list has its own
// lock. No event is raised and nothing is sent while `printPullLock_` is held.

#include "engine/core/peer.h"
#include "engine/session/mrtc_interfaces.h"
#include "engine/session/remote_printing.h"
#include "engine/session/text_command.h"
#include "foundation/looping_thread.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TMRTCDesktopControl;
class TSerialTaskRunner;
class TSessionPrinting;

// The controller's watch over the print file it pulls. Started with the first pull; wakes
// every 100 ms (50 ms slices) and hands a chunk request that has waited past its time to the
// pull's worker, which asks again or gives the file up. Stopped and joined by StopWatch (the
// session's teardown). Takes printPullLock_ for a moment each pass.
class TTPrintPullWatch : public TLoopingThread {
 public:
  explicit TTPrintPullWatch(TSessionPrinting* printing) : printing_(printing) {}
  ~TTPrintPullWatch() override;

 protected:
  void execute() override;

 private:
  TSessionPrinting* printing_;  // outlives the thread: it joins it before it goes
};

class TSessionPrinting {
 public:
  // A controller asks for one print chunk again when it has not arrived whole in this time,
  // and gives the file up after this many requests for one chunk.
  static constexpr int kPrintChunkTimeoutMs = 10000;
  static constexpr int kPrintChunkAttempts = 3;

  // Both outlive this object: the session owns it and shuts its workers down first.
  TSessionPrinting(TMRTCDesktopControl& session, TSerialTaskRunner& runner);
  ~TSessionPrinting();
  TSessionPrinting(const TSessionPrinting&) = delete;
  TSessionPrinting& operator=(const TSessionPrinting&) = delete;

  // Stops and joins the watch thread; no new one starts once the session is closing.
  void StopWatch();

  // ---- host ------------------------------------------------------------------------------
  // Offers a spooled file to a controller; true when the offer was started.
  bool SendFileToControlPrinter(const QString& idControl, const QString& filename);
  void StartSendFileToControlPrinter() { _StopSendFileControlPrinter.store(false); }
  // Aborts every print file (one "AFTP" per controller) and deletes the spooled copies.
  void StopSendFileToControlPrinter();
  bool SendFileControlPrinterStopped() const { return _StopSendFileControlPrinter.load(); }
  bool SendChunkOfFileToPrint(const QString& idFile, int chunk, const QString& idPeer);
  int FileToPrintTotalToSend() const { return _fileToPrintTotalToSend.load(); }
  int FileToPrintActualSending() const { return _fileToPrintActualSending.load(); }
  // The files this side offered and still serves.
  int CountSending() const { return _ListFileToPrint.CountSending(); }

  // ---- controller ------------------------------------------------------------------------
  // Tells a host how a print file ended; nothing when the peer is nil.
  void SendPrintFileState(const QString& idFile, const TPeerRef& peer, char code);

  // ---- both --------------------------------------------------------------------------------
  // The print files in flight on this side (both directions).
  int FilesToPrintCount() const { return _ListFileToPrint.Count(); }
  // One of the four print words of a peer the gate has let through.
  void printCommand(const TPeerRef& sender, const TTextCommand& c);
  // A print-chunk packet the gate has let through: it joins the pull's steps.
  void receivePrintChunk(const TPeerRef& sender, const QString& idFile, int chunk, int chunkCount, int dataLength,
                         const QString& checksum, const QByteArray& data);

 private:
  friend class TTPrintPullWatch;

  // The print file a controller is pulling: which chunk it asked for, how often, until when.
  struct TPrintPull {
    QString fileId;
    QString peerId;
    int chunk = 0;
    int attempts = 0;
    qint64 deadlineMs = 0;
    uint64_t generation = 0;  // one per request sent; a time-out names the one it is for
  };

  void WriteLog(const QString& msg, bool error, bool writeHowever);
  void raiseSendingFileToPrint(const QString& idPeer, const QString& idFile, TFileToPrintStatus status, int progress);
  void raiseReceiveFileToPrint(const QString& idPeer, const QString& idFile, const QString& title,
                               TFileToPrintStatus status, const QByteArray& file);

  // Host.
  void offerFileToPrint(const QString& idControl, const QString& filename);
  void DoSendChunkOfFileToPrint(const QString& idPeer, const MRTCRemotePrint::TPrintChunkRequest& request);
  void DoOnSendFileToPrint(const QString& idPeer, const MRTCRemotePrint::TPrintResult& result);
  // Controller: every step runs on the "print-pull" worker key, so steps never overlap.
  void postPrintPull(std::function<void()> step);
  void DoRequestChunkFileToPrint(const TPeerRef& peer, const MRTCRemotePrint::TPrintOffer& offer);
  void DoAbortFilteToPrint(const QString& idPeer);
  void printChunk(const TPeerRef& sender, const QString& idFile, int chunk, int chunkCount, int dataLength,
                  const QString& checksum, const QByteArray& data);
  void startNextPrintPull();
  bool requestPrintChunk();
  void printPullChunkFailed(const QString& why);
  void endPrintPull(const QString& idFile, char resultCode, TFileToPrintStatus status);
  void printPullTimedOut(uint64_t generation);
  void printPullWatchPass();

  TMRTCDesktopControl& session_;
  TSerialTaskRunner& runner_;

  std::atomic<int32_t> _fileToPrintTotalToSend{0};
  std::atomic<int32_t> _fileToPrintActualSending{0};
  std::atomic<bool> _StopSendFileControlPrinter{false};
  TFileToPrintList _ListFileToPrint;  // has its own lock

  mutable std::mutex printPullLock_;  // printPull_, printPullGeneration_, printPullWatch_
  std::optional<TPrintPull> printPull_;
  uint64_t printPullGeneration_ = 0;
  std::unique_ptr<TTPrintPullWatch> printPullWatch_;  // started with the first pull
};
