/*
 * Serves the program's local pipe: it accepts connections, cuts their bytes into lines, parses
 * each line as a JSON object and acts on its command word. Data runs from onNewConnection through
 * PipeServerOnDataIn and DispatchLine to handle, which calls the main form or one of the handler
 * routines. A client first announces its kind, which also enters it in the list that
 * SendMSgToClient uses to find a connection to write to. For proxy and drop questions a caller
 * begins the query, has it asked, then waits until a handler stores the answer. Connections are
 * handled on the user-interface thread; the client list, form pointer and answers have their own
 * locks.
 */
#include "ipc/pipe_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <unistd.h>

#include "cloud/remote_main_form.h"
#include "engine/core/peer.h"
#include "foundation/console_url.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/inbox_commands.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/pipe_protocol.h"
#include "foundation/program_version.h"
#include "foundation/rebranding.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "ipc/local_link.h"
#include "ipc/pipe_viewer.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

std::unique_ptr<TPipeServer> GV_PipeServer;

namespace {

std::mutex chatSenderLock;  // guards chatSender
// Takes the peer and the message text. It is empty until GF_SetSessionChatSender fills it, and
// chat messages are then only logged as undeliverable.
std::function<void(const QString&, const QString&)> chatSender;

QString str(const Json& object, const char* key) { return MorvaneJson::text(object, key); }
bool has(const Json& object, const char* key) { return MorvaneJson::member(object, key) != nullptr; }

// Blanks around the number are allowed. Text that is not a number or does not fit an int gives 0:
// " 42 " is 42, while "4x" and "3000000000" are both 0, so callers cannot tell these from a real
// zero.
int decimal(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

// One client kind: the word it announces itself with on the pipe, and the three spellings used in
// log lines.
struct KindNames {
  CT_ClientType type;
  const char* word;
  const char* sendLog;
  const char* removalLog;
  const char* addLog;
};
// The lookups below all search this table. A kind without a row cannot announce itself, because
// GF_ClientTypeFromWord would not find its word.
constexpr KindNames kKinds[] = {
    {TCT_Chat, P::kClientChat, "TCT_Chat", "Chat", "CHAT"},
    {TCT_INBOX, P::kClientInbox, "TCT_INBOX", "InBox", "INBOX"},
    {TCT_CLIPIPE, P::kClientBridge, "TCT_CLIPIPE", "Clip", "PIPE"},
    {TCT_CLIREW, P::kClientFileViewer, "TCT_CLIREW", "CliRew", "CLIREW"},
    {TCT_MRPRINT, P::kClientPrint, "TCT_MRPRINT", "MRPrint", "MRPRINT"},
};

const KindNames* kindOf(CT_ClientType type) {
  for (const KindNames& k : kKinds)
    if (k.type == type) return &k;
  return nullptr;
}

// The words a second instance of this program may send without announcing itself.
bool isHandOverWord(const QString& word) {
  return word == QLatin1String(P::kWakeUpNeo) || word == QLatin1String(P::kConnToHost) ||
         word == QLatin1String(P::kTerminate);
}

const QString kLog = QStringLiteral("[TPipeServer.PipeServerOnDataIn] ");

}  // namespace

QString GF_ClientTypeWord(CT_ClientType type) {
  const KindNames* k = kindOf(type);
  return k ? QString::fromLatin1(k->word) : QString();
}
QString GF_ClientTypeSendLogName(CT_ClientType type) {
  const KindNames* k = kindOf(type);
  return k ? QString::fromLatin1(k->sendLog) : QString();
}
// The result is a null string for a kind without a row, which RemoveClient uses to tell whether it
// has anything to log.
QString GF_ClientTypeRemovalLogName(CT_ClientType type) {
  const KindNames* k = kindOf(type);
  return k ? QString::fromLatin1(k->removalLog) : QString();
}
// The word must match exactly, including case. On false *type is left as it was; type may be null
// when only the test matters.
bool GF_ClientTypeFromWord(const QString& word, CT_ClientType* type) {
  for (const KindNames& k : kKinds) {
    if (word == QLatin1String(k.word)) {
      if (type) *type = k.type;
      return true;
    }
  }
  return false;
}

TPipeServer::TPipeServer(QObject* AOwner, IRemoteMainForm* PrimaryForm)
    : QObject(AOwner), _primaryForm(PrimaryForm), server_(std::make_unique<QLocalServer>()) {
  // The states are -1 while an answer is awaited, 1 for a proxy found and 0 for none. Starting at
  // 0 lets a WaitProxyAnswer without a query return false at once instead of waiting.
  _ProxyFound = 0;
  connect(server_.get(), &QLocalServer::newConnection, this, &TPipeServer::onNewConnection);
}

// Each socket is cut off from this object before it is aborted: abort can raise the disconnected
// signal, and PipeServerOnDisconnected would then erase the entry from the map this loop is
// walking.
TPipeServer::~TPipeServer() {
  if (server_) server_->close();
  for (auto& [id, connection] : connections_) {
    if (connection.socket) {
      connection.socket->disconnect(this);
      connection.socket->abort();
    }
  }
}

bool TPipeServer::Listen(const QString& pipeName, QString* error) {
  pipeName_ = pipeName;
  // Done before listening and independent of its result; only a count above zero is worth a log
  // line.
  if (const int stale = ipcRemoveStaleSockets(); stale > 0)
    GF_Log(QStringLiteral("[TPipeServer.Listen] removed ") + QString::number(stale) +
           QStringLiteral(" socket(s) left by programs that no longer run"));
  return ipcListen(server_.get(), pipeName, error);
}

bool TPipeServer::IsListening() const { return server_ && server_->isListening(); }

void TPipeServer::SetPrimaryForm(IRemoteMainForm* PrimaryForm) {
  std::lock_guard<std::mutex> lock(primaryFormLock_);
  _primaryForm = PrimaryForm;
}

// The lock covers only the copying of the pointer, not its use. The form is not owned here and
// must outlive any call still made on it.
IRemoteMainForm* TPipeServer::PrimaryForm() const {
  std::lock_guard<std::mutex> lock(primaryFormLock_);
  return _primaryForm;
}

void TPipeServer::AddClient(int id, CT_ClientType CType) {
  std::lock_guard<std::mutex> lock(clientsLock_);
  _ListOfClient.append(CT_IDClientType{id, CType});
}

// The earliest announced client of the kind wins. With chat clients 3 and 5 in the list, lines go
// to 3 until it is removed, then to 5; -1 means there is none.
int TPipeServer::GetIdClientType(CT_ClientType ClientType) const {
  std::lock_guard<std::mutex> lock(clientsLock_);
  for (const CT_IDClientType& entry : _ListOfClient)
    if (entry.CType == ClientType) return entry.id;
  return -1;
}

// The log name is picked up under the lock and written after it is released. It stays null for a
// connection that was never announced, which therefore leaves no line here.
void TPipeServer::RemoveClient(int id) {
  QString removed;
  {
    std::lock_guard<std::mutex> lock(clientsLock_);
    for (int i = int(_ListOfClient.size()) - 1; i >= 0; --i) {
      if (_ListOfClient.at(i).id != id) continue;
      removed = GF_ClientTypeRemovalLogName(_ListOfClient.at(i).CType);
      _ListOfClient.removeAt(i);
      break;
    }
  }
  if (!removed.isNull())
    GF_Log(QStringLiteral("[TPipeServer.RemoveClien] ") + QString::number(id) + u' ' + removed);
}

// The caller gets a snapshot; clients that come or go afterwards do not change it.
QList<CT_IDClientType> TPipeServer::Clients() const {
  std::lock_guard<std::mutex> lock(clientsLock_);
  return _ListOfClient;
}

// MsgTXT is one message without its line end, which is added here. It is parsed only to name the
// command in the log, so text that does not parse is still sent. False means no such client, no
// user-interface thread to write on, or a closed connection.
bool TPipeServer::SendMSgToClient(CT_ClientType ClietType, const QByteArray& MsgTXT) {
  const QString kind = GF_ClientTypeSendLogName(ClietType);
  QString word;
  if (const auto parsed = MorvaneJson::parseObject(MsgTXT)) word = MorvaneJson::commandWord(*parsed);
  const int id = GetIdClientType(ClietType);
  if (id == -1) {
    GF_Log(QStringLiteral("[TPipeServer.SendMSgToClient] client ") + kind + QStringLiteral(" not found ") + word,
           true);
    return false;
  }
  try {
    // Filled through a reference by the closure below; that works because the call blocks until
    // the closure has run.
    bool written = false;
    const QByteArray line = MsgTXT + P::kLineEnd;
    // Sockets belong to the user-interface thread; a worker's line is written there.
    if (!runOnGuiThreadBlocking(this, [&]() { written = writeLine(id, line); })) return false;
    if (!written)
      GF_Log(QStringLiteral("[TPipeServer.SendMSgToClient]") + kind + QStringLiteral(" - ") + word +
                 QStringLiteral(" EX connection is closed"),
             true);
    return written;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeServer.SendMSgToClient]") + kind + QStringLiteral(" - ") + word +
               QStringLiteral(" EX ") + QString::fromLocal8Bit(e.what()),
           true);
    return false;
  }
}

// Must run on the user-interface thread, since it uses connections_ and the socket. True means the
// socket took the whole line, not that the client has read it.
bool TPipeServer::writeLine(int id, const QByteArray& line) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  QLocalSocket* socket = it->second.socket;
  if (!socket) return true;  // a socket-less test connection takes every line
  if (socket->state() != QLocalSocket::ConnectedState) return false;
  if (socket->write(line) != line.size()) return false;
  // Pushes the bytes out now instead of waiting for the event loop to get round to it.
  socket->flush();
  return true;
}

// The answer goes to the first announced print client, which need not be the connection whose line
// is being handled. A failure is only logged, so the handlers that call this carry on.
void TPipeServer::SendREcivedToMRPrinter() {
  try {
    SendMSgToClient(TCT_MRPRINT, MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kReceived))));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[SendREcivedToMRPrinter] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPipeServer::onNewConnection() {
  // Takes every connection waiting, not just one per signal, so none is left in the server's
  // queue.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    uint32_t uid = 0;
    qint64 pid = 0;
    // The failed read is tested first because uid starts at 0, which the second test would
    // otherwise accept as root.
    if (!ipcPeerCredentials(socket, &uid, &pid) || !(uid == uint32_t(geteuid()) || uid == 0)) {
      GF_Log(QStringLiteral("[TPipeServer.PipeServerOnConnected] client of another account refused (uid ") +
                 QString::number(uid) + u')',
             true);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    const int id = nextConnectionId_++;
    Connection connection;
    connection.socket = socket;
    connection.pid = pid;
    connection.sameProgram = ipcPeerRunsThisProgram(pid);
    socket->setParent(this);
    // The entry must exist before the signals are connected and handled, because every handler
    // finds its connection by this id and ignores an unknown one.
    connections_.emplace(id, std::move(connection));
    // Becomes null when the socket is deleted, so a late readyRead does not touch a dead object.
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, id, guard]() {
      if (!guard) return;
      const QByteArray bytes = guard->readAll();
      PipeServerOnDataIn(id, bytes);
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, id]() { PipeServerOnDisconnected(id); });
    PipeServerOnConnected(id);
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0) PipeServerOnDataIn(id, socket->readAll());
  }
}

// Makes a connection without a socket, for which writeLine reports success. An existing entry with
// the same id is replaced and has to announce itself again.
void TPipeServer::AddConnectionForTesting(int id, bool sameProgram) {
  Connection connection;
  connection.sameProgram = sameProgram;
  connections_[id] = std::move(connection);
}

void TPipeServer::PipeServerOnConnected(int id) {
  GF_Log(QStringLiteral("[TPipeServer.PipeServerOnConnected] PipeClient ") + QString::number(id) +
         QStringLiteral(" has connected."));
}

// The client is taken off the list first, so SendMSgToClient no longer picks an id whose
// connection is about to go.
void TPipeServer::PipeServerOnDisconnected(int id) {
  GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDisconnected] Client disconnected ") + QString::number(id));
  RemoveClient(id);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Deleted later rather than now, because this runs inside a signal of that same socket.
  if (it->second.socket) it->second.socket->deleteLater();
  connections_.erase(it);
}

// The bytes may be any slice of the stream. Each connection has a framer of its own, so pieces of
// different clients never mix.
void TPipeServer::PipeServerOnDataIn(int id, const QByteArray& text) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const QList<QByteArray> lines = it->second.framer.append(text);
  // Checked before any line is dispatched, so lines completed by the same bytes are dropped along
  // with the connection.
  if (it->second.framer.overflowed()) {
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn] line too long; connection ") + QString::number(id) +
               QStringLiteral(" closed"),
           true);
    // The abort may run PipeServerOnDisconnected at once and erase the entry, so the iterator must
    // not be used after this.
    if (QLocalSocket* socket = it->second.socket) socket->abort();
    return;
  }
  for (const QByteArray& line : lines) {
    // A handler may close the connection (or the server) under us.
    if (connections_.find(id) == connections_.end()) return;
    DispatchLine(id, line);
  }
}

// An unknown id counts as not announced.
bool TPipeServer::isAnnounced(int id) const {
  const auto it = connections_.find(id);
  return it != connections_.end() && it->second.announced;
}

// A line that is not a JSON object or has no command word is ignored without a log entry.
// Exceptions from any handler end here.
void TPipeServer::DispatchLine(int id, const QByteArray& line) {
  try {
    const auto message = MorvaneJson::parseObject(line);
    if (!message) return;
    const QString word = MorvaneJson::commandWord(*message);
    if (word.isEmpty()) return;
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // Until the client has announced itself only kWhoIAm gets through. A connection from this same
    // program may also send the hand-over words, since a second instance just passes on its
    // request; a kPrint before the announcement is logged and dropped.
    if (!it->second.announced && word != QLatin1String(P::kWhoIAm) &&
        !(it->second.sameProgram && isHandOverWord(word))) {
      GF_Log(kLog + QStringLiteral("line of a client that has not announced itself dropped: ") + word, true);
      return;
    }
    handle(id, word, *message, line);
  } catch (const std::exception& e) {
    // The line is lost; the server and the next line are not affected.
    GF_Log(kLog + QStringLiteral("EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// The form may be null, so each branch that uses it tests it first. A word that matches no branch
// is ignored silently.
void TPipeServer::handle(int id, const QString& word, const Json& message, const QByteArray& line) {
  IRemoteMainForm* form = PrimaryForm();
  auto is = [&word](const char* w) { return word == QLatin1String(w); };
  if (is(P::kGiveMeInvite) || is(P::kOtpConn) || is(P::kDeleteById) || is(P::kDeleteAll)) {
    handleInbox(id, word, message);
  } else if (is(P::kTerminate)) {
    GF_Log(QStringLiteral("[PipeServerOnDataIn] TERMINATE RECEIVED "), true);
    if (OnTerminate) {
      OnTerminate();
    } else {
      // Without a handler the process leaves through _exit, which runs no destructors or exit
      // routines; the logs therefore have to be shut down by hand first.
      QThread::msleep(100);
      GF_ShutdownLogs();
      ::_exit(0);
    }
  } else if (is(P::kWakeUpMe)) {
    const int handle = decimal(str(message, "handle"));
    // Going through uint32_t keeps a negative number within 32 bits: -2 becomes 4294967294 instead
    // of having its upper half filled with ones. A handle of 0, which also stands for unreadable
    // text, is ignored.
    if (handle != 0 && form) form->SetAppInForeground(uint64_t(uint32_t(handle)));
  } else if (is(P::kSendChatMsg)) {
    handleChat(message);
  } else if (is(P::kCommandLine)) {
    // Read on the bridge's own pipe.
  } else if (is(P::kWakeUp)) {
    GF_Log(kLog + QStringLiteral("WAKEUP"));
    if (form) form->BringAppToFront();
  } else if (is(P::kProxyInfo)) {
    handleProxyInfo(message);
  } else if (is(P::kReqMouseTrap)) {
    handleDropAnswer(message);
  } else if (is(P::kReqQuit)) {
    GF_Log(kLog + QStringLiteral("REQQUIT "));
    if (form) form->CloseFromTaskBar();
  } else if (is(P::kReqDisService)) {
    GF_Log(kLog + QStringLiteral("REQDISERVICE "));
    if (form) form->ManageMorvaneService();
  } else if (is(P::kReqLogout)) {
    GF_Log(kLog + QStringLiteral("REQLOGOUT "));
    if (form) form->AutoLogoff();
  } else if (is(P::kWakeUpNeo)) {
    handleWakeUpNeo(message);
  } else if (is(P::kCreateTaskReboot)) {
    GF_Log(kLog + QStringLiteral("GC_CRTSKRE "));
    // Only the exact text "1" leads to the reboot; any other value ends here.
    if (str(message, "success") == QLatin1String("1")) {
      GF_Log(kLog + QStringLiteral("GC_CRTSKRE success "));
      if (form) form->RebootPCinSafeMode();
    }
  } else if (is(P::kClipChangeTxt)) {
    const QString text = str(message, "txt");
    if (!text.isEmpty() && form) form->SendClipBoardTXTToPeers(text);
  } else if (is(P::kClipChange)) {
    handleClipChange(message);
  } else if (is(P::kAbortClip)) {
    handleAbortClip(message);
  } else if (is(P::kAbortDragDropFile)) {
    const QString idfile = str(message, "idfile");
    if (!idfile.isEmpty() && form) form->StopTransferDragAndDropFile(idfile);
  } else if (is(P::kRequestClipFile)) {
    handleRequestClipFile(message);
  } else if (is(P::kPrint)) {
    handlePrint(message, line);
  } else if (is(P::kSpoolerStart)) {
    // The answer goes out before the window is shown, and also when there is no form or printing
    // to the remote side is stopped.
    SendREcivedToMRPrinter();
    if (form && !form->IsSendFileControlPrinterStopped()) {
      GF_Log(kLog + QStringLiteral("SPOOLERSTART: ShowRemotePrinterWindow"));
      form->ShowRemotePrinterWindow(0, 0, 0, 0);
    }
  } else if (is(P::kSpoolerEnd)) {
    SendREcivedToMRPrinter();
    GF_Log(kLog + QStringLiteral("GSPOOLEREND "));
  } else if (is(P::kWhoIAm)) {
    handleWhoIAm(id, message);
  } else if (is(P::kConnToHost)) {
    handleConnToHost(message);
  }
}

void TPipeServer::handleInbox(int id, const QString& word, const Json& message) {
  // The inbox's requests come only from the inbox; its routines read the members exactly
  // as the inbox writes them, so the required members are checked here without regard to case.
  if (word == QLatin1String(P::kOtpConn)) {
    // An incomplete request is dropped as a whole; nothing is passed on with defaults filled in.
    for (const char* key : {"id", "code", "AllowFileSharing", "AllowOnlyVieving", "ShareClipboard", "NeedApprovation"})
      if (!has(message, key)) return;
  }
  if (word == QLatin1String(P::kDeleteById) && !has(message, "id")) return;
  // Tells the routine below whether this connection announced itself as the inbox. The request is
  // passed on either way, with the flag alone marking the difference.
  bool fromInbox = false;
  {
    std::lock_guard<std::mutex> lock(clientsLock_);
    for (const CT_IDClientType& entry : _ListOfClient)
      if (entry.id == id && entry.CType == TCT_INBOX) fromInbox = true;
  }
  // A new object is built with fixed spelling and text values: a member sent as "ID" arrives as
  // "id". Members outside the list are left behind.
  Json normalised = MorvaneJson::command(word);
  for (const char* key : {"id", "code", "AllowFileSharing", "AllowOnlyVieving", "ShareClipboard", "NeedApprovation"})
    if (has(message, key)) normalised[key] = MorvaneJson::toStd(str(message, key));
  GF_HandleInboxViewerRequest(MorvaneJson::dump(normalised), fromInbox);
}

// An unknown kind is ignored and the connection stays unannounced, so its later lines keep being
// dropped. TCT_Chat is only a starting value, replaced before use.
void TPipeServer::handleWhoIAm(int id, const Json& message) {
  CT_ClientType type = TCT_Chat;
  if (!GF_ClientTypeFromWord(str(message, "clienttype"), &type)) return;
  AddClient(id, type);
  const auto it = connections_.find(id);
  if (it != connections_.end()) it->second.announced = true;
  // kindOf cannot return null here, because the type was just read from the same table.
  GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn]  AddClient ") + QString::fromLatin1(kindOf(type)->addLog));
  if (type == TCT_CLIPIPE) GF_SetPipeAppTrayIconMenu();
}

// Unwraps "msgtopeer" and builds a new message from chosen members. A room of type kRoomHost goes
// through the viewer of that peer and carries the command word; any other room goes to the
// session's chat sender without it.
void TPipeServer::handleChat(const Json& message) {
  const Json* msg = MorvaneJson::member(message, "msgtopeer");
  if (!msg || !msg->is_object()) return;
  const Json* receiverValue = MorvaneJson::member(*msg, "receiverPeer");
  const Json* room = MorvaneJson::member(*msg, "chatRoomInfo");
  if (!receiverValue || !room) return;
  const QString receiver = MorvaneJson::text(receiverValue);
  GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn]  msgtopeer=") + receiver);
  const bool viaViewer = room->is_object() && MorvaneJson::text(*room, "type") == QLatin1String(P::kRoomHost);
  QByteArray text;
  try {
    Json out = viaViewer ? MorvaneJson::command(QString::fromLatin1(P::kSendChatMsg)) : Json::object();
    // Members the sender left out are left out here too, and every value is passed on as text.
    for (const char* key : {"time", "text", "SenderPeer", "direction", "receiverPeer", "forwardMsg"})
      if (const Json* v = MorvaneJson::member(*msg, key)) out[key] = MorvaneJson::toStd(MorvaneJson::text(v));
    Json info = Json::object();
    if (room->is_object()) {
      for (const char* key : {"ownerAdmin", "startTime"})
        if (const Json* v = MorvaneJson::member(*room, key)) info[key] = MorvaneJson::toStd(MorvaneJson::text(v));
      // A "peers" that is not a list becomes an empty one, while an absent "peers" is not added at
      // all.
      if (const Json* peers = MorvaneJson::member(*room, "peers")) {
        Json list = Json::array();
        if (peers->is_array())
          for (const Json& p : *peers) list.push_back(MorvaneJson::toStd(MorvaneJson::text(p)));
        info["peers"] = list;
      }
    }
    out["chatRoomInfo"] = info;
    text = MorvaneJson::dump(out);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn] GC_SENDCHATMSG JsonMSG EX ") +
               QString::fromLocal8Bit(e.what()),
           true);
    return;
  }
  // Sending is outside the try above; an exception from it is caught by DispatchLine, which logs
  // it and goes on with the next line.
  if (viaViewer) {
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn] GF_SendChatMSGByDeskViewer ") + QString::fromUtf8(text));
    GF_SendChatMSGByDeskViewer(receiver, text);
  } else {
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn] GF_SendChatMSG ") + QString::fromUtf8(text));
    GF_SendChatMSG(receiver, text);
  }
}

void TPipeServer::handleProxyInfo(const Json& message) {
  if (!has(message, "found")) return;
  {
    std::lock_guard<std::mutex> lock(answersLock_);
    // The state is settled under the lock, so a waiter never sees a half-stored answer. A positive
    // answer without a host stays at -1, and the waiter goes on until a full answer or its time
    // limit.
    _ProxyFound = -1;
    if (decimal(str(message, "found")) == 1) {
      if (has(message, "proxy_host")) {
        _ProxyHost = str(message, "proxy_host");
        _ProxyFound = 1;
      }
      if (has(message, "proxy_port")) _ProxyPort = decimal(str(message, "proxy_port"));
    } else {
      _ProxyFound = 0;
    }
  }
  answersChanged_.notify_all();
}

// Only members present are stored. As BeginDropQuery has already set _idPeer, an answer without
// "peer" counts for the peer being asked about.
void TPipeServer::handleDropAnswer(const Json& message) {
  {
    std::lock_guard<std::mutex> lock(answersLock_);
    if (has(message, "peer")) _idPeer = str(message, "peer");
    if (has(message, "droppath")) _dropPath = str(message, "droppath");
  }
  answersChanged_.notify_all();
}

void TPipeServer::handleWakeUpNeo(const Json& message) {
  // The balloon is only for a repeated start; the window is brought to the front for every op.
  if (str(message, "op") == QLatin1String(P::kReopen)) {
    const QString product = GF_GetProductName();
    GF_ShowTrayIconBalloon(product + u' ' + GF_ProgramVersionText(),
                           LF_TradStrParams(QStringLiteral("@1 is already running "), {product}), -1,
                           QStringLiteral("bi_none"));
  }
  if (IRemoteMainForm* form = PrimaryForm()) form->BringAppToFront();
}

void TPipeServer::handleClipChange(const Json& message) {
  IRemoteMainForm* form = PrimaryForm();
  const Json* files = MorvaneJson::member(message, "files");
  if (!form || !files) return;
  // Anything but a list counts as zero files, so it is logged and then ends with the empty case.
  const qsizetype count = files->is_array() ? qsizetype(files->size()) : 0;
  if (!files->is_array())
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn]  Except files is not a list"));
  if (count == 0) return;
  try {
    Json out = MorvaneJson::command(QString::fromLatin1(P::kClipChange));
    out["numfiles"] = std::to_string(count);
    int kept = 0;
    for (const Json& element : *files) {
      if (!element.is_object() || !has(element, "filename") || !has(element, "fSize")) continue;
      Json file = Json::object();
      for (const char* key : {"filename", "type", "fSize", "lastWrite"})
        file[key] = MorvaneJson::toStd(str(element, key));
      // The number moves on only for entries that are kept, so there are no gaps: if the second of
      // three lacks "fSize", the third becomes "file1".
      out["file" + std::to_string(kept++)] = file;
    }
    form->SendClipBoardFileToPeers(out, true);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeServer.PipeServerOnDataIn][CLIPCHANGE] EX ") + QString::fromLocal8Bit(e.what()),
           true);
  }
}

void TPipeServer::handleAbortClip(const Json& message) {
  const Json* files = MorvaneJson::member(message, "files");
  const QString peer = str(message, "peer");
  if (!files || !files->is_array() || files->empty() || peer.isEmpty()) return;
  for (const Json& element : *files) {
    const QString id = element.is_object() ? str(element, "id") : QString();
    // Asked for again on each round, because SetPrimaryForm may change the pointer while the list
    // is being worked through.
    IRemoteMainForm* form = PrimaryForm();
    if (id.isEmpty() || !form) continue;
    TPeerRef found;
    if (!form->GetPeer(peer, found) || !found) continue;
    // For a peer of this type the stop is sent to the other side as text, so id 12 gives
    // "|STCLFI|12|". For other types the transfer is stopped in this program.
    if (found->PeerType() == TPeerType::TPType_Control) {
      uint64_t channel = 0;
      form->SecureSendPackToPeer(peer, TPackType::PkT_TXT, QStringLiteral("|STCLFI|") + id + u'|', channel, false,
                                 QByteArray(), 3000);
    } else {
      form->StopTransferFile(id, 'Q', 'C');
    }
  }
}

// Takes one of three ways. A known peer of type host is asked for the file by this program's own
// request routine, another known peer gets a text packet, and an unknown one is looked up among
// the open viewers.
void TPipeServer::handleRequestClipFile(const Json& message) {
  IRemoteMainForm* form = PrimaryForm();
  if (!form) return;
  const QString peer = str(message, "peer");
  const QString path = str(message, "completepath");
  const QString size = str(message, "filesize");
  GF_Log(kLog + QStringLiteral("[RECLFI] StartThreadPrepareToRequestRemoteFiles: ") + path + QStringLiteral(" - ") +
         size + QStringLiteral(" from ") + peer);
  TPeerRef found;
  if (form->GetPeer(peer, found) && found) {
    if (found->PeerType() == TPeerType::TPType_Host) {
      // Path and size travel as one string, each closed by a bar: "/tmp/a.txt" with size 10
      // becomes "/tmp/a.txt|10|".
      form->StartThreadPrepareToRequestRemoteFiles({path + u'|' + size + u'|'}, peer, QString(),
                                                   QStringLiteral("PC"), false, true);
    } else {
      uint64_t channel = 0;
      form->SecureSendPackToPeer(peer, TPackType::PkT_TXT, QStringLiteral("|RCPFILE|") + path + u'|' + size + u'|',
                                 channel, false, QByteArray(), 3000);
    }
    // Keeps a peer the form knows from being looked up among the viewers as well.
    return;
  }
  GF_Log(kLog + QStringLiteral("[RECLFI] host "));
  if (GF_PipeViewerCount() == 0) return;
  GF_Log(QStringLiteral("[TTPipeServer.PipeServerOnDataIn] [RECLFI] GF_GetViewer "));
  int index = -1;
  if (std::shared_ptr<TPipeViewer> viewer = GF_FindPipeViewer(peer, index)) {
    GF_Log(kLog + QStringLiteral("RECLFI SendReceiveFileAndSendToCliboard ") + path);
    viewer->SendReceiveFileAndSendToCliboard(path, decimal(size));
  }
}

void TPipeServer::handlePrint(const Json& message, const QByteArray& line) {
  GF_Log(kLog + QStringLiteral("PRINT ") + QString::fromUtf8(line));
  if (has(message, "PATH")) {
    const QString path = str(message, "PATH");
    IRemoteMainForm* form = PrimaryForm();
    // A folder fails this test too and is logged as not existing.
    if (QFileInfo(path).isFile()) {
      if (form && !form->IsSendFileControlPrinterStopped()) {
        GF_Log(kLog + QStringLiteral("SendFileToControlPrinter ") + path);
        form->SendFileToControlPrinter(path);
      }
    } else {
      GF_Log(kLog + QStringLiteral("PRINT- File not exists: ") + path);
    }
  } else {
    GF_Log(kLog + QStringLiteral("PATH void "));
  }
  // Reached on every path, including a file that is not there. The answer tells the print client
  // that its line was read, not that the document was sent.
  SendREcivedToMRPrinter();
}

// Id and password may come in separate messages. One with only "idremote" is stored and returns
// below; a later one with only "password" finds that id pending and starts the connection.
void TPipeServer::handleConnToHost(const Json& message) {
  TPendingConnect pending = GF_PendingConnect();
  QString id = pending.id;
  QString password = pending.password;
  if (has(message, "idremote")) id = str(message, "idremote");
  if (has(message, "password")) password = str(message, "password");
  // Stored before the test, so an incomplete pair or an absent form does not lose what has arrived
  // so far.
  GF_SetPendingConnect(id, password);
  IRemoteMainForm* form = PrimaryForm();
  if (id.isEmpty() || password.isEmpty() || !form) return;
  form->Seted_IDTargetHost(id);
  // The pending id is used up; its password stays the preset of the next connection.
  GF_SetPendingConnect(QString(), password);
  form->ClickConnettiButton(nullptr);
}

// ---- answers ----

void TPipeServer::BeginProxyQuery() {
  // Has to run before the question is sent; a later reset could wipe out an answer already stored.
  std::lock_guard<std::mutex> lock(answersLock_);
  _ProxyFound = -1;
}

int TPipeServer::ProxyFound() const {
  std::lock_guard<std::mutex> lock(answersLock_);
  return _ProxyFound;
}

namespace {

// Waits until done() or timeoutMs; on the user-interface thread the pipe events keep being
// delivered (in 20-ms steps), elsewhere the answer's notification wakes the wait.
template <typename Done>
void waitForAnswer(std::mutex& lock, std::condition_variable& changed, int timeoutMs, Done done) {
  QElapsedTimer watch;
  watch.start();
  if (isGuiThread() && QCoreApplication::instance()) {
    for (;;) {
      {
        // Held only for the test. The handlers that store the answer run inside the event loop
        // below, on this same thread, and take the same lock, so holding it there would block for
        // good.
        std::lock_guard<std::mutex> guard(lock);
        if (done()) return;
      }
      const qint64 left = timeoutMs - watch.elapsed();
      if (left <= 0) return;
      // Other pipe lines and user-interface events are handled in this nested loop as well, so
      // callers must expect state to change while they wait. A limit of 50 ms gives steps of about
      // 20, 20 and 10.
      QEventLoop loop;
      QTimer::singleShot(int(qMin<qint64>(20, left)), &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  // The condition is tested before the first sleep, so an answer that came earlier returns at
  // once. The result is not reported; callers test again under the lock.
  std::unique_lock<std::mutex> guard(lock);
  changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
}

}  // namespace

// False covers both "no proxy" and a wait that ran out, and then host and port are left untouched.
// Either pointer may be null.
bool TPipeServer::WaitProxyAnswer(int timeoutMs, QString* host, int* port) {
  waitForAnswer(answersLock_, answersChanged_, timeoutMs, [this]() { return _ProxyFound != -1; });
  std::lock_guard<std::mutex> lock(answersLock_);
  if (_ProxyFound != 1) return false;
  if (host) *host = _ProxyHost;
  if (port) *port = _ProxyPort;
  return true;
}

// Clearing the old path keeps WaitDropPath from returning the answer to an earlier question.
void TPipeServer::BeginDropQuery(const QString& peer) {
  std::lock_guard<std::mutex> lock(answersLock_);
  _dropPath.clear();
  _idPeer = peer;
}

QString TPipeServer::WaitDropPath(const QString& peer, int timeoutMs) {
  // Reads shared fields, so it may only be called with answersLock_ held, as both uses below do.
  // An answer naming another peer does not end the wait.
  auto answered = [this, &peer]() { return !_dropPath.isEmpty() && _idPeer == peer; };
  waitForAnswer(answersLock_, answersChanged_, timeoutMs, answered);
  std::lock_guard<std::mutex> lock(answersLock_);
  return answered() ? _dropPath : QString();
}

// ---- globals ----

bool GF_CreateMasterPipeServer(const QString& pipeName, QString* error) {
  GV_PipeServer = std::make_unique<TPipeServer>();
  // When listening fails the server object stays in GV_PipeServer without a pipe, and the inbox
  // hooks are not set.
  if (!GV_PipeServer->Listen(pipeName, error)) return false;
  TInboxHooks inbox;
  // Looks at the global on each call instead of capturing the pointer, so the hook returns false
  // once the server is gone.
  inbox.sendToInbox = [](const QByteArray& json) {
    return GV_PipeServer && GV_PipeServer->SendMSgToClient(TCT_INBOX, json);
  };
  GF_SetInboxHooks(inbox);
  return true;
}

// The shared pointer keeps the viewer alive during the write, even if it is dropped from the
// viewer list meanwhile. Without a viewer for the id the line is logged as undeliverable and lost.
void GF_SendChatMSGByDeskViewer(const QString& id, const QByteArray& line) {
  int index = -1;
  if (std::shared_ptr<TPipeViewer> viewer = GF_FindPipeViewer(id, index))
    viewer->WriteLine(line);
  else
    GF_Log(QStringLiteral("[GF_SendChatMSGByDeskViewer] id not found ") + id);
}

// Replaces the sender used before; an empty function switches delivery off.
void GF_SetSessionChatSender(std::function<void(const QString&, const QString&)> sender) {
  std::lock_guard<std::mutex> lock(chatSenderLock);
  chatSender = std::move(sender);
}

// The sender is copied under the lock and called outside it. It may therefore take its time or
// call GF_SetSessionChatSender itself, which would otherwise wait for a lock its own thread holds.
void GF_SendChatMSG(const QString& peer, const QByteArray& text) {
  std::function<void(const QString&, const QString&)> sender;
  {
    std::lock_guard<std::mutex> lock(chatSenderLock);
    sender = chatSender;
  }
  if (sender)
    sender(peer, QString::fromUtf8(text));
  else
    GF_Log(QStringLiteral("[GF_SendChatMSG] no session component for ") + peer);
}
