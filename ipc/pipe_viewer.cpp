/*
 * Links the main program to the viewer process of a remote host over a local socket and keeps a
 * registry of these links by host id. GF_GetPipeViewer registers an object, GF_ConnectPipeViewer
 * retries until the viewer's pipe answers, and a connection begins with HELLO. After that, lines
 * pass from DataIn to handleLine, which calls the main window, the cloud, the user database or
 * GV_PipeServer and, for some words, writes a line back. Cloud calls wait while events keep
 * running, so a disconnect can arrive inside a handler; flags and extra references cover that. A
 * disconnect hides the object from lookups at once and unregisters it later.
 */
#include "ipc/pipe_viewer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cloud/cloud_globals.h"
#include "cloud/remote_main_form.h"
#include "cloud/rest_thread.h"
#include "engine/core/mrtc_utils.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/pipe_protocol.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "ipc/local_link.h"
#include "ipc/pipe_server.h"

using MorvaneJson::Json;
using MorvaneJson::toStd;
namespace P = PipeProtocol;

namespace {

std::mutex contextLock;  // guards viewerContext
TPipeViewerContext viewerContext;

std::mutex registryLock;  // guards the three below
// Can hold two entries for one host for a while: a leaving viewer whose removal is pending and its
// successor.
QList<std::shared_ptr<TPipeViewer>> registry;
IRemoteMainForm* registryForm = nullptr;
QString registryDbFolder;

// Flags travel as the texts "1" and "0", not as JSON booleans.
const char* flag(bool on) { return on ? "1" : "0"; }
QString str(const Json& object, const char* key) { return MorvaneJson::text(object, key); }
// Tells a missing key from an empty value; the rights handler needs this to leave unnamed rights
// alone.
bool has(const Json& object, const char* key) { return MorvaneJson::member(object, key) != nullptr; }
// Returns 0 for text that is not a decimal int, so a caller cannot tell a bad value from a real 0:
// " 42 " gives 42, while "4x", an empty text and "3000000000" (beyond int) give 0.
int decimal(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

// Deletes on the user-interface thread, whoever drops the last reference.
void deleteOnGuiThread(TPipeViewer* viewer) {
  // The object owns a socket, which Qt binds to its thread, so the delete has to happen there.
  // Without an application object no event loop would carry out deleteLater, hence the direct
  // delete.
  if (!QCoreApplication::instance() || isGuiThread())
    delete viewer;
  else
    viewer->deleteLater();
}

// Opens the user database at folder for one read or write; null when it cannot be opened.
std::unique_ptr<TDBUser> openUserDb(const QString& folder) {
  if (folder.isEmpty()) return nullptr;
  // ConnectDB reports a failure as text; empty means connected. Callers open an object of their
  // own for each use, so worker threads do not share one with the user-interface thread.
  auto db = std::make_unique<TDBUser>(folder);
  if (!db->ConnectDB().isEmpty()) return nullptr;
  return db;
}

// The setting is a digit in text form: "2" becomes VQ_Medium, while an unset or unreadable one
// turns into 0 in decimal() and leaves the name empty.
QString videoQualityName(const QString& setting) {
  switch (decimal(setting)) {
    case 1: return QStringLiteral("VQ_Lower");
    case 2: return QStringLiteral("VQ_Medium");
    case 3: return QStringLiteral("VQ_Highest");
    default: return {};
  }
}

const QString kDataIn = QStringLiteral("[TPipeViewer.DataIn] ");

// Waits for a REST thread while this thread's events run; the viewer stays alive meanwhile
// because the caller holds a reference.
void runRest(TRestThread& thread) {
  // Holds up the caller but not its events: other slots and timers may run before this returns.
  // Code after a call must re-check state that such events can change.
  thread.Start();
  while (!thread.Is_terminated()) thread.WaitPumpingMessages();
}

}  // namespace

// Replaces the whole context; a handler already under way goes on with the copy it took.
void GF_SetPipeViewerContext(const TPipeViewerContext& context) {
  std::lock_guard<std::mutex> lock(contextLock);
  viewerContext = context;
}

// Returns a copy, so a caller sees fields that belong together even if the context is replaced
// while it waits for the cloud.
TPipeViewerContext GF_PipeViewerContext() {
  std::lock_guard<std::mutex> lock(contextLock);
  return viewerContext;
}

// Makes and wires the socket but does not connect it. The connected signal has no handler here,
// because TryToConnect calls DoOnConnected itself.
TPipeViewer::TPipeViewer(const QString& IDRemoteHost, const QString& DBPath, IRemoteMainForm* PrimaryForm,
                         uint64_t MHandle)
    : _PrimaryForm(PrimaryForm), _IDHost(IDRemoteHost), _pathDB(DBPath), _MHandle(MHandle),
      socket_(std::make_unique<QLocalSocket>()) {
  connect(socket_.get(), &QLocalSocket::readyRead, this, [this]() { DataIn(socket_->readAll()); });
  connect(socket_.get(), &QLocalSocket::disconnected, this, [this]() { DoOnDisconnected(); });
}

TPipeViewer::~TPipeViewer() {
  if (socket_) {
    // Unhooked first: abort() on a live connection emits disconnected, which would run
    // DoOnDisconnected on an object that is being destroyed.
    socket_->disconnect(this);
    socket_->abort();
  }
}

bool TPipeViewer::IsConnected() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

// True means that this call made the connection and it still stands after HELLO. An existing
// connection gives false, so a caller that just wants a working pipe asks IsConnected() as well,
// as GF_ConnectPipeViewer does.
bool TPipeViewer::TryToConnect() {
  try {
    if (IsConnected()) return false;
    QString error;
    // _pid must be set before the first try, since it completes the pipe name: 4711 gives the
    // prefix followed by 4711.
    const QString name = QString::fromLatin1(P::kViewerPipePrefix) + QString::number(_pid);
    if (!ipcConnect(socket_.get(), name, 1000, &error)) return false;
    DoOnConnected();
    // Building HELLO may wait while events run, and the viewer can go in that time, so the state
    // is asked again instead of returning true.
    return IsConnected();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.TryToConnect] EX ") + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

// May be called from another thread: the write is carried over to the user-interface thread and
// the caller waits for it, which is why the lambda may use locals by reference. True means that
// the socket took the whole line, not that the viewer has read it.
bool TPipeViewer::WriteLine(const QByteArray& line) {
  bool written = false;
  const QByteArray bytes = line + P::kLineEnd;
  runOnGuiThreadBlocking(this, [&]() {
    // Checked on the thread that also writes, so no disconnect event can come between the check
    // and the write.
    if (!IsConnected()) return;
    written = socket_->write(bytes) == bytes.size();
    socket_->flush();
  });
  return written;
}

void TPipeViewer::SendShow() { WriteLine(MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kGoForeground)))); }

void TPipeViewer::SendAddedToAddressBook() {
  try {
    WriteLine(MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kTabAdded))));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.SendAddedToAddressBook] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

void TPipeViewer::SendDiscconectAndClose() {
  try {
    WriteLine(MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kDisconnectExit))));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.SendDiscconectAndClose] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

void TPipeViewer::SendReceiveFileAndSendToCliboard(const QString& namefile, int filesize) {
  try {
    Json j = MorvaneJson::command(QString::fromLatin1(P::kRequestClipFile));
    j["namefile"] = toStd(namefile);
    j["filesize"] = std::to_string(filesize);
    WriteLine(MorvaneJson::dump(j));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.SendReceiveFileAndSendToCliboard] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// ---- HELLO ----

CT_IceServerDict GF_ViewerIceServers() {
  CT_IceServerDict list;
  // The sources in order are this file, the cloud, and the defaults in the global state. The file
  // wins by existing: with a missing or zero Info/row the result is an empty list and the cloud is
  // not asked. GV_ProgramPath has to end with a separator, since the file name is appended
  // directly.
  const QString file = GF_State()->GV_ProgramPath + QStringLiteral("ICEServers.ini");
  if (QFileInfo::exists(file)) {
    GF_Log(QStringLiteral("[TPrimaryForm.KOVR_LoadIceServers] load from personalized file "));
    QSettings ini(file, QSettings::IniFormat);
    // Info/row gives the number of server sections, which are named 1, 2 and so on: a value of 2
    // reads 1/url and 2/url with their neighbours. The section number also becomes the key in the
    // list.
    const int rows = decimal(ini.value(QStringLiteral("Info/row")).toString());
    for (int i = 1; i <= rows; ++i) {
      const QString section = QString::number(i) + u'/';
      CT_IceServer server;
      server.URL = ini.value(section + QStringLiteral("url")).toString();
      server.TType = ini.value(section + QStringLiteral("type")).toString();
      server.port = decimal(ini.value(section + QStringLiteral("port")).toString());
      server.Trasport = ini.value(section + QStringLiteral("transport")).toString();
      server.username = ini.value(section + QStringLiteral("username")).toString().trimmed();
      server.password = ini.value(section + QStringLiteral("password")).toString().trimmed();
      list.insert(QString::number(i), server);
    }
    return list;
  }
  TRestThread thread(oGetCoturnURLs);
  runRest(thread);
  if (thread.get_result())
    list = thread.getCoturnList();
  else
    GF_Log(QStringLiteral("[TPrimaryForm.RequestIceServersToServer] Err: ") + thread.getErrID() +
           QStringLiteral(" - ") + thread.getErrDescr());
  // Covers a failed call as well as a successful one that brought no servers.
  if (list.isEmpty()) {
    const auto defaults = GF_State()->GV_IceServers;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
      CT_IceServer server;
      server.id = it->id;
      server.URL = it->URL;
      server.username = it->username;
      server.password = it->password;
      server.port = it->port;
      server.TType = it->TType;
      server.Trasport = it->Trasport;
      list.insert(it.key(), server);
    }
  }
  return list;
}

// Runs on the worker of PrepareHello or directly in BuildHello, so it works from its arguments and
// touches no field of a viewer. If the database cannot be opened, the settings keep their defaults
// and the ICE servers are fetched all the same.
TPipeViewer::THelloFacts TPipeViewer::GatherHelloFacts(const QString& pathDB, const QString& hostId) {
  THelloFacts facts;
  if (auto db = openUserDb(pathDB)) {
    // The same key is read twice: as this host's own value, sent as HostLastDirectory, and as the
    // general one, sent as last_path.
    facts.hostLastDirectory = db->GetHostConfigValueS(hostId, QStringLiteral("BrowserLastDirectiory"));
    facts.lastPath = db->GetConfigValueS(QStringLiteral("BrowserLastDirectiory"));
    facts.speed = db->GetConfigValueS(QStringLiteral("SpeedSetTuning"));
    facts.promptForNote = db->GetConfigValueS(QStringLiteral("PromptForNote")) == QLatin1String("1");
    facts.fitToWindow = db->GetConfigValueS(QStringLiteral("fitToWindowAtConnection")) == QLatin1String("1");
  }
  facts.ice = GF_ViewerIceServers();
  return facts;
}

// Starts the slow part of HELLO early, so that the viewer need not wait for the database and the
// cloud once its pipe is up. A further call does nothing while a prepared result is still to be
// used.
void TPipeViewer::PrepareHello() {
  if (preparedHello_.valid()) return;
  try {
    // Path and id are copied into the worker, which therefore does not read the viewer's fields
    // while the user-interface thread uses them.
    preparedHello_ = std::async(std::launch::async, [pathDB = _pathDB, hostId = _IDHost] {
      // Caught here, an exception of the gathering does not come out of get() in BuildHello; HELLO
      // then goes out with default facts.
      try {
        return GatherHelloFacts(pathDB, hostId);
      } catch (const std::exception& e) {
        GF_Log(QStringLiteral("[TPipeViewer.PrepareHello] EX ") + QString::fromLocal8Bit(e.what()), true);
        return THelloFacts{};
      }
    });
  } catch (const std::exception& e) {
    // No worker: the HELLO gathers its values itself when the pipe connects.
    GF_Log(QStringLiteral("[TPipeViewer.PrepareHello] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

QByteArray TPipeViewer::BuildHello() {
  const auto state = GF_State();
  // These copies are taken before the wait below, which lets events run: if the globals change in
  // the meantime, this HELLO still carries the values it started with.
  const TPipeViewerContext context = GF_PipeViewerContext();
  const TNewConnectionParam pending = GV_NewConnectionParam;
  const CT_TOperatorInfo op = GV_OperatorInfo;
  // A non-empty role counts as a signed-in operator. Without one, licenseid is left out,
  // OperatorToken is empty, and the note prompt and automatic recording go out as "0" whatever the
  // settings say.
  const bool operatorIn = !op.sOperatorRole.isEmpty();
  THelloFacts facts;
  // The future is polled without blocking. The wait between two polls is 5 ms, as the argument
  // counts 10000 units to the millisecond; GF_ConnectPipeViewer converts in the same way.
  if (preparedHello_.valid()) {
    // The window's messages keep being handled meanwhile, as they are while a cloud call waits.
    while (preparedHello_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      GF_WaitPumpingMessages(5 * 10000);
    facts = preparedHello_.get();
  } else {
    facts = GatherHelloFacts(_pathDB, _IDHost);
  }
  const QString& hostLastDirectory = facts.hostLastDirectory;
  const QString& lastPath = facts.lastPath;
  const QString& speed = facts.speed;
  const bool promptForNote = facts.promptForNote;
  const bool fitToWindow = facts.fitToWindow;
  Json j = MorvaneJson::command(QString::fromLatin1(P::kHello));
  // A password marked as hashed goes out unchanged, because hashing it again would give a
  // different value. Otherwise its SHA-256 in hex is sent.
  j["hostpassword"] =
      toStd(pending.Hashed_Password == QLatin1String("1") ? pending.Password : SHA256Hex(pending.Password));
  j["Mhandle"] = std::to_string(_MHandle);
  // The viewer makes its thumbnail at the size the history page shows, or the history page
  // would not take it.
  const QSize thumbnail = GF_ThumbnailSize().isValid() && !GF_ThumbnailSize().isEmpty()
                              ? GF_ThumbnailSize()
                              : QSize(P::kThumbnailWidth, P::kThumbnailHeight);
  j["THUMBNAIL_WIDTH"] = std::to_string(thumbnail.width());
  j["THUMBNAIL_HEIGHT"] = std::to_string(thumbnail.height());
  j["language"] = toStd(GV_sCurrentLanguageName());
  j["dbuserpath"] = toStd(_pathDB);
  j["Videoquality"] = toStd(videoQualityName(speed));
  j["ComputerName"] = toStd(state->GV_ComputerName);
  j["ComputerDescr"] = toStd(state->GV_ComputerDescr);
  j["OrganizzationName"] = toStd(state->GV_CompanyNameOrganization);
  j["VersionRemote"] = toStd(state->GV_ProgramVersionText);
  j["IpLan"] = toStd(state->GV_ComputerInfo.IpLan);
  j["Ip"] = toStd(context.publicIp);
  j["HostLastDirectory"] = toStd(hostLastDirectory);
  j["RecordingPath"] = toStd(context.customRecordingPath.isEmpty() ? state->GV_VideoPath : context.customRecordingPath);
  j["LocalSnapshotsPath"] = toStd(state->GV_SnapshotsPath);
  j["last_path"] = toStd(lastPath);
  if (operatorIn) j["licenseid"] = toStd(op.sIdMasterAccout);
  j["OperatorToken"] = toStd(operatorIn ? op.sToken : QString());
  j["PromptForNote"] = flag(operatorIn && promptForNote);
  j["autoRecordingSession"] = flag(operatorIn && context.autoRecordingSession);
  j["fitToWindowAtConnection"] = flag(fitToWindow);
  j["DomainBasedOnLanguageName"] = toStd(context.domainBasedOnLanguageName);
  Json servers = Json::array();
  for (const CT_IceServer& s : facts.ice) {
    Json e = Json::object();
    e["id"] = toStd(s.id);
    e["URL"] = toStd(s.URL);
    // User name and password are sent as a pair: a server that has a password but no user name
    // goes out with both fields empty.
    const bool withUser = !s.username.isEmpty();
    e["username"] = toStd(withUser ? XorHexEncode(s.username) : QString());
    e["password"] = toStd(withUser ? XorHexEncode(s.password) : QString());
    e["port"] = std::to_string(s.port);
    e["Type"] = toStd(s.TType);
    e["transport"] = toStd(s.Trasport);
    servers.push_back(e);
  }
  j["servers"] = servers;
  return MorvaneJson::dump(j);
}

void TPipeViewer::DoOnConnected() {
  // A new connection of the viewer gets a record of its own; the last one was closed when it went.
  if (!statsOpening_) {
    // While statsOpening_ is set, a cloud call of the previous connection is still out.
    // viewerGone_ must then stay true, or DoRegConnectionStats would not close that old record
    // when the call returns.
    viewerGone_ = false;
    statsDone_ = false;
  }
  try {
    const QByteArray hello = BuildHello();
    WriteLine(hello);
    GF_Log(QStringLiteral("[TPipeViewer.DoOnConnected] HELLO to the viewer of ") + _IDHost);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.DoOnConnected] EX: ") + QString::fromLocal8Bit(e.what()));
  }
}

// ---- reading ----

void TPipeViewer::DataIn(const QByteArray& text) {
  // An unfinished line stays in the buffer for the next read: "ab" now, then "c" with a line end,
  // yields the single line "abc". On overflow the lines completed by the same read are dropped
  // too.
  const QList<QByteArray> lines = _completeMSG.append(text);
  if (_completeMSG.overflowed()) {
    GF_Log(kDataIn + QStringLiteral("line too long; pipe closed"), true);
    socket_->abort();
    return;
  }
  // A handler may wait for the cloud (events keep running); hold this object meanwhile.
  const std::shared_ptr<TPipeViewer> self = weak_from_this().lock();
  for (const QByteArray& line : lines) handleLine(line);
}

// Handles one line by its command word. Unknown words and lines that are not a JSON object are
// ignored without an answer. An exception ends just this line, and DataIn goes on with the next.
// The main window may be absent, hence the checks on form.
void TPipeViewer::handleLine(const QByteArray& line) {
  try {
    const auto parsed = MorvaneJson::parseObject(line);
    if (!parsed) return;
    const Json& m = *parsed;
    const QString word = MorvaneJson::commandWord(m);
    auto is = [&word](const char* w) { return word == QLatin1String(w); };
    IRemoteMainForm* form = _PrimaryForm;
    if (is(P::kWakeUpMe)) {
      const int handle = decimal(str(m, "handle"));
      // The step through uint32_t avoids sign extension: -2 becomes 4294967294 and not a 64-bit
      // value with its upper half set.
      if (handle != 0 && form) form->SetAppInForeground(uint64_t(uint32_t(handle)));
    } else if (is(P::kUpdateScreenshot)) {
      handleScreenshot(m);
    } else if (is(P::kOpenChat)) {
      if (!str(m, "id").isEmpty()) GF_OpenChat(str(m, "id"));
    } else if (is(P::kDisableNote)) {
      if (form) form->disablePromptFotNoteAtTheEndOfsession();
    } else if (is(P::kAddNote)) {
      const QString session = str(m, "id_session");
      const QString note = str(m, "note");
      // An incomplete message gets no answer. Once the window has been asked, the reply goes out
      // either way, with note_success "1" or "0".
      if (session.isEmpty() || note.isEmpty() || !form) return;
      const bool stored = form->AddNoteToSession(session, note);
      Json reply = MorvaneJson::command(QString::fromLatin1(P::kActionDone));
      reply["note_success"] = flag(stored);
      WriteLine(MorvaneJson::dump(reply));
    } else if (is(P::kCreateChat)) {
      if (!str(m, "id").isEmpty()) GF_CreateNewChatRoom(str(m, "id"), true);
    } else if (is(P::kReceiveChatMsg)) {
      relayChatMessage(m);
    } else if (is(P::kRights)) {
      // A right changes only when its key is present: a message with just AllowControl "0" leaves
      // file sharing and the clipboard as they were. A value other than "1" switches the right
      // off.
      if (has(m, "AllowControl")) _allowControl = str(m, "AllowControl") == QLatin1String("1");
      if (has(m, "AllowFileSharing")) _allowFileSharing = str(m, "AllowFileSharing") == QLatin1String("1");
      if (has(m, "ShareClipboard")) _shareClipboard = str(m, "ShareClipboard") == QLatin1String("1");
    } else if (is(P::kAnswer)) {
      if (form) form->Answer(str(m, "id"));
    } else if (is(P::kCreateSuccess) || is(P::kCandidate)) {
      rewrapForGateway(word, m);
    } else if (is(P::kConToHost)) {
      // The id merely has to be there; the connection is requested for _IDHost, the host this
      // object was made for.
      if (!str(m, "id").isEmpty()) DoControlConnectToHost();
    } else if (is(P::kDisToHost)) {
      // The viewer says this only as it closes.
      leaving_ = true;
      if (form) {
        const QString effective = has(m, "effective_time") ? str(m, "effective_time") : QStringLiteral("0");
        form->SendDisconnectHostToServer(str(m, "target_host_id"), str(m, "session_id"), effective);
      }
      // Answered with or without a main window, so the closing viewer gets its confirmation in
      // both cases.
      WriteLine(MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(P::kActionDone))));
    } else if (is(P::kGroupsAddressBook)) {
      DoGetADBGRoup();
    } else if (is(P::kAddToAddressBook)) {
      if (form) form->AddHostToAddressBook2(str(m, "idhost"), str(m, "passwordhost"), str(m, "idgroup"));
    } else if (is(P::kFileTrans)) {
      // Hands the line on as received, without building it anew from the parsed message.
      if (GV_PipeServer) GV_PipeServer->SendMSgToClient(TCT_CLIREW, line);
    } else if (is(P::kPrepareClipFile)) {
      handlePrepareClipFile(m);
    } else if (is(P::kInviteConnect)) {
      if (!str(m, "idhost").isEmpty() && form) form->SendInviteToConnect2(str(m, "idhost"));
    } else if (is(P::kGoForeground)) {
      if (form) form->BringAppToFront();
    } else if (is(P::kSetMeForeground)) {
      const int handle = decimal(str(m, "WinHandle"));
      if (handle != 0 && form) form->SetAppInForeground(uint64_t(uint32_t(handle)));
    } else if (is(P::kReceivedFileToPrint)) {
      const QString file = str(m, "FileName");
      if (!file.isEmpty()) {
        GF_Log(kDataIn + QStringLiteral("PrintRecivedFile ") + str(m, "TitleDoc") + u' ' + file);
        if (form) form->PrintRecivedFile(str(m, "TitleDoc"), file);
      }
    } else if (is(P::kRemotePrintProgress)) {
      const QString op = str(m, "op");
      // Numbers that are missing or unreadable reach the window as 0.
      if (!op.isEmpty() && form)
        form->SendingfileToPrint(op, decimal(str(m, "Progress")), decimal(str(m, "Sending")),
                                 decimal(str(m, "ToSend")));
    } else if (is(P::kConnectionStats)) {
      DoRegConnectionStats(m);
    }
  } catch (const std::exception& e) {
    GF_Log(kDataIn + QStringLiteral("EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// Wraps the viewer's session description or ICE candidate for the gateway in two layers: the
// payload is dumped to text and then stored as a string field, so the receiver has to parse it a
// second time. Sender and target come from this program's identity and _IDHost, not from the
// viewer's message.
void TPipeViewer::rewrapForGateway(const QString& word, const Json& m) {
  const bool candidate = word == QLatin1String(P::kCandidate);
  const QString tag = candidate ? QStringLiteral("GC_MSGT_CANDIDATE") : QStringLiteral("GC_CREATESUCCESS");
  const QString prefix = kDataIn + kDataIn;
  QByteArray payload;
  try {
    Json p = Json::object();
    if (candidate) {
      p["label"] = MorvaneJson::number(m, "label", 0);
      p["id"] = toStd(str(m, "id"));
      p["candidate"] = toStd(str(m, "candidate"));
    } else {
      p["type"] = toStd(str(m, "type"));
      p["sdp"] = toStd(str(m, "sdp"));
    }
    payload = MorvaneJson::dump(p);
  } catch (const std::exception& e) {
    GF_Log(prefix + tag + QStringLiteral(" JsonPayload EX ") + QString::fromLocal8Bit(e.what()));
    return;
  }
  QByteArray text;
  try {
    const auto state = GF_State();
    const TPipeViewerContext context = GF_PipeViewerContext();
    Json g = Json::object();
    g["computer_descr"] = toStd(state->GV_ComputerDescr);
    g["computer_name"] = toStd(state->GV_ComputerName);
    g["ipaddress_lan"] = toStd(state->GV_ComputerInfo.IpLan);
    g["ipaddress_public"] = toStd(context.publicIp);
    g["organization_name"] = toStd(state->GV_CompanyNameOrganization);
    g["remoteversion"] = toStd(state->GV_ProgramVersionText);
    g["fullremoteversion"] = std::to_string(state->GV_ProgramVersionNumber);
    g["device"] = "PC";
    g["UseDefaultICE"] = flag(context.useDefaultIce);
    g["msg"] = P::kGatewayMessage;
    g["from"] = toStd(GF_GetCloudClientIdentity().IdRemote);
    g["to"] = toStd(_IDHost);
    // A candidate has the candidate word itself as its type; a session description keeps the type
    // given by the viewer, which also stands inside the payload.
    g["type"] = candidate ? std::string(P::kCandidate) : toStd(str(m, "type"));
    g["payload"] = payload.toStdString();
    text = MorvaneJson::dump(g);
  } catch (const std::exception& e) {
    GF_Log(prefix + tag + QStringLiteral(" EX ") + QString::fromLocal8Bit(e.what()));
    return;
  }
  if (_PrimaryForm) _PrimaryForm->SendToSocketServer(QString::fromUtf8(text));
}

void TPipeViewer::relayChatMessage(const Json& m) {
  const Json* msg = MorvaneJson::member(m, "msgtopeer");
  // Dropped here, before a chat room is opened for a message that cannot be delivered.
  if (!msg || !msg->is_object() || !GV_PipeServer) return;
  Json inner = *msg;
  // The message came over this viewer's session, so its sender is this viewer's host, whatever
  // the message itself claims.
  bool named = false;
  for (auto it = inner.begin(); it != inner.end(); ++it) {
    // Compared without regard to case and without stopping at the first hit, so that no spelling
    // of the key keeps another sender. With host 123, a senderpeer of "5" becomes "123", and named
    // then prevents a second key from being added.
    if (QString::fromStdString(it.key()).compare(QLatin1String("SenderPeer"), Qt::CaseInsensitive) != 0) continue;
    it.value() = MorvaneJson::toStd(_IDHost);
    named = true;
  }
  if (!named) inner["SenderPeer"] = MorvaneJson::toStd(_IDHost);
  // The host's room first: the message lands in it (not in the room of this computer's
  // controllers), and what the user answers goes back through this viewer.
  GF_CreateNewChatRoom(_IDHost, true);
  Json out = MorvaneJson::command(QString::fromLatin1(P::kReceiveChatMsg));
  out["msgtopeer"] = inner;
  GV_PipeServer->SendMSgToClient(TCT_Chat, MorvaneJson::dump(out));
}

void TPipeViewer::handlePrepareClipFile(const Json& m) {
  const QString kind = str(m, "clipboardtype");
  const QString peer = str(m, "peer");
  if (kind == QLatin1String(P::kClipText)) {
    if (!str(m, "txt").isEmpty()) GF_SendClipToFileViewer(str(m, "txt"));
    return;
  }
  if (kind != QLatin1String(P::kClipFile)) return;
  const Json* files = MorvaneJson::member(m, "files");
  if (!files || !files->is_array() || files->empty()) {
    GF_Log(kDataIn + QStringLiteral("GC_CLIPFILE 0 file to send "));
    return;
  }
  // The viewer's list in the form of the clipboard cache; the sender keeps only entries with a
  // name and a size above 0.
  Json clip = Json::object();
  clip["numfiles"] = std::to_string(files->size());
  // The names count from 0 while numfiles holds the total: two files give numfiles "2", file0 and
  // file1. An entry that is not an object still takes its number, with empty fields, so names and
  // total stay in step.
  int index = 0;
  for (const Json& f : *files) {
    Json e = Json::object();
    e["filename"] = toStd(f.is_object() ? str(f, "filename") : QString());
    e["fSize"] = toStd(f.is_object() ? str(f, "filesize") : QString());
    e["type"] = toStd(f.is_object() ? str(f, "type") : QString());
    e["lastWrite"] = toStd(f.is_object() ? str(f, "lastWRite") : QString());
    clip["file" + std::to_string(index++)] = e;
  }
  GF_SendPrepareClipFileToFileViewer(QString::fromUtf8(MorvaneJson::dump(clip)), peer, str(m, "device"));
}

// Requests a session with _IDHost from the cloud, adds it to the history and answers the viewer
// with the host's data. The cloud call lets events run; the reference held in DataIn keeps this
// object alive until the reply is written. After a cloud error the failure is logged and no line
// goes back.
void TPipeViewer::DoControlConnectToHost() {
  try {
    const auto state = GF_State();
    const TPipeViewerContext context = GF_PipeViewerContext();
    const CT_TOperatorInfo op = GV_OperatorInfo;
    TRestThread thread(oControlconnecthost);
    thread.SetIdRemote(GF_GetCloudClientIdentity().IdRemote);
    thread.SetPasswordRemote(context.ownAccessPassword);
    thread.SetVersionRemote(state->GV_ProgramVersionText);
    thread.SetGatewayId(QStringLiteral("1"));
    thread.SetIdTargetRemote(_IDHost);
    thread.SetCountry(state->GV_WindowsCountry);
    thread.SetLanguage(state->GV_WindowsLanguage);
    thread.SetIpaddressLan(state->GV_ComputerInfo.IpLan);
    thread.SetOsVersionNumber(state->GV_ComputerInfo.OS_Version);
    thread.SetOsVersionFull(state->GV_ComputerInfo.OS_VersionFull);
    thread.SetComputerName(state->GV_ComputerName);
    thread.SetComputerDescr(state->GV_ComputerDescr);
    thread.SetOrganizationName(state->GV_CompanyNameOrganization);
    thread.SetDevice(QStringLiteral("PC"));
    thread.SetDeviceGuid(context.deviceGuid);
    thread.SetRemoteGuid(context.remoteGuid);
    thread.SetMasterAccountId(op.sIdMasterAccout);
    thread.SetUsername(state->GV_MultiUser ? state->GV_SessionUserName : QStringLiteral("SYSTEM"));
    thread.set_OperatorInfo(op);
    runRest(thread);
    if (!thread.get_result()) {
      GF_Log(QStringLiteral("[TPipeViewer.DoControlConnectToHost] Er: ") + thread.getErrID() + QStringLiteral(" - ") +
             thread.getErrDescr());
      return;
    }
    // The first guid is kept: a later request through this object reports the one already known,
    // not a new value from the cloud.
    if (_guid_host.isEmpty()) _guid_host = thread.getHostGuid();
    // The history entry is optional: without a usable database the viewer still gets its reply.
    if (auto db = openUserDb(_pathDB)) {
      db->InsertHistoryHostConnection(_IDHost, thread.getComputerName(), thread.getComputerDescr(),
                                      thread.getOrganizationName(), QString(), thread.getIpaddressPublic(),
                                      thread.getIpaddressLan(), thread.getLanguage(), thread.getCountry(),
                                      thread.getOsVersionFull(), thread.getUsername(), thread.getVersionRemote(),
                                      thread.getScreenWidth(), thread.getScreenHeight(),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")),
                                      QString(), 0, thread.MacAddresses());
    }
    Json r = MorvaneJson::command(QString::fromLatin1(P::kConToHost));
    r["computer_descr"] = toStd(thread.getComputerDescr());
    r["computer_name"] = toStd(thread.getComputerName());
    r["country"] = toStd(thread.getCountry());
    r["ipaddress_lan"] = toStd(thread.getIpaddressLan());
    r["ipaddress_public"] = toStd(thread.getIpaddressPublic());
    r["language"] = toStd(thread.getLanguage());
    r["organization_name"] = toStd(thread.getOrganizationName());
    r["os_version_number"] = toStd(thread.getOsVersionNumber());
    r["os_version_full"] = toStd(thread.getOsVersionFull());
    r["username"] = toStd(thread.getUsername());
    r["version_remote"] = toStd(thread.getVersionRemote());
    r["screen_height"] = toStd(thread.getScreenHeight());
    r["screen_width"] = toStd(thread.getScreenWidth());
    r["ServiceInstalled"] = flag(thread.getServiceInstalled());
    r["device"] = toStd(thread.getDevice());
    r["session_id"] = toStd(thread.getIdSession());
    r["pc_cpu"] = toStd(thread.getPcCpu());
    r["pc_ram"] = std::to_string(thread.getPcRam());
    // Compared and not passed through, so an answer other than "1", an empty one included, goes
    // out as "0".
    r["NotAllowAddAddressbook"] = flag(thread.getNotAllowAddAddressBook() == QLatin1String("1"));
    r["isOnBook"] = flag(GV_NewConnectionParam.isOnBook);
    r["active_monitor"] = std::to_string(thread.getActiveMonitor());
    r["num_monitor"] = std::to_string(thread.getNumMonitor());
    r["mac_address"] = toStd(thread.MacAddresses());
    r["guid_host"] = toStd(_guid_host);
    WriteLine(MorvaneJson::dump(r));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.DoControlConnectToHost] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// Fetches the address book groups and returns them under the same command word. An answer that
// cannot be parsed or has no groups array still leads to a reply, with an empty list; a failed
// call leads to none.
void TPipeViewer::DoGetADBGRoup() {
  try {
    TRestThread thread(oGetGroups2);
    thread.set_OperatorInfo(GV_OperatorInfo);
    thread.SetTokenRestApiInfo(GV_TokenRestApiInfo);
    runRest(thread);
    if (!thread.get_result()) {
      GF_Log(QStringLiteral("[TPipeViewer.DoGetADBGRoup] Err: ") + thread.getErrID() + QStringLiteral(" - ") +
             thread.getErrDescr());
      return;
    }
    const auto answer = MorvaneJson::parseObject(thread.getJsonResultTXT().toUtf8());
    Json groups = Json::array();
    if (answer) {
      const Json* list = MorvaneJson::path(*answer, "$.groups");
      if (list && list->is_array()) {
        for (size_t i = 0; i < list->size(); ++i) {
          // Rows are read by paths such as $.groups[2].id_group. A row without an id or a name is
          // left out, so the viewer's list can be shorter than the cloud's.
          const std::string base = "$.groups[" + std::to_string(i) + "]";
          const QString id = MorvaneJson::pathText(*answer, base + ".id_group");
          const QString name = MorvaneJson::pathText(*answer, base + ".name_group");
          if (id.isEmpty() || name.isEmpty()) continue;
          Json g = Json::object();
          g["id_group"] = toStd(id);
          g["name_group"] = toStd(name);
          groups.push_back(g);
        }
      }
    }
    Json r = MorvaneJson::command(QString::fromLatin1(P::kGroupsAddressBook));
    r["groups"] = groups;
    WriteLine(MorvaneJson::dump(r));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.DoGetADBGRoup] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// Opens one statistics record per connection, steered by flags: statsOpening_ while the cloud call
// is out, statsDone_ once an id came back, viewerGone_ after the disconnect. A call that fails or
// brings no id leaves statsDone_ false, so a later report may try again.
void TPipeViewer::DoRegConnectionStats(const Json& m) {
  const QString host = str(m, "RemoteHost");
  const QString guid = str(m, "GuidHost");
  const QString type = str(m, "RemoteCandidateType");
  // RemoteHost is checked for presence alone; the record itself is opened for _IDHost.
  if (host.isEmpty() || guid.isEmpty() || type.isEmpty()) return;
  if (statsOpening_ || statsDone_ || viewerGone_) {
    GF_Log(QStringLiteral("[TPipeViewer.DoRegConnectionStats] the connection has its record already"));
    return;
  }
  // The cloud call pumps events: the viewer may go, or report again, before it returns, and
  // the registry may let go of this object meanwhile.
  const std::shared_ptr<TPipeViewer> self = weak_from_this().lock();
  statsOpening_ = true;
  try {
    const TPipeViewerContext context = GF_PipeViewerContext();
    TRestThread thread(oSetStats);
    thread.SetStatsHost(_IDHost, guid, type, str(m, "RemoteCandidateProtocol"), str(m, "RemoteCandidateIp"),
                        str(m, "RemoteIP"));
    thread.SetStatsControl(GF_GetCloudClientIdentity().IdRemote, context.remoteGuid, str(m, "LocalCandidateType"),
                           str(m, "LocalCandidateProtocol"), str(m, "LocalCandidateIp"), context.publicIp);
    thread.SetIdUser(GV_OperatorInfo.sOperatorID);
    runRest(thread);
    if (thread.get_result()) {
      _id_stats = thread.getIdStats();
      statsDone_ = !_id_stats.isEmpty();
    } else {
      GF_Log(QStringLiteral("[TPipeViewer.DoRegConnectionStats] Er: ") + thread.getErrID() + QStringLiteral(" - ") +
             thread.getErrDescr());
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.DoRegConnectionStats] EX ") + QString::fromLocal8Bit(e.what()));
  }
  // Stands after the try block so that a caught exception cannot leave the flag set, which would
  // turn away later reports and keep DoOnConnected from resetting the state.
  statsOpening_ = false;
  // If the viewer left during the call, DoOnDisconnected found _id_stats still empty and left the
  // closing to this place.
  if (viewerGone_ && !_id_stats.isEmpty()) {
    GF_Log(QStringLiteral("[TPipeViewer.DoRegConnectionStats] the viewer went while its record was opened"));
    DoCloseConnectionStats();
  }
}

// Expects a non-empty _id_stats, which both callers check, and a caller that holds a reference,
// since the call lets events run. The id is cleared once the call has returned, whatever its
// result, so a later disconnect does not end the same record again.
void TPipeViewer::DoCloseConnectionStats() {
  try {
    TRestThread thread(oEndStat);
    thread.SetIdStats(_id_stats);
    runRest(thread);
    _id_stats.clear();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeViewer.DoCloseConnectionStats] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// Updates the session's history entry from the viewer's report. Without img_name nothing happens;
// an empty one updates just the duration, with no reply. With an image, thumbnail and duration are
// stored together and ACTION done is sent back.
void TPipeViewer::handleScreenshot(const Json& m) {
  if (!has(m, "img_name")) return;
  const QString id = str(m, "id");
  const qint64 seconds = MorvaneJson::number(m, "time_passed", 0);
  const QString name = str(m, "img_name");
  const qint64 size = MorvaneJson::number(m, "buff_size", 0);
  const QString folder = _pathDB;
  // The detached thread may outlive the viewer, so it gets copies and two weak handles. Locking
  // weak keeps the object alive while the reply is being posted; guard is tested again when the
  // reply runs on the user-interface thread.
  const QPointer<TPipeViewer> guard(this);
  const std::weak_ptr<TPipeViewer> weak = weak_from_this();
  // The database work runs off the user-interface thread; the reply goes back to it.
  std::thread([id, seconds, name, size, folder, guard, weak]() {
    try {
      auto db = openUserDb(folder);
      if (!db) return;
      // Computed in 64 bits from the first factor on; as an example, 40 by 20 pixels of 4 bytes
      // would make 3200.
      constexpr qint64 expected = qint64(P::kThumbnailWidth) * P::kThumbnailHeight * P::kThumbnailBytesPerPixel;
      if (name.isEmpty()) {
        db->UpdateConnectionDuration(id, seconds);
        return;
      }
      // The size comes from the viewer: only a thumbnail of the size HELLO gave is read.
      if (size != expected) {
        GF_Log(QStringLiteral("[TPipeViewer.UPDSST] thumbnail of ") + QString::number(size) +
                   QStringLiteral(" bytes refused; expected ") + QString::number(expected),
               true);
        return;
      }
      const QByteArray image = GF_LoadIMGFromMappedFile(name, size);
      if (image.isEmpty()) return;
      db->UpdateHystory(id, seconds, image, size, P::kThumbnailWidth, P::kThumbnailHeight);
      // Lets go of this thread's database object before the reply is posted, so it is not held
      // while the viewer reacts.
      db.reset();
      if (const std::shared_ptr<TPipeViewer> viewer = weak.lock()) {
        Json reply = MorvaneJson::command(QString::fromLatin1(P::kActionDone));
        reply["OP"] = P::kOpUpdateScreenshot;
        const QByteArray line = MorvaneJson::dump(reply);
        runOnGuiThreadQueued(guard.data(), [guard, line]() {
          if (guard) guard->WriteLine(line);
        });
      }
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TPipeViewer.UPDSST] EX ") + QString::fromLocal8Bit(e.what()));
    }
  }).detach();
}

void TPipeViewer::DoOnDisconnected() {
  GF_Log(QStringLiteral("[TPipeViewer.DoOnDisconnected] "));
  const std::shared_ptr<TPipeViewer> self = weak_from_this().lock();
  // Both flags are set before the record is closed, because that cloud call lets events run:
  // lookups and late reports must already see this viewer as gone.
  viewerGone_ = true;
  leaving_ = true;
  // A known id is closed now. With an opening still under way there is no id yet, and
  // DoRegConnectionStats closes the record when its call returns. Otherwise there is no record to
  // close.
  if (!_id_stats.isEmpty())
    DoCloseConnectionStats();
  else if (statsOpening_)
    GF_Log(QStringLiteral("[TPipeViewer.DoOnDisconnected] record being opened: closed when it is"));
  else
    GF_Log(QStringLiteral("[TPipeViewer.DoOnDisconnected] _id_stats void"));
  // The removal goes by host id, and a successor may be registered during the delay;
  // GF_RemovePipeViewer therefore prefers the entry that is leaving.
  const QString id = _IDHost;
  IRemoteMainForm* form = _PrimaryForm;
  // The entry goes a moment later, on the user-interface thread (nothing to do when this
  // object went first: then its entry is gone already).
  QTimer::singleShot(removalDelayMs, this, [id, form]() {
    if (form)
      form->RemovePipeViewer(id);
    else
      GF_RemovePipeViewer(id);
  });
}

// ---- the registry ----

std::shared_ptr<TPipeViewer> GF_FindPipeViewer(const QString& id, int& index) {
  // A host whose viewer is leaving counts as having none. index is the position at this moment and
  // may be out of date once the lock is released, whereas the returned pointer keeps the object
  // alive.
  std::lock_guard<std::mutex> lock(registryLock);
  for (int i = 0; i < registry.size(); ++i) {
    if (registry.at(i)->IDHost() == id && !registry.at(i)->Leaving()) {
      index = i;
      return registry.at(i);
    }
  }
  index = -1;
  return nullptr;
}

// Registers a new viewer, and returns null when the host already has a live one, which
// GF_FindPipeViewer delivers. Call it on the user-interface thread: the object and its socket
// belong to the thread that creates them, and WriteLine uses the socket there.
std::shared_ptr<TPipeViewer> GF_GetPipeViewer(const QString& id) {
  // Held from the search to the append, so that two callers cannot both register a viewer for the
  // same host.
  std::lock_guard<std::mutex> lock(registryLock);
  for (const auto& v : registry)
    if (v->IDHost() == id && !v->Leaving()) return nullptr;
  // The deleter is needed because the last reference may be dropped on a worker, for example by
  // the thread of handleScreenshot.
  std::shared_ptr<TPipeViewer> viewer(new TPipeViewer(id, registryDbFolder, registryForm, GF_MainWindowHandle()),
                                      &deleteOnGuiThread);
  registry.append(viewer);
  return viewer;
}

bool GF_RemovePipeViewer(const QString& id) {
  std::shared_ptr<TPipeViewer> removed;
  {
    std::lock_guard<std::mutex> lock(registryLock);
    int found = -1;
    for (int i = 0; i < registry.size(); ++i) {
      if (registry.at(i)->IDHost() != id) continue;
      // The host's first entry is the fallback, and a leaving one replaces it and ends the search.
      // With a live entry at 0 and a leaving one at 2, found goes from 0 to 2 and the live viewer
      // stays.
      if (found < 0 || registry.at(i)->Leaving()) found = i;
      if (registry.at(i)->Leaving()) break;
    }
    if (found >= 0) removed = registry.takeAt(found);
  }
  // Dropped outside the lock; a handler that still runs keeps the object until it returns.
  return removed != nullptr;
}

// Leaving viewers count as well until their entry is taken out.
int GF_PipeViewerCount() {
  std::lock_guard<std::mutex> lock(registryLock);
  return int(registry.size());
}

// The copied list holds references of its own, so a caller can walk it without the lock and its
// viewers live on even if they are unregistered meanwhile. Leaving ones are included.
QList<std::shared_ptr<TPipeViewer>> GF_PipeViewers() {
  std::lock_guard<std::mutex> lock(registryLock);
  return registry;
}

// Takes effect for viewers registered afterwards; existing ones keep the form pointer and folder
// they were made with.
void GF_SetPipeViewerOwner(IRemoteMainForm* form, const QString& userDbFolder) {
  std::lock_guard<std::mutex> lock(registryLock);
  registryForm = form;
  registryDbFolder = userDbFolder;
}

// Tries to connect until it succeeds or totalMs has passed, with stepMs between tries. The time is
// checked after a failed try, so there is at least one even for totalMs 0, and the last may end
// later than totalMs. On failure the viewer is unregistered, and the caller has to get a new one.
bool GF_ConnectPipeViewer(const std::shared_ptr<TPipeViewer>& viewer, int totalMs, int stepMs) {
  if (!viewer) return false;
  QElapsedTimer watch;
  watch.start();
  for (;;) {
    // The second question is needed because TryToConnect answers false for a pipe that is already
    // connected.
    if (viewer->TryToConnect() || viewer->IsConnected()) return true;
    if (watch.elapsed() >= totalMs) break;
    // The factor turns milliseconds into the units of the wait: 100 ms become 1000000. The cast
    // comes before the multiplication, as an int would overflow from 214749 ms on.
    GF_WaitPumpingMessages(int64_t(stepMs) * 10000);
  }
  GF_Log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: pipe not connect after ") +
         QString::number(watch.elapsed()));
  // Left registered, the host could not get a viewer again until the program restarts.
  GF_RemovePipeViewer(viewer->IDHost());
  return false;
}

// Copies byteCount bytes out of a shared memory object that the viewer filled; an empty result
// stands for every failure. The object is opened for reading and is not removed here.
QByteArray GF_LoadIMGFromMappedFile(const QString& mappingName, qint64 byteCount) {
  try {
    if (byteCount <= 0) return {};
    const QByteArray name = P::shmNameOfMapping(mappingName).toUtf8();
    const int fd = ::shm_open(name.constData(), O_RDONLY, 0);
    if (fd < 0) return {};
    struct stat st {};
    // The object must belong to this user or to root. It must also be at least byteCount long,
    // because touching mapped pages beyond its end would raise SIGBUS; a longer one is accepted
    // and read in part.
    if (::fstat(fd, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) || st.st_size < byteCount) {
      ::close(fd);
      return {};
    }
    // The mapping stays valid after the descriptor is closed, so the paths below need not keep it
    // open.
    void* view = ::mmap(nullptr, size_t(byteCount), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) return {};
    // A real copy is needed, since the mapping is gone before the caller sees the data.
    QByteArray copy(static_cast<const char*>(view), qsizetype(byteCount));
    ::munmap(view, size_t(byteCount));
    return copy;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_LoadIMGFromMappedFile] EX ") + QString::fromLocal8Bit(e.what()));
    return {};
  }
}
