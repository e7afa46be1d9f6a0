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
//
// One packet never moves the stream: a packet far off the stream's clock (ahead of it by more
// than the longest stretch concealed or than the packets numbered before it can have held, or
// behind what was decoded and no resend) is dropped as a stray. Only kRestartRun such packets in a
// row, each on the sender's clock just after the one before, are a restart of the sender's clock,
// forwards or backwards: the last of them is decoded and the stream goes on from it (the ones
// before it stay dropped). What is handed on is placed on a sound clock of the decoder's own, the
// sender's continued across its restarts, so that what follows a restart is not older than what
// came before it.
class SoundDecoder {
 public:
  static constexpr int kRestartRun = 3;
  bool open();
  struct Decoded {
    // The concealment of the stretch missing before the packet (empty: none), its first sample
    // on the sound clock and its length in ms.
    std::vector<int16_t> concealed;
    int64_t concealed_clock = -1;
    int concealed_ms = 0;
    std::vector<int16_t> pcm;  // the packet's own sound
    int64_t clock = -1;        // its first sample on the sound clock
    // The packet began the stream anew after a restart of the sender's clock; by how many
    // samples of the sender's clock it moved (the packet's clock less the stream's).
    bool restarted = false;
    int64_t moved = 0;
  };
  enum Result { kDecoded, kTooLate, kMalformed, kStray };
  // One packet whose first sample is `clock` on the sender's sample clock (32 bits, wrapping)
  // and whose sequence number is `seq` (16 bits, wrapping).
  Result decode(const uint8_t* data, int length, uint32_t clock, uint16_t seq, Decoded* out);
  // `frames` samples continuing the sound last decoded; false before the first packet.
  bool conceal(int16_t* out, int frames);

 private:
  std::mutex lock_;
  OpusReceive dec_;
  int64_t end_ = -1;            // the sound clock after the last packet decoded
  uint32_t next_ = 0;           // the sender's clock after it
  uint16_t seq_ = 0;            // its sequence number
  int last_ = 0;                // its length (samples)
  int64_t handed_ = 0;          // concealment handed out since (samples)
  std::vector<int16_t> spare_;  // concealment made but not yet handed out
  // The strays in a row, each just after the one before on the sender's clock: how many, the
  // first one's clock and the clock after the last.
  int run_ = 0;
  uint32_t run_first_ = 0, run_next_ = 0;
};

}  // namespace ulvix
