// The video-quality presets and the defaults of the client's settings objects.

#include "engine/core/ice_servers.h"
#include "engine/core/video_quality.h"

#include <gtest/gtest.h>

namespace {

// Going down from the highest quality, the frame rate falls and the bit rate grows (a
// sharper picture at fewer frames); every preset starts below its maximum, and a level
// without a preset gives nothing.
TEST(VideoQuality, PresetsTradeFrameRateAgainstBitRate) {
  const TMRTCVideoQualitySettings settings;
  const TMRTCVideoQualty order[] = {TMRTCVideoQualty::VQ_Highest, TMRTCVideoQualty::VQ_Medium,
                                    TMRTCVideoQualty::VQ_Lower};
  for (size_t i = 0; i < std::size(order); ++i) {
    const TMRTCVideoQualityParameter p = settings.getVideoParameters(order[i]);
    SCOPED_TRACE(int(order[i]));
    EXPECT_GT(p.MaxFramerate, 0);
    EXPECT_LE(p.MinFramerate, p.MaxFramerate);
    EXPECT_LE(p.MinBitRate, p.MaxBitRate);
    EXPECT_LE(p.StartBitRate, p.MaxBitRate);
    if (i == 0) continue;
    const TMRTCVideoQualityParameter better = settings.getVideoParameters(order[i - 1]);
    EXPECT_LT(p.MaxFramerate, better.MaxFramerate);
    EXPECT_GT(p.MaxBitRate, better.MaxBitRate);
    EXPECT_GT(p.MinBitRate, better.MinBitRate);
  }
  for (const TMRTCVideoQualty none : {TMRTCVideoQualty::VQ_NONE, TMRTCVideoQualty(9)})
    EXPECT_EQ(settings.getVideoParameters(none), (TMRTCVideoQualityParameter{TVideoCodec::VP8, 0, 0, 0, 0, 0}));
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
