#include "plugins/av_config/local_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"
#include "mavix/src/mavix_types.h"

namespace {

// The value's JSON text, cut to 1,023 characters for the log.
std::string short_text(const mx_variant_s* v) {
  char text[1024];
  int n = mx_variant_dump_text(v, text, sizeof text);
  if (n < 0) {
    char* full = mx_variant_to_json_text(v);
    std::string s = full ? std::string(full).substr(0, 1023) : std::string();
    free(full);
    return s;
  }
  return text;
}

struct MergeTarget {
  mx_variant_s* target;
};

void merge_entry(const mx_string* key, mx_variant_s* value, void* user) {
  auto* m = static_cast<MergeTarget*>(user);
  std::string k(key->buf, static_cast<size_t>(key->len));
  std::string text = short_text(value);
  if (mx_vdict_contains(m->target, k.c_str()))
    MX_LOGI("replace %s:%s", k.c_str(), text.c_str());
  else
    MX_LOGI("insert %s:%s", k.c_str(), text.c_str());
  mx_vdict_set(m->target, k.c_str(), value);
}

void apply_entry(const mx_string* key, mx_variant_s* value, void* user) {
  auto set = reinterpret_cast<mx_local_config_set_fn>(user);
  std::string k(key->buf, static_cast<size_t>(key->len));
  if (k.compare(0, 11, "preference.") != 0) {
    MX_LOGE("invalid key %s", k.c_str());
    return;
  }
  if (set(k.c_str(), value) != 0) {
    MX_LOGI("set property fail, key:%s", k.c_str());
    return;
  }
  MX_LOGI("set %s:%s", k.c_str(), short_text(value).c_str());
}

}  // namespace

bool mx_local_config_dir(char* out, size_t size) {
  const char* config_home = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  int n;
  if (config_home && config_home[0] == '/')
    n = snprintf(out, size, "%s/mavix", config_home);
  else if (home && home[0] == '/')
    n = snprintf(out, size, "%s/.config/mavix", home);
  else
    return false;
  return n > 0 && static_cast<size_t>(n) < size;
}

bool mx_local_config_allowed(const mx_variant_s* startup) {
#ifdef MAVIX_LOCAL_CONFIG
  (void)startup;
  return true;
#else
  const mx_variant_s* flag = startup ? mx_vdict_peek(startup, "local-config") : nullptr;
  return flag && mx_variant_type(flag) == MX_VT_BOOL && mx_variant_get_bool(flag);
#endif
}

mx_variant_s* mx_local_config_load_file(const char* path) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f)
    return nullptr;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
    text.append(chunk, n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed)
    return nullptr;
  size_t first = text.find('{');
  size_t last = text.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first)
    return nullptr;
  std::string body = text.substr(first, last - first + 1);
  mx_variant_s* v = mx_variant_from_text(body.c_str());
  if (v && mx_variant_type(v) != MX_VT_DICT) {
    mx_variant_release(v);
    return nullptr;
  }
  return v;
}

mx_variant_s* mx_local_config_load(const mx_variant_s* startup) {
  if (!mx_local_config_allowed(startup))
    return nullptr;
  char dir[512];
  char path[600];
  if (!mx_local_config_dir(dir, sizeof dir) ||
      snprintf(path, sizeof path, "%s/mavix.conf", dir) >= static_cast<int>(sizeof path)) {
    MX_LOGE("memory overflow");
    return nullptr;
  }
  if (!mx_file_is_regular(path))
    return nullptr;
  mx_variant_s* v = mx_local_config_load_file(path);
  if (v)
    MX_LOGW("local configuration %s overrides the host's settings", path);
  return v;
}

int32_t mx_vdict_merge(const mx_variant_s* source, mx_variant_s* target) {
  if (!source || !target || mx_variant_type(source) != MX_VT_DICT ||
      mx_variant_type(target) != MX_VT_DICT)
    return MX_EPARAM;
  MergeTarget m{target};
  mx_vdict_foreach(source, merge_entry, &m);
  return 0;
}

int32_t mx_local_config_apply_with(const mx_variant_s* preferences, mx_local_config_set_fn set) {
  if (!preferences || mx_variant_type(preferences) != MX_VT_DICT || !set)
    return MX_EPARAM;
  mx_vdict_foreach(preferences, apply_entry, reinterpret_cast<void*>(set));
  return 0;
}
