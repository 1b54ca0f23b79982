#pragma once
// Video-quality presets: each level trades frame rate against bit rate. A caller
// copies a preset into the client's video constraints and codec.

#include "engine/core/ice_servers.h"

#include <QMap>
#include <cstdint>

enum class TMRTCVideoQualty { VQ_NONE = 0, VQ_Lower = 1, VQ_Medium = 2, VQ_Highest = 3 };

struct TMRTCVideoQualityParameter {
  TVideoCodec selVCodec = TVideoCodec::VP8;
  int32_t MinFramerate = 0;
  int32_t MaxFramerate = 0;
  int32_t StartBitRate = 0;
  int32_t MaxBitRate = 0;
  int32_t MinBitRate = 0;
  bool operator==(const TMRTCVideoQualityParameter& other) const = default;
};

class TMRTCVideoQualitySettings {
 public:
  TMRTCVideoQualitySettings();
  // The preset of the level; VQ_NONE (or any level without a preset) gives zeros with VP8.
  TMRTCVideoQualityParameter getVideoParameters(TMRTCVideoQualty level) const;

 private:
  QMap<TMRTCVideoQualty, TMRTCVideoQualityParameter> presets_;
};

// Copies a preset into a client's constraints and codec, the way every caller does.
void ApplyVideoQualityParameter(const TMRTCVideoQualityParameter& preset,
                                TVideoConstraints& constraints, TVideoCodec& codec);
