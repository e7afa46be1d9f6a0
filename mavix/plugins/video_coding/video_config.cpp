#include "plugins/video_coding/video_config.h"

#include <dirent.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

mx_video_sysinfo g_sysinfo;
bool g_sysinfo_ready = false;
mx_video_config g_config[2];
bool g_config_used[2];

void set_entry(mx_video_codec_caps* caps, int i, const mx_video_codec_cap& e) {
  caps->entries[i] = e;
}

}  // namespace

mx_video_sysinfo* mx_video_sysinfo_get() {
  return &g_sysinfo;
}

void mx_video_sysinfo_init(mx_variant_s* cpu) {
  if (g_sysinfo_ready) {
    MX_LOGD("system info initialized");
  } else {
    g_sysinfo_ready = true;
    g_sysinfo = mx_video_sysinfo();
    uint32_t level = mx_vdict_get_uint32(cpu, "cpu_level", 0);
    uint32_t neon = mx_vdict_get_uint32(cpu, "neon", 0);
    // On Linux the H.264 hardware paths start on only where a hardware adaptor finds a device.
    g_sysinfo.hw_avc_enc = mx_video_hw_device_present && mx_video_hw_device_present(1);
    g_sysinfo.hw_avc_dec = mx_video_hw_device_present && mx_video_hw_device_present(0);
    g_sysinfo.neon = neon != 0;
    MX_LOGI("cpulevel:%u neon_flag:%u hwdec:%d hwenc:%d,hwhevcdec:%d hwhevcenc:%d", level, neon,
            g_sysinfo.hw_avc_dec, g_sysinfo.hw_avc_enc, 0, 0);
  }
  mx_video_config_get(1);
  mx_video_config_get(0);
}

void mx_video_ability_fill(mx_video_codec_caps* caps) {
  for (int i = 0; i < 3; ++i) {
    uint32_t type = 3 + static_cast<uint32_t>(i);
    set_entry(caps, 2 + 2 * i, {type, 1, 360, 480, 15, 5120, 10125, 1, 0});
    set_entry(caps, 3 + 2 * i, {type, 2, 1200, 1920, 30, 5120, 270000, 1, 0});
  }
  set_entry(caps, 9, {7, 1, 360, 480, 15, 5120, 243000, 1, 0});
  set_entry(caps, 10, {6, 2, 360, 480, 15, 5120, 270000, 1, 0});
  detect_hw_decoder_ability(caps);
  detect_hw_encoder_ability(caps);
}

void detect_hw_decoder_ability(mx_video_codec_caps* caps) {
  if (!g_sysinfo.hw_avc_dec) {
    MX_LOGE("detect_hw_decoder_ability return, no hw decoder ablity");
    return;
  }
  for (int i = 0; i < 3; ++i)
    set_entry(caps, 11 + i, {3 + static_cast<uint32_t>(i), 2, 2160, 4096, 30, 5120, 1036800, 1, 1});
}

void detect_hw_encoder_ability(mx_video_codec_caps* caps) {
  if (!g_sysinfo.hw_avc_enc) {
    MX_LOGE("detect_hw_encoder_ability return, no hw encoder ablity");
    return;
  }
  for (int i = 0; i < 3; ++i)
    set_entry(caps, 14 + i, {3 + static_cast<uint32_t>(i), 1, 2160, 4096, 0, 5120, 0, 1, 1});
}

mx_video_config* mx_video_config_get(int32_t index) {
  index = index == 1 ? 1 : 0;
  mx_video_config* c = &g_config[index];
  if (!g_config_used[index]) {
    g_config_used[index] = true;
    *c = mx_video_config();
    c->main_stream = index == 0 ? 1 : 0;
    c->max_packages_per_frame = index == 0 ? 150 : 200;
    for (int i = 0; i < 3; ++i) {
      c->Mtu[i] = 1100;
      c->MinPkgSize[i] = 500;
    }
    c->nConfigHWEnc = c->nConfigFps = c->nConfigBitrate = c->nConfigGoptype = c->nConfigWidth =
        c->nConfigHeight = c->nConfigCodecType = c->nConfigDefaultQP = c->nEnEncModeTouping = -1;
    c->SrvFpsFlg = 1;
    c->SrvQPFlg = 1;
    c->saved_gop_index[0] = c->saved_gop_index[1] = -1;
  }
  return c;
}

void SetCodecHwFlag(int32_t index, uint32_t mask) {
  mx_video_config* c = mx_video_config_get(index);
  c->bHwDec = (mask >> 1) & 1;
  MX_LOGI("SetCodecHwFlag bHwCodec(0x%x) bHwDec(%d) bHwEnc(%d) bHwHevcEnc(%d) bHwHevcDec(%d)", mask,
          (mask >> 1) & 1, mask & 1, (mask >> 2) & 1, (mask >> 3) & 1);
}

const mx_video_preset kMxVideoPresets[kMxVideoPresetCount] = {
    {"preference.video.encode_hardware", &mx_video_config::nConfigHWEnc},
    {"preference.video.config_fps", &mx_video_config::nConfigFps},
    {"preference.video.config_bitrate", &mx_video_config::nConfigBitrate},
    {"preference.video.config_goptype", &mx_video_config::nConfigGoptype},
    {"preference.video.config_width", &mx_video_config::nConfigWidth},
    {"preference.video.config_height", &mx_video_config::nConfigHeight},
    {"preference.video.config_codectype", &mx_video_config::nConfigCodecType},
    {"preference.video.config_defaultqp", &mx_video_config::nConfigDefaultQP},
    {"preference.video.enable_encmode_touping", &mx_video_config::nEnEncModeTouping},
};

void SetVidConfigEncParam(int32_t index, const int32_t* p) {
  if (!p)
    return;
  mx_video_config* c = mx_video_config_get(index);
  for (int i = 0; i < kMxVideoPresetCount; ++i)
    c->*kMxVideoPresets[i].field = p[i];
  MX_LOGE(
      "SetVidConfigEncParam nConfigHWEnc:%d,nConfigBitrate:%d,nConfigFps:%d,nConfigGoptype:%d,"
      "nConfigWidth:%d,nConfigHeight:%d,nConfigCodecType:%d,nConfigDefaultQP:%d",
      c->nConfigHWEnc, c->nConfigBitrate, c->nConfigFps, c->nConfigGoptype, c->nConfigWidth,
      c->nConfigHeight, c->nConfigCodecType, c->nConfigDefaultQP);
}

namespace {

bool read_text(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f)
    return false;
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' '))
    buf[--n] = 0;
  *out = buf;
  return true;
}

struct CpuSample {
  std::vector<uint64_t> in_use;
  std::vector<uint64_t> total;
};
CpuSample g_previous;
// Each call reads the counters and takes the difference to the previous call's: two streams'
// calls must not interleave, or one of them reads a half-written previous sample.
std::mutex g_previous_lock;

}  // namespace

int32_t mx_video_power_capacity_at(const char* root) {
  std::string dir = std::string(root ? root : "") + "/sys/class/power_supply";
  DIR* d = opendir(dir.c_str());
  std::vector<std::string> batteries;
  if (d) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      std::string type;
      if (read_text(dir + "/" + e->d_name + "/type", &type) && type == "Battery")
        batteries.emplace_back(e->d_name);
    }
    closedir(d);
  }
  if (batteries.empty()) {
    MX_LOGE("No power source or function");
    return MX_EFAIL;
  }
  std::sort(batteries.begin(), batteries.end());
  std::string text;
  char* end = nullptr;
  if (!read_text(dir + "/" + batteries[0] + "/capacity", &text)) {
    MX_LOGE("Error in reading capacity of %s", batteries[0].c_str());
    return MX_EFAIL;
  }
  long current = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || current < 0 || current > 100) {
    MX_LOGE("Error in capacity value of %s", batteries[0].c_str());
    return MX_EFAIL;
  }
  MX_LOGD("power linux: %u, curCapacity :%u , maxCapacity: %u ", static_cast<uint32_t>(current),
          static_cast<uint32_t>(current), 100u);
  return static_cast<int32_t>(current);
}

int32_t mx_video_power_capacity() {
  return mx_video_power_capacity_at("");
}

uint32_t mx_video_host_cpu_load_at(const char* root) {
  std::lock_guard<std::mutex> serial(g_previous_lock);
  std::string path = std::string(root ? root : "") + "/proc/stat";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    int err = errno;
    MX_LOGE("fail to get host processor info err(%d) errmsg(%s)", err, strerror(err));
    return 0;
  }
  CpuSample now;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    // Per-processor lines only: "cpuN user nice system idle ...".
    if (strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
      continue;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0;
    const char* fields = strchr(line, ' ');
    if (!fields || sscanf(fields, "%llu %llu %llu %llu", &user, &nice, &system, &idle) != 4)
      continue;
    uint64_t use = user + system + nice;
    now.in_use.push_back(use);
    now.total.push_back(use + idle);
  }
  fclose(f);
  if (now.in_use.empty()) {
    MX_LOGE("fail to get host processor info err(%d) errmsg(%s)", EINVAL, strerror(EINVAL));
    return 0;
  }
  uint64_t in_use = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < now.in_use.size(); ++i) {
    uint64_t u = now.in_use[i];
    uint64_t t = now.total[i];
    if (i < g_previous.in_use.size()) {
      u = u >= g_previous.in_use[i] ? u - g_previous.in_use[i] : 0;
      t = t >= g_previous.total[i] ? t - g_previous.total[i] : 0;
    }
    in_use += u;
    total += t;
  }
  g_previous = now;
  if (total == 0)
    return 0;
  return static_cast<uint32_t>(static_cast<float>(in_use) * 10000.0f / static_cast<float>(total));
}

uint32_t mx_video_host_cpu_load() {
  return mx_video_host_cpu_load_at("");
}
