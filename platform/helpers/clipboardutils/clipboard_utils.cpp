/*
 * Carries one paste from the viewer's announced file list to the programs that ask for it. Lines
 * from the pipe go through the framer into onLine, which fills paste_ and has owner_ take the
 * clipboard; requests then come back from owner_ into onRequest. A request that comes too early
 * sits in waiting_ while the missing files are asked for, and the ENDFILE that completes the set
 * releases them all through serveWaiting. Whatever ends the work goes through finish, where the
 * first reason wins.
 */
#include "platform/helpers/clipboardutils/clipboard_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace ClipboardUtils {

namespace {

constexpr int kConnectLimitMs = 10000;
const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

}  // namespace

// QStringList::value gives an empty string past the end, so a short command line needs no length
// check: a missing pid fails the number parse, a missing third argument leaves the log flag off.
std::optional<TClipboardUtilsSettings> GF_ReadClipboardUtilsArguments(const QStringList& arguments) {
  TClipboardUtilsSettings s;
  bool ok = false;
  s.viewerPid = arguments.value(1).toLongLong(&ok);
  s.peerId = arguments.value(2).trimmed();
  if (!ok || s.viewerPid <= 0 || s.peerId.isEmpty()) return std::nullopt;
  s.writeLog = arguments.value(3).trimmed() == QLatin1String("1");
  // The folder comes with a blank behind it (and, from some callers, the quotes it was
  // enclosed in).
  QString logs = arguments.value(4).trimmed();
  // The second trim removes a blank inside the quotes: "/var/logs " in quotes becomes /var/logs.
  // The length test keeps a lone quote from counting as both ends.
  if (logs.size() >= 2 && logs.startsWith(u'"') && logs.endsWith(u'"')) logs = logs.mid(1, logs.size() - 2).trimmed();
  s.logsFolder = logs;
  // One folder per paste, only this account's: the files are the remote computer's.
  const QString safePeer = QString(s.peerId).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
  // Peer "12 34.5" in process 4711 gives MorvaneClipboardUtils/12_34_5-4711. The cleaned ID holds
  // no percent sign, so the second arg() cannot replace anything inside it.
  s.pasteFolder = QDir(PlatformOS().folder(PlatformFolder::Temp))
                      .filePath(QStringLiteral("MorvaneClipboardUtils/%1-%2").arg(safePeer).arg(QCoreApplication::applicationPid()));
  return s;
}

TClipboardUtils::TClipboardUtils(const TClipboardUtilsSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), paste_(settings.peerId, settings.pasteFolder), owner_(this) {
  if (!settings_.logsFolder.isEmpty())
    log_ = std::make_unique<TTxtFileLog>(QDir(settings_.logsFolder).filePath(QStringLiteral("MorvaneClipboardUtils")),
                                         QStringLiteral(".log"), true);
  owner_.OnLog = [this](const QString& line) { log(line, true); };
  owner_.OnRequest = [this](const TX11ClipboardOwner::Request& r, const QString& format) { onRequest(r, format); };
  // Programs that asked before the loss are still owed an answer, so with waiting_ filled the
  // helper stays on; serveWaiting ends it once they are served.
  owner_.OnLost = [this]() {
    lost_ = true;
    log(QStringLiteral("[TClipboardUtils] another program took the clipboard"));
    if (waiting_.isEmpty()) finish(CUE_Done, QStringLiteral("another program took the clipboard"));
  };
  // One read may hold several messages or part of one, hence the framer. If a line ends the
  // helper, onLine drops the rest of the batch.
  connect(&socket_, &QLocalSocket::readyRead, this, [this]() {
    for (const QByteArray& line : framer_.append(socket_.readAll())) onLine(line);
  });
  // finish closes the socket itself; should that bring control back here, finished_ makes the
  // second call do nothing.
  connect(&socket_, &QLocalSocket::disconnected, this,
          [this]() { finish(waiting_.isEmpty() ? CUE_Done : CUE_PasteFailed, QStringLiteral("the file-transfer viewer closed the pipe")); });
}

// Defined here because the header only forward-declares TTxtFileLog, which unique_ptr must see
// complete to delete it.
TClipboardUtils::~TClipboardUtils() {
  if (log_) log_->Flush();
}

void TClipboardUtils::log(const QString& text, bool always) {
  if (always) {
    std::fprintf(stderr, "[MorvaneClipboardUtils] %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
  }
  if (log_) log_->Log(text, always || settings_.writeLog);
}

// On failure the OnFinished that finish queues needs a running event loop, so main returns the
// exit code itself when this gives false.
bool TClipboardUtils::Start() {
  QString error;
  const QString pipe = QString::fromLatin1(P::kHelperPipePrefix) + QString::number(settings_.viewerPid);
  log(QStringLiteral("[TClipboardUtils.Start] ") + settings_.peerId + QStringLiteral(" -> ") + pipe);
  if (!connectToLocalPipe(&socket_, pipe, kConnectLimitMs, &error)) {
    finish(CUE_NoViewer, QStringLiteral("cannot reach the file-transfer viewer's pipe ") + pipe + QStringLiteral(": ") + error);
    return false;
  }
  return true;
}

// True means the socket accepted the whole line, not that the viewer has read it.
bool TClipboardUtils::send(const QByteArray& json) {
  if (socket_.state() != QLocalSocket::ConnectedState) return false;
  const QByteArray line = json + P::kLineEnd;
  if (socket_.write(line) != line.size()) return false;
  socket_.flush();
  return true;
}

void TClipboardUtils::onLine(const QByteArray& line) {
  if (finished_) return;
  const auto message = MorvaneJson::parseObject(line);
  if (!message) {
    log(QStringLiteral("[TClipboardUtils] not a message: ") + QString::fromUtf8(line.left(200)), true);
    return;
  }
  const QString word = MorvaneJson::commandWord(*message);
  log(QStringLiteral("[TClipboardUtils] received ") + word);
  if (word == QLatin1String(P::kWhoAreYou)) {
    Json answer = MorvaneJson::command(QString::fromLatin1(P::kIAmThis));
    answer["PeerID"] = MorvaneJson::toStd(settings_.peerId);
    answer["App"] = P::kClipboardUtilsApp;
    if (!send(MorvaneJson::dump(answer))) finish(CUE_NoViewer, QStringLiteral("the viewer's pipe took no line"));
  } else if (word == QLatin1String(P::kInfoClipboard)) {
    onFileList(line);
  } else if (word == QLatin1String(P::kEndFile)) {
    onEndFile(MorvaneJson::text(*message, "shared"));
  } else if (word == QLatin1String(P::kCloseHelper)) {
    finish(waiting_.isEmpty() ? CUE_Done : CUE_PasteFailed, QStringLiteral("the file-transfer viewer stopped the paste"));
  }
}

// A false from ReadFileList ends the helper, while a true with text in why means some files were
// left out and the rest are offered. The formats are set before Take, so the first TARGETS reply
// already lists them.
void TClipboardUtils::onFileList(const QByteArray& line) {
  // The first list is the paste; a helper serves one paste and is started again for the next.
  if (listRead_) return;
  QString why;
  if (!paste_.ReadFileList(line, &why)) {
    finish(CUE_NoClipboard, QStringLiteral("no paste: ") + why);
    return;
  }
  if (!why.isEmpty()) log(QStringLiteral("[TClipboardUtils] ") + why, true);
  listRead_ = true;
  QString error;
  if (!owner_.Open(QString(), &error)) {
    finish(CUE_NoClipboard, error);
    return;
  }
  owner_.SetFormats({kUriList, kGnomeCopiedFiles});
  if (!owner_.Take(&error)) {
    finish(CUE_NoClipboard, error);
    return;
  }
  QStringList offered;
  for (const TPasteFile& f : paste_.Files()) offered << f.id + u' ' + f.fullName;
  log(QStringLiteral("[TClipboardUtils] offering %1 files of %2: %3")
          .arg(paste_.Files().size())
          .arg(settings_.peerId, offered.join(QStringLiteral(", "))),
      true);
}

// Fetching starts with the first paste, not with the file list. With three files, the first
// request sends three asks; a second program pasting meanwhile finds none unrequested and only
// joins waiting_.
void TClipboardUtils::onRequest(const TX11ClipboardOwner::Request& request, const QString& format) {
  const Waiting w{request, format};
  if (paste_.AllArrived()) {
    answer(w);
    return;
  }
  // Queued before the asks go out, so that if a send fails, finish refuses this request too
  // instead of leaving its program hanging.
  waiting_.append(w);
  for (const TPasteFile& file : paste_.TakeUnrequested()) {
    Json ask = MorvaneJson::command(QString::fromLatin1(P::kRequestClipFile));
    Json f = Json::object();
    f["PeerID"] = MorvaneJson::toStd(settings_.peerId);
    f["completepath"] = MorvaneJson::toStd(file.fullName);
    f["size"] = std::to_string(file.size);
    ask["file"] = f;
    log(QStringLiteral("[TClipboardUtils] asking for ") + file.fullName, true);
    if (!send(MorvaneJson::dump(ask))) {
      finish(CUE_PasteFailed, QStringLiteral("the viewer's pipe took no request for ") + file.fullName);
      return;
    }
  }
}

// A name outside this paste is logged and ignored, but a file of the paste that cannot be stored
// ends the whole paste, since the waiting programs need the complete list.
void TClipboardUtils::onEndFile(const QString& sharedName) {
  if (!paste_.FileOfShared(sharedName)) {
    log(QStringLiteral("[TClipboardUtils] ENDFILE of no file of this paste: ") + sharedName, true);
    return;
  }
  const bool before = paste_.FileOfShared(sharedName)->arrived;
  if (before) return;  // the viewer repeats ENDFILE while the file stays in its queue
  QString error;
  const std::optional<qint64> size = paste_.StoreShared(sharedName, &error);
  if (!size) {
    finish(CUE_PasteFailed, QStringLiteral("a received file cannot be stored: ") + error);
    return;
  }
  log(QStringLiteral("[TClipboardUtils] received ") + paste_.FileOfShared(sharedName)->localPath + QStringLiteral(" ") +
          QString::number(*size),
      true);
  // Confirms with the shared name as received and the byte count StoreShared returned, not the
  // announced size.
  Json done = MorvaneJson::command(QString::fromLatin1(P::kEndFile));
  done["file"] = MorvaneJson::toStd(sharedName);
  done["size"] = std::to_string(*size);
  send(MorvaneJson::dump(done));
  serveWaiting();
}

// With two files and two waiting programs, the first ENDFILE returns at once and the second
// answers both.
void TClipboardUtils::serveWaiting() {
  if (!paste_.AllArrived()) return;
  // The list is emptied before anyone is answered, so a finish that follows finds nobody waiting
  // and does not refuse requests already served.
  const QList<Waiting> now = waiting_;
  waiting_.clear();
  for (const Waiting& w : now) answer(w);
  if (lost_) finish(CUE_Done, QStringLiteral("another program took the clipboard"));
}

// Only the two formats given to SetFormats reach this point, so whatever is not the file managers'
// form gets the URI list. When Answer returns false for an oversized list it has already refused
// the request.
void TClipboardUtils::answer(const Waiting& w) {
  const QByteArray data = w.format == kGnomeCopiedFiles ? paste_.GnomeCopiedFiles() : paste_.UriList();
  if (owner_.Answer(w.request, data)) log(QStringLiteral("[TClipboardUtils] pasted as ") + w.format, true);
}

// Callable from socket and clipboard callbacks alike, and more than once; only the first call has
// an effect and sets the exit code.
void TClipboardUtils::finish(int exitCode, const QString& reason) {
  if (finished_) return;
  finished_ = true;
  if (!waiting_.isEmpty()) {
    log(QStringLiteral("[TClipboardUtils] paste not served, %1 of %2 files missing: %3")
            .arg(paste_.MissingCount())
            .arg(paste_.Files().size())
            .arg(reason),
        true);
    // Refuse only schedules the reading of X events, so no new request can be appended to waiting_
    // during this loop.
    for (const Waiting& w : waiting_) owner_.Refuse(w.request);
    waiting_.clear();
  } else {
    log(QStringLiteral("[TClipboardUtils] ending: ") + reason, exitCode != CUE_Done);
  }
  // Does nothing if the clipboard was never taken or is already lost.
  owner_.Release();
  socket_.disconnectFromServer();
  // Deferred so the callback that led here can unwind before the program is told to quit; as this
  // is the timer's context, the call is dropped if the helper is destroyed first.
  if (OnFinished) QTimer::singleShot(0, this, [this, exitCode]() { OnFinished(exitCode); });
}

}  // namespace ClipboardUtils
