// The video-quality presets and the defaults of the client's settings objects.

#include "engine/core/ice_servers.h"
#include "engine/core/video_quality.h"

#include <gtest/gtest.h>

namespace {

struct PresetCase {
  TMRTCVideoQualty level;
  TMRTCVideoQualityParameter expected;
};

TEST(VideoQuality, PresetsTradeFrameRateAgainstBitRate) {
  const PresetCase cases[] = {
      {TMRTCVideoQualty::VQ_Highest, {TVideoCodec::H264, 5, 50, 250000, 1200000, 400000}},
      {TMRTCVideoQualty::VQ_Medium, {TVideoCodec::H264, 5, 15, 500000, 2000000, 1000000}},
      {TMRTCVideoQualty::VQ_Lower, {TVideoCodec::H264, 2, 10, 500000, 4000000, 1500000}},
      {TMRTCVideoQualty::VQ_NONE, {TVideoCodec::VP8, 0, 0, 0, 0, 0}},
      {TMRTCVideoQualty(9), {TVideoCodec::VP8, 0, 0, 0, 0, 0}},
  };
  const TMRTCVideoQualitySettings settings;
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(int(c.level));
    EXPECT_EQ(settings.getVideoParameters(c.level), c.expected);
  }
}

TEST(VideoQuality, ApplyingAPresetFillsConstraintsAndCodecButNotTheFrameSize) {
  TVideoConstraints vc;
  vc.MaxWidth = 1920;
  TVideoCodec codec = TVideoCodec::VP8;
  ApplyVideoQualityParameter(TMRTCVideoQualitySettings().getVideoParameters(TMRTCVideoQualty::VQ_Medium), vc, codec);
  EXPECT_EQ(codec, TVideoCodec::H264);
  EXPECT_EQ(vc.MaxWidth, 1920);
  EXPECT_EQ(vc.MinFramerate, 5);
  EXPECT_EQ(vc.MaxFramerate, 15);
  EXPECT_EQ(vc.StartBitRate, 500000);
  EXPECT_EQ(vc.MaxBitRate, 2000000);
  EXPECT_EQ(vc.MinBitRate, 1000000);
}

TEST(IceServers, SettingsObjectsStartEmptyAndCopyByValue) {
  EXPECT_EQ(TVideoConstraints(), (TVideoConstraints{0, 0, 0, 0, 0, 0, 0}));
  const TPeerConnectionConstraints pc;
  EXPECT_TRUE(pc.ReceiveAudio && pc.ReceiveVideo && pc.DtlsSrtpKeyAgreement);
  int owner = 0;
  TIceServers a(&owner), b;
  EXPECT_EQ(a.Owner(), &owner);
  a.Add("turn:127.0.0.1:3478", "u", "p");
  b.Assign(a);
  a.Items(0).Url = "stun:127.0.0.1:1";
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(b.Items(0).Url, "turn:127.0.0.1:3478");
  EXPECT_EQ(b.Items(0).displayName(), "turn:127.0.0.1:3478");
  EXPECT_EQ(b.Owner(), nullptr);
}

}  // namespace
