// Process-wide state shared by every video stream: the hardware adapter switches, the codec
// ability record published as "videocodeccaps", the two per-stream configuration records and
// the host probes (battery, CPU load) that encoder control samples.
#pragma once

#include <cstdint>

struct mx_variant_s;

struct mx_video_sysinfo {
  bool hw_avc_enc;
  bool hw_avc_dec;
  bool hw_hevc_enc;
  bool hw_hevc_dec;
  bool neon;
};

// One process-wide record; zero until mx_video_sysinfo_init.
mx_video_sysinfo* mx_video_sysinfo_get();

constexpr int kMxCodecCapsEntries = 19;
struct mx_video_codec_cap {
  uint32_t codec_type;
  uint32_t direction;  // 1 encoder, 2 decoder
  uint32_t max_height;
  uint32_t max_width;
  uint32_t max_fps;
  uint32_t max_bitrate;
  uint32_t max_mbps;
  uint32_t fec;
  uint32_t hw;
};
struct mx_video_codec_caps {
  mx_video_codec_cap entries[kMxCodecCapsEntries];
};

struct mx_video_config {
  uint8_t main_stream;
  uint8_t sub_video;
  uint8_t bUseHW;
  uint8_t bHwDec;
  int32_t nBrondelScene;
  uint32_t max_packages_per_frame;
  uint32_t reserved[4];
  uint32_t Mtu[3];  // I, SP, P
  uint32_t FecPercent[3];
  uint32_t FecMinPkg[3];
  uint32_t MinPkgSize[3];
  uint8_t skip_enabled;
  uint32_t skip_total;
  uint32_t skip_left;
  uint32_t unsent;
  uint8_t BigFrameCut;
  int32_t nConfigHWEnc, nConfigFps, nConfigBitrate, nConfigGoptype, nConfigWidth, nConfigHeight,
      nConfigCodecType, nConfigDefaultQP, nEnEncModeTouping;
  uint8_t lan_state;
  uint8_t SrvFpsFlg;
  uint8_t SrvQPFlg;
  int32_t saved_gop_index[2];
  int32_t saved_enc_done_gop_index[2];
};

// Hardware codec device probe of the hardware adaptors (codec path 0 H.264 decoding, 1 H.264
// encoding); without them in the build no device is found.
bool mx_video_hw_device_present(int32_t path) __attribute__((weak));

void mx_video_sysinfo_init(mx_variant_s* cpu);
void mx_video_ability_fill(mx_video_codec_caps* caps);
void detect_hw_decoder_ability(mx_video_codec_caps* caps);
void detect_hw_encoder_ability(mx_video_codec_caps* caps);
mx_video_config* mx_video_config_get(int32_t index);  // 0 main stream, 1 sub-video stream
void SetCodecHwFlag(int32_t index, uint32_t mask);
void SetVidConfigEncParam(int32_t index, const int32_t* presets);  // nine values or null

// The encoder presets in the order of the presets record: the engine preference each is read
// from and the configuration field it is stored in, so a value is read and stored by one name.
struct mx_video_preset {
  const char* preference;
  int32_t mx_video_config::*field;
};
constexpr int kMxVideoPresetCount = 9;
extern const mx_video_preset kMxVideoPresets[kMxVideoPresetCount];

// Battery capacity in percent, or -1 (the power-supply class under `root`/sys).
int32_t mx_video_power_capacity();
int32_t mx_video_power_capacity_at(const char* root);
// Host CPU load since the previous call, 0.01 % units (`root`/proc/stat).
uint32_t mx_video_host_cpu_load();
uint32_t mx_video_host_cpu_load_at(const char* root);
