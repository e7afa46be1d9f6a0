// What the two hardware codec adaptors share on Linux, where the hardware codecs are reached
// through VA-API (libavcodec's VA-API encoders and hardware decoding): the one-time probe for a
// VA device and its entrypoints, the status names of VA and libavcodec errors, the codec types,
// the profile-level tables and the rate limits the encoder options are made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the probe found. Every flag is false when no VA device opens.
struct mx_vaapi_probe_result {
  bool device;    // a VA display initialised on `device_path`
  bool h264_enc;  // an encode entrypoint for an H.264 profile
  bool h264_dec;  // a decode entrypoint for an H.264 profile
  bool hevc_enc;  // an encode entrypoint for HEVC Main
  bool hevc_dec;  // a decode entrypoint for HEVC Main
  char device_path[64];
  char vendor[128];
};

// Runs the probe once per process (the once-guard both adaptors share) and answers its result.
const mx_vaapi_probe_result& mx_vaapi_probe();
// The probe itself over the render nodes under `dri_dir` ("/dev/dri" in the product).
mx_vaapi_probe_result mx_vaapi_probe_at(const char* dri_dir);

// "VA_STATUS_..." for a VA status (positive), libavcodec's text for an AVERROR (negative),
// "unknown %d" otherwise (a per-thread buffer, valid until that thread's next unknown status).
const char* mx_vtb_status_name(int32_t status);

// The libavcodec codec id for a fourcc ("h264", "hevc"), else 0.
int32_t mx_vtb_codec_type(uint32_t fourcc);

// A profile-level choice: `name` is the constant's name ("H264_High_4_0", "HEVC_Main_AutoLevel"),
// `profile` the libavcodec profile, `level` the libavcodec level (-99 for automatic). A pair
// without a constant has a null name.
struct mx_vtb_profile_level_t {
  const char* name;
  int32_t profile;
  int32_t level;
};
// profile is the profile_idc (66, 77, 88, 100), level ten times the level number, 0 automatic.
mx_vtb_profile_level_t mx_vtb_h264_profile_level(uint32_t profile, uint32_t level);
// profile 1 (Main) or 2 (Main 10) with level 0 only.
mx_vtb_profile_level_t mx_vtb_hevc_profile_level(uint32_t profile, uint32_t level);

// The average rate of `kbps` in bit/s and, with the cap on an H.264 stream, the data-rate limit
// of 1.5 times it in bytes per second (0 without the cap).
struct mx_vaenc_rate {
  int64_t average_bps;
  int64_t limit_bytes;
  int64_t limit_seconds;
};
mx_vaenc_rate mx_vaenc_rate_of(uint32_t kbps, bool cap, bool h264);

// A running session keeps the rate, frame rate and GOP it was opened with, so changed settings
// reopen it; this says whether that happens before the frame at hand: at a key frame (one asked
// for, or the GOP's next one, `since_key` frames having followed the last), or at once without
// a GOP.
bool mx_vaenc_reopen_due(bool pending, bool key_asked, uint32_t gop, uint32_t since_key);

// The frame type (`mx_h264_frame_type`) of a coded sample: 1 for a sync sample, 2 for a
// partial-sync one, else 3 when others depend on it and 4 when none does.
int32_t mx_vaenc_frame_type(bool sync, bool partial_sync, bool depended_on);

// One Annex B access unit: for a key frame the parameter sets (Annex B, as libavcodec keeps them
// in its global header) first, then every unit of `data` (Annex B), each behind a four-byte start
// code. Empty when `data` holds no unit.
std::vector<uint8_t> mx_vaenc_assemble(const uint8_t* parameter_sets,
                                       size_t ps_length,
                                       const uint8_t* data,
                                       size_t length,
                                       bool key);
