/*
 * Serves the local pipe on which the viewer and the main program exchange JSON lines. Bytes from
 * the one accepted connection pass through the framer into pending_, and DispatchLine turns each
 * line into calls on main_. The other way, the Line functions build the text and the Send
 * functions hand it to TryToSendToClient, which moves the write to this object's thread.
 * SendAwaited adds a wait to this: it keeps pumping events until a reaction sets actionDone_ or
 * the time is up. fatherPipeId_ says whether a connection is up, with -1 for none.
 */
#include "viewer/pipe_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <exception>
#include <stdexcept>

#include "engine/core/host_pc.h"
#include "engine/core/peer.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/gui_thread.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "platform/os/local_pipe_peer.h"
#include "viewer/desktop_view_interface.h"
#include "viewer/viewer_globals.h"

namespace P = PipeProtocol;
using MorvaneJson::Json;

namespace {

// Host versions that change how clipboard text travels.
constexpr qint64 kUtf8ClipboardVersion = 40301001;
// Compared with a strict "greater than", so a host of exactly this version still gets its text
// through SecureSendPackToPeer.
constexpr qint64 kSecureClipboardVersion = 40504004;
constexpr int kClipboardSendMs = 3000;

QString w(const char* word) { return QString::fromLatin1(word); }
Json cmd(const char* word) { return MorvaneJson::command(w(word)); }
std::string s(const QString& text) { return MorvaneJson::toStd(text); }
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

QString textAt(const Json& root, const QString& jsonPath) { return MorvaneJson::pathText(root, s(jsonPath)); }
// The whole text must be a number, apart from blanks around it: " 12 " gives 12, while "12px" and
// an empty text give the fallback.
int intOf(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

void logEx(const char* tag, const std::exception& e) {
  GF_Log(QStringLiteral("[%1] EX ").arg(QString::fromLatin1(tag)) + QString::fromLocal8Bit(e.what()), true);
}

}  // namespace

// The pipe's name ends in the viewer's own process id, so several viewers can run side by side,
// each with its own pipe. Nothing can connect until SetListening(true); fatherPid is the one
// process acceptPeer lets in.
TPipeServer::TPipeServer(QObject* owner, IRemoterdDesktopView* Main, qint64 fatherPid, qint64 ownPid)
    : QObject(owner),
      main_(Main),
      fatherPid_(fatherPid),
      pipeName_(w(P::kViewerPipePrefix) + QString::number(ownPid)),
      server_(std::make_unique<QLocalServer>()) {
  QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { onNewConnection(); });
}

// The signals are cut first, because closing the socket would otherwise call onDisconnected on an
// object that is being destroyed. The socket itself is a child of server_, as Qt makes it, and
// goes with it.
TPipeServer::~TPipeServer() {
  if (client_) client_->disconnect(this);
  server_->close();
}

// Can be repeated: switching on while already listening returns true and changes nothing.
// Switching off only stops new connections; the connected client stays. False means that the pipe
// could not be opened or that an exception was logged.
bool TPipeServer::SetListening(bool on) {
  try {
    if (!on) {
      server_->close();
      return true;
    }
    if (server_->isListening()) return true;
    return listenOnLocalPipe(server_.get(), pipeName_);
  } catch (const std::exception& e) {
    logEx("TPipeServer.SetListening", e);
    return false;
  }
}

bool TPipeServer::Listening() const { return server_->isListening(); }

// Runs its checks in order and stops at the first that fails, with the reason set for the log. The
// caller owns the refused socket and has to drop it.
bool TPipeServer::acceptPeer(QLocalSocket* socket, QString* reason) const {
  // Only a live connection blocks a new one. A client_ whose socket is no longer connected does
  // not, and onNewConnection then replaces it.
  if (client_ && client_->state() == QLocalSocket::ConnectedState) {
    *reason = QStringLiteral("the main program is already connected");
    return false;
  }
  uint32_t uid = 0;
  qint64 pid = 0;
  if (!localPipePeerCredentials(socket, &uid, &pid)) {
    *reason = QStringLiteral("no credentials");
    return false;
  }
  if (!localPipePeerIsTrusted(socket)) {
    *reason = QStringLiteral("another user (uid %1)").arg(uid);
    return false;
  }
  // A father pid of zero or less refuses every connection, as there is then no process to compare
  // with.
  if (fatherPid_ <= 0 || pid != fatherPid_) {
    *reason = QStringLiteral("pid %1 is not the main program %2").arg(pid).arg(fatherPid_);
    return false;
  }
  return true;
}

void TPipeServer::onNewConnection() {
  try {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left. After the first is accepted, the next one meets the "already connected" check.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QString reason;
      if (!acceptPeer(socket, &reason)) {
        GF_Log(QStringLiteral("[TPipeServer.Connected] refused: ") + reason, true);
        socket->abort();
        // The socket is a child of the server, so without this a refused one would stay in memory
        // until the server is destroyed.
        socket->deleteLater();
        continue;
      }
      if (client_) client_->deleteLater();
      client_ = socket;
      // Half a line left by the previous connection must not be joined to the first bytes of this
      // one.
      framer_.clear();
      fatherPipeId_ = nextConnectionId_++;
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this] { onReadyRead(); });
      QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
      // Bytes that arrived before readyRead was connected may bring no further signal, so they are
      // read at once.
      if (socket->bytesAvailable() > 0) onReadyRead();
    }
  } catch (const std::exception& e) {
    logEx("TPipeServer.Connected", e);
  }
}

void TPipeServer::onDisconnected(QLocalSocket* socket) {
  // A socket that has already been replaced may report its end late; it must not reset the state
  // of the current connection.
  if (socket != client_) return;
  fatherPipeId_ = -1;
  client_ = nullptr;
  framer_.clear();
  // Deleted later and not here, because this runs inside a signal of that same socket.
  socket->deleteLater();
}

void TPipeServer::onReadyRead() {
  try {
    if (!client_) return;
    // DataIn returns false only before it dispatches anything, so client_ is still the socket just
    // read from. The abort leads to onDisconnected, which clears the connection state.
    if (!DataIn(client_->readAll())) client_->abort();
  } catch (const std::exception& e) {
    logEx("TPipeServer.CPipeToServiceDataIn", e);
  }
}

// Takes bytes in pieces of any size; an unfinished line stays in the framer until its rest
// arrives. False asks the caller to drop the connection, as the framer has met a line beyond its
// limit.
bool TPipeServer::DataIn(const QByteArray& bytes) {
  pending_.append(framer_.append(bytes));
  if (framer_.overflowed()) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] line too long, connection dropped"), true);
    return false;
  }
  drainPending();
  return true;
}

// A nested call (from an awaited request inside a reaction) goes on with the next line, so
// the lines keep their order however deep the pumping goes.
void TPipeServer::drainPending() {
  while (!pending_.isEmpty()) DispatchLine(pending_.takeFirst());
}

// Must run on this object's thread, since it touches the socket. With no connection the line is
// dropped, not kept for later; only a socket that is set but not connected leaves a log entry.
void TPipeServer::writeNow(const QByteArray& line) {
  if (fatherPipeId_.load() < 0) return;
  if (!client_ || client_->state() != QLocalSocket::ConnectedState) {
    GF_Log(QStringLiteral(" [TPipeServer.TryToSendToClient] not connected"));
    return;
  }
  client_->write(line + P::kLineEnd);
  // Pushes the bytes out now, without waiting for the event loop, which may not run again for a
  // while.
  client_->flush();
}

// May be called from any thread. On the object's own thread the write happens before the return;
// from another one it is queued with its own copy of the line, so returning says nothing about
// delivery.
void TPipeServer::TryToSendToClient(const QByteArray& line) {
  if (QThread::currentThread() == thread()) {
    writeNow(line);
    return;
  }
  runOnGuiThreadQueued(this, [this, line] { writeNow(line); });
}

// Sends the line and waits up to about limitMs for the answer, returning whether it came. Events
// are pumped meanwhile, so other lines and user input are handled inside this call, and the
// caller's state may have changed when it returns. With onlyWhileConnected a lost pipe returns
// false at once; otherwise the full time is waited.
bool TPipeServer::SendAwaited(const QByteArray& line, int limitMs, bool onlyWhileConnected) {
  if (onlyWhileConnected && fatherPipeId_.load() < 0) return false;
  // Cleared before the send, so that an earlier answer does not count and a quick one is not wiped
  // out. The flag does not say which request was answered: an action-done line, a HELLO with
  // servers and a connect answer all set it.
  actionDone_ = false;
  const qint64 start = MorvaneClock::nowMsSinceEpoch();
  TryToSendToClient(line);
  while (!actionDone_.load()) {
    if (MorvaneClock::nowMsSinceEpoch() - start > limitMs) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpStepMs);
    // Spares the sleep when the answer came during the pumping just done.
    if (actionDone_.load()) break;
    QThread::msleep(kPumpStepMs);
  }
  return actionDone_.load();
}

// ---------------------------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------------------------

void TPipeServer::DispatchLine(const QByteArray& line) {
  QString command;
  const std::optional<Json> json = MorvaneJson::parseObject(line);
  if (!json) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] EX ") + QString::fromUtf8(line), true);
    return;
  }
  command = MorvaneJson::commandWord(*json);
  // The message key wins over the command word when a line carries both, so relayed gateway
  // messages are recognised by it.
  if (MorvaneJson::member(*json, P::kMsgKey)) command = MorvaneJson::text(*json, P::kMsgKey);
  // Without a view the line is parsed and then ignored; the reactions below rely on main_ being
  // set.
  if (!main_) return;

  if (command == w(P::kGatewayMessage)) {
    main_->DoOnPeerMessage(line);
  } else if (command == w(P::kGoForeground)) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] GC_GOFOGRD "));
    main_->BringAppToFront();
  } else if (command == w(P::kActionDone)) {
    bool added = false;
    if (MorvaneJson::member(*json, "note_success"))
      added = MorvaneJson::text(*json, "note_success") == QLatin1String("1");
    // The note result is stored before the flag is raised, so whoever wakes on actionDone_ finds
    // the value of this answer. An answer without note_success counts as not added.
    noteAdded_ = added;
    actionDone_ = true;
  } else if (command == w(P::kHello)) {
    onHello(line);
  } else if (command == w(P::kSendChatMsg)) {
    onSendChatMessage(line);
  } else if (command == w(P::kSendClipText)) {
    onClipboardText(line);
  } else if (command == w(P::kSendClipFiles)) {
    const QString values = MorvaneJson::text(*json, "values");
    if (!values.isEmpty()) {
      // The list goes out as raw UTF-16, two bytes per unit and no terminator: a text of 10 units
      // makes 20 bytes.
      const QByteArray bytes(reinterpret_cast<const char*>(values.utf16()), values.size() * 2);
      main_->SecureSendPackToPeer(TPackType::PkT_ClipFile, QString(), bytes, kClipboardSendMs);
    }
  } else if (command == w(P::kRequestClipFile)) {
    const QString name = MorvaneJson::text(*json, "namefile");
    const qint64 size = MorvaneJson::number(*json, "filesize", 0);
    // The request needs a name and a size above zero; a missing size reads as 0 and is ignored.
    // File a.txt of 1200 bytes is passed on as "a.txt|1200|".
    if (!name.isEmpty() && size > 0)
      main_->StartThreadPrepareToRequestRemoteFiles({name + u'|' + QString::number(size) + u'|'}, GV_Viewer().GV_IdHost,
                                                    QString(), QStringLiteral("PC"), false, true);
  } else if (command == w(P::kGroupsAddressBook)) {
    onGroups(line);
  } else if (command == w(P::kTabAdded)) {
    if (TMRTCWinViewer* viewer = main_->Viewer()) viewer->HostPC().setIsOnBook(true);
  } else if (command == w(P::kConToHost)) {
    onContoHost(line);
  } else if (command == w(P::kDisconnectExit)) {
    main_->CloseConnectionAndApp(false, false, false);
  }
}

// Stores the settings the main program sends at the start, then opens the window. An absent key
// leaves its setting as it was, while a switch that is present is on only for "1". The line is
// known to parse, since DispatchLine has already done so; this also holds for the other reactions
// that parse it again.
void TPipeServer::onHello(const QByteArray& line) {
  const Json json = *MorvaneJson::parseObject(line);
  auto has = [&](const char* key) { return MorvaneJson::member(json, key) != nullptr; };
  auto txt = [&](const char* key) { return MorvaneJson::text(json, key); };
  TViewerSessionValues& sv = GV_ViewerSession();

  GV_HelloReceived = true;
  GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] HELLO"));
  // The threads and the viewer are set up before the settings are read, because video quality and
  // ICE servers are handed to main_ further down.
  main_->CreateAndStartAllThread();
  main_->SetRTCViewer();

  if (has("THUMBNAIL_WIDTH")) sv.GV_ThumbnailWidth = intOf(txt("THUMBNAIL_WIDTH"), 0);
  if (has("THUMBNAIL_HEIGHT")) sv.GV_ThumbnailHeight = intOf(txt("THUMBNAIL_HEIGHT"), 0);
  if (has("Videoquality")) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] KOVR_SetVideoStreamingParameter ") + txt("Videoquality"));
    main_->KOVR_SetVideoStreamingParameter(txt("Videoquality"));
  }
  if (has("ComputerName")) sv.localComputerName = txt("ComputerName");
  if (has("ComputerDescr")) sv.localComputerDescr = txt("ComputerDescr");
  if (has("OrganizzationName")) sv.localOrganizzationName = txt("OrganizzationName");
  if (has("IpLan")) sv.localIpLan = txt("IpLan");
  if (has("Ip")) sv.localIp = txt("Ip");
  if (has("last_path")) sv.lastPath = txt("last_path");
  if (has("HostLastDirectory")) sv.hostLastDirectory = txt("HostLastDirectory");
  if (has("RecordingPath")) sv.recordingPath = txt("RecordingPath");
  if (has("LocalSnapshotsPath")) sv.localSnapshotsPath = txt("LocalSnapshotsPath");
  if (has("OperatorToken")) sv.operatorToken = txt("OperatorToken");
  if (has("PromptForNote")) sv.GV_PromptForNote = txt("PromptForNote") == QLatin1String("1");
  if (has("DomainBasedOnLanguageName")) sv.domainBasedOnLanguageName = txt("DomainBasedOnLanguageName");
  if (has("language")) GV_Viewer().GV_Language = txt("language");
  if (has("fitToWindowAtConnection"))
    sv.fitToWindowAtConnection = txt("fitToWindowAtConnection") == QLatin1String("1");
  if (has("autoRecordingSession")) sv.autoRecordingSession = txt("autoRecordingSession") == QLatin1String("1");
  if (has("hostpassword")) sv.GV_HostPassword = txt("hostpassword");

  if (const Json* servers = MorvaneJson::member(json, "servers")) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] load ice servers "));
    QMap<QString, CT_IceServer> ice;
    // A "servers" value that is not an array counts as an empty list: it is logged, and the
    // engine's servers are not touched.
    const int count = servers->is_array() ? int(servers->size()) : 0;
    for (int i = 0; i < count; ++i) {
      const QString prefix = QStringLiteral("$.servers[%1].").arg(i);
      CT_IceServer server;
      server.URL = textAt(json, prefix + QStringLiteral("url"));
      server.TType = textAt(json, prefix + QStringLiteral("type"));
      server.Trasport = textAt(json, prefix + QStringLiteral("transport"));
      server.port = intOf(textAt(json, prefix + QStringLiteral("port")), 0);
      try {
        server.username = textAt(json, prefix + QStringLiteral("username"));
        // User name and password arrive encoded as hex and are decoded here; empty ones are left
        // alone, as there is nothing to decode.
        if (!server.username.isEmpty()) server.username = XorHexDecode(server.username);
        server.password = textAt(json, prefix + QStringLiteral("password"));
        if (!server.password.isEmpty()) server.password = XorHexDecode(server.password);
      } catch (const std::exception& e) {
        logEx("TPipeServer.CPipeToServiceDataIn", e);
      }
      // The key is the position in the list, "0" for the first server, so two entries with the
      // same URL both stay.
      ice.insert(QString::number(i), server);
    }
    if (ice.isEmpty()) {
      GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] NO ICE SERVERS"), true);
    } else {
      GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] KOVR_SetIceServers"));
      main_->KOVR_SetIceServers(ice);
    }
    // Raised for an empty list as well: a HELLO that has "servers" at all ends the wait in
    // SendAwaited, one without it does not.
    actionDone_ = true;
  }

  GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] ShowMainForm"));
  // Comes last, so the window is built with the settings stored above.
  main_->InitializeWindow();
  main_->ShowMainForm();
}

// Takes the main program's answer to a connect request: fills the viewer's host data, ends the
// wait, then records the session in the history and sets up title, monitor buttons and group menu.
// Without a viewer only the host data is skipped, and the buttons get one monitor.
void TPipeServer::onContoHost(const QByteArray& line) {
  const Json json = *MorvaneJson::parseObject(line);
  auto has = [&](const char* key) { return MorvaneJson::member(json, key) != nullptr; };
  auto txt = [&](const char* key) { return MorvaneJson::text(json, key); };
  TMRTCWinViewer* viewer = main_->Viewer();
  int numMonitor = 1;
  int activeForButtons = 0;
  if (viewer) {
    THostPC& host = viewer->HostPC();
    host.setPCDescription(txt("computer_descr"));
    host.setPCName(txt("computer_name"));
    host.setCountry(txt("country"));
    host.setIpAddressLan(txt("ipaddress_lan"));
    host.setIpAddressPublic(txt("ipaddress_public"));
    host.setLanguage(txt("language"));
    host.setOrganizzationName(txt("organization_name"));
    host.setOsVersionNumber(txt("os_version_number"));
    host.setOsVersionFull(txt("os_version_full"));
    host.setUsername(txt("username"));
    host.setVersionRemote(txt("version_remote"));
    host.setScreenWidth(txt("screen_width"));
    host.setScreenHeight(txt("screen_height"));
    viewer->SetDesktop(intOf(txt("screen_width"), 0), intOf(txt("screen_height"), 0));
    host.setServiceInstalled(txt("ServiceInstalled") == QLatin1String("1"));
    host.setDevice(txt("device"));
    GV_Viewer().GV_Device = txt("device");
    viewer->SetSessionId(txt("session_id"));
    host.setPCRam(intOf(txt("pc_ram"), 0));
    host.setPCCpu(txt("pc_cpu"));
    // Without this key the view-only state stays as it was, unlike most switches here, which
    // become false when absent.
    if (has("OnlyViewing")) {
      const bool only = txt("OnlyViewing") == QLatin1String("1");
      host.setOnlyVieving(only);
      viewer->SetOnlyViewing(only);
    }
    host.setNotAllowAddAddressbook(txt("NotAllowAddAddressbook") == QLatin1String("1"));
    numMonitor = intOf(txt("num_monitor"), 1);
    host.setNumMonitor(numMonitor);
    viewer->SetActiveMonitor(intOf(txt("active_monitor"), 0));
    host.setIsOnBook(txt("isOnBook") == QLatin1String("1"));
    // Fills the session's guid only if nothing has set it yet; the host data just below always
    // takes the guid of this line.
    if (has("guid_host") && GV_ViewerSession().GV_GuidHost.isEmpty())
      GV_ViewerSession().GV_GuidHost = txt("guid_host");
    host.setGuidRemote(txt("guid_host"));
    // The password comes from the earlier HELLO, as this line does not supply it.
    host.setPasswordRemote(GV_ViewerSession().GV_HostPassword);
    const TPeerRef peer = viewer->Peer();
    // Version 0 stands for "not known" while there is no peer.
    viewer->SetAdviceToUpdateHost(main_->AdviceToUpdateHost(peer ? peer->FullversionRemote() : 0));
  }
  // The fallback differs from the viewer's: a key that is present but unreadable gives 1 here, and
  // an absent one gives 0. With "2" both the viewer and the buttons get 2.
  activeForButtons = has("active_monitor") ? intOf(txt("active_monitor"), 1) : 0;
  // Set before the history and the window work, which the waiting caller does not depend on. The
  // caller goes on only after this reaction has returned to its event loop.
  actionDone_ = true;

  THistoryValues row;
  row.idHost = GV_Viewer().GV_IdHost;
  row.computerName = txt("computer_name");
  row.computerDescr = txt("computer_descr");
  row.organization = txt("organization_name");
  row.ipPublic = txt("ipaddress_public");
  row.ipLan = txt("ipaddress_lan");
  row.language = txt("language");
  row.country = txt("country");
  row.osVersionFull = txt("os_version_full");
  row.userName = txt("username");
  row.versionRemote = txt("version_remote");
  row.screenWidth = txt("screen_width");
  row.screenHeight = txt("screen_height");
  // Year first and fixed width, so sorting the texts also sorts the times.
  row.dateTime = MorvaneClock::now().toString(QStringLiteral("yyyyMMddhhmmss"));
  row.macAddress = txt("mac_address");
  main_->InsertHistory(row);
  main_->SetApplicationTitle();
  main_->ActivateMultimonitorButtons(numMonitor, activeForButtons);
  // The groups are needed only to add the host to the address book, so a host already in it does
  // not ask for them.
  if (txt("isOnBook") != QLatin1String("1")) main_->StartPopulateGroupsPopMenu();
}

// Fills the address book's group list from the answer to RequestABGroups. Without groups it
// returns early and leaves the list and its populated mark untouched.
void TPipeServer::onGroups(const QByteArray& line) {
  const Json json = *MorvaneJson::parseObject(line);
  const Json* groups = MorvaneJson::member(json, "groups");
  if (!groups) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] groups void "));
    return;
  }
  const int count = groups->is_array() ? int(groups->size()) : 0;
  if (count < 1) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] groups 0 "));
    return;
  }
  GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] GC_GRPADB found ") + QString::number(count));
  // The mark is off while entries are added and on only at the end, so a half-filled list is not
  // taken for a complete one.
  main_->AssignADBListPopulated(false);
  for (int i = 0; i < count; ++i) {
    const QString id = textAt(json, QStringLiteral("$.groups[%1].id_group").arg(i));
    const QString name = textAt(json, QStringLiteral("$.groups[%1].name_group").arg(i));
    // An entry lacking its id or its name is left out; the others still go in.
    if (!id.isEmpty() && !name.isEmpty()) main_->AddToADDBList(id, name);
  }
  main_->AssignADBListPopulated(true);
}

// Passes a chat message from the main program to the host. The message is built anew from known
// keys, so other keys, the command word among them, do not travel. Without a viewer the message is
// dropped.
void TPipeServer::onSendChatMessage(const QByteArray& line) {
  try {
    const Json json = *MorvaneJson::parseObject(line);
    Json out = Json::object();
    // Values are turned into text whatever type they came in: a number 5 leaves as "5". Absent
    // keys stay absent.
    for (const char* key : {"time", "text", "SenderPeer", "direction", "receiverPeer", "forwardMsg"})
      if (const Json* v = MorvaneJson::member(json, key)) out[key] = s(MorvaneJson::text(v));
    if (const Json* room = MorvaneJson::member(json, "chatRoomInfo")) {
      Json info = Json::object();
      for (const char* key : {"ownerAdmin", "startTime"})
        if (const Json* v = MorvaneJson::member(*room, key)) info[key] = s(MorvaneJson::text(v));
      if (const Json* peers = MorvaneJson::member(*room, "peers"); peers && peers->is_array()) {
        Json list = Json::array();
        for (const Json& p : *peers) list.push_back(s(MorvaneJson::text(p)));
        info["peers"] = list;
      }
      out["chatRoomInfo"] = info;
    }
    // None of the known keys was there, so there is nothing to send.
    if (out.empty()) {
      GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn]  jsontosend void "), true);
      return;
    }
    if (TMRTCWinViewer* viewer = main_->Viewer()) viewer->SendChatMessage(QString::fromUtf8(MorvaneJson::dump(out)));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] GC_SENDCHATMSG EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// Sends clipboard text in the encoding and by the route that suit the host's version. Version 0,
// used when viewer or peer is absent, gets UTF-16 through SecureSendPackToPeer. Empty text is not
// sent, so it does not clear the host's clipboard.
void TPipeServer::onClipboardText(const QByteArray& line) {
  const Json json = *MorvaneJson::parseObject(line);
  const QString text = MorvaneJson::text(json, "txt");
  if (text.isEmpty()) return;
  qint64 version = 0;
  if (TMRTCWinViewer* viewer = main_->Viewer())
    if (const TPeerRef peer = viewer->Peer()) version = peer->FullversionRemote();
  // "é" makes two bytes either way, but "ab" makes two in UTF-8 and four in UTF-16, so the
  // receiver has to know which one was used.
  const QByteArray bytes = version == kUtf8ClipboardVersion
                               ? text.toUtf8()
                               : QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  if (version > kSecureClipboardVersion) {
    if (!main_->SecureSendClipboardToPeer(bytes, kClipboardSendMs))
      GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] SecureSendClipboardToPeer fails "));
  } else if (!main_->SecureSendPackToPeer(TPackType::PkT_CLipTXT, QString(), bytes, kClipboardSendMs)) {
    GF_Log(QStringLiteral("[TPipeServer.CPipeToServiceDataIn] SendClipboardToPeer fails "));
  }
}

// ---------------------------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------------------------

QByteArray TPipeServer::SetMeForegroundLine(quint64 windowHandle) {
  Json j = cmd(P::kSetMeForeground);
  // Numbers are written as JSON text here and in the builders below, apart from the candidate's
  // label: handle 4660 goes out as "4660".
  j["WinHandle"] = std::to_string(windowHandle);
  return MorvaneJson::dump(j);
}

// Request and answer share one command word; the answer comes back through DispatchLine to
// onGroups.
QByteArray TPipeServer::RequestGroupsLine() { return MorvaneJson::dump(cmd(P::kGroupsAddressBook)); }

QByteArray TPipeServer::AddHostToAddressBookLine(const QString& idHost, const QString& passwordHost,
                                                 const QString& idGroup) {
  Json j = cmd(P::kAddToAddressBook);
  j["idhost"] = s(idHost);
  j["passwordhost"] = s(passwordHost);
  j["idgroup"] = s(idGroup);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::ConnectionStatsLine(const QString& idHost, const QString& guidHost, const TConnectionStats& st) {
  Json j = cmd(P::kConnectionStats);
  j["RemoteHost"] = s(idHost);
  j["GuidHost"] = s(guidHost);
  j["RemoteCandidateType"] = s(st.remoteCandidateType);
  j["RemoteCandidateIp"] = s(st.remoteCandidateIp);
  j["RemoteCandidateProtocol"] = s(st.remoteCandidateProtocol);
  j["LocalCandidateType"] = s(st.localCandidateType);
  j["LocalCandidateIp"] = s(st.localCandidateIp);
  j["LocalCandidateProtocol"] = s(st.localCandidateProtocol);
  j["RemoteIP"] = s(st.remoteIp);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::GoInForegroundLine() { return MorvaneJson::dump(cmd(P::kGoForeground)); }

// One step of a file transfer as a line for the main program. Operation and status arrive as
// finished words and are passed on unchanged; the two switches become "1" or "0".
QByteArray TPipeServer::InfoFileLine(const QString& idFile, const QString& idHost, qint64 fileSize,
                                     const QString& fileName, const QString& destPath, const QString& transferType,
                                     const QString& status, int progress, bool onClipboard, bool dragDropFile) {
  Json j = cmd(P::kFileTrans);
  j["idfile"] = s(idFile);
  j["FileName"] = s(fileName);
  j["destination"] = s(destPath);
  j["progress"] = std::to_string(progress);
  j["control"] = s(idHost);
  j["operation"] = s(transferType);
  j["status"] = s(status);
  j["filesize"] = std::to_string(fileSize);
  j["OnClipboard"] = s(flag(onClipboard));
  j["DragDropFile"] = s(flag(dragDropFile));
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::RevertConnectionLine(const QString& idHost) {
  Json j = cmd(P::kInviteConnect);
  j["idhost"] = s(idHost);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::StopReceiveClipboardLine() { return MorvaneJson::dump(cmd(P::kStopClip)); }
QByteArray TPipeServer::DisableNoteLine() { return MorvaneJson::dump(cmd(P::kDisableNote)); }

QByteArray TPipeServer::AddNoteLine(const QString& idHost, const QString& idSession, const QString& note) {
  Json j = cmd(P::kAddNote);
  j["id_host"] = s(idHost);
  j["id_session"] = s(idSession);
  j["note"] = s(note);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::DisconnectToHostLine(const QString& idHost, qint64 effectiveSeconds, const QString& sessionId) {
  Json j = cmd(P::kDisToHost);
  j["target_host_id"] = s(idHost);
  j["effective_time"] = std::to_string(effectiveSeconds);
  j["session_id"] = s(sessionId);
  return MorvaneJson::dump(j);
}

// The main program answers with the same command word, which leads to onContoHost and there ends a
// wait started by SendAwaited.
QByteArray TPipeServer::ConnectToHostLine(const QString& idHost) {
  Json j = cmd(P::kConToHost);
  j["id"] = s(idHost);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::InitConnectionLine(bool defaultRCServers) {
  Json j = cmd(P::kInitConnection);
  j["DefaultRCServers"] = s(flag(defaultRCServers));
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::AnswerLine(const QString& idHost) {
  Json j = cmd(P::kAnswer);
  j["id"] = s(idHost);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::WakeUpMeLine(quint64 windowHandle) {
  Json j = cmd(P::kWakeUpMe);
  j["handle"] = std::to_string(windowHandle);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::CandidateLine(int label, const QString& id, const QString& candidate) {
  Json j = cmd(P::kCandidate);
  // Stays a JSON number, unlike the numbers in the other lines.
  j["label"] = label;
  j["id"] = s(id);
  j["candidate"] = s(candidate);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::CreateSuccessLine(const QString& type, const QString& sdp) {
  Json j = cmd(P::kCreateSuccess);
  j["type"] = s(type);
  j["sdp"] = s(sdp);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::RightsLine(const QString& idHost, bool allowControl, bool allowFileSharing,
                                   bool shareClipboard) {
  Json j = cmd(P::kRights);
  j["id"] = s(idHost);
  j["AllowControl"] = s(flag(allowControl));
  j["AllowFileSharing"] = s(flag(allowFileSharing));
  j["ShareClipboard"] = s(flag(shareClipboard));
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::CreateChatLine(const QString& idHost) {
  Json j = cmd(P::kCreateChat);
  j["id"] = s(idHost);
  return MorvaneJson::dump(j);
}

QByteArray TPipeServer::OpenChatLine(const QString& idHost) {
  Json j = cmd(P::kOpenChat);
  j["id"] = s(idHost);
  return MorvaneJson::dump(j);
}

// Wraps a chat message from the host for the main program, the reverse of onSendChatMessage. The
// copied keys go under "msgtopeer", apart from the command word. An empty result means that the
// message could not be read or built, so callers test for it before sending.
QByteArray TPipeServer::ReceiveChatMessageLine(const QString& hostMessage) {
  std::optional<Json> in;
  try {
    in = MorvaneJson::parseObject(hostMessage.toUtf8());
    // Thrown so that text which is no JSON object takes the same logged way out as a parser
    // exception.
    if (!in) throw std::runtime_error("not a JSON object");
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.KovrClientReceiveChatMessage] REC_JMSG EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
  try {
    Json msg = Json::object();
    for (const char* key : {"time", "text", "SenderPeer", "direction", "forwardMsg", "receiverPeer"})
      if (MorvaneJson::member(*in, key)) msg[key] = s(MorvaneJson::text(*in, key));
    if (const Json* room = MorvaneJson::member(*in, "chatRoomInfo")) {
      Json info = Json::object();
      for (const char* key : {"ownerAdmin", "startTime"})
        if (MorvaneJson::member(*room, key)) info[key] = s(MorvaneJson::text(*room, key));
      // A "peers" value that is not an array becomes an empty list here, while onSendChatMessage
      // leaves the key out.
      if (const Json* peers = MorvaneJson::member(*room, "peers")) {
        Json list = Json::array();
        if (peers->is_array())
          for (const Json& peer : *peers) list.push_back(s(MorvaneJson::text(&peer)));
        info["peers"] = list;
      }
      msg["chatRoomInfo"] = info;
    }
    Json j = cmd(P::kReceiveChatMsg);
    j["msgtopeer"] = msg;
    return MorvaneJson::dump(j);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.KovrClientReceiveChatMessage] JSendMSG EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Senders
// ---------------------------------------------------------------------------------------------

void TPipeServer::MakeMeForegroundWindow(quint64 WindowHandle) { TryToSendToClient(SetMeForegroundLine(WindowHandle)); }

// The old list is emptied before the request goes out, so the groups in the answer are not added
// to earlier ones.
void TPipeServer::RequestABGroups() {
  if (main_) main_->ResetADDBList();
  TryToSendToClient(RequestGroupsLine());
}

void TPipeServer::SendAddHostToAddressBook(const QString& PasswordHost, const QString& IdGroup) {
  TryToSendToClient(AddHostToAddressBookLine(GV_Viewer().GV_IdHost, PasswordHost, IdGroup));
}

void TPipeServer::SendConnectionStats(const TConnectionStats& stats) {
  const QString guid = GV_ViewerSession().GV_GuidHost;
  // Until a guid is known, from a peer message or a connect answer, the statistics are dropped and
  // not kept for later.
  if (guid.isEmpty()) return;
  TryToSendToClient(ConnectionStatsLine(GV_Viewer().GV_IdHost, guid, stats));
}

void TPipeServer::SendGoInForeground() { TryToSendToClient(GoInForegroundLine()); }
void TPipeServer::SendRevertConnection() { TryToSendToClient(RevertConnectionLine(GV_Viewer().GV_IdHost)); }
void TPipeServer::SendStopToReceiveCliboard() { TryToSendToClient(StopReceiveClipboardLine()); }
