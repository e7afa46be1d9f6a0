// The fixed registry. Rows whose adaptors are not built here keep their place and numbers but
// have no operations, so the find lists leave them out and open refuses them.
#include "plugins/codec/mx_codec_registry.h"

const mx_option kMxCodecHwAsyncOptions[3] = {
    {"hw", "whether hw codec", 0, MX_OPT_BOOL, {0}, {0}, {1}, 8},
    {"async", "whether async codec", 0, MX_OPT_BOOL, {0}, {0}, {1}, 8},
    {"", nullptr, 0, 0, {0}, {0}, {0}, 0},
};

namespace {

const mx_option kEmptyOptions[1] = {{"", nullptr, 0, 0, {0}, {0}, {0}, 0}};

mx_media_codec_desc row(const char* name,
                        uint32_t fourcc,
                        uint32_t family,
                        uint32_t caps,
                        const mx_option* options) {
  mx_media_codec_desc d = {};
  d.name = name;
  d.media_kind = 2;
  d.fourcc = fourcc;
  d.family = family;
  d.caps = caps;
  d.options = options;
  return d;
}

const mx_media_codec_desc kH265Encoder =
    row("h265 encoder old", kMxFourccHevc, 7, 0, kEmptyOptions);
const mx_media_codec_desc kVtH264Decoder =
    row("videotoolbox h264 decoder", kMxFourccH264, 5, MX_CODEC_CAP_HARDWARE, nullptr);
const mx_media_codec_desc kVtH264Encoder =
    row("videotoolbox h264encoder", kMxFourccH264, 5, MX_CODEC_CAP_HARDWARE, kEmptyOptions);
const mx_media_codec_desc kVtHevcDecoder =
    row("videotoolbox hevc decoder", kMxFourccHevc, 5, MX_CODEC_CAP_HARDWARE, nullptr);
const mx_media_codec_desc kVtHevcEncoder =
    row("videotoolbox hevc encoder", kMxFourccHevc, 5, MX_CODEC_CAP_HARDWARE, kEmptyOptions);

const mx_media_codec_desc* const kRegistry[9] = {
    &mx_ff264dec_desc, &mx_ff264enc_desc, &kH265Encoder,   &mx_h265dec_desc, &kVtH264Decoder,
    &kVtH264Encoder,   &kVtHevcDecoder,   &kVtHevcEncoder, nullptr,
};

}  // namespace

const mx_media_codec_desc* const* mx_media_codec_registry() {
  return kRegistry;
}
