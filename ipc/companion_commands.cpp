/*
 * Turns calls from the program into JSON commands and sends them through GV_PipeServer to the
 * chat, the pipe bridge or the file-transfer viewer. Most functions fill one command inside
 * buildAndSend, which picks the receiver by client type and returns whether the server took the
 * line. GF_GetProxyInfo and GF_GetMouseTrap also need an answer: they open a query on the server,
 * send the request and then block for a limited time. The tray menu and the clipboard file list
 * are built as finished bytes by functions of their own, apart from the sending. Numbers and
 * switches travel as text throughout.
 */
#include "ipc/companion_commands.h"

#include <QUrl>
#include <atomic>

#include "cloud/address_book_model.h"
#include "engine/core/clipboard_received.h"
#include "cloud/cloud_globals.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/file_list_lines.h"
#include "foundation/command_line.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/pipe_protocol.h"
#include "foundation/rebranding.h"
#include "foundation/txt_file_log.h"
#include "ipc/pipe_server.h"

using MorvaneJson::Json;
using MorvaneJson::toStd;
namespace P = PipeProtocol;

namespace {

// Zero until GF_SetMainWindowHandle() is called; a tray menu built before that carries "0" as its
// window handle. Being atomic, it can be set and read on different threads without a lock.
std::atomic<uint64_t> mainWindowHandle{0};

// Switches go out as the texts "1" and "0", not as JSON true and false, so a receiver has to
// compare text.
const char* flag(bool on) { return on ? "1" : "0"; }

// False covers both a missing pipe server and a line the server did not send; the caller cannot
// tell the two apart.
bool send(CT_ClientType kind, const Json& line) {
  return GV_PipeServer && GV_PipeServer->SendMSgToClient(kind, MorvaneJson::dump(line));
}

// Builds with build(), sends to kind; a failure while building is logged with failureLog.
template <typename Build>
bool buildAndSend(CT_ClientType kind, const QString& failureLog, Build build) {
  // Declared outside the try so that the finished line outlives it. A build that throws returns
  // before send(), so no half-filled command goes out.
  Json line;
  try {
    line = build();
  } catch (const std::exception& e) {
    GF_Log(failureLog + QString::fromLocal8Bit(e.what()));
    return false;
  }
  return send(kind, line);
}

// Starts a command from one of the protocol words; the callers add their fields to the object it
// returns.
Json word(const char* w) { return MorvaneJson::command(QString::fromLatin1(w)); }

}  // namespace

void GF_SetMainWindowHandle(uint64_t handle) { mainWindowHandle = handle; }
uint64_t GF_MainWindowHandle() { return mainWindowHandle; }

// The helper carries the program's own file name in a subfolder of the user data: "/u/" and "mr"
// give "/u/MorvaneClipboardUtils/mr". No slash is added, so GV_UserDataPath has to end in one.
QString GF_ClipboardHelperPath() {
  const auto state = GF_State();
  return state->GV_UserDataPath + QStringLiteral("MorvaneClipboardUtils/") + state->GV_ExeName;
}

// ---- chat ----

void GF_CreateNewChatRoom(const QString& peer, bool hostRoom) {
  // The result is dropped, so the caller does not learn whether the chat received the command.
  // "Ctype" tells the host's room from one for controllers.
  buildAndSend(TCT_Chat, QStringLiteral("[GF_CreateNewChatRoom] EX "), [&]() {
    Json j = word(P::kOpenChatRoom);
    j["peer"] = toStd(peer);
    j["Ctype"] = hostRoom ? P::kRoomHost : P::kRoomControllers;
    return j;
  });
}

void GF_CloseChatRoom(const QString& peer) {
  GF_Log(QStringLiteral("[GF_CloseChatRoom] "));
  buildAndSend(TCT_Chat, QStringLiteral("[GF_CloseChatRoom] EX "), [&]() {
    Json j = word(P::kCloseChatRoom);
    j["peer"] = toStd(peer);
    return j;
  });
}

bool GF_CHangeLanguageChat(const QString& language) {
  return buildAndSend(TCT_Chat, QStringLiteral("[GF_CHangeLanguageChat] EX "), [&]() {
    Json j = word(P::kChangeLang);
    j["language"] = toStd(language);
    return j;
  });
}

// This command names the peer "idclient", while opening and closing a room use "peer". The keys
// are what the receiver looks up, so they cannot be unified on this side alone.
void GF_OpenChat(const QString& peer) {
  buildAndSend(TCT_Chat, QStringLiteral("[GF_OpenChat] EX "), [&]() {
    Json j = word(P::kViewChatRoom);
    j["idclient"] = toStd(peer);
    return j;
  });
}

// ---- pipe bridge ----

bool GF_ShowHideWallpaper(bool hide) {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_ShowHideWallpaper] EX "),
                      [&]() { return word(hide ? P::kHideWallpaper : P::kShowWallpaper); });
}

bool GF_OpenURL(const QString& link) {
  // Some links come from the cloud; the bridge would open anything the desktop can open
  // (a local program, a file), so only web pages go.
  const QUrl url(link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Strict parsing makes a malformed link invalid, and the host test refuses forms such as
  // "http:page" that have the right scheme but name no server. The scheme was put in lower case
  // first, so "HTTP" passes too.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    GF_Log(QStringLiteral("[GF_OpenURL] refused a link that is not a web page: ") + link, true);
    return false;
  }
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_OpenURL] EX "), [&]() {
    Json j = word(P::kOpenUrl);
    j["url"] = toStd(link);
    return j;
  });
}

bool GF_ClosePipeApp() {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_ClosePipeApp] EX: "), [&]() { return word(P::kReqClosePipe); });
}

bool GF_PipeDebugMODE(bool on) {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_PipeDebugMODE] EX: "), [&]() {
    Json j = word(P::kDebugMode);
    j["state"] = flag(on);
    return j;
  });
}

bool GF_ShowMessageIcon(const QString& title, const QString& text, const QString& icon, int iconIndex) {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_ShowMessageIcon] EX: "), [&]() {
    Json j = word(P::kReqTrayIconShow);
    j["title"] = toStd(title);
    j["text"] = toStd(text);
    j["icon"] = toStd(icon);
    j["iconindex"] = std::to_string(iconIndex);
    return j;
  });
}

bool GF_CHangeLanguagePipeApp(const QString& language) {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_CHangeLanguagePipeApp] EX: "), [&]() {
    Json j = word(P::kChangeLang);
    j["language"] = toStd(language);
    return j;
  });
}

// Blocks the caller for up to 1000 ms. The query is opened before the request is sent, so the
// server is already expecting the answer when a quick bridge replies. host and port are written
// only on success; after false they still hold the caller's values.
bool GF_GetProxyInfo(QString& host, int& port) {
  if (!GV_PipeServer) return false;
  GV_PipeServer->BeginProxyQuery();
  if (!buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_GetProxyInfo] EX: "), [&]() { return word(P::kProxyInfo); }))
    return false;
  QString foundHost;
  int foundPort = 0;
  if (!GV_PipeServer->WaitProxyAnswer(1000, &foundHost, &foundPort)) return false;
  host = foundHost;
  port = foundPort;
  return true;
}

// The handle goes as decimal text, so a 64-bit value keeps all its digits whatever number type the
// receiver uses: 0x1A2B is sent as "6699".
bool GF_SendMakeMeForeground(uint64_t handle) {
  return buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_SendMakeMeForeground] EX: "), [&]() {
    Json j = word(P::kWakeUpMe);
    j["handle"] = std::to_string(handle);
    return j;
  });
}

// Entries are numbered from 0 as label and status pairs, with their count in "labels"; a new entry
// needs the next number and a higher count. Labels are translated and states read at the moment of
// building, so a change of language or login shows only after the menu is built and sent again.
QByteArray GF_BuildTrayIconMenu() {
  const bool service = GF_IsServiceSwitchPresent();
  const bool rebranded = GF_IsRebranded();
  Json j = word(P::kTrayIconMenu);
  j["labels"] = "4";
  j["label0"] = toStd(LF_TradStrParams(QStringLiteral("Open user interface of @1"), {GF_GetProductName()}));
  j["status0"] = "1";
  j["label1"] = toStd(LF_TradStr(QStringLiteral("Disable unattended access")));
  // Three cases: without the service switch the entry is off; with it, an unbranded program has it
  // on, and a rebranded one follows GF_RebrandingOptionSS().
  j["status1"] = service ? (rebranded ? flag(GF_RebrandingOptionSS()) : "1") : "0";
  j["label2"] = toStd(LF_TradStr(QStringLiteral("Logout")));
  // A non-empty operator role stands for a logged-in operator, so Logout is off while the role is
  // empty.
  j["status2"] = flag(!GV_OperatorInfo.sOperatorRole.isEmpty());
  j["label3"] = toStd(LF_TradStr(service ? QStringLiteral("Hide") : QStringLiteral("Quit")));
  j["status3"] = "1";
  j["pid"] = std::to_string(GF_State()->GV_ProcessId);
  j["MYHWND"] = std::to_string(GF_MainWindowHandle());
  return MorvaneJson::dump(j);
}

// The builder returns finished bytes instead of a Json object, so buildAndSend does not fit; its
// catch and its test for a missing server are repeated here.
bool GF_SetPipeAppTrayIconMenu() {
  QByteArray line;
  try {
    line = GF_BuildTrayIconMenu();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SetPipeAppTrayIconMenu] EX: ") + QString::fromLocal8Bit(e.what()));
    return false;
  }
  return GV_PipeServer && GV_PipeServer->SendMSgToClient(TCT_CLIPIPE, line);
}

// Asks the bridge for the drop path and blocks for up to 2000 ms. The peer is named when the query
// opens, in the request and in the wait, and the three have to agree. An empty path counts as no
// answer, and dropPath then keeps the caller's value.
bool GF_GetMouseTrap(const QString& peer, QString& dropPath) {
  if (!GV_PipeServer) return false;
  GV_PipeServer->BeginDropQuery(peer);
  if (!buildAndSend(TCT_CLIPIPE, QStringLiteral("[GF_GetMouseTrap] EX: "), [&]() {
        Json j = word(P::kReqMouseTrap);
        j["peer"] = toStd(peer);
        return j;
      }))
    return false;
  const QString path = GV_PipeServer->WaitDropPath(peer, 2000);
  if (path.isEmpty()) return false;
  dropPath = path;
  return true;
}

// ---- file-transfer viewer ----

bool GF_SendInterfaceCMDToFileViewer(const QString& command) {
  // The caller's word is the whole command; no fields are added.
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendInterfaceCMDToFileViewer] ex "),
                      [&]() { return MorvaneJson::command(command); });
}

bool GF_SendChangeLangToFileViewer(const QString& language) {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendChangeLangToFileViewer] ex "), [&]() {
    Json j = word(P::kChangeLang);
    j["language"] = toStd(language);
    return j;
  });
}

bool GF_SendDebugModeToFileViewer(bool on) {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendDebugModeToFileViewer] ex "), [&]() {
    Json j = word(P::kDebugMode);
    j["state"] = flag(on);
    return j;
  });
}

bool GF_SendStopReceiveClipboardToFileViewer() {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendStopReceiveClipboardToFileViewer] ex "),
                      [&]() { return word(P::kStopClip); });
}

bool GF_SendShareClipboardToFileViewer(bool share) {
  GF_Log(share ? QStringLiteral("[GF_SendShareClipboardToFileViewer] Share ")
               : QStringLiteral("[GF_SendShareClipboardToFileViewer] Not Share "));
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendShareClipboardToFileViewer] ex "), [&]() {
    Json j = word(P::kSetShareClip);
    j["share"] = flag(share);
    return j;
  });
}

bool GF_SendControlDisconnectToFileViewer(const QString& control) {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendControlDisconnectToFileViewer] ex "), [&]() {
    Json j = word(P::kControlDisconnect);
    j["control"] = toStd(control);
    return j;
  });
}

bool GF_SendClipToFileViewer(const QString& text) {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendClipToFileViewer] ex "), [&]() {
    Json j = word(P::kSetClip);
    j["txt"] = toStd(text);
    return j;
  });
}

// Some keys differ from the parameter names: peer travels as "control" and dragAndDrop as
// "DragDropFile". Letter case counts as well, with "FileName" beside "filesize". Progress and size
// are decimal text, so the receiver has to convert them.
bool GF_SendInfoFileToViewer(const QString& idFile, const QString& peer, qint64 fileSize, const QString& fileName,
                             const QString& destination, const QString& operation, const QString& status,
                             int progress, bool onClipboard, bool dragAndDrop) {
  return buildAndSend(TCT_CLIREW, QStringLiteral("[GF_SendInfoFileToViewer] ex "), [&]() {
    Json j = word(P::kFileTrans);
    j["idfile"] = toStd(idFile);
    j["FileName"] = toStd(fileName);
    j["destination"] = toStd(destination);
    j["progress"] = std::to_string(progress);
    j["control"] = toStd(peer);
    j["operation"] = toStd(operation);
    j["status"] = toStd(status);
    j["filesize"] = std::to_string(fileSize);
    j["OnClipboard"] = flag(onClipboard);
    j["DragDropFile"] = flag(dragAndDrop);
    return j;
  });
}

// Reads an object that holds "numfiles" and the members "file0", "file1" and so on, and writes the
// usable ones into an array. An empty result means the text was no JSON object or the count was
// missing or below 1. When entries exist but none is usable, the command is still built, with an
// empty "files" array.
QByteArray GF_BuildPrepareClipFile(const QString& clipJson, const QString& peer, const QString& device) {
  const auto input = MorvaneJson::parseObject(clipJson.toUtf8());
  if (!input) {
    GF_Log(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] JSONClip ex not a JSON object"));
    return {};
  }
  const qint64 count = MorvaneJson::number(*input, "numfiles", 0);
  GF_Log(QStringLiteral("[GF_SendPrepareClipFileToFileViewer]READ GC_CLIPFILE numfile ") + QString::number(count));
  if (count < 1) {
    GF_Log(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] 0 file to set "), true);
    return {};
  }
  const QString ownId = GF_GetCloudClientIdentity().IdRemote;
  Json files = Json::array();
  // Bounded by the members present, whatever "numfiles" claims.
  const qint64 last = qMin<qint64>(count, qint64(input->size()));
  // With "numfiles" at 1000000 and three file entries, the object has four members, so the loop
  // ends after i = 3, where "file3" is simply not found.
  for (qint64 i = 0; i < last; ++i) {
    const Json* entry = MorvaneJson::member(*input, "file" + std::to_string(i));
    // A gap or an entry of the wrong type is skipped rather than ending the loop, so the files
    // after it are still announced.
    if (!entry || !entry->is_object()) continue;
    const QString name = MorvaneJson::text(*entry, "filename");
    const QString size = MorvaneJson::text(*entry, "fSize");
    bool ok = false;
    // The size has to be a positive whole number: "0", an empty text, "12kb" and a number too
    // large for 64 bits all drop the entry. ok is tested last because the conversion before it
    // sets it.
    if (name.isEmpty() || size.trimmed().toLongLong(&ok) <= 0 || !ok) continue;
    Json file = Json::object();
    try {
      // The peer sends the file under its own form of the path (a "PC" peer of ours names
      // "/tmp/a" as "C:\tmp\a"), a host asked for it as well as a controller pushing it on
      // request, and the transfer takes its id from that text: the id the paste is told must
      // be made from the same text, or the clipboard helper never learns that its file arrived.
      QString requested = name;
      // Only a "PC" device with a name starting in "/" gets the converted path; when the
      // conversion finds no wire form, the id is made from the local name.
      if (device.compare(QLatin1String("PC"), Qt::CaseInsensitive) == 0 && name.startsWith(u'/')) {
        const QString wire = DriveMapLocalToWire(name);
        if (!wire.isEmpty()) requested = wire;
      }
      file["idfile"] = toStd(MakeFileID(requested, peer, ownId, QString(), device));
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[MakeFileID] EX ") + QString::fromLocal8Bit(e.what()), true);
      // A failed id does not drop the file: it stays in the list with an empty id, and the
      // remaining files are still handled.
      file["idfile"] = "";
    }
    // The local name goes out here, even when the id above was made from the converted path.
    file["filename"] = toStd(name);
    file["filesize"] = toStd(size);
    file["type"] = toStd(MorvaneJson::text(*entry, "type"));
    // The key written is "lastWRite" while the one read is "lastWrite". A receiver has to look for
    // exactly this spelling, so it cannot be tidied on this side alone.
    file["lastWRite"] = toStd(MorvaneJson::text(*entry, "lastWrite"));
    files.push_back(file);
  }
  Json j = word(P::kPrepareClipFile);
  j["utilspath"] = toStd(GF_ClipboardHelperPath());
  j["peer"] = toStd(peer);
  j["files"] = files;
  return MorvaneJson::dump(j);
}

bool GF_SendPrepareClipFileToFileViewer(const QString& clipJson, const QString& peer, const QString& device) {
  QByteArray line;
  try {
    line = GF_BuildPrepareClipFile(clipJson, peer, device);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] JSonOBJ ex ") + QString::fromLocal8Bit(e.what()));
    return false;
  }
  // The builder has already logged why there is nothing to prepare, so an empty line is not sent
  // and only false is returned.
  if (line.isEmpty()) return false;
  return GV_PipeServer && GV_PipeServer->SendMSgToClient(TCT_CLIREW, line);
}

// Gives the notification code its access to the received clipboard and to the viewer through
// callbacks. The lambdas capture nothing, so they stay valid after this function returns. The two
// senders drop the result, so a viewer that is not connected goes unnoticed by the caller.
void GF_AddReceivedClipboardServices(TNotificationServices& services) {
  services.takeReceivedClipboard = [](QString& format, QString& id, QString& content) {
    // An empty format means that nothing was received, and the three outputs are then left
    // untouched. Taking only copies the content; it stays in GV_ClipBoardReceived until
    // clearReceivedClipboard is called.
    if (GV_ClipBoardReceived.Format().isEmpty()) return false;
    format = GV_ClipBoardReceived.Format();
    id = GV_ClipBoardReceived.id();
    content = GV_ClipBoardReceived.AsText();
    return true;
  };
  services.clearReceivedClipboard = [] { GV_ClipBoardReceived.Clear(); };
  services.sendClipToFileViewer = [](const QString& text) { GF_SendClipToFileViewer(text); };
  services.sendPrepareClipFileToFileViewer = [](const QString& clipJson, const QString& peer, const QString& device) {
    GF_SendPrepareClipFileToFileViewer(clipJson, peer, device);
  };
}
