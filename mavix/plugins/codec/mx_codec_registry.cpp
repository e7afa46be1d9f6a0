// The fixed registry: every row has its adaptor; the hardware rows open only where the VA probe
// found a device with the entrypoint they need.
#include "plugins/codec/mx_codec_registry.h"

const mx_option kMxCodecHwAsyncOptions[3] = {
    {"hw", "whether hw codec", 0, MX_OPT_BOOL, {0}, {0}, {1}, 8},
    {"async", "whether async codec", 0, MX_OPT_BOOL, {0}, {0}, {1}, 8},
    {"", nullptr, 0, 0, {0}, {0}, {0}, 0},
};

namespace {

const mx_media_codec_desc* const kRegistry[9] = {
    &mx_ff264dec_desc,  &mx_ff264enc_desc,  &mx_h265enc_desc,
    &mx_h265dec_desc,   &mx_vth264dec_desc, &mx_vth264enc_desc,
    &mx_vthevcdec_desc, &mx_vthevcenc_desc, nullptr,
};

}  // namespace

const mx_media_codec_desc* const* mx_media_codec_registry() {
  return kRegistry;
}
