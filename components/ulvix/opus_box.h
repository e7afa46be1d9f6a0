// Opus for the audio engine: 48 kHz stereo, low-delay mode, one frame of 10 or 20 ms per packet.
// The engine's audio payload is the Opus packet and its CRC-32 (4 bytes, big-endian): Opus
// decodes almost any bytes, so a packet cut or damaged on its way would play as noise.
#pragma once

#include <cstdint>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace ulvix {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kMaxPacket = 1500;
constexpr int kCheckBytes = 4;

// The payload of an Opus packet: the packet with its check appended (empty stays empty).
std::vector<uint8_t> with_check(std::vector<uint8_t> opus);
// The length of the Opus packet in a payload whose check matches, else -1.
int checked_length(const uint8_t* payload, int length);

class OpusSend {
 public:
  OpusSend() = default;
  ~OpusSend();
  OpusSend(const OpusSend&) = delete;
  OpusSend& operator=(const OpusSend&) = delete;
  // False (and nothing made) for a bitrate or frame length Opus does not take.
  bool open(int kbps, int frame_ms);
  // One frame of interleaved samples (frame_ms long); the packet, empty on a failure.
  std::vector<uint8_t> encode(const int16_t* pcm, int frames);
  int frame_samples() const { return frame_samples_; }

 private:
  OpusEncoder* enc_ = nullptr;
  int frame_samples_ = 0;
};

class OpusReceive {
 public:
  OpusReceive() = default;
  ~OpusReceive();
  OpusReceive(const OpusReceive&) = delete;
  OpusReceive& operator=(const OpusReceive&) = delete;
  bool open();
  // Interleaved samples of one packet; false for a malformed or truncated one (out untouched).
  bool decode(const uint8_t* data, int length, std::vector<int16_t>* out);

 private:
  OpusDecoder* dec_ = nullptr;
};

}  // namespace ulvix
