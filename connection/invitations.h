#pragma once
// Connecting without a typed ID and password, and waking sleeping computers: connection
// strings, the "invite" that swaps the roles of a host and its controller, session invitations
// sent to chosen IDs and received into the inbox, and wake-on-LAN directly or through another
// computer of the target's network ("wol" / "wolok").
//
// Runs on the user-interface thread, which alone reads and writes the list of sent invitations
// (no lock). The wake-on-LAN-over-the-network job waits its 5 s on a timer and asks the cloud
// through callbacks, so nothing blocks and a test fires it at once.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "connection/gateway_socket.h"

class TOutgoingConnection;

// The rights a session invitation gives its invitee ("1"/"0" flags in "session_invite" and in
// the invitee's connection request).
struct TInvitationRights {
  bool AllowFileSharing = false;
  bool AllowOnlyVieving = false;
  bool ShareClipboard = false;
  bool NeedApprovation = false;
  bool operator==(const TInvitationRights&) const = default;
};

class TInvitations {
 public:
  struct Deps {
    IConnectionEnvironment& env;
    IConnectionWindow& window;
    ICloudCalls& cloud;
    IConnectionStore& store;
    IGatewayTimers& timers;
    TOutgoingConnection& outgoing;
    std::function<void(const QString& to, const QString& type, const QString& payload)> sendPeerMessage;
    std::function<QStringList()> connectedControllers;
    std::function<void(const QString& id, CT_TReasonsToDisconnect reason)> disconnectControl;
  };
  explicit TInvitations(const Deps& deps);
  ~TInvitations();

  // ---- codes
  // An empty code means the ID box's text.
  void ConnectionWithConnectCODE(const QString& code, const QString& hashed_password, const QString& prov);
  void ConnectionWithInviteCODE(const QString& code, const QString& hashedFlag, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation);

  // ---- "invite": a host asks its controller to connect back
  void SendInviteToConnect(const QString& id);
  bool SendInviteToConnect2(const QString& id);
  // Ctrl+I in the ID box: asks first.
  void AskAndSendInviteToConnect(const QString& id);
  // A received "invite" (from: the gateway-stamped sender).
  void RevertConnection(const QString& from, const QString& code);

  // ---- session invitations
  bool SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note,
                           bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard, bool NeedApprovation);
  void ReceiveSessionInvite(const QString& from, const QString& payloadJson);
  // Whether this computer sent `inviteeId` a session invitation that has not expired and gives
  // exactly `requested`. A connection request carries an invitation's rights but not its code,
  // and anyone who knows the access password can write those rights: only an invitation this
  // computer really sent to that caller lets them replace the own settings.
  bool SentInvitationGives(const QString& inviteeId, const TInvitationRights& requested);

  // ---- wake-on-LAN
  // From a history or address-book row; `alwaysOverNetwork` for the address-book tile.
  void WakeOnLan(const QString& ipPublic, const QString& ipLan, const QString& id, const QStringList& macs,
                 bool alwaysOverNetwork = false);
  bool SendToClientToWakeUpAnotherClient(const QString& destClient, const QString& clientToWol,
                                         const QString& mac_addresses, const QString& giveSocketMsgBack);
  // The pass of TTHWakeOnLanOverWan after its wait (public for tests).
  void GetClientSameIpAddressPublic(const QString& id_to_wol, const QString& ipaddress_public,
                                    const QString& ipaddress_lan);
  int wakeOnLanDelayMs = 5000;

 private:
  void log(const QString& line, bool always = false) const;
  struct SentInvitation {
    QDateTime expiryLocal;
    TInvitationRights rights;
  };
  // One entry per invitee and rights; a later invitation with the same rights extends it.
  void remember(const QString& inviteeId, const SentInvitation& sent);
  void forgetExpiredInvitations();

  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  ICloudCalls& cloud_;
  IConnectionStore& store_;
  IGatewayTimers& timers_;
  TOutgoingConnection& outgoing_;
  std::function<void(const QString&, const QString&, const QString&)> sendPeerMessage_;
  std::function<QStringList()> connectedControllers_;
  std::function<void(const QString&, CT_TReasonsToDisconnect)> disconnectControl_;
  std::unique_ptr<IGatewayTimer> THWakeOnLanOverWan;
  // Session invitations sent since the start, by invitee ID; expired ones are dropped as they
  // are met. Kept in memory only: after a restart an invitee's rights are the own settings.
  QHash<QString, QList<SentInvitation>> sentInvitations_;
};
