// The session's remote printing: the host's offers and chunks, the controller's pull and its
// watch (see session_printing.h for who runs what on which worker).

#include "engine/session/session_printing.h"

#include "engine/core/datachannel_framing.h"
#include "engine/core/file_list_lines.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"

#include <QFile>
#include <exception>
#include <set>

using DesktopControlInternal::dispatcherLog;
using DesktopControlInternal::peerIdOf;
using namespace MRTCRemotePrint;

namespace {

constexpr const char* kOfferKey = "print-offer";
constexpr const char* kPullKey = "print-pull";
// Completed with the controller's id, so the chunks for one controller queue under a key of their
// own.
constexpr const char* kSendKeyPrefix = "print-send:";
// A deadline is compared with the clock once per pass, so a time-out is noticed up to about this
// much late.
constexpr int kWatchPassMs = 100;

QString exText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A name that maps to no local path, or a file already gone, is passed over silently.
void deleteSpooledFile(const QString& fileName) {
  const QString local = LocalPathOf(fileName);
  if (!local.isEmpty() && QFile::exists(local)) QFile::remove(local);
}

}  // namespace

// ---- the watch thread ------------------------------------------------------------------------

TTPrintPullWatch::~TTPrintPullWatch() {
  terminate();
  // execute() uses this object's members, so the destructor must not go on until the loop has
  // returned.
  waitFor();
}

void TTPrintPullWatch::execute() {
  while (sleepSlices(kWatchPassMs, 50)) {
    // Caught inside the loop, so a pass that throws is logged and the watch goes on with the next
    // one.
    try {
      printing_->printPullWatchPass();
    } catch (const std::exception& e) {
      printing_->WriteLog(QStringLiteral("[TTPrintPullWatch] EX ") + exText(e), true, false);
    }
  }
}

// ---- life cycle ------------------------------------------------------------------------------

TSessionPrinting::TSessionPrinting(TMRTCDesktopControl& session, TSerialTaskRunner& runner)
    : session_(session), runner_(runner) {}

// The watch thread uses the lock and the pull state of this object, so it has to be joined before
// those members are destroyed.
TSessionPrinting::~TSessionPrinting() { StopWatch(); }

void TSessionPrinting::StopWatch() {
  // Joined outside the lock: a pass of the watch takes it.
  std::unique_ptr<TTPrintPullWatch> watch;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    watch = std::move(printPullWatch_);
  }
  // Destroying the thread object is what joins it. With no watch started, or on a second call, the
  // pointer is empty and nothing happens.
  watch.reset();
}

// ---- events ----------------------------------------------------------------------------------

void TSessionPrinting::WriteLog(const QString& msg, bool error, bool writeHowever) {
  session_.WriteLog(msg, error, writeHowever);
}

// Runs the handler on the calling thread, with the two counters as they stand at that moment. A
// handler that throws is logged and does not break off the sending step that raised the event.
void TSessionPrinting::raiseSendingFileToPrint(const QString& idPeer, const QString& idFile,
                                               TFileToPrintStatus status, int progress) {
  if (!session_.OnSendingfileToPrint) return;
  try {
    session_.OnSendingfileToPrint(idPeer, idFile, status, progress, _fileToPrintTotalToSend.load(),
                                  _fileToPrintActualSending.load());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[OnSendingfileToPrint] EX ") + exText(e), true, false);
  }
}

void TSessionPrinting::raiseReceiveFileToPrint(const QString& idPeer, const QString& idFile, const QString& title,
                                               TFileToPrintStatus status, const QByteArray& file) {
  if (!session_.OnReceiveFileToPrint) return;
  // The values are captured by copy, so the call does not depend on the caller's locals when it
  // runs on another thread. The handler is tested again inside because it may have been unset by
  // then.
  auto fn = [this, idPeer, idFile, title, status, file] {
    try {
      if (session_.OnReceiveFileToPrint) session_.OnReceiveFileToPrint(idPeer, idFile, title, status, file);
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[OnReceiveFileToPrint] EX ") + exText(e), true, false);
    }
  };
  // The finished file goes to the application on its user-interface thread.
  if (status == TFileToPrintStatus::Complete) session_.raiseSynchronised(fn);
  else fn();
}

// ---- the words ---------------------------------------------------------------------------------

void TSessionPrinting::printCommand(const TPeerRef& sender, const TTextCommand& c) {
  using namespace MRTCWords;
  const QString id = peerIdOf(sender);
  const QString word = c.word();
  try {
    if (word == QLatin1String(kCRMFTP)) {
      const TPrintOffer offer = ParsePrintOffer(c);
      if (!offer.valid) {
        WriteLog(dispatcherLog() + QStringLiteral("print offer from ") + id + QStringLiteral(" refused: ") + offer.error,
                 true, false);
        // The host then drops its spooled copy instead of waiting for a request.
        if (IsValidPrintFileId(offer.id)) SendPrintFileState(offer.id, sender, kResultError);
        return;
      }
      // Offers and aborts change which file is being pulled, so they are queued with the pull's
      // other steps instead of running on the thread that delivers the command.
      postPrintPull([this, sender, offer] { DoRequestChunkFileToPrint(sender, offer); });
    } else if (word == QLatin1String(kCSMFTP)) {
      const TPrintChunkRequest request = ParsePrintChunkRequest(c);
      if (!request.valid) {
        WriteLog(dispatcherLog() + QStringLiteral("print chunk request from ") + id + QStringLiteral(" refused: ") +
                     request.error,
                 true, false);
        return;
      }
      // Called directly, since it only checks the request and queues the reading and sending.
      DoSendChunkOfFileToPrint(id, request);
    } else if (word == QLatin1String(kERFTP)) {
      const TPrintResult result = ParsePrintResult(c);
      if (!result.valid) {
        WriteLog(dispatcherLog() + QStringLiteral("print result from ") + id + QStringLiteral(" refused: ") +
                     result.error,
                 true, false);
        return;
      }
      DoOnSendFileToPrint(id, result);
    } else if (word == QLatin1String(kAFTP)) {
      postPrintPull([this, id] { DoAbortFilteToPrint(id); });
    }
  } catch (const std::exception& e) {
    WriteLog(dispatcherLog() + word + QStringLiteral(" EX ") + exText(e), true, false);
  }
}

// ---- host: offering and serving ---------------------------------------------------------------

bool TSessionPrinting::SendFileToControlPrinter(const QString& idControl, const QString& filename) {
  try {
    if (_StopSendFileControlPrinter.load()) return false;
    const QString local = LocalPathOf(filename);
    if (local.isEmpty() || !QFile::exists(local)) {
      WriteLog(QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : ") + filename +
                   QStringLiteral(" not Exist"),
               true, false);
      return false;
    }
    // True means only that the offer was queued. Whether the controller is connected, the file
    // opens and the offer goes out is found later in offerFileToPrint, which reports failures to
    // the log alone.
    return runner_.post(QLatin1String(kOfferKey), [this, idControl, filename] { offerFileToPrint(idControl, filename); });
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendFileToControlPrinter] EX ") + exText(e), true, false);
  }
  return false;
}

void TSessionPrinting::offerFileToPrint(const QString& idControl, const QString& filename) {
  const QString tag = QStringLiteral("[SendFileToControlPrinter] ") + idControl;
  try {
    const TPeerRef peer = session_.GetPeer(idControl);
    if (!peer) {
      WriteLog(QStringLiteral("[SendFileToControlPrinter] TH: peer not found ") + idControl, true, false);
      return;
    }
    // Opens the file and the file's own channel, whose label is the file's id.
    auto file = std::make_shared<TTFileToPrint>(peer, QString(), filename, 0, 0);
    if (!file->Error().isEmpty()) {
      WriteLog(tag + QStringLiteral(" : File to print error - ") + file->Error(), true, false);
      return;
    }
    // An empty file has no chunk to ask for, and ParsePrintOffer on the other side refuses a size
    // of 0.
    if (file->FileSize() == 0) {
      WriteLog(tag + QStringLiteral(" : FileR size 0"), true, false);
      return;
    }
    // Listed before the offer goes out, because the controller may ask for chunk 1 at once and
    // only listed files are served.
    if (!_ListFileToPrint.AddFileToPrint(file)) {
      WriteLog(tag + QStringLiteral(" : ") + file->ID() + QStringLiteral(" not added to send list"), true, false);
      return;
    }
    if (!peer->SendDataToPeer(BuildPrintOffer(file->ID(), file->FileSize(), file->Chunk_tot()))) {
      // Nobody will ask for it: it does not stay listed (its spooled copy stays on disk).
      QString name;
      _ListFileToPrint.RemoveFileToPrint(file->ID(), name);
      WriteLog(tag + QStringLiteral(" : offer of ") + file->ID() + QStringLiteral(" not sent"), true, false);
      return;
    }
    // Counted only after the offer was sent, so a failed one does not raise the total, and before
    // the event, so the total reported includes this file.
    ++_fileToPrintTotalToSend;
    raiseSendingFileToPrint(idControl, file->ID(), TFileToPrintStatus::Queded, 0);
  } catch (const std::exception& e) {
    WriteLog(tag + QStringLiteral(" EX ") + exText(e), true, false);
  }
}

void TSessionPrinting::DoSendChunkOfFileToPrint(const QString& idPeer, const TPrintChunkRequest& request) {
  if (!session_.GetPeer(idPeer)) return;
  WriteLog(dispatcherLog() + QStringLiteral("SendChunkOfFileToPrint ") + request.id + QLatin1Char(' ') +
               QString::number(request.chunk) + QStringLiteral(" to ") + idPeer,
           false, false);
  if (_StopSendFileControlPrinter.load()) return;
  // Only a file offered to this very controller is served to it.
  const auto file = _ListFileToPrint.GetFileToPrint(request.id);
  if (!file || TFileToPrintList::IsReceiving(*file) || file->Sender() != idPeer) {
    WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + request.id +
                 QStringLiteral("] not found "),
             true, false);
    return;
  }
  if (request.chunk == 1) ++_fileToPrintActualSending;
  const QString idFile = request.id;
  const int chunk = request.chunk;
  // The task carries the id, not the file: it looks the file up again when it runs, so a document
  // ended or withdrawn while the request waited is not read.
  runner_.post(QLatin1String(kSendKeyPrefix) + idPeer,
                [this, idFile, chunk, idPeer] { SendChunkOfFileToPrint(idFile, chunk, idPeer); });
}

bool TSessionPrinting::SendChunkOfFileToPrint(const QString& idFile, int chunk, const QString& idPeer) {
  try {
    const auto file = _ListFileToPrint.GetFileToPrint(idFile);
    if (!file || TFileToPrintList::IsReceiving(*file)) {
      WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                   QStringLiteral("] not found "),
               true, false);
      return false;
    }
    int32_t size = 0, progress = 0;
    QString checksum;
    const QByteArray data = file->GetChunk(chunk, size, checksum, progress);
    // A chunk that cannot be read gets no answer. The controller's deadline for the request then
    // passes and it asks again, until its attempts are used up.
    if (data.isEmpty()) {
      WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                   QStringLiteral("] chunk ") + QString::number(chunk) + QStringLiteral(" ERR: READ FILE"),
               true, false);
      return false;
    }
    // Built once before the loop, so each retry sends the same bytes without reading the file
    // again.
    const QByteArray payload = MRTCFraming::BuildPrintChunkPayload(idFile, chunk, file->Chunk_tot(), data, checksum);
    bool sent = false;
    // The file's channel may still be opening: try again while the controller is there
    // and the file is still offered to it.
    for (;;) {
      // The peer is looked up anew on each turn, not held across the waits, so the loop notices
      // when the controller has left, the session is closing or the file was taken off the list.
      const TPeerRef peer = session_.GetPeer(idPeer);
      if (!peer || session_.closing_.load() || !_ListFileToPrint.GetFileToPrint(idFile)) break;
      const TPeerConnectionStatus status = peer->ConnectionStatus();
      // Only these two states end the wait; in other states, such as one still connecting, the
      // send is tried.
      if (status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED) break;
      if (peer->SendFileToPrinter(payload, file->DC())) {
        sent = true;
        break;
      }
      SessionTime::sleepMs(TMRTCDesktopControl::kSendRetryMs);
    }
    // Progress is reported only for a chunk that was handed to the channel, not for one given up
    // in the loop.
    if (sent) raiseSendingFileToPrint(idPeer, idFile, TFileToPrintStatus::Sending, progress);
    return sent;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChunkOfFileToPrint] EX ") + exText(e), true, false);
  }
  return false;
}

// Ends an offered file on the host. Whatever the code is, the file leaves the list and its spooled
// copy is deleted; the letter only chooses what is logged.
void TSessionPrinting::DoOnSendFileToPrint(const QString& idPeer, const TPrintResult& result) {
  try {
    // Only the controller a file was offered to ends it.
    const auto file = _ListFileToPrint.GetFileToPrint(result.id);
    if (!file || TFileToPrintList::IsReceiving(*file) || file->Sender() != idPeer) {
      WriteLog(dispatcherLog() + QStringLiteral("ERFTP from ") + idPeer + QStringLiteral(" for a file not offered to it ") +
                   result.id,
               true, false);
      return;
    }
    if (result.code == QLatin1Char(kResultAborted))
      WriteLog(dispatcherLog() + QStringLiteral("Aborted ") + result.id, false, false);
    else if (result.code == QLatin1Char(kResultError))
      WriteLog(dispatcherLog() + QStringLiteral("Error ") + result.id, false, false);
    QString fileName;
    // Whoever takes the file out of the list deletes the spooled copy. If
    // StopSendFileToControlPrinter got there first, this returns false and the deletion is
    // skipped.
    if (_ListFileToPrint.RemoveFileToPrint(result.id, fileName)) {
      WriteLog(dispatcherLog() + QStringLiteral("delete FileToPrint ") + result.id + QLatin1Char(' ') + fileName, false,
               false);
      deleteSpooledFile(fileName);
    }
    // Complete is raised for the whole queue, not per document: with three files offered, the
    // first two results raise nothing and the third raises it with its own id. The counters are
    // cleared first, so the event reports 0 of 0.
    if (_ListFileToPrint.CountSending() == 0) {
      WriteLog(dispatcherLog() + QStringLiteral("GV_ListFileToPrint void"), false, false);
      _fileToPrintTotalToSend.store(0);
      _fileToPrintActualSending.store(0);
      raiseSendingFileToPrint(idPeer, result.id, TFileToPrintStatus::Complete, 0);
    }
  } catch (const std::exception& e) {
    WriteLog(dispatcherLog() + QStringLiteral("ERFTP EX ") + exText(e), true, false);
  }
}

void TSessionPrinting::StopSendFileToControlPrinter() {
  _fileToPrintTotalToSend.store(0);
  _fileToPrintActualSending.store(0);
  // Set before the list is emptied, so that meanwhile SendFileToControlPrinter accepts no new
  // document and arriving chunk requests are not served.
  _StopSendFileControlPrinter.store(true);
  try {
    // Works on a copy, because removing a file takes the list's lock and changes the list. The
    // copy's references also keep each file usable after its removal.
    const QList<TFileToPrintList::TFileRef> files = _ListFileToPrint.Snapshot();
    std::set<QString> told;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
      const auto& file = files[i];
      // The same list can hold files this side receives; those are not the host's to withdraw and
      // stay.
      if (TFileToPrintList::IsReceiving(*file)) continue;
      const QString idPeer = file->Sender();
      // The abort names no file and ends all documents this host offered to that controller, so
      // one is enough: five files for two controllers send two aborts.
      if (!told.count(idPeer)) {
        told.insert(idPeer);
        if (const TPeerRef peer = session_.GetPeer(idPeer)) {
          WriteLog(QStringLiteral("[StopSendFileToControlPrinter] Send |AFTP| to") + idPeer, false, false);
          peer->SendDataToPeer(BuildPrintAbort());
        }
      }
      QString fileName;
      // False when a result from the controller has removed the file since the copy was taken; its
      // spooled copy is then dealt with there.
      if (_ListFileToPrint.RemoveFileToPrint(file->ID(), fileName)) {
        WriteLog(QStringLiteral("[StopSendFileToControlPrinter] DEstroy ") + file->ID() + QLatin1Char(' ') + fileName,
                 false, false);
        deleteSpooledFile(fileName);
      }
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[StopSendFileToControlPrinter] EX ") + exText(e), true, false);
  }
}

// ---- controller: pulling ------------------------------------------------------------------------

void TSessionPrinting::SendPrintFileState(const QString& idFile, const TPeerRef& peer, char code) {
  // Callers may pass the outcome of a peer lookup directly: when the host has left, there is
  // nobody to tell and nothing is sent.
  if (!peer) return;
  session_.SecureSendText(peer->Id(), BuildPrintResult(idFile, code));
}

void TSessionPrinting::postPrintPull(std::function<void()> step) {
  // The step is moved into the task and its exceptions are caught there, so a failing step is
  // logged under the pull's name and does not reach the runner.
  runner_.post(QLatin1String(kPullKey), [this, step = std::move(step)] {
    try {
      step();
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[RequestChunkFileToPrint] EX : ") + exText(e), true, false);
    }
  });
}

void TSessionPrinting::DoRequestChunkFileToPrint(const TPeerRef& peer, const TPrintOffer& offer) {
  // The offer may have waited in the queue, so the host is looked up again in case it has left
  // since.
  if (!peer || !session_.GetPeer(peer->Id())) return;
  // A repeated id gets no answer. An error result would make the host drop the document already
  // listed here under that id, perhaps in the middle of its pull.
  if (_ListFileToPrint.GetFileToPrint(offer.id)) {
    WriteLog(dispatcherLog() + QStringLiteral("file to print ") + offer.id + QStringLiteral(" offered again"), true,
             false);
    return;
  }
  // Made without a file name, so it holds no spooled file, which is how IsReceiving tells it from
  // an offered one.
  auto file = std::make_shared<TTFileToPrint>(peer, offer.id, QString(), offer.size, offer.chunks);
  if (!_ListFileToPrint.AddFileToPrintBounded(file, MRTCRemotePrint::kMaxWaitingFilesOfHost)) {
    // Refused as a failed document: the host drops its spooled copy instead of waiting.
    WriteLog(dispatcherLog() + QStringLiteral("file to print ") + offer.id + QStringLiteral(" refused: ") +
                 QString::number(MRTCRemotePrint::kMaxWaitingFilesOfHost) +
                 QStringLiteral(" documents of this host wait already"),
             true, false);
    SendPrintFileState(offer.id, peer, kResultError);
    return;
  }
  WriteLog(dispatcherLog() + QStringLiteral("Receive info file to print  ") + offer.id + QLatin1Char(' ') +
               QString::number(offer.chunks) + QLatin1Char('/') + QString::number(offer.size) +
               QStringLiteral(" File to print ") + QString::number(_ListFileToPrint.Count()),
           false, false);
  bool pulling = false;
  {
    // A look under the lock is enough: the steps that start or end a pull run on the same worker
    // as this one, so the answer cannot change before it is used.
    std::lock_guard<std::mutex> lock(printPullLock_);
    pulling = printPull_.has_value();
  }
  // One file is pulled at a time. This one stays listed and gets its turn when startNextPrintPull
  // reaches it.
  if (pulling) {
    WriteLog(dispatcherLog() + QStringLiteral("File in queue ") + offer.id, false, false);
    raiseReceiveFileToPrint(peer->Id(), offer.id, QString(), TFileToPrintStatus::Queded, QByteArray());
    return;
  }
  WriteLog(dispatcherLog() + QStringLiteral("Start to receive file to print ") + offer.id, false, false);
  startNextPrintPull();
}

// Makes the oldest file still to be received the current pull and asks for its first chunk. A file
// whose request cannot be sent is removed before the next turn, so the loop ends with a running
// pull or with no file left.
void TSessionPrinting::startNextPrintPull() {
  for (;;) {
    const auto file = _ListFileToPrint.FirstReceiving();
    {
      std::lock_guard<std::mutex> lock(printPullLock_);
      // Cleared even when no file is left: an empty printPull_ is what lets the next offer start
      // at once instead of being queued.
      printPull_.reset();
      if (!file) return;
      TPrintPull pull;
      pull.fileId = file->ID();
      pull.peerId = file->Sender();
      pull.chunk = 1;
      printPull_ = pull;
      // The watch is started with the first pull and kept for later ones. It is created under the
      // lock StopWatch takes, and not once the session is closing, so that no new thread appears
      // during shutdown.
      if (!printPullWatch_ && !session_.closing_.load()) {
        printPullWatch_ = std::make_unique<TTPrintPullWatch>(this);
        printPullWatch_->start();
      }
    }
    // Called after the block above has ended, because it takes printPullLock_ itself and a
    // std::mutex must not be locked twice by one thread.
    if (requestPrintChunk()) {
      raiseReceiveFileToPrint(file->Sender(), file->ID(), QString(), TFileToPrintStatus::Sending, QByteArray());
      return;
    }
    // The request could not go out: the file is gone, the next one goes.
    QString name;
    _ListFileToPrint.RemoveFileToPrint(file->ID(), name);
    WriteLog(QStringLiteral("[RequestChunkFileToPrint] :  request ") + file->ID() +
                 QStringLiteral(" no received, destroy file to print"),
             true, false);
  }
}

// Asks for the current chunk, for the first time or again. False when there is no pull or the text
// could not be sent; the caller then has to end the pull or move on.
bool TSessionPrinting::requestPrintChunk() {
  TPrintPull pull;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    if (!printPull_) return false;
    // A new number for each request makes older time-outs void. If request 7 expires but its chunk
    // is handled first and request 8 goes out, the queued time-out still carries 7 and is ignored.
    printPull_->generation = ++printPullGeneration_;
    printPull_->deadlineMs = SessionTime::nowMs() + kPrintChunkTimeoutMs;
    // Counts requests for this chunk, the first one included; it returns to 0 only when the chunk
    // has arrived.
    ++printPull_->attempts;
    // Copied so that logging and sending happen without the lock held.
    pull = *printPull_;
  }
  WriteLog(QStringLiteral("[RequestChunkFileToPrint] : request ") + pull.fileId + QStringLiteral(" chunk ") +
               QString::number(pull.chunk),
           false, false);
  return session_.SecureSendText(pull.peerId, BuildPrintChunkRequest(pull.fileId, pull.chunk));
}

void TSessionPrinting::receivePrintChunk(const TPeerRef& sender, const QString& idFile, int chunk, int chunkCount,
                                         int dataLength, const QString& checksum, const QByteArray& data) {
  // Every step of a pull runs on the pull's own worker.
  postPrintPull([=, this] { printChunk(sender, idFile, chunk, chunkCount, dataLength, checksum, data); });
}

void TSessionPrinting::printChunk(const TPeerRef& sender, const QString& idFile, int chunk, int chunkCount,
                                  int dataLength, const QString& checksum, const QByteArray& data) {
  const QString id = peerIdOf(sender);
  WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] Receive : ") + idFile + QStringLiteral(" chunk ") +
               QString::number(chunk) + QStringLiteral(" / ") + QString::number(chunkCount) + QStringLiteral("  (") +
               QString::number(dataLength) + QStringLiteral(" )") + checksum,
           false, false);
  // The file may have been aborted or given up while the packet waited in the queue; the data is
  // then dropped without an answer.
  const auto file = _ListFileToPrint.GetFileToPrint(idFile);
  if (!file || !TFileToPrintList::IsReceiving(*file)) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint]  ") + idFile + QStringLiteral(" not found "), true, false);
    return;
  }
  {
    // Only the chunk this side asked for, from the host that offered the file.
    std::lock_guard<std::mutex> lock(printPullLock_);
    // This also drops late duplicates. If chunk 3 was asked for twice and both answers come, the
    // first moves the pull on to 4 and the second no longer matches. It is ignored, not counted as
    // a failed attempt.
    if (!printPull_ || printPull_->fileId != idFile || printPull_->peerId != id || printPull_->chunk != chunk) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] ") + idFile + QStringLiteral(" chunk ") +
                   QString::number(chunk) + QStringLiteral(" not requested"),
               false, false);
      return;
    }
  }
  // The count and length the packet states, the bytes it really carries and the length worked out
  // from the offered size must all agree. For a size of 2 * kChunkSize + 5, chunk 3 has to bring
  // exactly 5 bytes.
  const bool fits = chunkCount == file->Chunk_tot() && dataLength == data.size() &&
                    dataLength == ChunkLengthOf(file->FileSize(), chunk);
  // The sizes are tested first, so WriteChunk is not reached with data of the wrong length.
  if (!fits || !file->WriteChunk(chunk, checksum, dataLength, data)) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] ") + idFile + QStringLiteral(" not check ") +
                 QString::number(chunk) + QLatin1Char('/') + QString::number(chunkCount),
             true, false);
    // A bad chunk is handled like an unanswered one: it is asked for again until its attempts are
    // used up.
    printPullChunkFailed(fits ? QStringLiteral("checksum") : QStringLiteral("size"));
    return;
  }
  WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] ") + idFile + QStringLiteral(" check chunk ") +
               QString::number(chunk) + QLatin1Char('/') + QString::number(chunkCount),
           false, false);
  if (chunk < file->Chunk_tot()) {
    {
      std::lock_guard<std::mutex> lock(printPullLock_);
      // The pull tested above is still there, although the lock was released in between: it is set
      // and cleared only by steps on this worker.
      printPull_->chunk = chunk + 1;
      // Each chunk has its own attempts, so scattered failures in a long document do not add up.
      printPull_->attempts = 0;
    }
    WriteLog(QStringLiteral("[RequestChunkFileToPrint] : request ") + idFile + QStringLiteral(" next chunk ") +
                 QString::number(chunk + 1),
             false, false);
    // Code 0 sends the host no result, since the request to it could not be sent either.
    if (!requestPrintChunk()) endPrintPull(idFile, 0, TFileToPrintStatus::Error);
    return;
  }
  // Whole: the host may delete its copy, the application gets the file.
  WriteLog(QStringLiteral("[RequestChunkFileToPrint] : request ") + idFile + QStringLiteral(" Ended"), false, false);
  SendPrintFileState(idFile, sender, kResultComplete);
  // Without a handler the document is not fetched from the file object, but it still leaves the
  // list and the next one is pulled.
  if (session_.OnReceiveFileToPrint) {
    WriteLog(QStringLiteral("[RequestChunkFileToPrint] read stream "), false, false);
    raiseReceiveFileToPrint(id, idFile, file->Title(), TFileToPrintStatus::Complete, file->FileW());
  }
  QString name;
  // Must come before startNextPrintPull, which takes the first receiving file in the list and
  // would otherwise pull this same document again from chunk 1.
  _ListFileToPrint.RemoveFileToPrint(idFile, name);
  WriteLog(QStringLiteral("[RequestChunkFileToPrint] delete  ") + idFile + QLatin1Char(' ') + name, false, false);
  startNextPrintPull();
}

// Common path for a chunk that was wrong or did not come: asks again, or ends the pull when the
// attempts are used up.
void TSessionPrinting::printPullChunkFailed(const QString& why) {
  TPrintPull pull;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    if (!printPull_) return;
    pull = *printPull_;
  }
  // The first request counts too, so with a limit of 3 the third failure would give up without a
  // fourth request.
  if (pull.attempts >= kPrintChunkAttempts) {
    WriteLog(QStringLiteral("[RequestChunkFileToPrint] : request ") + pull.fileId + QStringLiteral(" chunk ") +
                 QString::number(pull.chunk) + QStringLiteral(" given up (") + why + QLatin1Char(')'),
             true, false);
    // Here the host gets an error result and drops its spooled copy; when the request below cannot
    // be sent, the pull ends without one.
    endPrintPull(pull.fileId, kResultError, TFileToPrintStatus::Error);
    return;
  }
  if (!requestPrintChunk()) endPrintPull(pull.fileId, 0, TFileToPrintStatus::Error);
}

// Gives up the current file: tells the host if there is a code, removes the file, reports the
// status to the application with no data and goes on to the next file.
void TSessionPrinting::endPrintPull(const QString& idFile, char resultCode, TFileToPrintStatus status) {
  const auto file = _ListFileToPrint.GetFileToPrint(idFile);
  // Read before the file is removed, since the list is where the sender is found. If the file is
  // already gone the id stays empty.
  const QString idPeer = file ? file->Sender() : QString();
  // The host is told when there is one to tell, so it does not keep its copy for ever.
  if (resultCode) SendPrintFileState(idFile, session_.GetPeer(idPeer), resultCode);
  QString name;
  _ListFileToPrint.RemoveFileToPrint(idFile, name);
  WriteLog(QStringLiteral("[RequestChunkFileToPrint] :  request ") + idFile +
               QStringLiteral(" no received, destroy file to print"),
           true, false);
  raiseReceiveFileToPrint(idPeer, idFile, QString(), status, QByteArray());
  startNextPrintPull();
}

void TSessionPrinting::printPullTimedOut(uint64_t generation) {
  QString idFile;
  int chunk = 0;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    // Between the watch handing this over and its turn on the worker, the chunk may have arrived,
    // a new request gone out or the pull ended; the time-out then concerns nothing and is dropped.
    if (!printPull_ || printPull_->generation != generation) return;
    idFile = printPull_->fileId;
    chunk = printPull_->chunk;
  }
  WriteLog(QStringLiteral("[RequestChunkFileToPrint] : request ") + idFile + QStringLiteral(" chunk ") +
               QString::number(chunk) + QStringLiteral(" not answered"),
           true, false);
  printPullChunkFailed(QStringLiteral("time-out"));
}

// Runs on the watch thread and does no more than compare the clock and post. The retry itself
// belongs to the pull's worker, where it cannot cross a chunk being written.
void TSessionPrinting::printPullWatchPass() {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    // A deadline of 0 marks a time-out already handed over, so the passes that follow do not post
    // it again while it waits.
    if (!printPull_ || printPull_->deadlineMs == 0 || SessionTime::nowMs() < printPull_->deadlineMs) return;
    // Handed over once; the next request sets a new deadline.
    printPull_->deadlineMs = 0;
    generation = printPull_->generation;
  }
  postPrintPull([this, generation] { printPullTimedOut(generation); });
}

void TSessionPrinting::DoAbortFilteToPrint(const QString& idPeer) {
  // Only files received from this host are taken; documents this side offered to the same peer
  // stay listed. They go before the next pull is chosen, or one of them could be picked.
  const QList<TFileToPrintList::TFileRef> removed = _ListFileToPrint.RemoveFilesToPrintOfPeer(idPeer, true);
  bool wasPulling = false;
  {
    std::lock_guard<std::mutex> lock(printPullLock_);
    wasPulling = printPull_ && printPull_->peerId == idPeer;
    // Cleared so that chunks and time-outs of the aborted document still in the queue find no pull
    // to match.
    if (wasPulling) printPull_.reset();
  }
  for (const auto& file : removed) {
    WriteLog(QStringLiteral("[RequestChunkFileToPrint] :  request ") + file->ID() +
                 QStringLiteral(" no received, destroy file to print"),
             false, false);
    // Raised after the lock is released, once for each document, including those that were still
    // waiting.
    raiseReceiveFileToPrint(idPeer, file->ID(), QString(), TFileToPrintStatus::Aborted, QByteArray());
  }
  // Needed only when the aborted host was the one being pulled from; a pull from another host goes
  // on undisturbed and reaches the remaining files by itself.
  if (wasPulling) startNextPrintPull();
}
