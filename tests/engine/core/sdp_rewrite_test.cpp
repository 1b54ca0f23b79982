// SDP rewriting on recorded descriptions: codec preference, bit-rate limits and the
// Opus bit rate, and which of them a local and a remote description get.

#include "engine/core/sdp_rewrite.h"

#include <gtest/gtest.h>

using namespace SdpRewrite;

namespace {

// An offer as an engine with H264 and VP8 writes it (trimmed to the lines that matter).
const QString kOffer = QStringLiteral(
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 103 11\r\n"
    "a=mid:audio\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:103 ISAC/16000\r\n"
    "a=rtpmap:11 L16/8000\r\n"
    "a=fmtp:11 x=1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100\r\n"
    "a=mid:video\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:99 rtx/90000\r\n"
    "a=rtpmap:100 H264/90000\r\n"
    "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n");

// Returns the first match only, or a null string if there is none. End the prefix with a space
// when looking for a payload: "a=fmtp:11" would also find the line of 111.
QString lineStartingWith(const QString& sdp, const QString& prefix) {
  for (const QString& line : SplitLines(sdp))
    if (line.startsWith(prefix)) return line;
  return {};
}

struct PreferCase {
  const char* name;
  QString codec;
  bool audio;
  QString expectedMediaLine;
};

TEST(SdpRewrite, PreferCodecMovesTheCodecsPayloadsToTheFront) {
  // H264 has the payloads 98 and 100. They move to the front in their old order, and 96 97 99
  // follow in theirs; the rtx payloads don't travel with the codec. VP8 is first already, so its
  // line doesn't change.
  const PreferCase cases[] = {
      {"H264 video", "H264", false, "m=video 9 UDP/TLS/RTP/SAVPF 98 100 96 97 99"},
      {"VP8 video", "VP8", false, "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100"},
      {"ISAC audio", "ISAC", true, "m=audio 9 UDP/TLS/RTP/SAVPF 103 111 11"},
      {"codec names are case-sensitive", "h264", false, "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100"},
  };
  for (const PreferCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = PreferCodec(kOffer, c.codec, c.audio);
    EXPECT_EQ(lineStartingWith(out, c.audio ? "m=audio" : "m=video"), c.expectedMediaLine);
    // The rebuilt text must still end with a line break after its last line.
    EXPECT_TRUE(out.endsWith("\r\n"));
  }
}

TEST(SdpRewrite, PreferCodecLeavesTextsWithoutMediaLineOrCodecAlone) {
  // The codec is described here, but there is no m=video line whose payloads could be reordered.
  const QString noVideo = "v=0\r\na=rtpmap:98 H264/90000\r\n";
  EXPECT_EQ(PreferCodec(noVideo, "H264", false), noVideo);
  EXPECT_EQ(PreferCodec(kOffer, "VP9", false), kOffer);
  // The media line lists no payloads, so 98 isn't added to it. Only the line breaks change: they
  // become CR LF, and the last line gets one too.
  EXPECT_EQ(PreferCodec("m=video 9 RTP\na=rtpmap:98 H264/90000", "H264", false),
            "m=video 9 RTP\r\na=rtpmap:98 H264/90000\r\n");
  EXPECT_EQ(PreferCodec("m=video 9 P 98\r\na=rtpmap:98 H264/90000\r\n", "H264", false),
            "m=video 9 P 98\r\na=rtpmap:98 H264/90000\r\n");
}

TEST(SdpRewrite, PreferCodecNeverAddsAPayloadTheMediaLineLacks) {
  // Two video sections, each with its own H264 payload. 121 belongs to the second only, and there
  // it moves ahead of 120. The prefix ending in 1 skips the first section, whose payloads start
  // with 9.
  const QString sdp = "m=video 9 P 96 98\r\na=rtpmap:98 H264/90000\r\nm=video 9 P 120 121\r\n"
                      "a=rtpmap:121 H264/90000\r\n";
  EXPECT_EQ(lineStartingWith(PreferCodec(sdp, "H264", false), "m=video 9 P 1"), "m=video 9 P 121 120");
}

TEST(SdpRewrite, VideoBitratesGoToH264FormatLinesAndBandwidthLine) {
  // The arguments are start, maximum and minimum in bits per second, while the SDP has them in
  // thousands: 250000 becomes 250. Both H264 format lines get the suffix and the Opus line stays
  // as it was.
  const QString out = AddVideoBitrates(kOffer, 250000, 1200000, 400000);
  const QStringList lines = SplitLines(out);
  const QString suffix = ";x-google-start-bitrate=250;x-google-max-bitrate=1200;x-google-min-bitrate=400";
  EXPECT_TRUE(lineStartingWith(out, "a=fmtp:98 ").endsWith(suffix));
  EXPECT_TRUE(lineStartingWith(out, "a=fmtp:100 ").endsWith(suffix));
  EXPECT_EQ(lineStartingWith(out, "a=fmtp:111 "), "a=fmtp:111 minptime=10;useinbandfec=1");
  const qsizetype mid = lines.indexOf("a=mid:video");
  ASSERT_GE(mid, 0);
  // The bandwidth line carries the maximum and comes directly after the mid line of the video
  // section. A count of one shows that the audio section got none.
  EXPECT_EQ(lines[mid + 1], "b=AS:1200");
  EXPECT_EQ(lines.filter("b=AS:").size(), 1);
}

TEST(SdpRewrite, VideoBitratesOnlyWhatIsSet) {
  // 0 means "not set" and leaves the entry out. 1500 becomes 1 because the division drops the
  // remainder. Without a maximum there is no bandwidth line either.
  const QString out = AddVideoBitrates(kOffer, 0, 0, 1500);
  EXPECT_TRUE(lineStartingWith(out, "a=fmtp:98 ").endsWith("profile-level-id=42001f;x-google-min-bitrate=1"));
  EXPECT_FALSE(out.contains("b=AS:"));
}

TEST(SdpRewrite, OpusBitrateIsWrittenInBitsPerSecondOnItsOwnFormatLineOnly) {
  // The bit rate is given in thousands. Opus expects bits per second, so 32 is written as 32000,
  // whereas the video case in the next test writes its 800 unchanged.
  const QString out = SetCodecBitrate("opus", false, kOffer, 32);
  EXPECT_EQ(lineStartingWith(out, "a=fmtp:111 "), "a=fmtp:111 minptime=10;useinbandfec=1; maxaveragebitrate=32000");
  // The format line of payload 11 is not the one of 111.
  EXPECT_EQ(lineStartingWith(out, "a=fmtp:11 "), "a=fmtp:11 x=1");
}

TEST(SdpRewrite, CodecBitrateAddsAFormatLineWhenThereIsNone) {
  const QString out = SetCodecBitrate("VP8", true, kOffer, 800);
  const QStringList lines = SplitLines(out);
  const qsizetype rtpmap = lines.indexOf("a=rtpmap:96 VP8/90000");
  ASSERT_GE(rtpmap, 0);
  // VP8 has no format line in the offer, so one is inserted right below its rtpmap line, using the
  // payload number 96 found there.
  EXPECT_EQ(lines[rtpmap + 1], "a=fmtp:96 x-google-start-bitrate=800");
  // G722 isn't in the offer, so there is no payload to attach a rate to and the text comes back
  // unchanged.
  EXPECT_EQ(SetCodecBitrate("G722", false, kOffer, 32), kOffer);
}

TEST(SdpRewrite, LocalDescriptionGetsPreferenceOnlyRemoteGetsLimitsToo) {
  TSdpRewriteSettings s;
  s.VideoCodec = TVideoCodec::H264;
  s.AudioBitrate = 32;
  s.VideoConstraints.StartBitRate = 250000;
  s.VideoConstraints.MaxBitRate = 1200000;
  s.VideoConstraints.MinBitRate = 400000;
  // The local description only has its payloads reordered, although the settings hold rates as
  // well. The limits show up in the remote one, below.
  const QString local = RewriteLocalSdp(kOffer, s);
  EXPECT_EQ(lineStartingWith(local, "m=video"), "m=video 9 UDP/TLS/RTP/SAVPF 98 100 96 97 99");
  EXPECT_FALSE(local.contains("x-google"));
  EXPECT_FALSE(local.contains("maxaveragebitrate"));
  const QString remote = RewriteRemoteSdp(kOffer, s);
  EXPECT_EQ(lineStartingWith(remote, "m=video"), "m=video 9 UDP/TLS/RTP/SAVPF 98 100 96 97 99");
  EXPECT_TRUE(remote.contains("x-google-max-bitrate=1200"));
  EXPECT_TRUE(remote.contains("b=AS:1200"));
  EXPECT_TRUE(remote.contains("maxaveragebitrate=32000"));

  s.VideoCodec = TVideoCodec::VP8;
  s.AudioBitrate = 0;
  const QString vp8 = RewriteRemoteSdp(kOffer, s);
  // The bandwidth line belongs to the video section and not to a codec, so it is written for VP8
  // too.
  EXPECT_TRUE(vp8.contains("b=AS:1200"));
  EXPECT_FALSE(lineStartingWith(vp8, "a=fmtp:96").contains("x-google")) << "VP8 has no format line to extend";

  s.VideoCallEnabled = false;
  s.AudioCallEnabled = false;
  // With both calls switched off, the codec and the limits still in the settings must have no
  // effect, down to the last byte.
  EXPECT_EQ(RewriteRemoteSdp(kOffer, s), kOffer);
}

TEST(SdpRewrite, LineBreaksOfAnyKindBecomeCrLf) {
  EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), QStringList({"a", "b", "c", "d"}));
  // A final line break ends the last line and doesn't start an empty one. JoinLines puts a break
  // after each line, so splitting and joining again doesn't add blank lines.
  EXPECT_EQ(SplitLines("a\r\n"), QStringList({"a"}));
  EXPECT_EQ(JoinLines({"a", "b"}), "a\r\nb\r\n");
}

}  // namespace
