// The software H.265 encoder adaptor over the engine's own encoder ("h265 encoder old", its
// descriptor is in the registry header): the pure rules the adaptor applies (open record, profile
// codes, packet frame types), which the tests check as tables.
#pragma once

#include <cstdint>

struct mx_media_codec;
class VCodec;

// The encoder's profile code for a codec profile: 66 -> 3, 77 -> 4, 100 -> 5, 1 -> 6, 4 -> 7,
// any other -> -1.
int32_t mx_h265enc_profile_code(uint32_t profile);

// The `mx_h264_frame_type` of an output packet for the 'frame_type' in force.
int32_t mx_h265enc_packet_frame_type(int32_t frame_type);

// The sixteen values handed to the encoder's open, in its order: profile code, encode width,
// encode height, bitrate, fps, qp_max, qp_min, enc_mode, complexity, gop, gf_gop, sp_gop,
// vbv_time, threads, 0, full_range.
struct mx_h265enc_open_record {
  int32_t v[16];
};
mx_h265enc_open_record mx_h265enc_open_record_of(const mx_media_codec* codec,
                                                 uint32_t encode_width,
                                                 uint32_t encode_height,
                                                 int32_t full_range);

// Tests reach the encoder's own controls (the reconstruction dump) through this; null before
// the first frame.
VCodec* mx_h265enc_encoder_for_test(mx_media_codec* codec);
