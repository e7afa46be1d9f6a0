// Convenience exports for streams, the camera preview and the default devices: thin wrappers
// over the exported property functions (which take the API lock themselves).
#include <cstdio>

#include "base/mx_variant.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_types.h"

namespace {

int32_t set_stream(const char* channel_id, const char* track, bool enabled) {
  char path[256];
  int n = snprintf(path, sizeof path, "channel.%s.%s.enabled", channel_id ? channel_id : "", track);
  if (n < 0 || n >= static_cast<int>(sizeof path))
    return MX_EFAIL;
  mx_variant_s* value = mx_variant_new_dict();
  mx_vdict_set_bool(value, "enabled", enabled);
  int32_t rc = mavix_set_property(path, value);
  mx_variant_release(value);
  return rc;
}

// "device.<class>.%s.<name>" with the text of "device.<class>.default"; false without one.
bool default_device_path(const char* cls, const char* name, char* path, size_t size) {
  char key[64];
  snprintf(key, sizeof key, "device.%s.default", cls);
  mx_variant_s* id = mavix_get_property(key);
  const char* text = mx_variant_type(id) == MX_VT_STRING ? mx_variant_get_str(id) : nullptr;
  int n = text ? snprintf(path, size, "device.%s.%s.%s", cls, text, name) : -1;
  mx_variant_release(id);
  return n > 0 && static_cast<size_t>(n) < size;
}

int32_t device_set_preview(bool on) {
  char path[256];
  if (!default_device_path("camera", "preview", path, sizeof path))
    return MX_EFAIL;
  mx_variant_s* value = mx_variant_new_bool(on);
  mavix_set_property(path, value);
  mx_variant_release(value);
  return 0;
}

bool get_bool(const char* path) {
  mx_variant_s* v = mavix_get_property(path);
  bool on = v && mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v);
  mx_variant_release(v);
  return on;
}

void set_bool(const char* path, int32_t enabled) {
  mx_variant_s* v = mx_variant_new_bool(enabled != 0);
  mavix_set_property(path, v);
  mx_variant_release(v);
}

uint32_t get_volume(const char* cls) {
  char path[256];
  if (!default_device_path(cls, "volume", path, sizeof path))
    return 0;
  mx_variant_s* v = mavix_get_property(path);
  uint32_t volume = v ? mx_variant_get_uint32(v) : 0;
  mx_variant_release(v);
  return volume;
}

void set_volume(const char* cls, int32_t volume) {
  char path[256];
  if (!default_device_path(cls, "volume", path, sizeof path))
    return;
  mx_variant_s* v = mx_variant_new_uint32(static_cast<uint32_t>(volume));
  mavix_set_property(path, v);
  mx_variant_release(v);
}

}  // namespace

extern "C" {

int32_t mavix_start_audio_stream(const char* id) {
  return set_stream(id, "audio-out", true);
}
int32_t mavix_stop_audio_stream(const char* id) {
  return set_stream(id, "audio-out", false);
}
int32_t mavix_start_video_stream(const char* id) {
  return set_stream(id, "video-out", true);
}
int32_t mavix_stop_video_stream(const char* id) {
  return set_stream(id, "video-out", false);
}
int32_t mavix_start_video_preview() {
  return device_set_preview(true);
}
int32_t mavix_stop_video_preview() {
  return device_set_preview(false);
}
bool mavix_get_camera_enabled() {
  return get_bool("device.camera.enabled");
}
bool mavix_get_mic_enabled() {
  return get_bool("device.mic.enabled");
}
bool mavix_get_speaker_enabled() {
  return get_bool("device.speaker.enabled");
}
bool mavix_get_accompany_enabled() {
  return get_bool("device.accompany.enabled");
}
void mavix_set_camera_enabled(int32_t e) {
  set_bool("device.camera.enabled", e);
}
void mavix_set_mic_enabled(int32_t e) {
  set_bool("device.mic.enabled", e);
}
void mavix_set_speaker_enabled(int32_t e) {
  set_bool("device.speaker.enabled", e);
}
void mavix_set_accompany_enabled(int32_t e) {
  set_bool("device.accompany.enabled", e);
}
uint32_t mavix_get_mic_volume() {
  return get_volume("mic");
}
uint32_t mavix_get_speaker_volume() {
  return get_volume("speaker");
}
void mavix_set_mic_volume(int32_t v) {
  set_volume("mic", v);
}
void mavix_set_speaker_volume(int32_t v) {
  set_volume("speaker", v);
}

}  // extern "C"
