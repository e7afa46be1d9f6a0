#include "components/ulvix/opus_box.h"

#include <opus/opus.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace ulvix {

namespace {
uint32_t crc_of(const uint8_t* data, int length) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}
}  // namespace

std::vector<uint8_t> with_check(std::vector<uint8_t> opus) {
  if (opus.empty())
    return opus;
  const uint32_t crc = crc_of(opus.data(), static_cast<int>(opus.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    opus.push_back(static_cast<uint8_t>(crc >> shift));
  return opus;
}

int checked_length(const uint8_t* payload, int length) {
  if (!payload || length <= kCheckBytes)
    return -1;
  const int n = length - kCheckBytes;
  uint32_t sent = 0;
  for (int i = 0; i < kCheckBytes; ++i)
    sent = sent << 8 | payload[n + i];
  return crc_of(payload, n) == sent ? n : -1;
}

OpusSend::~OpusSend() {
  if (enc_)
    opus_encoder_destroy(enc_);
}

bool OpusSend::open(int kbps, int frame_ms) {
  if ((frame_ms != 10 && frame_ms != 20) || kbps < 6 || kbps > 510)
    return false;
  int err = 0;
  // Restricted low delay: no speech look-ahead, what mirroring needs.
  OpusEncoder* e =
      opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  if (!e || err != OPUS_OK)
    return false;
  opus_encoder_ctl(e, OPUS_SET_BITRATE(kbps * 1000));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
  if (enc_)
    opus_encoder_destroy(enc_);
  enc_ = e;
  frame_samples_ = kRate / 1000 * frame_ms;
  return true;
}

std::vector<uint8_t> OpusSend::encode(const int16_t* pcm, int frames) {
  std::vector<uint8_t> out;
  if (!enc_ || !pcm || frames != frame_samples_)
    return out;
  out.resize(kMaxPacket);
  int n = opus_encode(enc_, pcm, frames, out.data(), kMaxPacket);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

OpusReceive::~OpusReceive() {
  if (dec_)
    opus_decoder_destroy(dec_);
}

bool OpusReceive::open() {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(kRate, kChannels, &err);
  if (!d || err != OPUS_OK)
    return false;
  if (dec_)
    opus_decoder_destroy(dec_);
  dec_ = d;
  return true;
}

bool OpusReceive::decode(const uint8_t* data, int length, std::vector<int16_t>* out) {
  if (!dec_ || !data || length <= 0 || !out)
    return false;
  // Refuse what does not parse before the decoder sees it: a truncated packet can still
  // decode to noise.
  const int samples = opus_packet_get_nb_samples(data, length, kRate);
  if (samples <= 0 || samples > kRate / 1000 * 120)
    return false;
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  unsigned char toc = 0;
  int payload_offset = 0;
  if (opus_packet_parse(data, length, &toc, frames, sizes, &payload_offset) <= 0)
    return false;
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * kChannels);
  int n = opus_decode(dec_, data, length, pcm.data(), samples, 0);
  if (n <= 0)
    return false;
  pcm.resize(static_cast<size_t>(n) * kChannels);
  out->swap(pcm);
  return true;
}

bool OpusReceive::conceal(int frames, std::vector<int16_t>* out, const uint8_t* next, int length) {
  if (!dec_ || !out || frames <= 0 || frames % (kRate / 400) != 0 || frames > kRate / 1000 * 120)
    return false;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * kChannels);
  // With the next packet the decoder takes its in-band copy of the one lost where it has one,
  // and conceals where it has not.
  const int n = next && length > 0 ? opus_decode(dec_, next, length, pcm.data(), frames, 1)
                                   : opus_decode(dec_, nullptr, 0, pcm.data(), frames, 0);
  if (n <= 0)
    return false;
  pcm.resize(static_cast<size_t>(n) * kChannels);
  out->insert(out->end(), pcm.begin(), pcm.end());
  return true;
}

namespace {
// The longest stretch concealed: a longer one is no loss but a stray packet, or the sender's
// clock restarted.
constexpr int64_t kConcealMost = kRate / 2;
constexpr int kConcealStep = kRate / 400;  // the decoder conceals in steps of 2.5 ms
constexpr int kConcealChunk = kRate / 1000 * 120;
}  // namespace

bool SoundDecoder::open() {
  std::lock_guard<std::mutex> g(lock_);
  end_ = -1;
  handed_ = 0;
  spare_.clear();
  run_ = 0;
  return dec_.open();
}

SoundDecoder::Result SoundDecoder::decode(const uint8_t* data,
                                          int length,
                                          uint32_t clock,
                                          uint16_t seq,
                                          Decoded* out) {
  std::lock_guard<std::mutex> g(lock_);
  out->concealed.clear();
  out->concealed_clock = -1;
  out->concealed_ms = 0;
  out->restarted = false;
  out->moved = 0;
  const int frames = data && length > 0 ? opus_packet_get_nb_samples(data, length, kRate) : 0;
  if (frames <= 0)
    return kMalformed;
  int64_t missing = 0;
  int64_t at = clock;  // where the packet goes on the sound clock
  bool restart = false;
  if (end_ >= 0) {
    const int64_t gap = static_cast<int32_t>(clock - next_);
    const bool newer = static_cast<int16_t>(static_cast<uint16_t>(seq - seq_)) > 0;
    // Its place was taken by the sound (or the concealment) played before it came.
    if (gap < 0 && gap >= -kConcealMost && !newer)
      return kTooLate;
    // What lies between it and the sound before it is what the packets numbered between them
    // held: a packet ahead of the clock by more (numbered next, say) is off it, whatever its
    // clock says, or one packet would move the stream.
    const int32_t between = static_cast<int16_t>(static_cast<uint16_t>(seq - seq_)) - 1;
    const bool fills = gap == 0 || (between >= 0 &&
                                    gap <= between * static_cast<int64_t>(std::max(frames, last_)));
    if (gap < 0 || gap > kConcealMost || !fills) {
      // Off the stream's clock: a stray, unless enough of them in a row agree on a new one.
      if (run_ > 0 && clock == run_next_) {
        ++run_;
      } else {
        run_ = 1;
        run_first_ = clock;
      }
      run_next_ = clock + static_cast<uint32_t>(frames);
      if (run_ < kRestartRun)
        return kStray;
      // The ones before it were dropped: their place stays empty.
      restart = true;
      out->moved = static_cast<int32_t>(run_first_ - next_);
      at = end_ + static_cast<int32_t>(clock - run_first_);
    } else {
      missing = gap - handed_;
      at = end_ + gap;
    }
  }
  std::vector<int16_t> pcm;
  if (missing > 0) {
    // First what was made for the playback and not handed out, then the rest of the stretch;
    // its last frame from the packet's in-band copy where it carries one.
    std::vector<int16_t>& c = out->concealed;
    c = spare_;
    c.resize(std::min(c.size(), static_cast<size_t>(missing) * kChannels));
    int64_t left = missing - static_cast<int64_t>(c.size() / kChannels);
    left = (left + kConcealStep - 1) / kConcealStep * kConcealStep;
    const int64_t fec = left >= frames && frames % kConcealStep == 0 ? frames : 0;
    bool made = true;
    for (int64_t plc = left - fec; plc > 0 && made;) {
      const int n = static_cast<int>(std::min<int64_t>(plc, kConcealChunk));
      made = dec_.conceal(n, &c);
      plc -= n;
    }
    if (made && fec > 0)
      dec_.conceal(static_cast<int>(fec), &c, data, length);
    c.resize(std::min(c.size(), static_cast<size_t>(missing) * kChannels));
    out->concealed_clock = end_ + handed_;
    out->concealed_ms = static_cast<int>(c.size() / kChannels * 1000 / kRate);
  }
  if (!dec_.decode(data, length, &pcm))
    return kMalformed;
  out->pcm.swap(pcm);
  out->clock = at;
  out->restarted = restart;
  const auto n = static_cast<int64_t>(out->pcm.size() / kChannels);
  end_ = at + n;
  next_ = clock + static_cast<uint32_t>(n);
  seq_ = seq;
  last_ = static_cast<int>(n);
  run_ = 0;  // a packet decoded ends any run of strays
  handed_ = 0;
  spare_.clear();
  return kDecoded;
}

bool SoundDecoder::conceal(int16_t* out, int frames) {
  std::lock_guard<std::mutex> g(lock_);
  if (end_ < 0 || frames <= 0)
    return false;
  const auto want = static_cast<size_t>(frames) * kChannels;
  while (spare_.size() < want) {
    const size_t need = (want - spare_.size()) / kChannels;
    const int n = static_cast<int>(
        std::min<size_t>((need + kConcealStep - 1) / kConcealStep * kConcealStep, kConcealChunk));
    if (!dec_.conceal(n, &spare_))
      return false;
  }
  std::copy(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(want), out);
  spare_.erase(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(want));
  handed_ += frames;
  return true;
}

}  // namespace ulvix
