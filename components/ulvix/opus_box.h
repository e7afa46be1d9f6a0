// Opus for the audio engine: 48 kHz stereo, low-delay mode, one frame of 10 or 20 ms per packet.
// The engine's audio payload is the Opus packet and its CRC-32 (4 bytes, big-endian): Opus
// decodes almost any bytes, so a packet cut or damaged on its way would play as noise.
#pragma once

#include <cstdint>
#include <mutex>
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
  // `frames` samples of the decoder's concealment (a multiple of 2.5 ms, at most 120 ms): of the
  // packet before `next` where `next` carries it (in-band FEC), else continuing what it last
  // decoded. False without a decoder.
  bool conceal(int frames,
               std::vector<int16_t>* out,
               const uint8_t* next = nullptr,
               int length = 0);

 private:
  OpusDecoder* dec_ = nullptr;
};

// The receive side's decoding on the sender's sample clock. A packet that follows a stretch
// missing from that clock (lost, or refused as damaged) brings the concealment of the stretch
// with it, continuing the sound before it; a packet older than what was decoded (a resend come
// too late) is dropped, its place taken. While no packet comes, the playback may ask for more
// concealment (conceal()); what of it was played counts against the stretch the next packet
// finds missing. Its calls come from the decoding and the playback threads.
class SoundDecoder {
 public:
  bool open();
  struct Decoded {
    // The concealment of the stretch missing before the packet (empty: none), its first sample
    // on the sender's clock and its length in ms.
    std::vector<int16_t> concealed;
    int64_t concealed_clock = -1;
    int concealed_ms = 0;
    std::vector<int16_t> pcm;  // the packet's own sound
  };
  enum Result { kDecoded, kTooLate, kMalformed };
  // One packet whose first sample is `clock` on the sender's sample clock (32 bits, wrapping).
  Result decode(const uint8_t* data, int length, uint32_t clock, Decoded* out);
  // `frames` samples continuing the sound last decoded; false before the first packet.
  bool conceal(int16_t* out, int frames);

 private:
  std::mutex lock_;
  OpusReceive dec_;
  int64_t end_ = -1;            // the sender's clock after the last packet decoded
  int64_t handed_ = 0;          // concealment handed out since (samples)
  std::vector<int16_t> spare_;  // concealment made but not yet handed out
};

}  // namespace ulvix
