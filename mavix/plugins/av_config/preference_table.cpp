// The preference table and the checks its watchers run.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/brondel_ctrl.h"

namespace {
constexpr int32_t RW = 0x3;
}  // namespace

const mx_pref_row mx_pref_table[] = {
    {RW, nullptr, "business", 'c', "unknown,discuss,group,edu,dunvo,trelliq,edu_k12", -1, -1},
    {RW, nullptr, "relation", 'c', "unknown,group,discuss,buddy,temp,trelliq", -1, -1},
    {RW, nullptr, "auto-channel", 'b', nullptr, -1, -1},
    {RW, nullptr, "ssl-connection", 'b', nullptr, -1, -1},
    {RW, nullptr, "disable-ulvix", 'b', nullptr, -1, -1},
    {RW, nullptr, "auto-recv", 'b', nullptr, -1, -1},
    {RW, nullptr, "log-level", 'i', "4,1,2,3,5,6", -1, -1},
    {RW, nullptr, "extra-data", 'c', nullptr, -1, -1},
    {RW, nullptr, "role", 'c', nullptr, -1, -1},
    {0x1, nullptr, "role-type", 'i', nullptr, -1, -1},

    {RW, "video", "auto-rotate", 'b', nullptr, -1, -1},
    {RW, "video", "recv-mode", 'c', "manual,semi-auto,unknown", -1, -1},
    {RW, "video", "sub-recv-mode", 'c', "manual,semi-auto,unknown", -1, -1},
    {RW, "video", "hw-enc", 'b', nullptr, -1, -1},
    {RW, "video", "hw-dec", 'b', nullptr, -1, -1},
    {RW, "video", "sub-hw-enc", 'b', nullptr, -1, -1},
    {RW, "video", "sub-hw-dec", 'b', nullptr, -1, -1},
    {RW, "video", "sub-enc-mode", 'i', "0~0", -1, -1},
    {RW, "video", "render-format", 'i', "0~19", -1, -1},
    {RW, "video", "codec_prof", 'i', nullptr, -1, -1},
    {RW, "video", "format_fix_height", 'i', nullptr, -1, -1},
    {RW, "video", "format_fix_width", 'i', nullptr, -1, -1},
    {RW, "video", "format_max_height", 'i', nullptr, -1, -1},
    {RW, "video", "format_max_width", 'i', nullptr, -1, -1},
    {RW, "video", "fps", 'i', nullptr, -1, -1},
    {RW, "video", "live_adapt", 'i', nullptr, -1, -1},
    {RW, "video", "maxkbps", 'i', nullptr, -1, -1},
    {RW, "video", "minkbps", 'i', nullptr, -1, -1},
    {RW, "video", "maxqp", 'i', nullptr, -1, -1},
    {RW, "video", "minqp", 'i', nullptr, -1, -1},
    {RW, "video", "qclear", 'i', nullptr, -1, -1},
    {RW, "video", "anti_dropout", 'i', nullptr, -1, -1},
    {RW, "video", "small_video_upload", 'i', nullptr, -1, -1},
    {RW, "video", "record_enc_yuv", 'i', nullptr, -1, -1},
    {RW, "video", "record_enc_h264", 'i', nullptr, -1, -1},
    {RW, "video", "record_dec_yuv", 'i', nullptr, -1, -1},
    {RW, "video", "record_dec_h264", 'i', nullptr, -1, -1},
    {RW, "video", "request_i_frame", 'i', nullptr, -1, -1},
    {RW, "video", "encode_hardware", 'i', nullptr, -1, -1},
    {RW, "video", "config_fps", 'i', nullptr, -1, -1},
    {RW, "video", "config_bitrate", 'i', nullptr, -1, -1},
    {RW, "video", "config_goptype", 'i', nullptr, -1, -1},
    {RW, "video", "config_width", 'i', nullptr, -1, -1},
    {RW, "video", "config_height", 'i', nullptr, -1, -1},
    {RW, "video", "config_codectype", 'i', nullptr, -1, -1},
    {RW, "video", "config_defaultqp", 'i', nullptr, -1, -1},
    {RW, "video", "enable_encmode_touping", 'i', nullptr, -1, -1},

    {RW, "audio", "scene", 'c', "voicechat,playrecord,playback", -1, -1},
    {RW, "audio", "hd", 'b', nullptr, -1, -1},
    {RW, "audio", "auto-mic", 'b', nullptr, -1, -1},
    {RW, "audio", "auto-speaker", 'b', nullptr, -1, -1},
    {RW, "audio", "output-mode", 'c', "default,headset,speaker", -1, -1},
    {RW, "audio", "format", 'i', nullptr, -1, -1},
    {RW, "audio", "aec", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "agc", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "ans", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "rnn_denoise", 'i', "0,1", -1, -1},
    {RW, "audio", "anti_dropout", 'i', nullptr, -1, -1},
    {RW, "audio", "codec_prof", 'i', nullptr, -1, -1},
    {RW, "audio", "frame", 'i', nullptr, -1, -1},
    {RW, "audio", "kbps", 'i', nullptr, -1, -1},
    {RW, "audio", "sample_rate", 'i', nullptr, -1, -1},
    {RW, "audio", "silence_detect", 'i', nullptr, -1, -1},
    {RW, "audio", "force-aec", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "force-agc", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "force-ans", 'i', "-1,0,1", -1, -1},
    {RW, "audio", "moba_vad", 'i', "0,1", -1, -1},
    {RW, "audio", "spe_noise_vad", 'i', "0,1", -1, -1},
    {RW, "audio", "grcng", 'i', nullptr, -1, -1},
    {RW, "audio", "bwe", 'i', "0,1", -1, -1},

    {RW, "net", "multi-request", 'b', nullptr, -1, -1},
    {RW, "net", "quick_send", 'i', nullptr, -1, -1},
    {RW, "net", "quick_send_count", 'i', nullptr, -1, -1},
    {RW, "net", "quick_send_threshold", 'i', nullptr, -1, -1},
    {RW, "net", "rc_anti_dropout", 'i', nullptr, -1, -1},
    {RW, "net", "rc_init_delay", 'i', nullptr, -1, -1},
    {RW, "net", "rc_max_delay", 'i', nullptr, -1, -1},
    {RW, "net", "udt_log_level", 'i', nullptr, -1, -1},
    // The interface the LAN relay binds its host channel to (empty: the active one).
    {RW, "net", "lan-relay-ip", 'c', nullptr, -1, -1},

    {RW, "custom", "videomaxbps", 'i', "0~10000", -1, -1},
    {RW, "custom", "pbdump", 'c', nullptr, -1, -1},

    {RW, "qoe", "mode", 'i', "0~5", -1, -1},
    {RW, "qoe", "target-latency", 'i', "0~60000", -1, -1},

    {0, nullptr, nullptr, 0, nullptr, -1, -1},
};

uint32_t mx_pref_table_size() {
  uint32_t n = 0;
  while (mx_pref_table[n].key)
    ++n;
  return n;
}

namespace {

// An integer with an optional leading "-" and nothing else.
bool parse_int(const std::string& s, int32_t* out) {
  size_t i = s[0] == '-' ? 1 : 0;
  if (s.size() <= i)
    return false;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9')
      return false;
  }
  errno = 0;
  long v = strtol(s.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX)
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

std::vector<std::string> split(const char* text) {
  std::vector<std::string> parts;
  const char* p = text;
  for (;;) {
    const char* comma = strchr(p, ',');
    parts.emplace_back(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
    if (!comma)
      return parts;
    p = comma + 1;
  }
}

}  // namespace

bool mx_pref_entry_init(const mx_pref_row* row, mx_pref_entry* e) {
  e->row = row;
  e->min = row->min;
  e->max = row->max;
  e->has_list = false;
  e->ints.clear();
  e->texts.clear();
  e->path =
      std::string("preference.") + (row->section ? std::string(row->section) + "." : "") + row->key;
  if (!row->options)
    return true;
  const char* text = row->options;
  if (row->type == 'i') {
    e->min = -1;
    e->max = -1;
    const char* tilde = strchr(text, '~');
    if (tilde) {
      int32_t a = 0;
      int32_t b = 0;
      if (!parse_int(std::string(text, static_cast<size_t>(tilde - text)), &a) ||
          !parse_int(tilde + 1, &b) || b < a)
        return false;
      e->min = a;
      e->max = b;
      return true;
    }
    for (const std::string& part : split(text)) {
      int32_t v = 0;
      if (!parse_int(part, &v))
        return false;
      e->ints.push_back(v);
    }
    e->has_list = true;
    return true;
  }
  if (row->type == 'c') {
    for (const std::string& part : split(text)) {
      if (part.empty())
        return false;
      e->texts.push_back(part);
    }
    e->has_list = true;
    return true;
  }
  return false;
}

int32_t mx_pref_option_index(const mx_pref_entry* e, const char* text) {
  if (!e || !text)
    return -1;
  for (size_t i = 0; i < e->texts.size(); ++i) {
    if (e->texts[i] == text)
      return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t mx_pref_check(const mx_pref_entry* e, mx_variant_s* value) {
  const mx_pref_row* row = e->row;
  char type = mx_variant_type(value);
  if (type != row->type) {
    MX_LOGE("set preference %s:%s type %c:%s mismatch!", row->section ? row->section : "", row->key,
            type ? type : '0', std::string(1, row->type).c_str());
    return MX_EINVAL;
  }
  if (type == 'i') {
    int32_t v = mx_variant_get_int32(value);
    if (e->has_list) {
      for (int32_t x : e->ints) {
        if (x == v)
          return 0;
      }
      return MX_EINVAL;
    }
    if (e->min != -1 && e->max != -1) {
      int32_t c = v < e->min ? e->min : (v > e->max ? e->max : v);
      if (c != v)
        mx_variant_set_int32(value, c);
    }
    return 0;
  }
  if (type == 'c') {
    if (!e->has_list)
      return 0;
    return mx_pref_option_index(e, mx_variant_get_str(value)) >= 0 ? MX_OK : MX_EINVAL;
  }
  return 0;
}

int32_t mx_pref_generic_watcher(void* context, void* data) {
  auto* e = static_cast<const mx_pref_entry*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_peek(p);
  int32_t rc = v ? mx_pref_check(e, v) : MX_EINVAL;
  mx_variant_release(v);
  return rc;
}
