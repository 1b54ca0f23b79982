// Reading the relayed peer messages and building the ICE URLs.

#include <gtest/gtest.h>

#include "viewer/peer_signalling.h"

namespace {

// Feeds literal JSON lines to GF_ReadRelayedPeerMessage and plain field values to GF_IceServerUrl,
// then compares the results; no connection is opened. The envelope cases are independent rows of a
// table. The sender-value test instead depends on state: the reader also writes to the global
// GV_ViewerSession, so its reset and its two reads must stay in this order.
TEST(RelayedPeerMessage, EnvelopesAndPayloads) {
  struct Case {
    const char* line;
    bool valid, hasPayload;
    const char* sdpType;
    const char* sdp;
    const char* candidate;
  };
  // A line is valid only with both "from" and "type". An unreadable payload clears hasPayload but
  // leaves the message valid, as the "not json" row shows.
  const Case cases[] = {
      {R"({"msg":"message","from":"9","type":"offer","device":"PC","payload":{"type":"offer","sdp":"v=0"}})", true,
       true, "offer", "v=0", ""},
      // an offer without "sdp" gives an empty one
      {R"({"from":"9","type":"offer","payload":{"type":"offer"}})", true, true, "offer", "", ""},
      // iOS carries its payload as a JSON text
      {R"({"from":"9","type":"candidate","device":"IOS","payload":"{\"id\":\"0\",\"label\":\"1\",\"candidate\":\"c1\"}"})",
       true, true, "", "", "c1"},
      {R"({"from":"9","type":"init"})", true, false, "", "", ""},
      {R"({"from":"9","type":"offer","payload":"not json"})", true, false, "", "", ""},
      {R"({"type":"offer"})", false, false, "", "", ""},
      {R"({"from":"9"})", false, false, "", "", ""},
      {"garbage", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    const TRelayedPeerMessage m = GF_ReadRelayedPeerMessage(c.line);
    // The rows have no names, so each check prints its JSON line on failure.
    EXPECT_EQ(m.valid, c.valid) << c.line;
    EXPECT_EQ(m.hasPayload, c.hasPayload) << c.line;
    EXPECT_EQ(m.sdpType.toStdString(), c.sdpType) << c.line;
    EXPECT_EQ(m.sdp.toStdString(), c.sdp) << c.line;
    EXPECT_EQ(m.candidate.toStdString(), c.candidate) << c.line;
  }
}

TEST(RelayedPeerMessage, SenderValuesWithDefaultsAndInviteOnlyFields) {
  // A GUID left in the session by an earlier test would be kept and fail the "G" check below.
  GV_ViewerSession() = TViewerSessionValues{};
  TRelayedPeerMessage m = GF_ReadRelayedPeerMessage(
      R"({"from":"9","type":"init","computer_name":"pc","fullremoteversion":"x","ShareClipboard":"1","remoteguid":"G"})");
  EXPECT_EQ(m.values.Computer_name, "pc");
  EXPECT_EQ(m.values.Device, "PC");
  EXPECT_EQ(m.values.VersionRemote, "0");
  // The text "x" is not a number and reads as 0.
  EXPECT_EQ(m.values.FullRemoteVersion, 0);
  EXPECT_FALSE(m.values.ShareClipboard);  // read only with "Invite"
  EXPECT_EQ(GV_ViewerSession().GV_GuidHost, "G");
  // The session is not reset here, so "H" arrives while "G" is already stored.
  m = GF_ReadRelayedPeerMessage(
      R"({"from":"9","type":"init","Invite":"1","ShareClipboard":"1","AllowOnlyVieving":"1","fullremoteversion":"40600001","remoteguid":"H"})");
  EXPECT_TRUE(m.values.ShareClipboard);
  EXPECT_TRUE(m.values.AllowOnlyWieving);
  EXPECT_EQ(m.values.FullRemoteVersion, 40600001);
  EXPECT_EQ(GV_ViewerSession().GV_GuidHost, "G");  // the first GUID stays
}

TEST(IceServerUrl, PortAndTransportOnlyWhenGiven) {
  CT_IceServer s;
  s.TType = "turn";
  s.URL = "a.example";
  // Without a port or transport, no bare ":" or "?transport=" is left behind.
  EXPECT_EQ(GF_IceServerUrl(s), "turn:a.example");
  s.port = 3478;
  s.Trasport = "udp";
  EXPECT_EQ(GF_IceServerUrl(s), "turn:a.example:3478?transport=udp");
}

}  // namespace
