// The exported property, command, event and channel functions.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_neighbours.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_internal.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/local_config.h"

namespace {

// Holds the API lock and the worker serialisation for the length of a call.
struct Serialised {
  Serialised() {
    mx_api_lock();
    mx_api_enter();
  }
  ~Serialised() {
    mx_api_leave();
    mx_api_unlock();
  }
};

bool started() {
  mx_core* c = mx_core_get();
  return c != nullptr;
}

bool is_int32ish(const mx_variant_s* v) {
  char t = mx_variant_type(v);
  return v && (t == MX_VT_INT32 || t == MX_VT_UINT32);
}

bool is_integer(const mx_variant_s* v) {
  if (!v)
    return false;
  switch (mx_variant_type(v)) {
    case MX_VT_UINT8:
    case MX_VT_INT8:
    case MX_VT_INT16:
    case MX_VT_UINT16:
    case MX_VT_INT32:
    case MX_VT_UINT32:
    case MX_VT_INT64:
    case MX_VT_UINT64:
      return true;
    default:
      return false;
  }
}

bool is_type(const mx_variant_s* v, char type) {
  return v && mx_variant_type(v) == type;
}

#define INVALID(...)                                                             \
  do {                                                                           \
    mx_error_printf(__FILE__, __LINE__, "valid_channel_params", 2, __VA_ARGS__); \
    return MX_EPARAM;                                                            \
  } while (0)

int32_t store(const char* cell, const char* name, mx_variant_s* value) {
  mx_cell* c = mx_cell_find(cell);
  return c ? mx_cell_property_set(c, name, value) : MX_ENOTFOUND;
}

int32_t valid_auth(mx_variant_s* params) {
  mx_variant_s* type = mx_vdict_peek(params, "auth_type");
  uint32_t auth_type = is_int32ish(type) ? mx_variant_get_uint32(type) : 0;
  if (auth_type == 0)
    return 0;
  mx_variant_s* info = mx_vdict_peek(params, "auth_info");
  if (!is_type(info, MX_VT_DICT))
    INVALID("auth_info invalid!");
  if (!is_type(mx_vdict_peek(info, "auth_bits"), MX_VT_INT32))
    INVALID("auth_bits invalid!");
  mx_vdict_set_uint32(info, "auth_type", auth_type);
  if (auth_type == 1) {
    if (!mx_vdict_contains(info, "auth_buffer"))
      INVALID("auth_buffer invalid!");
    mx_variant_s* encrypt = mx_vdict_peek(info, "encrypt_type");
    if (!encrypt) {
      MX_LOGW("encrypt type not defined, set tea");
      mx_vdict_set_int32(info, "encrypt_type", 1);
    } else if (!is_int32ish(encrypt)) {
      mx_error_printf(__FILE__, __LINE__, "valid_auth_encrypt_type", 2, "encrypt_type invalid !");
      return MX_EPARAM;
    } else if (mx_variant_get_int32(encrypt) == 2 &&
               !is_type(mx_vdict_peek(info, "business_identifier"), MX_VT_STRING)) {
      mx_error_printf(__FILE__, __LINE__, "valid_auth_encrypt_type", 2,
                      "business_idenfitier is required !");
      return MX_EPARAM;
    }
  } else if (auth_type == 2) {
    if (!is_int32ish(mx_vdict_peek(info, "account_type")))
      INVALID("account_type invalid!");
    if (!is_type(mx_vdict_peek(info, "secret_key"), MX_VT_STRING))
      INVALID("secret_key invalid!");
    if (!is_int32ish(mx_vdict_peek(info, "expire_time")))
      INVALID("expire_time invalid!");
  }
  return 0;
}

int32_t valid_access_point(mx_variant_s* ap) {
  if (!is_type(mx_vdict_peek(ap, "key"), MX_VT_STRING))
    INVALID("access-point key is invalid");
  mx_variant_s* list = mx_vdict_peek(ap, "access-list");
  if (!is_type(list, MX_VT_ARRAY) || mx_variant_array_size(list) == 0)
    INVALID("access-point access-list is invalid");
  for (uint32_t i = 0; i < mx_variant_array_size(list); ++i) {
    mx_variant_s* item = mx_variant_array_peek(list, i);
    if (!is_type(item, MX_VT_DICT))
      INVALID("access-list item is invalid");
    if (!is_type(mx_vdict_peek(item, "ip"), MX_VT_STRING))
      INVALID("access-list ip is invalid");
    if (!is_int32ish(mx_vdict_peek(item, "port")))
      INVALID("access-list port is invalid");
    if (!is_int32ish(mx_vdict_peek(item, "type")))
      INVALID("access-list type is invalid");
  }
  return 0;
}

// Checks the join dictionary in order; values that pass are stored at once.
int32_t valid_channel_params(mx_variant_s* p) {
  mx_variant_s* appid = mx_vdict_peek(p, "appid");
  if (!is_int32ish(appid) || mx_variant_get_uint32(appid) == 0)
    INVALID("app_id invalid!");
  if (!is_integer(mx_vdict_peek(p, "identifier")))
    INVALID("identifier invalid!");
  if (!is_int32ish(mx_vdict_peek(p, "relation_id")))
    INVALID("relation_id invalid!");
  mx_variant_s* master = mx_vdict_peek(p, "conf_master");
  if (master && !is_type(master, MX_VT_BOOL))
    INVALID("conf_master invalid!");
  if (!is_type(mx_vdict_peek(p, "role"), MX_VT_STRING))
    INVALID("role invalid!");
  if (int32_t rc = valid_auth(p))
    return rc;
  if (mx_variant_s* v = mx_vdict_peek(p, "videomaxbps")) {
    if (!is_int32ish(v))
      INVALID("videomaxbps invalid!");
    store("preference.custom", "videomaxbps", v);
  }
  if (mx_variant_s* v = mx_vdict_peek(p, "auto_recv")) {
    if (!is_type(v, MX_VT_BOOL))
      INVALID("auto_recv invalid!");
    store("preference", "auto-recv", v);
  }
  mx_variant_s* ap = mx_vdict_peek(p, "access-point");
  if (is_type(ap, MX_VT_DICT) && mx_vdict_get_bool(ap, "enable", false) &&
      is_type(mx_vdict_peek(ap, "enable"), MX_VT_BOOL)) {
    if (int32_t rc = valid_access_point(ap))
      return rc;
    store("preference.net", "access-point", ap);
  }
  mx_variant_s* sso = mx_vdict_peek(p, "sso");
  if (sso && mx_variant_type(sso) != MX_VT_NULL)
    store("preference.net", "sso", sso);
  mx_variant_s* env = mx_vdict_peek(p, "test-env");
  if (!env)
    env = mx_vdict_peek(p, "test_env");
  if (env)
    store("preference.net", "test-env", env);
  if (mx_variant_s* v = mx_vdict_peek(p, "brondel-config")) {
    const char* path = is_type(v, MX_VT_STRING) ? mx_variant_get_str(v) : nullptr;
    if (!path || !*path)
      INVALID("brondel-config is invalid");
    if (!mx_file_is_regular(path))
      INVALID("brondel-config(%s) not exists or is not a file.", path);
  }
  return 0;
}

#undef INVALID

int32_t join_locked(const char* channel_id, mx_variant_s* params) {
  std::string path = std::string("channel.") + channel_id;
  if (mx_cell_find(path.c_str()) != nullptr) {
    MX_ERROR(2, "'%s' already exist, use another id!", channel_id);
    return MX_EEXIST;
  }
  mx_variant_s* copy = mx_variant_copy(nullptr, params);
  if (!copy) {
    MX_ERROR(2, "dup variant failed.");
    return MX_ENOMEM;
  }
  mx_variant_s* debug = mx_cast_get_property("preference.debug-params");
  mx_variant_s* overrides = debug ? mx_vdict_peek(debug, "start_channel") : nullptr;
  if (is_type(overrides, MX_VT_DICT))
    mx_vdict_merge(overrides, copy);
  mx_variant_release(debug);

  int32_t rc = valid_channel_params(copy);
  if (rc == 0) {
    mx_variant_s* account = mx_variant_new_dict();
    mx_vdict_set(account, "appid", mx_vdict_peek(copy, "appid"));
    mx_vdict_set(account, "identifier", mx_vdict_peek(copy, "identifier"));
    mx_vdict_set(account, "relation-id", mx_vdict_peek(copy, "relation_id"));
    mx_vdict_set_bool(account, "conf_master", mx_vdict_get_bool(copy, "conf_master", false));
    mx_variant_s* info = mx_vdict_peek(copy, "auth_info");
    if (is_type(info, MX_VT_DICT)) {
      mx_vdict_set(account, "auth-info", info);
    } else {
      mx_variant_s* empty = mx_variant_new_dict();
      mx_vdict_set(account, "auth-info", empty);
      mx_variant_release(empty);
    }
    rc = store("preference", "account", account);
    mx_variant_release(account);
    if (rc == 0) {
      mx_variant_s* conf = mx_vdict_peek(copy, "brondel-config");
      mx_variant_s* empty = conf ? nullptr : mx_variant_new_str("");
      rc = store("preference", "brondel-config", conf ? conf : empty);
      mx_variant_release(empty);
    }
    if (rc == 0)
      rc = store("preference", "role", mx_vdict_peek(copy, "role"));
  }
  if (rc == 0) {
    mx_vdict_set_str(copy, "type", "av_session");
    mx_variant_s* stream = mx_vdict_peek(copy, "stream");
    if (is_type(stream, MX_VT_DICT) && (mx_vdict_get_bool(stream, "ext-audio-capture", false) ||
                                        mx_vdict_get_bool(stream, "ext-audio-playback", false)))
      mx_vdict_set_str(stream, "audio-codec", "codec.ulvix");
    mx_variant_s* channel = mx_variant_new_dict();
    mx_vdict_set(channel, "session", copy);
    mx_vdict_set_str(channel, "display", "display.raw");
    if (stream)
      mx_vdict_set(channel, "stream", stream);
    if (mx_join_channel) {
      rc = mx_join_channel(channel_id, channel);
    } else {
      MX_ERROR(2, "no channel layer in this build: '%s' not joined", channel_id);
      rc = MX_ENOTFOUND;
    }
    mx_variant_release(channel);
  }
  mx_variant_release(copy);
  return rc;
}

}  // namespace

extern "C" {

mx_variant_s* mavix_get_property(const char* path) {
  if (!path || !*path) {
    MX_ERROR(2, "invalid path or property value.");
    return nullptr;
  }
  Serialised s;
  if (!started()) {
    MX_ERROR(2, "mavix not started!");
    return nullptr;
  }
  mx_variant_s* v = mx_cast_get_property(path);
  MX_LOG(5, "[MAVIX] get property '%s' rt:0x%p.", path, static_cast<void*>(v));
  return v;
}

int32_t mavix_set_property(const char* path, mx_variant_s* value) {
  if (!path || !*path || !value) {
    MX_ERROR(2, "invalid path or property value.");
    return MX_EPARAM;
  }
  Serialised s;
  if (!started()) {
    MX_ERROR(2, "mavix not started!");
    return MX_ENOTSTARTED;
  }
  int32_t rc = mx_cast_set_property(path, value);
  MX_LOG(5, "[MAVIX] set property '%s' rt:%d.", path, rc);
  return rc;
}

int32_t mavix_execute(const char* path, mx_variant_s* argument) {
  if (!path || !*path) {
    MX_ERROR(2, "invalid execute path.");
    return MX_EPARAM;
  }
  Serialised s;
  if (!started()) {
    MX_ERROR(2, "mavix not started!");
    return MX_ENOTSTARTED;
  }
  int32_t rc = mx_cast_execute(path, argument);
  MX_LOG(5, "[MAVIX] '%s' execute rt:%d.", path, rc);
  return rc;
}

int32_t mavix_handle_event(const char* path, mavix_event_handler handler, void* user_data) {
  if (!path || !*path) {
    MX_ERROR(2, "invalid event path.");
    return MX_EPARAM;
  }
  Serialised s;
  if (!started()) {
    MX_ERROR(2, "mavix not started!");
    return MX_ENOTSTARTED;
  }
  int32_t rc = mx_handle_event(path, reinterpret_cast<mx_signal_fn>(handler), user_data);
  MX_LOG(5, "[MAVIX] '%s' handle event rt:%d.", path, rc);
  mx_core* c = mx_core_get();
  if (rc == 0 && c && !c->renotified && strcmp(path, "event.device") == 0) {
    c->renotified = 1;
    if (mx_cell* device = mx_cell_find("device"))
      mx_cell_signal_emit(device, "s_renotify", nullptr);
  }
  return rc;
}

int32_t mavix_join_channel(const char* channel_id, mx_variant_s* params) {
  if (!started()) {
    MX_ERROR(2, "mavix not started");
    return MX_ENOTSTARTED;
  }
  if (!params || mx_variant_type(params) != MX_VT_DICT || !channel_id || !*channel_id) {
    MX_ERROR(2, "stream id or param invalid!");
    return MX_EPARAM;
  }
  Serialised s;
  mx_core* c = mx_core_get();
  if (!c || c->shutting_down) {
    MX_ERROR(2, "mavix not started");
    return MX_ENOTSTARTED;
  }
  return join_locked(channel_id, params);
}

int32_t mavix_leave_channel(const char* channel_id) {
  if (!started()) {
    MX_ERROR(2, "mavix not started");
    return MX_ENOTSTARTED;
  }
  if (!channel_id || !*channel_id) {
    MX_ERROR(2, "invalid param.");
    return MX_EPARAM;
  }
  Serialised s;
  if (!mx_leave_channel) {
    MX_ERROR(2, "'%s' not exist.", channel_id);
    return MX_ENOTFOUND;
  }
  return mx_leave_channel(channel_id);
}

}  // extern "C"
