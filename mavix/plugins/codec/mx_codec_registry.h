// The descriptors of the adaptors that the codec registry lists.
#pragma once

#include "plugins/codec/mx_media_codec.h"

// The "hw" and "async" records of the software decoders: booleans, 0, not writable.
extern const mx_option kMxCodecHwAsyncOptions[3];

extern const mx_media_codec_desc mx_ff264dec_desc;  // "vk ff264decoder"
extern const mx_media_codec_desc mx_ff264enc_desc;  // "vk ff264encoder"
extern const mx_media_codec_desc mx_h265dec_desc;   // "vk h265decoder"
extern const mx_media_codec_desc mx_h265enc_desc;   // "h265 encoder old"
// The hardware adaptors (VA-API on Linux) keep the registry's names.
extern const mx_media_codec_desc mx_vth264dec_desc;  // "videotoolbox h264 decoder"
extern const mx_media_codec_desc mx_vth264enc_desc;  // "videotoolbox h264encoder"
extern const mx_media_codec_desc mx_vthevcdec_desc;  // "videotoolbox hevc decoder"
extern const mx_media_codec_desc mx_vthevcenc_desc;  // "videotoolbox hevc encoder"
