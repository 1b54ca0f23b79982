// Peer messages: the envelope both ways, the host's side of "init" and the relay of a host's
// messages to the desktop viewer on the controller.

#include "cloud/cloud_globals.h"
#include "connection/connection_controller.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "connection/connection_globals.h"
#include "foundation/gateway_protocol.h"
#include "foundation/txt_file_log.h"

namespace GW = GatewayProtocol;
using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {

// The slots that hostInitApproved accepts are 0 to 19.
constexpr int kEndPointCount = 20;
// These words travel in "VideoSetting": Answer writes them and hostInit on the other computer
// reads them, so both ends must use the same spelling.
const char kVqLower[] = "VQ_Lower";
const char kVqMedium[] = "VQ_Medium";
const char kVqHighest[] = "VQ_Highest";

QString text(const Json& j, const char* key) { return MorvaneJson::text(j, key, false); }
// Tells a missing key from an empty one, so that a default survives a message that does not carry
// the key.
bool has(const Json& j, const char* key) { return MorvaneJson::member(j, key, false) != nullptr; }

QString payloadPath(const std::optional<Json>& payload, const char* path) {
  // A missing or unreadable payload gives an empty string, so the handlers need a single test for
  // "nothing usable".
  return payload ? MorvaneJson::pathText(*payload, path, false) : QString();
}

}  // namespace

// ---------------------------------------------------------------------------- envelope

QString TConnectionController::PrepareJSONMessage(const QString& msg, const QString& peer, const QString& msgType,
                                                  const QString& payload, const QString& VideoSetting) {
  // Each peer message of this computer carries its full description, not just the first, so the
  // receiver can fill TPeerValues from whichever message it gets. The payload goes in as a string:
  // JSON inside it is parsed a second time by DoOnPeerMessage2.
  Json j = MorvaneJson::gatewayMessage(msg);
  j[GW::kFrom] = toStd(env_.OwnId());
  j[GW::kTo] = toStd(peer);
  j[GW::kType] = toStd(msgType);
  j[GW::kPayload] = toStd(payload);
  // Left out when empty. Answer supplies it for "init"; the refusal and the wake-on-lan
  // confirmation pass an empty one.
  if (!VideoSetting.isEmpty()) j["VideoSetting"] = toStd(VideoSetting);
  const QString computerName = env_.ComputerName();
  j["computer_descr"] = toStd(computerName);
  j["computer_name"] = toStd(computerName);
  j["ipaddress_lan"] = toStd(env_.LanAddress());
  j[GW::kIpAddressPublic] = toStd(env_.PublicAddress());
  j["organization_name"] = toStd(env_.OrganizationName());
  j["device"] = "PC";
  j["remoteversion"] = toStd(env_.ProgramVersionText());
  j["fullremoteversion"] = toStd(QString::number(env_.ProgramVersionNumber()));
  // "1" tells the other side that this computer uses a gateway other than the default one;
  // hostInitApproved reads it there as UseDefaultICE.
  j["UseDefaultICE"] = env_.GatewayEndpoint().isDefaultHost ? "0" : "1";
  j["remoteguid"] = toStd(env_.OwnGuid());
  // FromInvite keeps its value until the next ConnectToHost sets it, so the later messages of an
  // invited attempt repeat the rights as well. The receiver tests whether "Invite" is present, not
  // its value.
  if (GV_NewConnectionParam.FromInvite) {
    j["AllowFileSharing"] = toStd(GV_NewConnectionParam.AllowFileSharing);
    j["AllowOnlyVieving"] = toStd(GV_NewConnectionParam.AllowOnlyVieving);
    j["NeedApprovation"] = toStd(GV_NewConnectionParam.NeedApprovation);
    j["ShareClipboard"] = toStd(GV_NewConnectionParam.ShareClipboard);
    j["Invite"] = "1";
  }
  return QString::fromUtf8(MorvaneJson::dump(j, MorvaneJson::Escape::Ascii));
}

void TConnectionController::Answer(const QString& id) {
  // The connection-start thread calls this too: the envelope is built where its values live.
  if (!onOwnThread()) {
    // The queued call runs later on the controller's own thread, and the guarded pointer turns it
    // into nothing if the controller is gone by then. The caller returns at once, before the
    // message has been sent.
    QPointer<TConnectionController> self(this);
    QMetaObject::invokeMethod(
        this, [self, id] {
          if (self) self->Answer(id);
        },
        Qt::QueuedConnection);
    return;
  }
  // "1" gives the lowest quality and "3" the highest; anything else, an empty setting included,
  // gives the medium one.
  const QString level = env_.Setting(QStringLiteral("SpeedSetTuning"));
  const QString videoSetting = level == QLatin1String("1")   ? QString::fromLatin1(kVqLower)
                               : level == QLatin1String("3") ? QString::fromLatin1(kVqHighest)
                                                             : QString::fromLatin1(kVqMedium);
  log(QStringLiteral("[Answer] : ") + id);
  SendToSocketServer(PrepareJSONMessage(QString::fromLatin1(GW::kMsgMessage), id, QString::fromLatin1(GW::kPeerInit),
                                        QString(), videoSetting));
}

void TConnectionController::UAreNotAllowedToconnect(const QString& id, bool unanswered) {
  // Moved to the own thread in the same way as Answer, with the ID and the reason copied into the
  // queued call.
  if (!onOwnThread()) {
    QPointer<TConnectionController> self(this);
    QMetaObject::invokeMethod(
        this, [self, id, unanswered] {
          if (self) self->UAreNotAllowedToconnect(id, unanswered);
        },
        Qt::QueuedConnection);
    return;
  }
  log(QStringLiteral("[UAreNotAllowedToconnect] : ") + id + (unanswered ? QStringLiteral(" (no answer)") : QString()));
  QString payload;
  // A plain refusal has an empty payload. Only an unanswered prompt adds a reason, which the
  // caller's side turns into the NOANSWER report.
  if (unanswered) {
    Json reason = Json::object();
    reason[GW::kRefusalReason] = GW::kRefusalNoAnswer;
    payload = QString::fromUtf8(MorvaneJson::dump(reason));
  }
  SendToSocketServer(PrepareJSONMessage(QString::fromLatin1(GW::kMsgMessage), id,
                                        QString::fromLatin1(GW::kPeerNotAllowed), payload, QString()));
}

void TConnectionController::GetIntPeeerMessage(TPeerValues& values, const QString& textIn) {
  // Defaults and this computer's own settings are filled in before the parse, so a message that
  // cannot be read still leaves the local rights in force.
  values.Device = QStringLiteral("PC");
  values.VersionRemote = QStringLiteral("0");
  values.FullRemoteVersion = 0;
  // The setting is worded the other way round: "0" means the clipboard is shared. Any other value,
  // an empty one too, leaves it off, whereas ShareFiles below is on unless it is "0".
  values.ShareClipboard = env_.Setting(QStringLiteral("NotShareClipboardd")) == QLatin1String("0");
  values.AllowOnlyWieving = env_.Setting(QStringLiteral("AllowOnlyViewing")) == QLatin1String("1");
  values.NeedApprovation = env_.Setting(QStringLiteral("NeedAuthToConn")) == QLatin1String("1");
  values.ShareFiles = env_.Setting(QStringLiteral("ShareFiles")) != QLatin1String("0");
  try {
    const auto parsed = MorvaneJson::parseObject(textIn.toUtf8());
    // Goes to the catch at the end of this method, which logs it; the caller goes on with the
    // defaults set above.
    if (!parsed) throw std::runtime_error("not a JSON object");
    const Json& j = *parsed;
    values.Computer_descr = text(j, "computer_descr");
    values.Computer_name = text(j, "computer_name");
    values.Ipaddress_lan = text(j, "ipaddress_lan");
    values.Ipaddress_public = text(j, GW::kIpAddressPublic);
    values.Organization_name = text(j, "organization_name");
    // Without the key the device stays "PC" and, below, the version stays "0".
    if (has(j, "device")) values.Device = text(j, "device");
    if (has(j, "remoteversion")) values.VersionRemote = text(j, "remoteversion");
    // The sender writes this number as text; a missing one becomes 0.
    values.FullRemoteVersion = int32_t(MorvaneJson::number(j, "fullremoteversion", 0, false));
    values.UseDefaultICE = text(j, "UseDefaultICE") == QLatin1String("1");
    values.isSession0 = text(j, "session0") == QLatin1String("1");
    values.Guid = text(j, "remoteguid");
    if (has(j, "Invite")) {
      // The caller writes these rights itself: they replace the own settings only when this
      // computer invited that caller (the gateway stamps "from") with exactly these rights and
      // the invitation still holds. Our invitees always send all four.
      const QString from = text(j, GW::kFrom);
      // The order matters: the entries are used by position below to fill TInvitationRights, whose
      // members are set in the order file sharing, view only, clipboard, approval.
      const char* const keys[4] = {"AllowFileSharing", "AllowOnlyVieving", "ShareClipboard", "NeedApprovation"};
      // All four keys must be there. A missing one would read as off, and for AllowOnlyVieving or
      // NeedApprovation off means more access, not less.
      bool complete = true;
      for (const char* key : keys) complete = complete && has(j, key);
      const auto on = [&j](const char* key) { return text(j, key) == QLatin1String("1"); };
      const TInvitationRights requested{on(keys[0]), on(keys[1]), on(keys[2]), on(keys[3])};
      // The caller's rights are taken over as a set or not at all. If the invitation does not
      // match, the local settings from the top of the method stay, including whether the user has
      // to approve.
      if (complete && !from.isEmpty() && invitations_->SentInvitationGives(from, requested)) {
        values.ShareFiles = requested.AllowFileSharing;
        values.AllowOnlyWieving = requested.AllowOnlyVieving;
        values.ShareClipboard = requested.ShareClipboard;
        values.NeedApprovation = requested.NeedApprovation;
      } else {
        // Written always for a connection request; the negotiation that follows repeats the keys.
        log(QStringLiteral("[GetIntPeeerMessage] no invitation of ours gives these rights to ") + from,
            text(j, GW::kType) == QLatin1String(GW::kPeerInit));
      }
    }
    if (values.isSession0)
      log(QStringLiteral("[GetIntPeeerMessage] from ") + values.Ipaddress_public + QLatin1Char(' ') + values.Device);
  } catch (const std::exception& e) {
    log(QStringLiteral("[GetIntPeeerMessage] EX") + QString::fromUtf8(e.what()), true);
  }
}

// --------------------------------------------------------------------------- reception

void TConnectionController::DoOnPeerMessage2(const QString& textIn) {
  try {
    const QByteArray raw = textIn.toUtf8();
    const auto parsed = MorvaneJson::parseObject(raw);
    const QString from = parsed ? MorvaneJson::pathText(*parsed, "$.from", false) : QString();
    const QString type = parsed ? MorvaneJson::pathText(*parsed, "$.type", false) : QString();
    // Both fields are needed to route the message. A text that is not a JSON object leaves them
    // empty and is turned away here too, which is why `parsed` can be used without a test below.
    if (from.isEmpty() || type.isEmpty()) {
      log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] Invalid Message ") + GW::TextForLog(raw), true);
      return;
    }
    const Json& j = *parsed;

    // The payload: JSON text inside a string; a mobile peer may send it as an object.
    std::optional<Json> payload;
    QString payloadText;
    const Json* p = MorvaneJson::member(j, GW::kPayload, false);
    // A payload sent as an object is turned back into text, so the code below and the session
    // invitation see one form.
    if (text(j, "device") == QLatin1String("IOS") && p && p->is_object())
      payloadText = QString::fromUtf8(MorvaneJson::dump(*p));
    else if (p && !p->is_null())
      payloadText = MorvaneJson::text(p);
    if (!payloadText.isEmpty()) {
      payload = MorvaneJson::parse(payloadText.toUtf8());
      // The message is still handled: a refusal without a readable reason counts as a plain one,
      // an invitation without a code is dropped, and an offer for a known peer stops at the
      // payload test further down.
      if (!payload) log(QStringLiteral("[TFMain.DoOnPeerMessage2] GetPayload EX not JSON"), true);
    } else {
      log(QStringLiteral("[TFMain.DoOnPeerMessage2] GetPayload void "));
    }

    if (type == QLatin1String(GW::kPeerNotAllowed)) {
      // Noted before the refusal is passed on: a wait that still repeats "init" to a mobile host
      // leaves that phase on seeing this ID, and then finds the error word.
      GV_SetLastAnsweringPeer(from);
      // Only the one known reason changes the text; anything else in it is a plain refusal.
      const bool unanswered = payloadPath(payload, "$.reason") == QLatin1String(GW::kRefusalNoAnswer);
      outgoing_->HostRefused(from, unanswered);
      return;
    }
    if (type == QLatin1String(GW::kPeerInvite)) {
      const QString code = payloadPath(payload, "$.code");
      if (code.isEmpty()) return;
      invitations_->RevertConnection(from, code);
      return;
    }
    if (type == QLatin1String(GW::kPeerSessionInvite)) {
      // The payload goes on as text and is parsed here merely to see that it has a code.
      if (!payloadPath(payload, "$.code").isEmpty()) invitations_->ReceiveSessionInvite(from, payloadText);
      return;
    }
    if (type == QLatin1String(GW::kPeerWol)) {
      const QString macs = payloadPath(payload, "$.mac_addresses");
      // Several addresses arrive in one string divided by "|"; "A||B" gives two entries, as the
      // empty part is skipped.
      if (!macs.isEmpty()) window_.WakeOnLan(macs.split(QLatin1Char('|'), Qt::SkipEmptyParts));
      // The confirmation is sent on request only; on the asking computer it arrives as the type
      // handled next.
      if (payloadPath(payload, "$.giveSocketMsgBack") == QLatin1String("1"))
        SendToSocketServer(PrepareJSONMessage(QString::fromLatin1(GW::kMsgMessage), from,
                                              QString::fromLatin1(GW::kPeerWolOk), QString(), QString()));
      return;
    }
    if (type == QLatin1String(GW::kPeerWolOk)) {
      window_.ShowInformation(env_.Translate(QStringLiteral("Wake-on-lan")),
                              env_.Translate(QStringLiteral("Wake-On-Lan command sent to the computer")), 5000);
      return;
    }
    if (type == QLatin1String(GW::kPeerConErr)) {
      log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] GC_MSG_CONERR "));
      // The other side has given up, for instance because its viewer did not start, so an approval
      // prompt has nobody left to serve. All open prompts are closed; the disconnect concerns this
      // peer alone.
      prompt_.CloseAll();
      hostEvents_->DisconnectControl(from, CT_TReasonsToDisconnect::toDisconnect);
      return;
    }

    TPeerValues values;
    // Types handled above have returned by now; from here on the sender's description and rights
    // are needed.
    GetIntPeeerMessage(values, textIn);
    // An "init" is another computer's request, not an answer to ours, so it must not end the
    // resending of an attempt to that same computer.
    if (type != QLatin1String(GW::kPeerInit)) GV_SetLastAnsweringPeer(from);

    if (type == QLatin1String(GW::kPeerInit)) {
      hostInit(from, j, values);
      return;
    }
    // A peer known to the RTC client is one this computer serves as host, and its negotiation is
    // handled here. Anything else is taken as a message from a host and goes to the viewer route.
    if (!rtcClient_.ContainPeer(from)) {
      relayToViewer(from, values, textIn);
      return;
    }
    // The negotiation steps below take their data from the payload; without one there is nothing
    // to apply.
    if (!payload) return;
    if (type == QLatin1String(GW::kPeerOffer))
      rtcClient_.CreateAnswer(from, payloadPath(payload, "$.type"), payloadPath(payload, "$.sdp"));
    else if (type == QLatin1String(GW::kPeerAnswer))
      rtcClient_.SetRemoteSDP(from, payloadPath(payload, "$.type"), payloadPath(payload, "$.sdp"));
    else if (type == QLatin1String(GW::kPeerCandidate))
      rtcClient_.AddIceCandidate(from, payloadPath(payload, "$.id"), payloadPath(payload, "$.label"),
                                 payloadPath(payload, "$.candidate"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// ------------------------------------------------------------------------ host: "init"

void TConnectionController::hostInit(const QString& from, const Json& message, TPeerValues values) {
  const QString vs = text(message, "VideoSetting");
  // 0 stands for a missing or unknown word; 1 to 3 run from lower to highest.
  int quality = 0;
  if (vs == QLatin1String(kVqLower)) quality = 1;
  else if (vs == QLatin1String(kVqMedium)) quality = 2;
  else if (vs == QLatin1String(kVqHighest)) quality = 3;
  GV_SetIncomingVideoQuality(quality);
  log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: init connection with ") + vs);

  log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: control if im connected with ") + from);
  // A failure to close the old viewer is logged and goes no further, so the incoming request is
  // still decided.
  try {
    // If this computer is itself viewing the caller, that session is closed first, before the
    // caller may view this one.
    if (viewers_.HasViewer(from)) viewers_.SendDisconnectAndClose(from);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]: DisconnectAndCloseTab EX: ") + QString::fromUtf8(e.what()), true);
  }

  // Checked before the approval question, so the user is not asked about a caller who is not
  // allowed. This refusal carries no reason and is reported as "not allowed" on the other side.
  if (!env_.IsIDOrIPAllowed(from, values.Ipaddress_public)) {
    UAreNotAllowedToconnect(from);
    return;
  }

  // The value is this computer's own setting unless a matching invitation replaced it in
  // GetIntPeeerMessage.
  if (!values.NeedApprovation) {
    hostInitApproved(from, values);
    return;
  }
  // The engine loads while the user decides, not after Allow.
  rtcClient_.LoadEngine();
  window_.BringAppToFront();
  // The prompt starts from the rights worked out so far; what the user leaves or changes there
  // comes back in the answer.
  TIncomingConnectionRequest request;
  request.allowFileSharing = values.ShareFiles;
  request.allowOnlyVieving = values.AllowOnlyWieving;
  request.shareClipboard = values.ShareClipboard;
  request.idIncomingConnection = from;
  request.pcNameIncomingConnection = values.Computer_descr;
  request.ipIncomingConnection = values.Ipaddress_public;
  QPointer<TConnectionController> self(this);
  // The prompt answers later; meanwhile other gateway messages are handled as they come.
  prompt_.Ask(request, [self, from, values](const TIncomingConnectionAnswer& answer) mutable {
    // The controller may have been destroyed while the prompt was open.
    if (!self) return;
    // The callback runs after DoOnPeerMessage2 has returned, so that method's catch no longer
    // covers it and it needs its own.
    try {
      // A refusal and a prompt nobody answered both arrive as aborted; the second flag keeps them
      // apart for the caller's report.
      if (answer.aborted) {
        self->UAreNotAllowedToconnect(from, answer.unanswered);
        return;
      }
      // The user's choices replace the earlier rights in this callback's own copy, and that copy
      // is what hostInitApproved receives.
      values.ShareFiles = answer.allowFileSharing;
      values.AllowOnlyWieving = answer.allowOnlyVieving;
      values.ShareClipboard = answer.shareClipboard;
      const QString prefix = QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: ");
      self->log(prefix + QStringLiteral("Connection accepted from ") + from);
      if (values.ShareFiles) self->log(prefix + QStringLiteral("ShareFiles on"));
      if (!values.AllowOnlyWieving) self->log(prefix + QStringLiteral("Control on"));
      if (values.ShareClipboard) self->log(prefix + QStringLiteral("ShareClipboard on"));
      self->hostInitApproved(from, values);
    } catch (const std::exception& e) {
      self->log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] EX ") + QString::fromUtf8(e.what()), true);
    }
  });
}

void TConnectionController::hostInitApproved(const QString& from, const TPeerValues& values) {
  // The RTC client is set up when no peer is connected. With a session running this is skipped, so
  // a new caller does not disturb the others.
  if (rtcClient_.CountPeer() == 0) {
    // On the default gateway the caller's UseDefaultICE decides; on any other gateway the value is
    // true whatever the caller sent.
    const bool defaultRCServers = env_.GatewayEndpoint().isDefaultHost ? values.UseDefaultICE : true;
    window_.InitializeClientRTCConnection(true, defaultRCServers);
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: InitializeClientRTCConnection"));
  }
  // The same computer may call again while its old call still exists. That call is closed before a
  // slot is looked for, so the peer does not end up with two.
  if (rtcClient_.ContainPeer(from)) {
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: close Call "));
    rtcClient_.CloseCall(from);
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: add Peer ") + from + QLatin1Char('|') + values.Device);
  }
  const int endpoint = rtcClient_.FindEndPoint();
  if (endpoint < 0 || endpoint >= kEndPointCount) return;  // every slot taken: no answer
  // The peer is added with its final rights before the offer is made.
  desktopControl_.AddPeer(from, endpoint, true, desktopControl_.ActiveMonitor(), values);
  log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: AddPeer ") + from + QLatin1Char('|') + values.Device);
  // The host makes the offer, not the caller: "init" asks for it, the caller's viewer is started
  // when it arrives, and the answer comes back through DoOnPeerMessage2 to SetRemoteSDP.
  rtcClient_.CreateOffer(from);
  log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: CreateOffer "));
}

// ---------------------------------------------------------------- controller: relay

void TConnectionController::relayToViewer(const QString& from, const TPeerValues& values, const QString& textIn) {
  // Starting a viewer is needed for the first message of a host. Once it is registered, later
  // messages skip this block and are just passed on.
  if (!viewers_.HasViewer(from)) {
    // A viewer is started only for the host this computer's own attempt (an outgoing
    // connection, also one an accepted invitation started) is waiting for: any other
    // computer could otherwise open windows here and talk to a viewer it was never asked for.
    if (!outgoing_->WaitsFor(from)) {
      log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] no connection of ours waits for ") + from +
              QStringLiteral(": message dropped"),
          true);
      return;
    }
    // This attempt's viewer could not start and the host was told: its later messages
    // (candidates, a repeated offer) start nothing more.
    if (outgoing_->ViewerFailed(from)) return;
    // Without the access password the viewer's connect report is refused by the cloud, and
    // with it go the session's ID, its statistics and the history row of the host.
    const TJoinFacts facts = env_.JoinFacts();
    // The viewer's settings are handed over before it is started. useDefaultIce is worked out from
    // the gateway in the same way as "UseDefaultICE" in the envelope.
    TViewerContextFacts context;
    context.publicIp = env_.PublicAddress();
    context.ownAccessPassword = env_.HostPassword();
    context.deviceGuid = facts.deviceGuid;
    context.remoteGuid = env_.OwnGuid();
    context.customRecordingPath = env_.Setting(QStringLiteral("CustomRecordingPath"));
    context.autoRecordingSession = env_.Setting(QStringLiteral("AllowAutoRec")) == QLatin1String("1");
    context.useDefaultIce = !env_.GatewayEndpoint().isDefaultHost;
    viewers_.SetViewerContext(context);
    // A process ID above 0 stands in for a started viewer: nothing is launched, and that process
    // is registered in its place.
    const int debugPid = env_.DebugViewerPid();
    const qint64 pid = debugPid > 0 ? debugPid
                                    : viewers_.StartViewer(from, values.Device, env_.RunningAsSystem(),
                                                           env_.StartedByService());
    // Zero or a negative number means that no viewer came up.
    if (pid > 0) {
      viewers_.RegisterViewer(from, pid, values.Guid);
      if (!values.Guid.isEmpty()) log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: PViewer Guid ") + values.Guid);
      // The relay queue is told of the new viewer before the message that caused its start is
      // handed over at the end of this method.
      relayQueue_.BeginConnect(from);
    } else {
      // Nobody here will answer the host's offer: the host ends its side of the attempt
      // (it would stream to nobody and keep the call open), and the user learns why.
      log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: viewer not started, conerr to ") + from, true);
      // Tells the host to drop its side, where this type closes the prompts and disconnects the
      // peer. ViewerNotStarted then ends the wait here at its next round, and ViewerFailed above
      // keeps the host's further messages from starting another viewer in the same attempt.
      SendPeerMessage(from, QString::fromLatin1(GW::kPeerConErr), QString());
      outgoing_->ViewerNotStarted(from);
      return;
    }
  }
  // Reached when a viewer exists, so the wait ends as connected once there is a window to show the
  // session. In the failure branch above the method has already returned.
  outgoing_->HostAnswered(from);
  // The viewer gets the whole original message, envelope included, not the values parsed from it.
  relayQueue_.Relay(from, textIn.toUtf8());
}
