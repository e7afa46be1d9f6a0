// The outside real-time audio engine: a layer outside the engine's own modules installs its
// opener once (when its library loads); every start-up opens it under "driver" unless the
// preference "disable-ulvix" is true. The opener registers the classes "driver.ulvix" and
// "codec.ulvix" and makes the cell "driver.ulvix".
#pragma once

#include <cstdint>

struct mx_cell;

// The class of the outside engine's codec: a received track it decodes conceals what is lost and
// plays on its own clock.
inline constexpr char kMxAudioEngineCodec[] = "codec.ulvix";

struct mx_audio_engine {
  const char* name;
  int32_t (*open)(mx_cell* driver);
};

// The last installed engine wins; null uninstalls.
void mx_audio_engine_install(const mx_audio_engine* engine);
// 0 when none is installed, when it is disabled, or when it opened; else the opener's code.
int32_t mx_audio_engine_open(mx_cell* driver);
