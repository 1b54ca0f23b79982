// Connection codes, invitations and wake-on-LAN.

#include "connection/invitations.h"

#include <algorithm>
#include <iterator>
#include <QRegularExpression>

#include "connection/outgoing_connection.h"
#include "foundation/clock.h"
#include "foundation/connection_codes.h"
#include "foundation/endpoints.h"
#include "foundation/json_message.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {

// Makes, reads and acts on connection codes, and wakes sleeping computers. Going out, a code built
// from the own ID and host password is packed as JSON and handed to sendPeerMessage_. Coming in, a
// code is checked first, then starts a connection through outgoing_ or becomes a row in store_.
// Session invitations that were sent are also noted in sentInvitations_, which SentInvitationGives
// searches when rights are requested. A wake-up goes straight to the LAN when both computers share
// it; otherwise a timer and a cloud query lead to messages for computers near the target.
const char kTagCode[] = "[TPrimaryForm.ConnetctionWithConnectCODE] ";
const char kTagInviteCode[] = "[TPrimaryForm.ConnetctionWithConnectCODE2] ";
// A zero-based position in the cloud's list, not a number of messages: the loop in
// GetClientSameIpAddressPublic compares it with the index, and entries without a MAC address take
// up positions too.
constexpr int kLastWolPosition = 3;

// The rights travel as the texts "1" and "0"; ReceiveSessionInvite passes such texts on to the
// store without turning them back into bools.
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The references are kept, so the objects behind Deps must outlive this one. The wake-up timer is
// created once here and reused by each WakeOnLan call that takes the network path.
TInvitations::TInvitations(const Deps& d)
    : env_(d.env),
      window_(d.window),
      cloud_(d.cloud),
      store_(d.store),
      timers_(d.timers),
      outgoing_(d.outgoing),
      sendPeerMessage_(d.sendPeerMessage),
      connectedControllers_(d.connectedControllers),
      disconnectControl_(d.disconnectControl),
      THWakeOnLanOverWan(d.timers.Create()) {}

// The timer's callback uses this object, so a pending wake-up is stopped before the members go
// away.
TInvitations::~TInvitations() { THWakeOnLanOverWan->Stop(); }

void TInvitations::log(const QString& line, bool always) const { GF_Log(line, always); }

// ---------------------------------------------------------------------------------- codes

void TInvitations::ConnectionWithConnectCODE(const QString& codeIn, const QString& hashed_password, const QString& prov) {
  try {
    // Only the text taken from the ID box is trimmed; a code passed in is read as it is.
    const QString code = codeIn.isEmpty() ? window_.TargetIdText().trimmed() : codeIn;
    // The two code formats have separate readers, and prov chooses between them: kSenderInvite
    // means a code made by GF_MakeInviteConnString, any other value one made by
    // GF_MakeScrambledConnString.
    const TConnectionCode c = prov == QLatin1String(kSenderInvite) ? GF_ReadInviteConnString(code)
                                                                    : GF_ReadScrambledConnString(code);
    // Nothing else in c is judged until the code is known to be readable. Of the three refusals
    // only expiry is shown to the user; the other two just leave a log line.
    if (code.isEmpty() || !c.readable) {
      log(QString::fromLatin1(kTagCode) + QStringLiteral("invalid id ") + c.remoteId);
      return;
    }
    if (c.expired) {
      window_.ShowIdError(env_.Translate(QStringLiteral("String validity expired")));
      log(QString::fromLatin1(kTagCode) + QStringLiteral("String validity expired ") +
          c.expiryLocal.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
      return;
    }
    if (!c.validId) {
      log(QString::fromLatin1(kTagCode) + QStringLiteral("invalid id ") + c.remoteId);
      return;
    }
    log(QString::fromLatin1(kTagCode) + c.remoteId);
    // The fourth argument stays empty even if prov was kSenderInvite, so this path passes on
    // neither the invitation mark nor any rights. ConnectionWithInviteCODE is the one that does.
    outgoing_.ConnectToHost(c.remoteId, c.passwordPart, hashed_password, QString());
  } catch (const std::exception& e) {
    log(QString::fromLatin1(kTagCode) + QStringLiteral("error ") + QString::fromUtf8(e.what()), true);
  }
}

// Connects with a session invitation's code and hands its four rights on as received. Unlike
// ConnectionWithConnectCODE it has no fallback to the ID box: an empty code is refused.
void TInvitations::ConnectionWithInviteCODE(const QString& code, const QString& hashedFlag,
                                            const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                            const QString& ShareClipboard, const QString& NeedApprovation) {
  try {
    const TConnectionCode c = GF_ReadInviteConnString(code);
    // The ID is checked before the expiry here, so a code that is both expired and has an invalid
    // ID is only logged, while ConnectionWithConnectCODE would show the expiry message for it.
    if (code.isEmpty() || !c.readable || !c.validId) {
      log(QString::fromLatin1(kTagInviteCode) + QStringLiteral("invalid id ") + c.remoteId);
      return;
    }
    if (c.expired) {
      window_.ShowIdError(env_.Translate(QStringLiteral("String validity expired")));
      log(QString::fromLatin1(kTagInviteCode) + QStringLiteral("String validity expired ") +
          c.expiryLocal.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
      return;
    }
    log(QString::fromLatin1(kTagInviteCode) + c.remoteId);
    // An empty hashedFlag counts as "1"; a caller that wants another value has to pass it, as
    // RevertConnection does with "0" on the other path.
    outgoing_.ConnectToHost(c.remoteId, c.passwordPart, hashedFlag.isEmpty() ? QStringLiteral("1") : hashedFlag,
                            QString::fromLatin1(kSenderInvite), AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                            NeedApprovation);
  } catch (const std::exception& e) {
    log(QString::fromLatin1(kTagInviteCode) + QStringLiteral("error ") + QString::fromUtf8(e.what()), true);
  }
}

// ---------------------------------------------------------------------------- "invite"

void TInvitations::SendInviteToConnect(const QString& id) { SendInviteToConnect2(id); }

// True means the message was handed to sendPeerMessage_, not that it arrived. An empty JSON text
// or an exception gives false, and SendInviteToConnect drops the result.
bool TInvitations::SendInviteToConnect2(const QString& id) {
  try {
    // The code holds this computer's own ID and host password, because the receiver is the one who
    // will connect, and it stops working after kInviteCodeSeconds.
    const QString code = GF_MakeScrambledConnString(env_.OwnId(), env_.HostPassword(), kInviteCodeSeconds);
    Json payload = Json::object();
    payload["code"] = toStd(code);
    const QString text = QString::fromUtf8(MorvaneJson::dump(payload));
    if (text.isEmpty()) return false;
    sendPeerMessage_(RemoveSpaces(id), QString::fromLatin1(kPeerMsgInvite), text);
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendInviteToConnect2] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

void TInvitations::AskAndSendInviteToConnect(const QString& id) {
  window_.AskYesNo(env_.Translate(QStringLiteral("Notice")),
                   env_.Translate(QStringLiteral("Are you sure you want to invite @1 ?"), {FormatRemoteIdInThrees(id)}),
                   [this, id](bool yes) {
                     if (yes) SendInviteToConnect(id);
                   });
}

void TInvitations::RevertConnection(const QString& from, const QString& code) {
  try {
    // The swap ends a session and starts a connection: only the controller of a session on
    // this computer may ask for it, and only for itself.
    const QString inviter = CheckConnectionCODE(code);
    // The ID inside the code, the sender and a connected controller must be one and the same,
    // compared as exact text. The test stands before disconnectControl_, so a refused invite
    // leaves the running session alone.
    if (inviter.isEmpty() || inviter != from || !connectedControllers_().contains(from)) {
      log(QStringLiteral("[TPrimaryForm.RevertConnection] refused an invite from ") + from, true);
      return;
    }
    log(QStringLiteral("[TPrimaryForm.RevertConnection]  DisconnectControl "));
    disconnectControl_(from, CT_TReasonsToDisconnect::toDisconnect);
    window_.ShowTrayBalloon(from, env_.Translate(QStringLiteral("You have received an invite from @1"), {from}), 0);
    log(QStringLiteral("[TPrimaryForm.RevertConnection] ConnectionWithConnectCODE "));
    // The empty prov selects the scrambled reader, which matches the code SendInviteToConnect2
    // makes. Passing kSenderInvite here would read it in the wrong format.
    ConnectionWithConnectCODE(code, QStringLiteral("0"), QString());
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RevertConnection] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// ----------------------------------------------------------------- session invitations

bool TInvitations::SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note,
                                       bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                                       bool NeedApprovation) {
  try {
    // One code and one payload serve all recipients, so they share the same expiry, note and
    // rights.
    const QString code =
        GF_MakeInviteConnString(env_.OwnId(), env_.HostPassword(), GF_InvitationValiditySeconds(validity));
    Json payload = Json::object();
    payload["code"] = toStd(code);
    payload["note"] = toStd(note);
    payload["AllowFileSharing"] = toStd(flag(AllowFileSharing));
    payload["AllowOnlyVieving"] = toStd(flag(AllowOnlyVieving));
    payload["ShareClipboard"] = toStd(flag(ShareClipboard));
    payload["NeedApprovation"] = toStd(flag(NeedApprovation));
    const QString text = QString::fromUtf8(MorvaneJson::dump(payload, MorvaneJson::Escape::Ascii));
    // The expiry as the invitee will read it from the code.
    const SentInvitation sent{GF_ReadInviteConnString(code).expiryLocal,
                              {AllowFileSharing, AllowOnlyVieving, ShareClipboard, NeedApprovation}};
    // Clearing here as well as in SentInvitationGives keeps the list from growing on a computer
    // that sends invitations but gets no requests.
    forgetExpiredInvitations();
    static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
    for (const QString& entry : tslIdDest) {
      const QString id = RemoveSpaces(entry);
      // The check runs entry by entry, after spaces are removed: "123 456 789" passes as
      // "123456789". With {"123 456 789", "12"} the first ID has already been sent to and
      // remembered when false is returned, so false does not mean that nobody was invited. An
      // empty list returns true.
      if (!nineDigits.match(id).hasMatch()) return false;
      sendPeerMessage_(id, QString::fromLatin1(kPeerMsgSessionInvite), text);
      // Remembering comes after sending, so a send that throws leaves no rights behind for that
      // ID. An expiry that is not later than now adds no entry either.
      if (sent.expiryLocal > MorvaneClock::now()) remember(id, sent);
    }
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendInviteToSession] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// The inviter shown and stored is the ID read from the code; the sender parameter is unused. A
// payload that cannot be parsed, lacks a code or fails the code check is dropped without a message
// to the user.
void TInvitations::ReceiveSessionInvite(const QString&, const QString& payloadJson) {
  try {
    const auto payload = MorvaneJson::parseObject(payloadJson.toUtf8());
    if (!payload) return;
    const QString code = MorvaneJson::text(*payload, "code", false);
    if (code.isEmpty()) return;
    QDateTime expiry;
    const QString inviter = CheckConnectionCODE(code, expiry);
    if (inviter.isEmpty()) return;
    const QString values[4] = {MorvaneJson::text(*payload, "AllowFileSharing", false),
                               MorvaneJson::text(*payload, "AllowOnlyVieving", false),
                               MorvaneJson::text(*payload, "ShareClipboard", false),
                               MorvaneJson::text(*payload, "NeedApprovation", false)};
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] RECEIVED INVITE FROM ") + inviter + QLatin1Char(' ') + values[0] +
        values[1] + values[2] + values[3]);
    // A false result ends the handling here, so neither the balloon nor the badge appears for an
    // invitation that was not inserted.
    if (!store_.InsertInviteToSession(code, MorvaneJson::text(*payload, "note", false), inviter, expiry, values[0],
                                      values[1], values[2], values[3]))
      return;
    window_.ShowTrayBalloon(inviter,
                            env_.Translate(QStringLiteral("You have received an invite from @1"),
                                           {FormatRemoteIdInThrees(inviter)}),
                            0);
    // Counted after the insert so that the new row can be included. A count of 1 takes the
    // singular text, a count of 3 gives "You have 3 new invites".
    const int count = store_.CountNotViewedInvite();
    window_.ShowInviteBadge(count, count == 1 ? env_.Translate(QStringLiteral("You have a new invite"))
                                              : env_.Translate(QStringLiteral("You have @1 new invites"),
                                                               {QString::number(count)}));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] session_invite EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Expired entries are removed first, so whatever is still found is valid now. The rights must be
// equal in all four flags: an invitation with file sharing alone does not cover a request for file
// sharing plus clipboard. Keys are stored without spaces, so inviteeId must come without them too.
bool TInvitations::SentInvitationGives(const QString& inviteeId, const TInvitationRights& requested) {
  forgetExpiredInvitations();
  // constFind leaves the hash unchanged for an unknown ID, where operator[] would add an empty
  // list.
  const auto it = sentInvitations_.constFind(inviteeId);
  if (it == sentInvitations_.constEnd()) return false;
  for (const SentInvitation& sent : it.value())
    if (sent.rights == requested) return true;
  return false;
}

// Keeps at most one entry per set of rights for an invitee. Different rights are appended side by
// side, so an earlier invitation stays usable until its own expiry.
void TInvitations::remember(const QString& inviteeId, const SentInvitation& sent) {
  QList<SentInvitation>& list = sentInvitations_[inviteeId];
  for (SentInvitation& known : list)
    if (known.rights == sent.rights) {
      // The later expiry wins: if 18:00 is known and a new invitation ends at 12:00, 18:00 stays,
      // so a shorter invitation does not cut a longer one.
      known.expiryLocal = std::max(known.expiryLocal, sent.expiryLocal);
      return;
    }
  list.append(sent);
}

void TInvitations::forgetExpiredInvitations() {
  const QDateTime now = MorvaneClock::now();
  for (auto it = sentInvitations_.begin(); it != sentInvitations_.end();) {
    // This is the exact opposite of the test before remember() in SendInviteToSession: an entry
    // whose expiry equals now counts as expired in both places.
    it.value().removeIf([&now](const SentInvitation& sent) { return !(sent.expiryLocal > now); });
    // erase already returns the following element, so the iterator moves on in just one of the two
    // branches; that is why the for header has no step. Invitees without entries left lose their
    // key as well.
    it = it.value().isEmpty() ? sentInvitations_.erase(it) : std::next(it);
  }
}

// ------------------------------------------------------------------------- wake-on-LAN

void TInvitations::WakeOnLan(const QString& ipPublic, const QString& ipLan, const QString& idIn,
                             const QStringList& macs, bool alwaysOverNetwork) {
  try {
    const QString id = RemoveSpaces(idIn);
    if (ipPublic.isEmpty() || ipLan.isEmpty() || id.isEmpty()) return;
    // Both conditions are needed for a direct wake-up. Private ranges such as 192.168.1.x exist
    // behind many routers, so an equal subnet proves nothing unless the public address matches
    // too.
    if (!alwaysOverNetwork && env_.PublicAddress() == ipPublic && NF_IsSameSubnet(env_.LanAddress(), ipLan)) {
      window_.WakeOnLan(macs);
      return;
    }
    // There is one timer for all wake-ups, so a second call during the wait replaces the first
    // target instead of queueing behind it.
    THWakeOnLanOverWan->Stop();
    log(QStringLiteral("[TTHWakeOnLanOverWan.Execute] Start "));
    // The texts are captured by value because the caller's references may be gone when the timer
    // fires. macs is not used on this path; the addresses come from the cloud's answer.
    THWakeOnLanOverWan->Start(wakeOnLanDelayMs, [this, id, ipPublic, ipLan] {
      GetClientSameIpAddressPublic(id, ipPublic, ipLan);
      log(QStringLiteral("[TTHWakeOnLanOverWan.Execute]"));
    });
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.WakeOnLanAddBookClick] error ") + QString::fromUtf8(e.what()));
  }
}

void TInvitations::GetClientSameIpAddressPublic(const QString& id_to_wol, const QString& ipaddress_public,
                                                const QString& ipaddress_lan) {
  log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic] START "), true);
  cloud_.ClientsSameLan(ipaddress_public, ipaddress_lan,
                        [this, id_to_wol](bool ok, const QList<TSameLanComputer>& computers) {
                          if (!ok) {
                            log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic] error raised, with message : the cloud call failed"),
                                true);
                            return;
                          }
                          // Marks the first computer actually written to, not position 0: entries
                          // skipped for a missing MAC address do not use it up. That one gets
                          // giveSocketMsgBack "1", the later ones "0".
                          bool first = true;
                          for (int position = 0; position < computers.size(); ++position) {
                            const TSameLanComputer& c = computers.at(position);
                            if (c.macAddress.isEmpty()) continue;
                            SendToClientToWakeUpAnotherClient(c.idRemote, id_to_wol, c.macAddress,
                                                              first ? QStringLiteral("1") : QStringLiteral("0"));
                            log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic] PrimaryForm.SendToClientToWakeUpAnotherClient PCSL.mac_address: ") +
                                    c.macAddress,
                                true);
                            first = false;
                            // Tested only after a send. With MAC addresses at positions 0, 3 and
                            // 5, the computers at 0 and 3 get a message and the loop ends. With
                            // the first one at position 6, that single message still goes out
                            // before the loop ends.
                            if (position >= kLastWolPosition) break;
                          }
                        });
}

// clientToWol appears only in the error line; the message itself carries just the MAC addresses
// and the flag.
bool TInvitations::SendToClientToWakeUpAnotherClient(const QString& destClient, const QString& clientToWol,
                                                     const QString& mac_addresses, const QString& giveSocketMsgBack) {
  try {
    Json payload = Json::object();
    payload["mac_addresses"] = toStd(mac_addresses);
    payload["giveSocketMsgBack"] = toStd(giveSocketMsgBack);
    sendPeerMessage_(destClient, QStringLiteral("wol"),
                     QString::fromUtf8(MorvaneJson::dump(payload, MorvaneJson::Escape::Ascii)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendToClientToWakeUpAnotherClient] wakeonlan wan mac ") + mac_addresses +
            QStringLiteral(" destClient ") + destClient + QStringLiteral(" clientToWol ") + clientToWol +
            QStringLiteral(" error") + QString::fromUtf8(e.what()),
        true);
  }
  return true;
}
