// Reading role configuration files into the loaded-configuration dictionary.
#include <jansson.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "plugins/av_config/brondel_config.h"

namespace {
constexpr int32_t NONE_MIN = INT32_MIN;
constexpr int32_t NONE_MAX = INT32_MAX;
}  // namespace

// The width may reach 4096 and the height 2160 (a 4K frame), for both the fixed and the
// largest format.
const mx_tuning_row mx_tuning_table[] = {
    {"audio", "aec", NONE_MIN, NONE_MAX},
    {"audio", "agc", NONE_MIN, NONE_MAX},
    {"audio", "ans", NONE_MIN, NONE_MAX},
    {"audio", "rnn_denoise", 0, NONE_MAX},
    {"audio", "anti_dropout", 0, NONE_MAX},
    {"audio", "au_scheme", 0, NONE_MAX},
    {"audio", "channel", 1, 8},
    {"audio", "codec_prof", 0, NONE_MAX},
    {"audio", "frame", 20, 80},
    {"audio", "kbps", NONE_MIN, NONE_MAX},
    {"audio", "max_antishake_max", NONE_MIN, NONE_MAX},
    {"audio", "max_antishake_min", NONE_MIN, NONE_MAX},
    {"audio", "min_antishake", 80, NONE_MAX},
    {"audio", "sample_rate", 8000, 48000},
    {"audio", "silence_detect", 0, NONE_MAX},
    {"video", "anti_dropout", 0, 1},
    {"video", "codec_prof", 1, 10},
    {"video", "format", -2, 2},
    {"video", "format_fix_height", 0, 2160},
    {"video", "format_fix_width", 0, 4096},
    {"video", "format_max_height", -1, 2160},
    {"video", "format_max_width", -1, 4096},
    {"video", "fps", 1, 60},
    {"video", "fqueue_time", -1, 5},
    {"video", "live_adapt", -1, 1},
    {"video", "maxkbps", 30, 10000},
    {"video", "maxqp", -1, 51},
    {"video", "minkbps", 30, 10000},
    {"video", "minqp", -1, 51},
    {"video", "qclear", -1, 1},
    {"video", "small_video_upload", -1, 1},
    {"video", "request_i_frame", -1, 1},
    {"video", "sub-hw-dec", -1, 1},
    {"net", "quick_send", 0, 1},
    {"net", "quick_send_count", 0, 10000},
    {"net", "quick_send_threshold", 0, 50000},
    {"net", "rc_anti_dropout", 0, 1},
    {"net", "rc_init_delay", -1, 20000},
    {"net", "rc_max_delay", -1, 20000},
    {nullptr, nullptr, 0, 0},
};

uint32_t mx_tuning_table_size() {
  uint32_t n = 0;
  while (mx_tuning_table[n].key)
    ++n;
  return n;
}

const mx_tuning_row* mx_tuning_row_find(const char* section, const char* key) {
  for (const mx_tuning_row* r = mx_tuning_table; r->key; ++r) {
    if (strcmp(r->section, section) == 0 && strcmp(r->key, key) == 0)
      return r;
  }
  return nullptr;
}

int32_t mx_tuning_clamp(const mx_tuning_row* row, int32_t v) {
  if (v == -1)
    return v;
  if (row->min != NONE_MIN && v < row->min)
    return row->min;
  if (row->max != NONE_MAX && v > row->max)
    return row->max;
  return v;
}

namespace {

const char* const kAudioKeys[] = {"aec",
                                  "agc",
                                  "ans",
                                  "rnn_denoise",
                                  "anti_dropout",
                                  "au_scheme",
                                  "channel",
                                  "codec_prof",
                                  "frame",
                                  "kbps",
                                  "max_antishake_max",
                                  "max_antishake_min",
                                  "min_antishake",
                                  "sample_rate",
                                  "silence_detect",
                                  nullptr};
const char* const kVideoKeys[] = {"anti_dropout",
                                  "codec_prof",
                                  "format",
                                  "format_fix_height",
                                  "format_fix_width",
                                  "format_max_height",
                                  "format_max_width",
                                  "fps",
                                  "fqueue_time",
                                  "live_adapt",
                                  "maxkbps",
                                  "minkbps",
                                  "maxqp",
                                  "minqp",
                                  "qclear",
                                  "small_video_upload",
                                  "request_i_frame",
                                  "sub-hw-dec",
                                  nullptr};
const char* const kNetKeys[] = {
    "rc_anti_dropout",  "rc_init_delay",        "rc_max_delay", "quick_send",
    "quick_send_count", "quick_send_threshold", nullptr};

struct Default {
  const char* key;
  int32_t value;
};
const Default kDefaultAudio[] = {{"aec", 1},
                                 {"agc", 1},
                                 {"ans", 1},
                                 {"rnn_denoise", 0},
                                 {"anti_dropout", 1},
                                 {"au_scheme", 0},
                                 {"channel", 1},
                                 {"codec_prof", 4102},
                                 {"frame", -1},
                                 {"kbps", -1},
                                 {"max_antishake_max", -1},
                                 {"max_antishake_min", -1},
                                 {"min_antishake", -1},
                                 {"sample_rate", -1},
                                 {"silence_detect", 1},
                                 {nullptr, 0}};
const Default kDefaultVideo[] = {{"anti_dropout", 0},
                                 {"codec_prof", -1},
                                 {"format", 2},
                                 {"format_fix_height", 368},
                                 {"format_fix_width", 640},
                                 {"format_max_height", -1},
                                 {"format_max_width", -1},
                                 {"fps", 20},
                                 {"fqueue_time", 5},
                                 {"live_adapt", 1},
                                 {"maxkbps", 800},
                                 {"maxqp", 38},
                                 {"minkbps", 800},
                                 {"minqp", 18},
                                 {"qclear", -1},
                                 {"small_video_upload", 1},
                                 {"request_i_frame", 0},
                                 {"sub-hw-dec", 1},
                                 {nullptr, 0}};
const Default kDefaultNet[] = {{"rc_anti_dropout", -1},
                               {"rc_init_delay", -1},
                               {"rc_max_delay", -1},
                               {nullptr, 0}};

mx_variant_s* file_defaults_dict(const Default* d, const char* skip) {
  mx_variant_s* dict = mx_variant_new_dict();
  for (; dict && d->key; ++d) {
    if (!skip || strcmp(skip, d->key) != 0)
      mx_vdict_set_int32(dict, d->key, d->value);
  }
  return dict;
}

void set_owned(mx_variant_s* dict, const char* key, mx_variant_s* value) {
  if (value)
    mx_vdict_set(dict, key, value);
  mx_variant_release(value);
}

// A missing or non-integer value reads as 0.
int32_t file_int_of(const json_t* object, const char* key, int32_t missing) {
  const json_t* v = json_is_object(object) ? json_object_get(object, key) : nullptr;
  if (!v)
    return missing;
  return json_is_integer(v) ? static_cast<int32_t>(json_integer_value(v)) : 0;
}

mx_variant_s* section_of(const json_t* role, const char* name, const char* const* keys) {
  const json_t* object = json_object_get(role, name);
  mx_variant_s* dict = mx_variant_new_dict();
  for (; dict && *keys; ++keys) {
    int32_t missing = strcmp(*keys, "sub-hw-dec") == 0 ? 1 : 0;
    mx_vdict_set_int32(dict, *keys, file_int_of(object, *keys, missing));
  }
  return dict;
}

}  // namespace

mx_variant_s* mx_brondel_builtin() {
  mx_variant_s* conf = mx_variant_new_dict();
  if (!conf)
    return nullptr;
  for (const char* key : {"biz_id", "platform", "scheme", "sequence"})
    mx_vdict_set_int32(conf, key, 0);
  set_owned(conf, "audio", file_defaults_dict(kDefaultAudio, nullptr));
  set_owned(conf, "video", file_defaults_dict(kDefaultVideo, "sub-hw-dec"));
  set_owned(conf, "net", file_defaults_dict(kDefaultNet, nullptr));

  mx_variant_s* role = mx_variant_new_dict();
  mx_vdict_set_str(role, "role", "user");
  mx_vdict_set_int32(role, "is_default", 1);
  mx_vdict_set_int32(role, "type", 0);
  set_owned(role, "audio", file_defaults_dict(kDefaultAudio, nullptr));
  mx_variant_s* video = mx_variant_new_dict();
  for (const char* const* k = kVideoKeys; *k; ++k) {
    if (strcmp(*k, "sub-hw-dec") == 0)
      continue;
    int32_t v = -1;
    if (strcmp(*k, "live_adapt") == 0 || strcmp(*k, "small_video_upload") == 0)
      v = 1;
    else if (strcmp(*k, "request_i_frame") == 0)
      v = 0;
    mx_vdict_set_int32(video, *k, v);
  }
  set_owned(role, "video", video);
  set_owned(role, "net", file_defaults_dict(kDefaultNet, nullptr));
  mx_variant_s* roles = mx_variant_new_array();
  mx_variant_array_append(roles, role);
  mx_variant_release(role);
  set_owned(conf, "roles", roles);
  return conf;
}

mx_variant_s* mx_brondel_parse(const char* text, std::string* error) {
  if (!text) {
    *error = "no text";
    return nullptr;
  }
  // Text after the last "}" is ignored.
  const char* last = strrchr(text, '}');
  size_t len = last ? static_cast<size_t>(last - text) + 1 : strlen(text);
  json_error_t jerr;
  json_t* root = json_loadb(text, len, 0, &jerr);
  if (!root) {
    MX_LOGE("fail to parse json(%s)", jerr.text);
    *error = jerr.text;
    return nullptr;
  }
  const json_t* data = json_object_get(root, "data");
  const json_t* conf = json_is_object(data) ? json_object_get(data, "conf") : nullptr;
  if (!json_is_array(conf)) {
    *error = json_is_object(data) ? "no data.conf array" : "no data object";
    json_decref(root);
    return nullptr;
  }
  mx_variant_s* out = mx_variant_new_dict();
  for (const char* key : {"biz_id", "platform", "scheme", "sequence"})
    mx_vdict_set_int32(out, key, file_int_of(data, key, 0));
  const json_t* cloud = json_object_get(data, "cloud");
  if (json_is_boolean(cloud) || json_is_integer(cloud))
    mx_vdict_set_int32(
        out, "cloud", json_is_boolean(cloud) ? json_is_true(cloud) : file_int_of(data, "cloud", 0));
  set_owned(out, "audio", file_defaults_dict(kDefaultAudio, nullptr));
  set_owned(out, "video", file_defaults_dict(kDefaultVideo, nullptr));
  set_owned(out, "net", file_defaults_dict(kDefaultNet, nullptr));

  mx_variant_s* roles = mx_variant_new_array();
  size_t index;
  const json_t* item;
  json_array_foreach(conf, index, item) {
    if (!json_is_object(item))
      continue;
    mx_variant_s* role = mx_variant_new_dict();
    const json_t* name = json_object_get(item, "role");
    if (json_is_string(name))
      mx_vdict_set_str(role, "role", json_string_value(name));
    mx_vdict_set_int32(role, "is_default",
                       file_int_of(json_object_get(item, "video"), "is_default", 0));
    mx_vdict_set_int32(role, "type", file_int_of(item, "type", 0));
    mx_vdict_set_int32(role, "scheme", file_int_of(data, "scheme", 0));
    set_owned(role, "audio", section_of(item, "audio", kAudioKeys));
    set_owned(role, "video", section_of(item, "video", kVideoKeys));
    set_owned(role, "net", section_of(item, "net", kNetKeys));
    mx_variant_array_append(roles, role);
    mx_variant_release(role);
  }
  set_owned(out, "roles", roles);
  json_decref(root);
  return out;
}

mx_variant_s* mx_brondel_parse_file(const char* path, std::string* error) {
  std::ifstream f(path ? path : "", std::ios::binary);
  if (!f) {
    *error = "cannot read";
    return nullptr;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  return mx_brondel_parse(text.c_str(), error);
}
