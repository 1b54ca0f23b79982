/*
 * Turns one relayed JSON line into a TRelayedPeerMessage and builds the URL text for an ICE
 * server. The reading goes in two stages: first the envelope with its sender, type and peer
 * values, then the payload, which is parsed as a JSON object of its own. A failure in either stage
 * is logged and leaves the fields read up to then, so a caller checks valid and then hasPayload.
 */
#include "viewer/peer_signalling.h"

#include <exception>

#include "foundation/json_message.h"
#include "foundation/txt_file_log.h"

using MorvaneJson::Json;

namespace {

// Device and VersionRemote get defaults first; the other fields keep what they held when their key
// is absent.
void readValues(const Json& json, TPeerValues& v) {
  auto has = [&](const char* key) { return MorvaneJson::member(json, key) != nullptr; };
  auto txt = [&](const char* key) { return MorvaneJson::text(json, key); };
  v.Device = QStringLiteral("PC");
  v.VersionRemote = QStringLiteral("0");
  if (has("computer_descr")) v.Computer_descr = txt("computer_descr");
  if (has("computer_name")) v.Computer_name = txt("computer_name");
  if (has("ipaddress_lan")) v.Ipaddress_lan = txt("ipaddress_lan");
  if (has("ipaddress_public")) v.Ipaddress_public = txt("ipaddress_public");
  if (has("organization_name")) v.Organization_name = txt("organization_name");
  if (has("device")) v.Device = txt("device");
  if (has("remoteversion")) v.VersionRemote = txt("remoteversion");
  if (has("fullremoteversion")) {
    bool ok = false;
    const int full = txt("fullremoteversion").trimmed().toInt(&ok);
    v.FullRemoteVersion = ok ? full : 0;
  }
  if (has("UseDefaultICE")) v.UseDefaultICE = txt("UseDefaultICE") == QLatin1String("1");
  if (has("session0")) v.isSession0 = txt("session0") == QLatin1String("1");
  // The four rights are read only with an Invite; a right not sent as "1" then becomes false.
  if (has("Invite")) {
    v.ShareFiles = txt("AllowFileSharing") == QLatin1String("1");
    v.ShareClipboard = txt("ShareClipboard") == QLatin1String("1");
    v.AllowOnlyWieving = txt("AllowOnlyVieving") == QLatin1String("1");
    v.NeedApprovation = txt("NeedApprovation") == QLatin1String("1");
  }
  if (has("remoteguid")) {
    v.Guid = txt("remoteguid");
    // The first guid seen stays for the session; a later one reaches only v.Guid.
    if (GV_ViewerSession().GV_GuidHost.isEmpty()) GV_ViewerSession().GV_GuidHost = v.Guid;
  }
}

}  // namespace

TRelayedPeerMessage GF_ReadRelayedPeerMessage(const QByteArray& JsonTXT) {
  TRelayedPeerMessage m;
  try {
    const std::optional<Json> json = MorvaneJson::parseObject(JsonTXT);
    if (json) {
      m.from = MorvaneJson::text(*json, "from");
      m.type = MorvaneJson::text(*json, "type");
    }
    // Text that is not a JSON object ends here too, as both fields are then still empty.
    if (m.from.isEmpty() || m.type.isEmpty()) {
      GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage] Invalid Message ") + QString::fromUtf8(JsonTXT), true);
      return m;
    }
    m.valid = true;
    m.device = MorvaneJson::text(*json, "device");
    // An own try block, so that a failure in the values does not lose the payload.
    try {
      readValues(*json, m.values);
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TFMain.GetIntPeeerMessage] EX") + QString::fromLocal8Bit(e.what()), true);
    }
    // An iOS host sends its payload as a JSON text, every other host as an object.
    QString payloadText = MorvaneJson::text(*json, "payload");
    if (m.device != QLatin1String("IOS")) {
      // Drops whatever precedes the first brace: x{"id":"0"} becomes {"id":"0"}. Without a brace
      // the payload counts as empty.
      const qsizetype brace = payloadText.indexOf(u'{');
      payloadText = brace < 0 ? QString() : payloadText.mid(brace);
    }
    if (payloadText.isEmpty()) {
      GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload void "));
      return m;
    }
    const std::optional<Json> payload = MorvaneJson::parseObject(payloadText.toUtf8());
    if (!payload) {
      GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload EX") + payloadText, true);
      return m;
    }
    m.hasPayload = true;
    m.sdpType = MorvaneJson::text(*payload, "type");
    m.sdp = MorvaneJson::text(*payload, "sdp");
    m.candidateId = MorvaneJson::text(*payload, "id");
    m.candidateLabel = MorvaneJson::text(*payload, "label");
    m.candidate = MorvaneJson::text(*payload, "candidate");
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  return m;
}

// Type "turn", URL "relay", port 3478 and transport "udp" give turn:relay:3478?transport=udp; port
// 0 and an empty transport leave out their parts.
QString GF_IceServerUrl(const CT_IceServer& server) {
  QString url = server.TType + u':' + server.URL;
  if (server.port != 0) url += u':' + QString::number(server.port);
  if (!server.Trasport.isEmpty()) url += QStringLiteral("?transport=") + server.Trasport;
  return url;
}
