// The outside audio engine of the casting engine: the cell classes "driver.ulvix" (the cell
// "driver.ulvix": capture of the default sink's monitor, playback to the default sink, and the
// host's "start-audio" / "stop-audio") and "codec.ulvix" (the codec of the audio tracks: Opus in
// and out). Linking this library installs it; the engine opens it at every start-up unless
// "disable-ulvix" is set.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct mx_cell;

namespace ulvix {

// What the driver and the codec pass each other: one frame of interleaved 48 kHz stereo
// samples, its capture time (engine clock, ms) and, on the receive side, its arrival and its
// first sample's number on the sender's sample clock (the RTP time, continued by the decoder
// across a restart of that clock).
struct PcmFrame {
  const int16_t* pcm;
  int frames;
  uint32_t capture_ms;
  int64_t arrival_ms;
  int64_t sample_clock;
  // Received sound: its channel's quality cell, which knows when the pictures that go with it
  // are shown, and holds pictures back to the sound.
  mx_cell* qoe = nullptr;
  // Received sound: the decoder's concealment of a stretch missing before the next frame (it
  // plays as a gap), and what fills in for the sound where none has come (its decoder's).
  bool concealed = false;
  const std::function<bool(int16_t* out, int frames)>* conceal = nullptr;
};

// Registers both classes and makes "driver.ulvix" under `driver`; the engine's opener.
int32_t open_engine(mx_cell* driver);
// Installs the opener with the engine (also done when the library loads).
void install();

}  // namespace ulvix
