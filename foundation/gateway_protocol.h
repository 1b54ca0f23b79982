#pragma once
// The words of the gateway protocol, in one place below both of its ends: the main program's
// link (connection/) and the cloud service's gateway (cloudservice/). Header only, so the service
// takes the words without linking the connection controller.
//
// One JSON object per WebSocket text message, its kind in "msg"; besides, the plain texts
// "ping", "pong" and "IDNOTFOUND". Peer messages travel inside the "message" envelope.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <string_view>

#include "foundation/json_message.h"

namespace GatewayProtocol {

// ---- plain texts ----
inline constexpr const char* kPing = "ping";
inline constexpr const char* kPong = "pong";
inline constexpr const char* kIdNotFound = "IDNOTFOUND";

// ---- "msg" values ----
inline constexpr const char* kMsg = "msg";
inline constexpr const char* kMsgLogin = "login";
inline constexpr const char* kMsgUpdateLogin1 = "updatelogin1";
inline constexpr const char* kMsgUpdateDisplaySettings = "updatedisplaysettings";
inline constexpr const char* kMsgAddToBook = "addtobook";
inline constexpr const char* kMsgAutoAddToBook = "autoaddtobook";
inline constexpr const char* kMsgRemFromBook = "remfrombook";
inline constexpr const char* kMsgMessage = "message";
inline constexpr const char* kMsgResponse = "response";
inline constexpr const char* kMsgNotification = "notification";
// The gateway's own command messages carry "msg":"cmd" besides the "cmd" key.
inline constexpr const char* kMsgCmd = "cmd";

// ---- "type" values of responses and notifications ----
inline constexpr const char* kType = "type";
inline constexpr const char* kTypeLogin = "login";
inline constexpr const char* kTypeUpdateLogin = "updatelogin";
inline constexpr const char* kTypeHostInBook = "hostinbook";
inline constexpr const char* kTypeRemFromBook = "remfrombook";
inline constexpr const char* kTypeAddToBook = "addtobook";

inline constexpr const char* kResult = "result";
inline constexpr const char* kResultAuthorized = "authorized";
inline constexpr const char* kResultUnauthorized = "unauthorized";
inline constexpr const char* kResultBlocked = "blocked";
inline constexpr const char* kResultOk = "ok";
inline constexpr const char* kResultKo = "ko";
inline constexpr const char* kError = "error";

// ---- commands ----
inline constexpr const char* kCmd = "cmd";
inline constexpr const char* kCmdDisconnect = "disconnect";
inline constexpr const char* kCmdTerminate = "terminate";
inline constexpr const char* kCmdUpdate = "update";
inline constexpr const char* kCmdUninstall = "uninstall";

// ---- peer-message types ----
inline constexpr const char* kPeerInit = "init";
inline constexpr const char* kPeerOffer = "offer";
inline constexpr const char* kPeerAnswer = "answer";
inline constexpr const char* kPeerCandidate = "candidate";
inline constexpr const char* kPeerNotAllowed = "notallowed";
// A "notallowed" whose approval prompt closed unanswered carries this payload; a controller
// that does not know it takes the message as any refusal.
inline constexpr const char* kRefusalReason = "reason";
inline constexpr const char* kRefusalNoAnswer = "noanswer";
inline constexpr const char* kPeerConErr = "conerr";
inline constexpr const char* kPeerInvite = "invite";
inline constexpr const char* kPeerSessionInvite = "session_invite";
inline constexpr const char* kPeerWol = "wol";
inline constexpr const char* kPeerWolOk = "wolok";

// ---- keys both ends read ----
inline constexpr const char* kControl = "control";
inline constexpr const char* kIdRemote = "id_remote";
inline constexpr const char* kPasswordRemote = "password_remote";
inline constexpr const char* kRemoteGuid = "remote_guid";
inline constexpr const char* kGuidRemote = "guid_remote";
inline constexpr const char* kDeviceGuid = "device_guid";
inline constexpr const char* kOperatorUser = "operator_user";
inline constexpr const char* kOperatorPwd = "operator_pwd";
inline constexpr const char* kToken = "token";
inline constexpr const char* kTokenUser = "token_user";
inline constexpr const char* kBetaChannel = "beta_channel";
inline constexpr const char* kYourIp = "your_ip";
inline constexpr const char* kAccessToken = "access_token";
inline constexpr const char* kExpiresIn = "expires_in";
inline constexpr const char* kAddressBooks = "addressbooks";
inline constexpr const char* kIceServers = "iceservers";
inline constexpr const char* kInfoVersion = "info_version";
inline constexpr const char* kIdTarget = "id_target";
inline constexpr const char* kPasswordTarget = "password_target";
inline constexpr const char* kHashedPassword = "hashed_password";
inline constexpr const char* kIdGroup = "id_group";
inline constexpr const char* kMaUsername = "ma_username";
inline constexpr const char* kIdComputer = "id_computer";
inline constexpr const char* kIdLicense = "id_license";
inline constexpr const char* kIdMasterAccount = "id_master_account";
inline constexpr const char* kFrom = "from";
inline constexpr const char* kTo = "to";
inline constexpr const char* kPayload = "payload";
inline constexpr const char* kIpAddressPublic = "ipaddress_public";

// The "control" digest of a join: lower-case hexadecimal SHA-256 of the UTF-8 bytes of the
// access password followed by the proof constant.
inline QString ControlDigest(const QString& accessPassword, const QString& proofConstant) {
  return QString::fromLatin1(
      QCryptographicHash::hash((accessPassword + proofConstant).toUtf8(), QCryptographicHash::Sha256)
          .toHex());
}

// Keys whose values are secrets; a text written to a log or a trace shows "***" instead.
inline bool IsSecretKey(std::string_view key) {
  for (const char* k : {kControl, kPasswordRemote, kOperatorPwd, kPasswordTarget, kToken,
                        kTokenUser, kAccessToken, "password", "cr_password", "sdp"})
    if (key == k) return true;
  return false;
}

namespace detail {
inline void redact(MorvaneJson::Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (IsSecretKey(it.key())) {
        if (!it.value().is_null()) it.value() = "***";
      } else if (it.key() == kPayload && it.value().is_string()) {
        // The payload is JSON text in a string: an offer or answer carries an SDP.
        auto inner = MorvaneJson::parseObject(QByteArray::fromStdString(it.value().get<std::string>()));
        if (inner) {
          redact(*inner);
          it.value() = MorvaneJson::dump(*inner).toStdString();
        }
      } else {
        redact(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) redact(element);
  }
}
}  // namespace detail

// A gateway text as it may be logged: secrets of a JSON message replaced by "***"; a text that
// is not JSON is shown only when it is one of the plain words, else by its length.
inline QString TextForLog(const QByteArray& text) {
  auto parsed = MorvaneJson::parse(text);
  if (!parsed) {
    if (text == kPing || text == kPong || text == kIdNotFound) return QString::fromLatin1(text);
    return QStringLiteral("<%1 bytes, not JSON>").arg(text.size());
  }
  detail::redact(*parsed);
  return QString::fromUtf8(MorvaneJson::dump(*parsed));
}

}  // namespace GatewayProtocol
