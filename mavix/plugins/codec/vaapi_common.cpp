#include "plugins/codec/vaapi_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}
#include <va/va.h>
#include <va/va_drm.h>

#include "base/mx_log.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/mx_nal.h"
#include "plugins/video_coding/video_config.h"

namespace {

struct VaStatusName {
  int32_t status;
  const char* name;
};

const VaStatusName kVaStatusNames[] = {
    {VA_STATUS_ERROR_OPERATION_FAILED, "VA_STATUS_ERROR_OPERATION_FAILED"},
    {VA_STATUS_ERROR_ALLOCATION_FAILED, "VA_STATUS_ERROR_ALLOCATION_FAILED"},
    {VA_STATUS_ERROR_INVALID_DISPLAY, "VA_STATUS_ERROR_INVALID_DISPLAY"},
    {VA_STATUS_ERROR_INVALID_CONFIG, "VA_STATUS_ERROR_INVALID_CONFIG"},
    {VA_STATUS_ERROR_INVALID_CONTEXT, "VA_STATUS_ERROR_INVALID_CONTEXT"},
    {VA_STATUS_ERROR_INVALID_SURFACE, "VA_STATUS_ERROR_INVALID_SURFACE"},
    {VA_STATUS_ERROR_INVALID_BUFFER, "VA_STATUS_ERROR_INVALID_BUFFER"},
    {VA_STATUS_ERROR_INVALID_IMAGE, "VA_STATUS_ERROR_INVALID_IMAGE"},
    {VA_STATUS_ERROR_INVALID_SUBPICTURE, "VA_STATUS_ERROR_INVALID_SUBPICTURE"},
    {VA_STATUS_ERROR_ATTR_NOT_SUPPORTED, "VA_STATUS_ERROR_ATTR_NOT_SUPPORTED"},
    {VA_STATUS_ERROR_MAX_NUM_EXCEEDED, "VA_STATUS_ERROR_MAX_NUM_EXCEEDED"},
    {VA_STATUS_ERROR_UNSUPPORTED_PROFILE, "VA_STATUS_ERROR_UNSUPPORTED_PROFILE"},
    {VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT, "VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT"},
    {VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT, "VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT"},
    {VA_STATUS_ERROR_UNSUPPORTED_BUFFERTYPE, "VA_STATUS_ERROR_UNSUPPORTED_BUFFERTYPE"},
    {VA_STATUS_ERROR_SURFACE_BUSY, "VA_STATUS_ERROR_SURFACE_BUSY"},
    {VA_STATUS_ERROR_FLAG_NOT_SUPPORTED, "VA_STATUS_ERROR_FLAG_NOT_SUPPORTED"},
    {VA_STATUS_ERROR_INVALID_PARAMETER, "VA_STATUS_ERROR_INVALID_PARAMETER"},
    {VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED, "VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED"},
    {VA_STATUS_ERROR_UNIMPLEMENTED, "VA_STATUS_ERROR_UNIMPLEMENTED"},
    {VA_STATUS_ERROR_SURFACE_IN_DISPLAYING, "VA_STATUS_ERROR_SURFACE_IN_DISPLAYING"},
    {VA_STATUS_ERROR_INVALID_IMAGE_FORMAT, "VA_STATUS_ERROR_INVALID_IMAGE_FORMAT"},
    {VA_STATUS_ERROR_DECODING_ERROR, "VA_STATUS_ERROR_DECODING_ERROR"},
    {VA_STATUS_ERROR_ENCODING_ERROR, "VA_STATUS_ERROR_ENCODING_ERROR"},
    {VA_STATUS_ERROR_INVALID_VALUE, "VA_STATUS_ERROR_INVALID_VALUE"},
    {VA_STATUS_ERROR_UNSUPPORTED_FILTER, "VA_STATUS_ERROR_UNSUPPORTED_FILTER"},
    {VA_STATUS_ERROR_INVALID_FILTER_CHAIN, "VA_STATUS_ERROR_INVALID_FILTER_CHAIN"},
    {VA_STATUS_ERROR_HW_BUSY, "VA_STATUS_ERROR_HW_BUSY"},
    {VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE, "VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE"},
    {VA_STATUS_ERROR_NOT_ENOUGH_BUFFER, "VA_STATUS_ERROR_NOT_ENOUGH_BUFFER"},
    {VA_STATUS_ERROR_TIMEDOUT, "VA_STATUS_ERROR_TIMEDOUT"},
    {static_cast<int32_t>(VA_STATUS_ERROR_UNKNOWN), "VA_STATUS_ERROR_UNKNOWN"},
};

bool has_entrypoint(VADisplay display, const VAProfile* profiles, int count, bool encode) {
  for (int i = 0; i < count; ++i) {
    const int max = vaMaxNumEntrypoints(display);
    if (max <= 0)
      return false;
    std::unique_ptr<VAEntrypoint[]> eps(new (std::nothrow) VAEntrypoint[static_cast<size_t>(max)]);
    if (!eps)
      return false;
    int n = 0;
    if (vaQueryConfigEntrypoints(display, profiles[i], eps.get(), &n) != VA_STATUS_SUCCESS)
      continue;
    for (int k = 0; k < n; ++k) {
      if (encode ? (eps[k] == VAEntrypointEncSlice || eps[k] == VAEntrypointEncSliceLP)
                 : eps[k] == VAEntrypointVLD)
        return true;
    }
  }
  return false;
}

// Looks at one render node: a display that initialises and the entrypoints it offers.
bool probe_node(const std::string& path, mx_vaapi_probe_result* r) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool found = false;
  VADisplay display = vaGetDisplayDRM(fd);
  int major = 0, minor = 0;
  if (display && vaInitialize(display, &major, &minor) == VA_STATUS_SUCCESS) {
    found = true;
    r->device = true;
    snprintf(r->device_path, sizeof r->device_path, "%s", path.c_str());
    const char* vendor = vaQueryVendorString(display);
    snprintf(r->vendor, sizeof r->vendor, "%s", vendor ? vendor : "");
    const VAProfile h264[] = {VAProfileH264ConstrainedBaseline, VAProfileH264Main,
                              VAProfileH264High};
    const VAProfile hevc[] = {VAProfileHEVCMain};
    r->h264_enc = has_entrypoint(display, h264, 3, true);
    r->h264_dec = has_entrypoint(display, h264, 3, false);
    r->hevc_enc = has_entrypoint(display, hevc, 1, true);
    r->hevc_dec = has_entrypoint(display, hevc, 1, false);
    vaTerminate(display);
  }
  close(fd);
  return found;
}

}  // namespace

mx_vaapi_probe_result mx_vaapi_probe_at(const char* dri_dir) {
  mx_vaapi_probe_result r{};
  std::vector<std::string> nodes;
  if (DIR* d = dri_dir ? opendir(dri_dir) : nullptr) {
    while (dirent* e = readdir(d)) {
      if (strncmp(e->d_name, "renderD", 7) == 0)
        nodes.push_back(std::string(dri_dir) + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& n : nodes) {
    if (probe_node(n, &r))
      break;
  }
  if (r.device) {
    MX_LOGI("va device %s (%s): h264 enc %d dec %d, hevc enc %d dec %d", r.device_path, r.vendor,
            r.h264_enc, r.h264_dec, r.hevc_enc, r.hevc_dec);
  } else {
    MX_LOGI("no va device under %s (%zu render nodes): hardware codecs are off",
            dri_dir ? dri_dir : "", nodes.size());
  }
  return r;
}

const mx_vaapi_probe_result& mx_vaapi_probe() {
  static std::once_flag once;
  static mx_vaapi_probe_result result;
  std::call_once(once, [] { result = mx_vaapi_probe_at("/dev/dri"); });
  return result;
}

const char* mx_vtb_status_name(int32_t status) {
  for (const VaStatusName& n : kVaStatusNames) {
    if (n.status == status)
      return n.name;
  }
  thread_local char text[256];
  if (status < 0 && av_strerror(status, text, sizeof text) == 0)
    return text;
  snprintf(text, sizeof text, "unknown %d", status);
  return text;
}

int32_t mx_vtb_codec_type(uint32_t fourcc) {
  if (fourcc == kMxFourccH264)
    return AV_CODEC_ID_H264;
  if (fourcc == kMxFourccHevc)
    return AV_CODEC_ID_HEVC;
  return 0;
}

mx_vtb_profile_level_t mx_vtb_h264_profile_level(uint32_t profile, uint32_t level) {
  struct Row {
    uint32_t profile;
    const char* name;
    int32_t av_profile;
    uint32_t levels[11];
  };
  static const Row kRows[] = {
      {66,
       "Baseline",
       FF_PROFILE_H264_CONSTRAINED_BASELINE,
       {0, 13, 30, 31, 32, 40, 41, 42, 50, 51, 52}},
      {77, "Main", FF_PROFILE_H264_MAIN, {0, 30, 31, 32, 40, 41, 42, 50, 51, 52, 0}},
      {88, "Extended", FF_PROFILE_H264_EXTENDED, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}},
      {100, "High", FF_PROFILE_H264_HIGH, {0, 30, 31, 32, 40, 41, 42, 50, 51, 52, 0}},
  };
  for (const Row& row : kRows) {
    if (row.profile != profile)
      continue;
    for (uint32_t l : row.levels) {
      if (l != level)
        continue;
      // The constant's name, kept for the log: "H264_<profile>_<major>_<minor>" or AutoLevel.
      static thread_local char name[48];
      if (level == 0)
        snprintf(name, sizeof name, "H264_%s_AutoLevel", row.name);
      else
        snprintf(name, sizeof name, "H264_%s_%u_%u", row.name, level / 10, level % 10);
      return {name, row.av_profile, level == 0 ? FF_LEVEL_UNKNOWN : static_cast<int32_t>(level)};
    }
  }
  return {nullptr, FF_PROFILE_UNKNOWN, FF_LEVEL_UNKNOWN};
}

mx_vtb_profile_level_t mx_vtb_hevc_profile_level(uint32_t profile, uint32_t level) {
  if (level == 0 && profile == 1)
    return {"HEVC_Main_AutoLevel", FF_PROFILE_HEVC_MAIN, FF_LEVEL_UNKNOWN};
  if (level == 0 && profile == 2)
    return {"HEVC_Main10_AutoLevel", FF_PROFILE_HEVC_MAIN_10, FF_LEVEL_UNKNOWN};
  return {nullptr, FF_PROFILE_UNKNOWN, FF_LEVEL_UNKNOWN};
}

bool mx_vaenc_reopen_due(bool pending, bool key_asked, uint32_t gop, uint32_t since_key) {
  return pending && (key_asked || gop == 0 || since_key + 1 >= gop);
}

mx_vaenc_rate mx_vaenc_rate_of(uint32_t kbps, bool cap, bool h264) {
  mx_vaenc_rate r{};
  r.average_bps = static_cast<int64_t>(static_cast<int32_t>(kbps * 1000u));
  if (cap && h264) {
    // 1.5 times the average rate per second, in single precision as the limit has always been.
    const float bytes = static_cast<float>(kbps) * 1000.0f * 1.5f * 0.125f;
    r.limit_bytes = static_cast<int64_t>(bytes);
    r.limit_seconds = 1;
  }
  return r;
}

int32_t mx_vaenc_frame_type(bool sync, bool partial_sync, bool depended_on) {
  if (sync)
    return MX_H264_FRAME_IDR;
  if (partial_sync)
    return MX_H264_FRAME_I;
  return depended_on ? MX_H264_FRAME_P : MX_H264_FRAME_B;
}

std::vector<uint8_t> mx_vaenc_assemble(const uint8_t* parameter_sets,
                                       size_t ps_length,
                                       const uint8_t* data,
                                       size_t length,
                                       bool key) {
  std::vector<uint8_t> out;
  auto scanner = std::make_unique<mx_nal_scanner>();
  // Appends every unit of an Annex B buffer without its start code behind a four-byte one.
  auto append_units = [&](const uint8_t* bytes, size_t n) {
    size_t units = 0;
    if (!bytes || n == 0)
      return units;
    mx_nal_scanner_init_h264(scanner.get());
    mx_nal_scanner_reset(scanner.get(), bytes, n);
    for (int32_t i = mx_nal_scanner_next(scanner.get(), -1, true); i != kMxNalNoUnit;
         i = mx_nal_scanner_next(scanner.get(), i, true)) {
      const mx_nal_unit* u = mx_nal_scanner_get(scanner.get(), i);
      if (!u || u->size <= u->start_code_length)
        continue;
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      out.insert(out.end(), kStart, kStart + 4);
      out.insert(out.end(), u->start + u->start_code_length, u->start + u->size);
      ++units;
    }
    mx_nal_scanner_release(scanner.get());
    return units;
  };
  if (key)
    append_units(parameter_sets, ps_length);
  if (append_units(data, length) == 0)
    out.clear();
  return out;
}

// The hardware switches of the video configuration start from what the probe found (codec path
// 0 H.264 decoding, 1 H.264 encoding).
bool mx_video_hw_device_present(int32_t path) {
  const mx_vaapi_probe_result& r = mx_vaapi_probe();
  return path == 0 ? r.h264_dec : path == 1 ? r.h264_enc : false;
}
