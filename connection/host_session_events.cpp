// The host's handling of its engine events, the controller registry and the preparation of
// the WebRTC client.

#include "connection/host_session_events.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include "cloud/address_book_model.h"
#include "engine/core/clipboard_received.h"
#include "connection/connection_globals.h"
#include "connection/peer_sends.h"
#include "engine/core/mrtc_global_vars.h"
#include "foundation/clock.h"
#include "foundation/json_message.h"
#include "foundation/own_ini_file.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {

// Turns the engine's events into actions on the host: messages to the gateway, registry changes,
// history rows, window updates and messages to companion programs. A controller enters through
// RTCDesktopControlAddControl, waits in pending_ if a cloud lookup is needed, and is listed by
// addControlWithRecord; RTCDesktopControlDeleteControl undoes that. _CS covers just the registry
// list and is released before window, store or companion calls, while pending_ has no lock and
// relies on the handlers sharing one thread. The free functions at the top do conversions and
// checks without touching the object. Handlers that call into other components mostly catch
// std::exception and log it, so a failure does not reach the engine.
constexpr int kCloseWordTimeoutMs = 3000;
// Compared with a strict "greater than": a peer reporting 40301001 itself still gets the older
// clipboard handling, 40301002 the newer one.
constexpr int32_t kClipboardCacheVersion = 40301001;
const char kActionConnect[] = "CONNECT";
const char kActionDisconnect[] = "DISCONNECT";
// Fourteen digits with a 24-hour clock and the largest unit first, so rows sorted as text are also
// in time order.
const char kRowTime[] = "yyyyMMddhhmmss";

// Maintenance commands a controller may send; each needs full control of the session.
const char kCmdAutoUpdate[] = "CAutoUpdate";
const char kCmdReboot[] = "CReboot";
const char kCmdRebootSafeMode[] = "CRebPC";

// The comparison is exact and case-sensitive, so IDs must reach the registry and the lookups in
// the same spelling.
bool sameId(const TControlConnected& c, const QString& id) { return c.Id() == id; }

}  // namespace

// ------------------------------------------------------------------------ pure helpers

QString GF_CloseWordForReason(CT_TReasonsToDisconnect reason) {
  switch (reason) {
    case CT_TReasonsToDisconnect::toUpdate: return QStringLiteral("|CCloseTU|");
    case CT_TReasonsToDisconnect::toRestart: return QStringLiteral("|CCloseTR|");
    case CT_TReasonsToDisconnect::toDisconnect: return QStringLiteral("|CClose|");
    case CT_TReasonsToDisconnect::toIstallService: return QStringLiteral("|CCloseIS|");
    // These two reasons give no word, so DisconnectControl closes the call without telling the
    // controller why.
    case CT_TReasonsToDisconnect::toRefreshConnection:
    case CT_TReasonsToDisconnect::toChangeServer: return QString();
    case CT_TReasonsToDisconnect::toChangeDisplaySettings: return QStringLiteral("|CCloseDS|");
    case CT_TReasonsToDisconnect::toRestartSystem: return QStringLiteral("|CCloseRS|");
  }
  // Reached for a value outside the listed cases; the caller then treats it like a reason without
  // a word.
  return QString();
}

// Only the exact text "relay" gives "TURN". Any other text, an unknown type or an empty one
// included, falls to "P2P", so callers should filter out empty values first, as rtcClientGetStats
// does.
QString GF_ConnectionKindOfCandidate(const QString& candidateType) {
  // Host, server-reflexive and peer-reflexive candidates all connect the two ends directly;
  // only a relayed candidate goes through a TURN server.
  return candidateType == QLatin1String("relay") ? QStringLiteral("TURN") : QStringLiteral("P2P");
}

QByteArray GF_ChatMessageForChatProgram(const QString& msg) {
  // Input that is not a JSON object ends here with an empty result, which the caller takes as
  // nothing to forward.
  const auto in = MorvaneJson::parseObject(msg.toUtf8());
  if (!in) {
    GF_Log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveChatMessage] REC_JMSG EX not a JSON object"), false);
    return QByteArray();
  }
  try {
    Json out = Json::object();
    out["command"] = "RECEIVECHATMSG";
    Json m = Json::object();
    // Only keys present in the message are copied, each converted to text; an absent key stays
    // absent in the output instead of becoming an empty string.
    for (const char* key : {"time", "text", "SenderPeer", "direction", "forwardMsg", "receiverPeer"})
      if (MorvaneJson::member(*in, key, false)) m[key] = toStd(MorvaneJson::text(*in, key, false));
    out["msgtopeer"] = m;
    // The room block is optional: when it is missing or is not an object, the line goes out with
    // the message alone.
    if (const Json* info = MorvaneJson::member(*in, "chatRoomInfo", false); info && info->is_object()) {
      Json room = Json::object();
      for (const char* key : {"ownerAdmin", "startTime"})
        if (MorvaneJson::member(*info, key, false)) room[key] = toStd(MorvaneJson::text(*info, key, false));
      // Within a room block the peers key is always written, as an empty array when the input has
      // no usable list, so the reader need not test for it.
      Json peers = Json::array();
      // Each peer ends up as a string: a string entry keeps its text, and any other entry is
      // serialised to JSON and stored as text, so {"a":1} becomes a string holding that JSON, not
      // a nested object.
      if (const Json* list = MorvaneJson::member(*info, "peers", false); list && list->is_array())
        for (const Json& p : *list) peers.push_back(toStd(p.is_string() ? MorvaneJson::text(&p) : QString::fromUtf8(MorvaneJson::dump(p))));
      room["peers"] = peers;
      out["chatRoomInfo"] = room;
    }
    return MorvaneJson::dump(out, MorvaneJson::Escape::Component);
  } catch (const std::exception& e) {
    // Covers failures while the output is built or serialised; the message is dropped and the
    // caller sees the same empty result as for unreadable input.
    GF_Log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveChatMessage]JSendMSG EX ") + QString::fromUtf8(e.what()),
           false);
    return QByteArray();
  }
}

bool GF_IsValidPrintFileId(const QString& idFile) {
  // Static, so the pattern is built on the first call and reused. The lower bound of 1 makes an
  // empty id fail.
  static const QRegularExpression kId(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
  return kId.match(idFile).hasMatch();
}

// Lists the folder and compares names, because a direct open would miss a differently cased file
// on a case-sensitive file system. The path returned carries the spelling found on disk, and an
// empty folder name gives an empty result instead of searching the current directory.
QString GF_ProgramFolderFile(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return QString();
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::Files))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return QString();
}

TMRTCVideoQualityParameter GF_VideoParametersWithOverrides(const TMRTCVideoQualityParameter& preset,
                                                           const QString& confFile) {
  TMRTCVideoQualityParameter p = preset;
  // An empty path is what GF_ProgramFolderFile returns when there is no such file, so the two
  // functions can be chained without a check between them.
  if (confFile.isEmpty() || !QFile::exists(confFile)) return p;
  TOwnIniFile ini(confFile);
  const QString codec = ini.ReadString(QStringLiteral("Video"), QStringLiteral("Codec"), QString());
  // Codec names must match exactly: "H264" selects that codec, while "h264", an unknown name or a
  // missing key leaves the preset's codec.
  if (codec == QLatin1String("H264")) p.selVCodec = TVideoCodec::H264;
  else if (codec == QLatin1String("VP9")) p.selVCodec = TVideoCodec::VP9;
  else if (codec == QLatin1String("VP8")) p.selVCodec = TVideoCodec::VP8;
  // The default of -1 stands for "not set", so a missing key or a negative number keeps the
  // preset. Zero counts as a value: MaxFramerate=0 does replace the preset's figure.
  auto take = [&ini](const char* key, int32_t& field) {
    const int v = ini.ReadInteger(QStringLiteral("Video"), QString::fromLatin1(key), -1);
    if (v >= 0) field = v;
  };
  take("MinFramerate", p.MinFramerate);
  take("MaxFramerate", p.MaxFramerate);
  take("StartBitRateBps", p.StartBitRate);
  take("MaxBitRateBps", p.MaxBitRate);
  take("MinBitRateBps", p.MinBitRate);
  return p;
}

// The row count in the Info section decides what is read. With row=2, sections "1" and "2" are
// loaded and a section "3" is ignored; without a count the result is empty. A numbered section
// that lacks its keys still adds an entry, with empty texts and port 0.
CT_IceServerDict GF_ReadIceServersFile(const QString& file) {
  CT_IceServerDict out;
  TOwnIniFile ini(file);
  const int rows = ini.ReadInteger(QStringLiteral("Info"), QStringLiteral("row"), 0);
  for (int i = 1; i <= rows; ++i) {
    const QString section = QString::number(i);
    CT_IceServer s;
    s.id = section;
    s.URL = ini.ReadString(section, QStringLiteral("url"), QString());
    s.TType = ini.ReadString(section, QStringLiteral("type"), QString());
    s.port = ini.ReadInteger(section, QStringLiteral("port"), 0);
    s.Trasport = ini.ReadString(section, QStringLiteral("transport"), QString());
    // User name and password are trimmed so that stray spaces around them in the hand-editable
    // file do not become part of the credentials.
    s.username = ini.ReadString(section, QStringLiteral("username"), QString()).trimmed();
    s.password = ini.ReadString(section, QStringLiteral("password"), QString()).trimmed();
    out.insert(section, s);
  }
  return out;
}

// Type "turn", URL "host", port 3478 and transport "udp" give "turn:host:3478?transport=udp". Port
// 0 and an empty transport mean "not given", and their parts are left out: type "stun" with the
// same URL alone gives "stun:host".
QString GF_IceServerUrl(const CT_IceServer& s) {
  QString url = s.TType + QLatin1Char(':') + s.URL;
  if (s.port != 0) url += QLatin1Char(':') + QString::number(s.port);
  if (!s.Trasport.isEmpty()) url += QStringLiteral("?transport=") + s.Trasport;
  return url;
}

// ------------------------------------------------------------------------------ object

THostSessionEvents::THostSessionEvents(const Deps& d)
    : env_(d.env),
      window_(d.window),
      desktop_(d.desktop),
      rtc_(d.rtc),
      cloud_(d.cloud),
      companions_(d.companions),
      store_(d.store),
      sendPeerMessage_(d.sendPeerMessage),
      updateDisplaySettings_(d.updateDisplaySettings),
      runRequestedUpdate_(d.runRequestedUpdate) {
  // A controller's update request must reach the update; a composition without it is wrong.
  if (!runRequestedUpdate_) throw std::invalid_argument("THostSessionEvents needs runRequestedUpdate");
}

void THostSessionEvents::log(const QString& line, bool always) const { GF_Log(line, always); }

// ---------------------------------------------------------------------- client events

void THostSessionEvents::rtcClientError(const QString& error) { log(QStringLiteral("[rtcClientError] : ") + error, true); }

// The SDP type is used twice: as the type of the envelope and inside the payload beside the
// description. A failure to build or send is logged and goes no further.
void THostSessionEvents::rtcClientSdpCreateSuccess(const QString& peerId, const QString& sdpType,
                                                   const QString& sdpDescription) {
  try {
    log(QStringLiteral("[TPrimaryForm.rtcClientSdpCreateSuccess] "));
    Json payload = Json::object();
    payload["type"] = toStd(sdpType);
    payload["sdp"] = toStd(sdpDescription);
    sendPeerMessage_(peerId, sdpType, QString::fromUtf8(MorvaneJson::dump(payload, MorvaneJson::Escape::Ascii)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.rtcClientSdpCreateSuccess] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Sends each candidate as its own message as soon as it is reported. The label and id must travel
// with the candidate text, since they tell the other end which media section it belongs to.
void THostSessionEvents::rtcClientIceCandidate(const QString& peerId, int aLabel, const QString& Aid,
                                               const QString& ACandidate) {
  try {
    Json payload = Json::object();
    payload["label"] = aLabel;
    payload["id"] = toStd(Aid);
    payload["candidate"] = toStd(ACandidate);
    sendPeerMessage_(peerId, QStringLiteral("candidate"),
                     QString::fromUtf8(MorvaneJson::dump(payload, MorvaneJson::Escape::Ascii)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.rtcClientIceCandidate] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::rtcClientGetStats(const QString& peerId, qint64 ts, const QString& type, const QString& key,
                                           const QString& value) {
  // Statistics arrive one key per call, so a candidate's type and its address are logged by
  // separate calls; everything about other report types is dropped here.
  if (type != QLatin1String("remote-candidate")) return;
  // The host registers no viewers: the connection kind is only logged here.
  if (key == QLatin1String("candidateType") && !value.isEmpty())
    log(QStringLiteral("[TPrimaryForm.rtcClientGetStats]  ") + QString::number(ts) + QLatin1Char(' ') + peerId +
        QStringLiteral(" candidateType ") + value + QStringLiteral(" -> ") + GF_ConnectionKindOfCandidate(value));
  else if (key == QLatin1String("ip") && !value.isEmpty())
    log(QStringLiteral("[TPrimaryForm.rtcClientGetStats]  ") + QString::number(ts) + QLatin1Char(' ') + peerId +
        QStringLiteral(" ip ") + value);
}

// ------------------------------------------------------------------ controller registry

QStringList THostSessionEvents::ConnectedControllerIds() const {
  // The IDs are copied under the lock, so the caller can loop over them while the registry
  // changes.
  QMutexLocker g(&_CS);
  QStringList ids;
  for (const TControlConnected& c : _ControlConnected) ids << c.Id();
  return ids;
}

QList<TControlConnected> THostSessionEvents::ConnectedControllers() const {
  // The returned list is made before the locker is destroyed, so the caller gets a consistent
  // snapshot and needs no lock of its own.
  QMutexLocker g(&_CS);
  return _ControlConnected;
}

// Returns a copy, not a reference into the list: a controller removed right after the call leaves
// the caller's record intact, though possibly out of date.
std::optional<TControlConnected> THostSessionEvents::ConnectedController(const QString& id) const {
  QMutexLocker g(&_CS);
  for (const TControlConnected& c : _ControlConnected)
    if (sameId(c, id)) return c;
  return std::nullopt;
}

void THostSessionEvents::balloon(const QString& text, int icon) {
  window_.ShowTrayBalloon(env_.ProductName() + QLatin1Char(' ') + env_.ProgramVersionText(), text, icon);
}

void THostSessionEvents::RTCDesktopControlAddControl(const TControlConnected& ControlConnected) {
  try {
    const QString id = ControlConnected.Id();
    // A controller still waiting in pending_ is not in the registry yet, so both places must be
    // checked; otherwise a repeated event would start a second lookup.
    if (pending_.contains(id) || ConnectedController(id)) return;  // already listed: nothing changes
    // A LAN address in the record is taken as the sign that its facts are already filled in, which
    // makes the lookup unnecessary.
    if (!ControlConnected.Ip_Lan().isEmpty()) {
      addControlWithRecord(ControlConnected);
      return;
    }
    // The controller's facts come from the cloud first; a removal meanwhile waits for them.
    pending_.insert(id, Pending{true, false});
    // The pending entry is made before this call so that the callback finds it whenever it runs.
    // The callback captures this, so the object must outlive the request.
    cloud_.Whois(id, [this, id](const TControlConnected& record) {
      // The entry is taken out before anything else. Were it still in pending_, the delete call
      // below would only set removeRequested again and the controller would stay listed.
      const Pending p = pending_.take(id);
      // A record whose ID differs from the one asked for is not used as an answer; the controller
      // is then listed with its ID alone, so it still gets its tile, history row and chat room.
      addControlWithRecord(record.Id() == id ? record
                                             : TControlConnected(id, QString(), QString(), QString(), QString(),
                                                                 QString(), QString(), QString(), 0));
      // A removal that came during the lookup runs after the full add, so the history gets a
      // CONNECT row followed by its DISCONNECT row.
      if (p.removeRequested) RTCDesktopControlDeleteControl(id);
    });
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::addControlWithRecord(const TControlConnected& record) {
  int icon = 0;
  {
    // The duplicate check and the append share one lock, so no other thread sees a state between
    // them. The block ends before the window work because ConnectedControllers locks _CS again,
    // and a QMutex is not recursive: holding it there would deadlock.
    QMutexLocker g(&_CS);
    for (const TControlConnected& c : _ControlConnected)
      if (sameId(c, record.Id())) return;
    _ControlConnected.append(record);
    icon = _ControlConnected.isEmpty() ? 0 : 3;
  }
  // The controller is already listed at this point. If one of the steps below throws, the
  // remaining ones are skipped but the entry stays, and a later removal still finds it.
  try {
    if (icon == 3 && env_.Setting(QStringLiteral("AllowRemoveDesktopBackground")) == QLatin1String("1"))
      window_.HideWallpaper();
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize GF_ShowTrayIconBalloon "));
    balloon(env_.Translate(QStringLiteral("Remote control session started by")) + QStringLiteral("*ID: ") +
                FormatRemoteIdInThrees(record.Id()),
            icon);
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize InsertControlAction "));
    store_.InsertControlAction(record, MorvaneClock::now().toString(QLatin1String(kRowTime)),
                               QString::fromLatin1(kActionConnect));
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList "));
    // The full registry is passed, not just the new controller, so it must have been appended
    // before this call.
    window_.ShowControllerTiles(ConnectedControllers());
    companions_.OpenChatRoom(record.Id());
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::RTCDesktopControlDeleteControl(const QString& id) {
  try {
    // The add has not finished, so there is nothing to undo yet. The request is only noted, and
    // the lookup's callback repeats this call once the controller is listed.
    if (auto it = pending_.find(id); it != pending_.end()) {
      it->removeRequested = true;
      return;
    }
    log(QStringLiteral("[RTCDesktopControlDeleteControl]  ExtractPair"));
    // Keeps the record after it has left the registry, because the history row below needs its
    // details. It stays empty when the ID was not listed.
    std::optional<TControlConnected> removed;
    bool nowEmpty = false;
    {
      QMutexLocker g(&_CS);
      for (int i = 0; i < _ControlConnected.size(); ++i)
        if (sameId(_ControlConnected.at(i), id)) {
          // Taking an element shifts those behind it, so the loop must stop here; one match is
          // enough because the add refuses duplicates.
          removed = _ControlConnected.takeAt(i);
          break;
        }
      // Read under the same lock as the removal, so it describes the registry exactly as the
      // removal left it.
      nowEmpty = _ControlConnected.isEmpty();
    }
    companions_.SendControlDisconnect(id);
    // Icon 3 is shown while other controllers remain and 0 once the registry is empty. With two
    // connected, the first removal shows 3 and the second 0.
    int icon = 3;
    if (nowEmpty) {
      icon = 0;
      window_.ShowWallpaper();
    }
    balloon(env_.Translate(QStringLiteral("Remote control session ended.")) + QStringLiteral("*ID: ") +
                FormatRemoteIdInThrees(id),
            icon);
    // Only a controller that was listed gets a DISCONNECT row, so a repeated removal does not
    // write a second one.
    if (removed) {
      log(QStringLiteral("[RTCDesktopControlDeleteControl] Synchronize InsertControlAction"));
      store_.InsertControlAction(*removed, MorvaneClock::now().toString(QLatin1String(kRowTime)),
                                 QString::fromLatin1(kActionDisconnect));
    }
    try {
      log(QStringLiteral("[RTCDesktopControlDeleteControl] Synchronize DeleteIdFromListBox"));
      window_.RemoveControllerTile(id);
      companions_.CloseChatRoom(id);
      // The tile must be removed before this test: a count of 0 then means that the last
      // controller has gone, and the workstation is locked only in that case.
      if (env_.Setting(QStringLiteral("BlockScreenOnEndSession")) == QLatin1String("1") &&
          window_.ControllerTileCount() == 0)
        window_.LockWorkStation();
    } catch (const std::exception& e) {
      log(QStringLiteral("[RTCDesktopControlDeleteControl] EX ") + QString::fromUtf8(e.what()));
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[RTCDesktopControlDeleteControl] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// ------------------------------------------------------------------ other engine events

void THostSessionEvents::RTCDesktopControlPeerEvent(const QString& id, TPerrEvent EventType) {
  // Every peer event counts as connection activity, whatever its type; only the drop-path event
  // leads to further work.
  GV_SetLastInOutConnectionTime(MorvaneClock::now());
  if (EventType == TPerrEvent::TPE_DropPath) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlPeerEvent] DRAGDROP 2  GF_GetDropPath"));
    companions_.SendDropPath(id);
  }
}

void THostSessionEvents::RTCDesktopControlReceiveChatMessage(const QString&, const QString& Msg) {
  // The sender's ID parameter is not used: the line is built from the fields of the message
  // itself.
  const QByteArray line = GF_ChatMessageForChatProgram(Msg);
  if (!line.isEmpty()) companions_.SendToChat(line);
}

void THostSessionEvents::RTCDesktopControlReceiveClipboard(const TSessionPeer& sender, const QString& ClipbrdFormat,
                                                           const QString& Values) {
  try {
    // Newer peers work in two steps: each format is first stored in the cache under the sender's
    // ID, and a later "READ" hands the cached content on. Storing alone therefore sends nothing,
    // and a "READ" that came before its content would find none of it.
    if (sender.fullVersion > kClipboardCacheVersion) {
      if (ClipbrdFormat == QLatin1String("READ")) {
        log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] Receive clipboard from ") + sender.id +
            QStringLiteral(" GF_SetClipboardFromReceived "));
        companions_.SendClipboardFromCache(sender.device);
      } else {
        log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] setClip cache ") + ClipbrdFormat);
        GV_ClipBoardReceived.setClip(sender.id, ClipbrdFormat, Values);
      }
      return;
    }
    // An older peer sends no separate "READ", so its text is cached and handed on in one go. Other
    // formats from such a peer are ignored.
    if (ClipbrdFormat == QLatin1String("CLIPTXT")) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] Receive clipboard from ") + sender.id +
          QStringLiteral(" version ") + QString::number(sender.fullVersion));
      // An older peer's text goes to the file-transfer viewer, which owns the clipboard and
      // marks what the system placed there.
      GV_ClipBoardReceived.setClip(sender.id, ClipbrdFormat, Values);
      companions_.SendClipboardFromCache(sender.device);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] ex ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::RTCDesktopControlReceiveCMDAppMessage(const QString& idPeer, const QString& Msg) {
  try {
    // The reversed-connection command carries a code with the password: only its word is logged.
    const QString shown = Msg.startsWith(QLatin1String("CInvCon")) ? QStringLiteral("CInvCon") : Msg;
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] : ") + shown);
    // The whole message must equal one of the command words; a word with anything added to it is
    // logged above and otherwise ignored.
    const bool maintenance = Msg == QLatin1String(kCmdAutoUpdate) || Msg == QLatin1String(kCmdReboot) ||
                             Msg == QLatin1String(kCmdRebootSafeMode);
    if (!maintenance) return;
    // Restarting or updating this computer is control of it: a view-only session may not.
    bool fullControl = false;
    for (const TSessionPeer& p : desktop_.Peers())
      if (p.id == idPeer) fullControl = !p.onlyViewing;
    if (!fullControl) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] refused ") + Msg +
              QStringLiteral(" from a view-only session ") + idPeer,
          true);
      return;
    }
    // The last branch needs no test of its own: only the three maintenance commands get this far.
    // A fourth one would need a branch here as well as a place in the test above.
    if (Msg == QLatin1String(kCmdAutoUpdate)) {
      runRequestedUpdate_();
    } else if (Msg == QLatin1String(kCmdReboot)) {
      window_.RebootMorvaneRemote();
    } else {
      window_.RebootPCinSafeMode();
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::RTCDesktopControlReceiveFileToPrint(const QString& id, const QString& idFile,
                                                             const QString& TitleDoc, TFileToPrintStatus Status,
                                                             const QByteArray& fileToPrint) {
  // Only the Complete event is acted on; the other states are ignored before anything is checked
  // or written.
  if (Status != TFileToPrintStatus::Complete) return;
  try {
    // The id comes from the peer and names a file: anything but a plain id is refused.
    if (!GF_IsValidPrintFileId(idFile)) {
      log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] refused a print file id from ") + id, true);
      return;
    }
    const QString path = QDir(temporaryFolder).filePath(idFile + QStringLiteral(".pdf"));
    log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] receive file to print and saving in ") + path);
    QFile f(path);
    // A write that stores fewer bytes than were received counts as a failure, so the preview is
    // not started on a cut-off document. An existing file with the same id is overwritten.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(fileToPrint) != fileToPrint.size()) {
      log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] cannot write ") + path, true);
      return;
    }
    // Closing flushes the buffered data. The preview opens the file by its path, so starting it
    // earlier could show an incomplete document.
    f.close();
    log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] launch  ") + path);
    window_.StartPrintPreview(path, TitleDoc);
  } catch (const std::exception& e) {
    log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::RTCDesktopControlSendingfileToPrint(const QString&, const QString&, TFileToPrintStatus Status,
                                                             int Progress, int ToSend, int Sending) {
  switch (Status) {
    case TFileToPrintStatus::Queded: window_.ShowRemotePrinterWindow(false, 0, 0, 0); break;
    // The last two arguments change places: the event delivers ToSend before Sending, while the
    // window is given Sending first.
    case TFileToPrintStatus::Sending: window_.ShowRemotePrinterWindow(true, Progress, Sending, ToSend); break;
    case TFileToPrintStatus::Complete: window_.CloseRemotePrinterWindow(); break;
    case TFileToPrintStatus::Error:
    case TFileToPrintStatus::Aborted: break;
  }
}

void THostSessionEvents::RTCDesktopControlActiveMonitorChange(int ActiveMonitor) {
  try {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlActiveMonitorChange] ") + QString::number(ActiveMonitor));
    int w = 0, h = 0;
    // The exception goes no further than the catch below. It skips both following steps, so an
    // unknown monitor leaves the streamed screen as it was.
    if (!desktop_.MonitorSize(ActiveMonitor, w, h)) throw std::runtime_error("no such monitor");
    // The new size is set before the display settings are updated, so that the update works with
    // the new screen and not the previous one.
    window_.SetStreamedScreen(w, h, ActiveMonitor);
    updateDisplaySettings_();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlActiveMonitorChange] Ex ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::RTCDesktopControlStopStreaming(int ActiveMonitor) {
  try {
    log(QStringLiteral("[RTCDesktopControlStopStreaming] "));
    const int primary = desktop_.PrimaryMonitor();
    // When the stream that stopped was already on the primary monitor there is nothing to switch
    // back to; otherwise the streamed screen returns to the primary.
    if (ActiveMonitor == primary) return;
    int w = 0, h = 0;
    if (!desktop_.MonitorSize(primary, w, h)) throw std::runtime_error("no primary monitor");
    window_.SetStreamedScreen(w, h, primary);
    log(QStringLiteral("[RTCDesktopControlStopStreaming]: UpdateDisplaySettings "));
    updateDisplaySettings_();
  } catch (const std::exception& e) {
    log(QStringLiteral("[RTCDesktopControlStopStreaming] EX: ") + QString::fromUtf8(e.what()), true);
  }
}

// ----------------------------------------------------------------------- ending sessions

void THostSessionEvents::DisconnectControl(const QString& id, CT_TReasonsToDisconnect Reason) {
  try {
    // The close word can only reach a peer the client knows, but the close request further down is
    // made in both cases, so a call without a peer is ended too.
    if (rtc_.ContainPeer(id)) {
      const QString word = GF_CloseWordForReason(Reason);
      // The word must go out before the call is closed, since it travels over that session. The
      // 3000 ms limit is handed to the send, which bounds the wait for a peer that no longer
      // answers.
      if (!word.isEmpty()) desktop_.SecureSendText(id, word, kCloseWordTimeoutMs);
      log(QStringLiteral("[DisconnectControl]: SendDataToPeer ") + word);
    } else {
      log(QStringLiteral("[DisconnectControl]: Peer not found ") + id);
    }
    desktop_.ReqCloseCall(id);
  } catch (const std::exception& e) {
    log(QStringLiteral("[DisconnectControl]: Ex ") + QString::fromUtf8(e.what()));
  }
}

void THostSessionEvents::CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason) {
  try {
    // Loops over a copy of the IDs, so removals triggered by the closing calls do not disturb it.
    // DisconnectControl catches its own exceptions, so one failing controller does not keep the
    // rest connected.
    for (const QString& id : ConnectedControllerIds()) DisconnectControl(id, Reason);
    log(QStringLiteral("[CloseAllConrtolConnection]  done "));
  } catch (const std::exception& e) {
    log(QStringLiteral("[CloseAllConrtolConnection] EX ") + QString::fromUtf8(e.what()));
  }
}

// -------------------------------------------------------------------- preparing the client

void THostSessionEvents::KOVR_SetVideoStreamingParameter() {
  try {
    // 0 means that no quality level was received for this session; any other value takes
    // precedence over the host's own setting.
    int level = GV_IncomingVideoQuality();
    if (level != 0) {
      log(QStringLiteral("[KOVR_SetVideoStreamingParameter]: init connection with received parameter "));
    } else {
      // The setting is forced into 1 to 3: an empty or non-numeric text converts to 0 and becomes
      // 1, and "7" becomes 3. The received level does not pass through this clamp.
      level = qBound(1, env_.Setting(QStringLiteral("SpeedSetTuning")).toInt(), 3);
      log(QStringLiteral("[KOVR_SetVideoStreamingParameter]: init connection with self parameter "));
    }
    const TMRTCVideoQualityParameter preset = GV_VideoQualitySettings.getVideoParameters(TMRTCVideoQualty(level));
    // The local file is applied last, so its values win whether the level was received or came
    // from the setting.
    const TMRTCVideoQualityParameter p =
        GF_VideoParametersWithOverrides(preset, GF_ProgramFolderFile(programFolder, QStringLiteral("sConf.ini")));
    TVideoConstraints video;
    video.MinFramerate = p.MinFramerate;
    video.MaxFramerate = p.MaxFramerate;
    video.StartBitRate = p.StartBitRate;
    video.MaxBitRate = p.MaxBitRate;
    video.MinBitRate = p.MinBitRate;
    int w = 0, h = 0;
    // If the active monitor's size cannot be read, the width and height limits keep the defaults
    // of TVideoConstraints and the session is still configured.
    if (desktop_.MonitorSize(desktop_.ActiveMonitor(), w, h)) {
      video.MaxWidth = w;
      video.MaxHeight = h;
    }
    rtc_.ConfigureSession(p.selVCodec, video);
  } catch (const std::exception& e) {
    log(QStringLiteral("[KOVR_SetVideoStreamingParameter] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::KOVR_LoadIceServers(bool UseDefaultList, std::function<void()> done) {
  // Shared by all three sources, so each one sets the servers first and calls done afterwards. It
  // holds its own copy of done because the cloud's answer can arrive after this method has
  // returned.
  auto apply = [this, done](const CT_IceServerDict& list) {
    TIceServers servers;
    for (const CT_IceServer& s : list) {
      const QString url = GF_IceServerUrl(s);
      servers.Add(url, s.username, s.password);
      log(QStringLiteral("[TPrimaryForm.KOVR_LoadIceServers] url : ") + url);
    }
    rtc_.SetIceServers(servers);
    if (done) done();
  };
  // The order of preference is the file in the program folder, then the built-in list if the
  // caller asks for it, then the cloud. A file that exists ends the search, even when it lists no
  // servers.
  const QString file = GF_ProgramFolderFile(programFolder, QStringLiteral("ICEServers.ini"));
  if (!file.isEmpty()) {
    log(QStringLiteral("[TPrimaryForm.KOVR_LoadIceServers] load from personalized file "));
    apply(GF_ReadIceServersFile(file));
    return;
  }
  if (UseDefaultList) {
    apply(env_.IceServers());
    return;
  }
  cloud_.IceServers([this, apply](bool ok, const CT_IceServerDict& list) {
    if (!ok) log(QStringLiteral("[TPrimaryForm.RequestIceServersToServer] Err: the cloud gave no ICE servers"), true);
    // The choice depends on the list being empty, not on ok: a failed request and a successful but
    // empty answer both fall back to the environment's list, and done runs either way.
    apply(list.isEmpty() ? env_.IceServers() : list);
  });
}

void THostSessionEvents::ViewerTrasnferFileHostEvent(const QString& idFile, const QString& idHost, qint64 fileSize,
                                                     const QString& FileName, const QString& DestPath,
                                                     TTRansferType TransferType, TMRTCFileTrasnferStatus FileStatus,
                                                     qint64, qint64 TotalBytesSendedOfFile, TFT_Event Event,
                                                     bool OnClipboard, bool DragAndDropFile) {
  try {
    const QString statusWord = GF_TransferStatusWord(FileStatus);
    // A process id of 0 means that the file-transfer viewer is not running; the event is dropped,
    // not kept for a later start.
    if (companions_.Pid(TCompanion::FileTransferViewer) == 0) return;
    const QString operation = TransferType == TTSend      ? QStringLiteral("SEND")
                              : TransferType == TTReceive ? QStringLiteral("RECEIVE")
                                                          : QString();
    switch (Event) {
      case TFT_Add:
        companions_.SendInfoFile(idFile, idHost, fileSize, FileName, DestPath, operation, QStringLiteral("WAITING"), 0,
                                 OnClipboard, DragAndDropFile);
        break;
      case TFT_Progress:
        // The status is a fixed word here and the progress comes from the running total for the
        // file; the size of the latest chunk is an unnamed, unused parameter.
        companions_.SendInfoFile(idFile, idHost, fileSize, FileName, DestPath, operation, QStringLiteral("TRANSFERING"),
                                 GF_TransferProgress(TotalBytesSendedOfFile, fileSize), OnClipboard, DragAndDropFile);
        break;
      case TFT_Complete:
        log(QStringLiteral("[TPrimaryForm.ViewerTrasnferFileHostEvent] GF_SendInfoFileToViewer ") + statusWord +
            QLatin1Char(' ') + idFile);
        // Progress is 100 for any finished file. Whether it succeeded is told only by statusWord,
        // so the receiver must read the status and not the percentage.
        companions_.SendInfoFile(idFile, idHost, fileSize, FileName, DestPath, operation, statusWord, 100, OnClipboard,
                                 DragAndDropFile);
        break;
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.ViewerTrasnferFileHostEvent] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void THostSessionEvents::FileTransferOnStopReceiveClipboardFiles() {
  log(QStringLiteral("[TPrimaryForm.FileTransferOnStopReceiveClipboardFiles] GF_SendStopReceiveClipboardToFileViewer "));
  companions_.SendStopReceiveClipboard();
}
