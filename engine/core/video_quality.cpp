/*
 * Holds one preset per quality level in a map filled at construction, hands out copies, and writes
 * a chosen one into a caller's constraints and codec.
 */
#include "engine/core/video_quality.h"

// Each row gives the codec, the minimum and maximum frame rate, then the start, maximum and
// minimum bit rate in bits per second.
TMRTCVideoQualitySettings::TMRTCVideoQualitySettings() {
  // The level with the highest frame rate gets the lowest bit rates.
  presets_.insert(TMRTCVideoQualty::VQ_Highest,
                  {TVideoCodec::H264, 5, 50, 250000, 1200000, 400000});
  presets_.insert(TMRTCVideoQualty::VQ_Medium,
                  {TVideoCodec::H264, 5, 15, 500000, 2000000, 1000000});
  presets_.insert(TMRTCVideoQualty::VQ_Lower,
                  {TVideoCodec::H264, 2, 10, 500000, 4000000, 1500000});
}

TMRTCVideoQualityParameter TMRTCVideoQualitySettings::getVideoParameters(
    TMRTCVideoQualty level) const {
  return presets_.value(level, TMRTCVideoQualityParameter{});
}

// MaxWidth and MaxHeight of the constraints are not touched.
void ApplyVideoQualityParameter(const TMRTCVideoQualityParameter& preset,
                                TVideoConstraints& constraints, TVideoCodec& codec) {
  constraints.MinFramerate = preset.MinFramerate;
  constraints.MaxFramerate = preset.MaxFramerate;
  constraints.StartBitRate = preset.StartBitRate;
  constraints.MaxBitRate = preset.MaxBitRate;
  constraints.MinBitRate = preset.MinBitRate;
  codec = preset.selVCodec;
}
