#include "components/ulvix/opus_box.h"

#include <opus/opus.h>
#include <zlib.h>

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

}  // namespace ulvix
