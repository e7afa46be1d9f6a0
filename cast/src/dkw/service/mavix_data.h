// The platform's thin layer over the engine's counted variant: `mavix_data` holds one
// reference and gives dictionary and array access in a few characters, and `mavix_core`
// starts the engine with the event trampoline and formats engine paths. Every dictionary the
// media service hands to the engine, and every engine event it reads, goes through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mavix/src/mavix.h"
#include "mavix/src/mavix_media.h"

namespace mavix {

class mavix_data {
 public:
  mavix_data() = default;
  mavix_data(const mavix_data& other)
      : bound(other.bound), value(other.value ? mavix_variant_ref(other.value) : nullptr) {}
  mavix_data(mavix_data&& other) noexcept : bound(other.bound), value(other.value) {
    other.value = nullptr;
    other.bound = false;
  }
  ~mavix_data() {
    if (value)
      mavix_variant_unref(value);
  }

  // Takes over one reference the caller owns (an engine "get" result, a new variant).
  static mavix_data adopt(mavix_variant* v) {
    mavix_data d;
    d.value = v;
    return d;
  }
  // A free-standing buffer holding a copy of the bytes.
  static mavix_data buffer(const void* data, size_t size) {
    return adopt(mavix_variant_buf_new(data, size));
  }

  mavix_variant* init_vdict() { return init_container('{', &mavix_variant_dict_new); }
  mavix_variant* init_varray() { return init_container('[', &mavix_variant_array_new); }

  bool empty() const { return value == nullptr; }
  char type() const { return value ? mavix_variant_get_type(value) : '\0'; }
  uint32_t size() const { return value ? mavix_variant_get_size(value) : 0; }

  bool contains(const char* key) const {
    return value && key && type() == '{' && mavix_variant_dict_contains(value, key);
  }
  mavix_data get(const char* key) const {
    mavix_data r;
    if (!value || !key)
      return r;
    r.value = mavix_variant_dict_get(value, key);
    r.bound = r.value != nullptr;
    return r;
  }
  mavix_data at(uint32_t index) const {
    mavix_data r;
    if (!value)
      return r;
    r.value = mavix_variant_array_index(value, index);
    r.bound = r.value != nullptr;
    return r;
  }

  // A lookup by key always creates the key (as int32 0) and turns a non-dictionary into one.
  mavix_data operator[](const char* key) {
    if (!key || !*key)
      return mavix_data();
    if (type() != '{')
      init_vdict();
    if (!contains(key))
      put(key, adopt(mavix_variant_int32_new(0)));
    return get(key);
  }
  mavix_data operator[](const std::string& key) { return (*this)[key.c_str()]; }
  // Index 0 must be written 0u: a plain 0 could also be a null key.
  mavix_data operator[](uint32_t index) {
    if (type() != '[')
      return mavix_data();
    return at(index);
  }

  void put(const char* key, const mavix_data& item) {
    if (item.empty() || !key)
      return;
    init_vdict();
    // Putting the variant a key already holds again would count it twice in the engine.
    mavix_variant* old = mavix_variant_dict_get(value, key);
    bool same = old == item.value;
    if (old)
      mavix_variant_unref(old);
    if (!same)
      mavix_variant_dict_set(value, key, item.value);
  }
  void append(const mavix_data& item) {
    if (item.empty())
      return;
    init_varray();
    mavix_variant_array_append(value, item.value);
  }

  // A bound element is rewritten in place (dictionaries merge); a free value shares `other`.
  mavix_data& operator=(const mavix_data& other) {
    if (this == &other)
      return *this;
    if (bound && value) {
      if (other.value)
        mavix_variant_copy(value, other.value);
      else
        mavix_variant_change_type(value, 'i');
      return *this;
    }
    mavix_variant* old = value;
    value = other.value ? mavix_variant_ref(other.value) : nullptr;
    if (old)
      mavix_variant_unref(old);
    return *this;
  }

  mavix_data& operator=(bool x) {
    return assign(x, &mavix_variant_bool_set, &mavix_variant_bool_new);
  }
  mavix_data& operator=(uint8_t x) {
    return assign(x, &mavix_variant_uint8_set, &mavix_variant_uint8_new);
  }
  mavix_data& operator=(int32_t x) {
    return assign(x, &mavix_variant_int32_set, &mavix_variant_int32_new);
  }
  mavix_data& operator=(uint32_t x) {
    return assign(x, &mavix_variant_uint32_set, &mavix_variant_uint32_new);
  }
  mavix_data& operator=(uint64_t x) {
    return assign(x, &mavix_variant_uint64_set, &mavix_variant_uint64_new);
  }
  mavix_data& operator=(double x) {
    return assign(x, &mavix_variant_double_set, &mavix_variant_double_new);
  }
  mavix_data& operator=(void* x) {
    return assign(x, &mavix_variant_ptr_set, &mavix_variant_ptr_new);
  }
  mavix_data& operator=(const char* text) {
    const char* t = text ? text : "";
    return assign(t, &mavix_variant_str_set, &mavix_variant_str_new);
  }
  mavix_data& operator=(const std::string& text) { return *this = text.c_str(); }

  bool operator==(int32_t number) const {
    return type() == 'i' && mavix_variant_int32_get(value) == number;
  }
  bool operator==(const char* text) const {
    return type() == 'c' && text && mavix_variant_str_cmp(value, text) == 0;
  }

  // Unchecked reads (the engine's getters do not look at the type tag); empty reads as 0.
  bool as_bool() const { return value && mavix_variant_bool_get(value); }
  uint8_t as_uint8() const { return value ? mavix_variant_uint8_get(value) : 0; }
  int32_t as_int32() const { return value ? mavix_variant_int32_get(value) : 0; }
  uint32_t as_uint32() const { return value ? mavix_variant_uint32_get(value) : 0; }
  uint64_t as_uint64() const { return value ? mavix_variant_uint64_get(value) : 0; }
  float as_float() const { return value ? mavix_variant_float_get(value) : 0.0f; }
  double as_double() const { return value ? mavix_variant_double_get(value) : 0.0; }
  // Checked: null unless the value is a string (or a buffer, a pointer).
  const char* as_str() const { return value ? mavix_variant_str_get(value) : nullptr; }
  const void* as_buf() const { return value ? mavix_variant_buf_get(value) : nullptr; }
  void* as_ptr() const { return value ? mavix_variant_ptr_get(value) : nullptr; }

  // True when the object stands for an element inside a dictionary or array.
  bool bound = false;
  // One counted reference, or null.
  mavix_variant* value = nullptr;

 private:
  mavix_variant* init_container(char t, mavix_variant* (*make)()) {
    if (value)
      mavix_variant_change_type(value, t);
    else
      value = make();
    return value;
  }
  template <typename T>
  mavix_data& assign(T x, mavix_variant* (*set)(mavix_variant*, T), mavix_variant* (*make)(T)) {
    if (value)
      set(value, x);
    else
      value = make(x);
    return *this;
  }
};

// A handler receives the service as `user` and the event, which stays the engine's.
using mavix_handler = int32_t (*)(void* user, mavix_data& event);

struct mavix_core {
  // Adds the trampoline under "event-fire"; the caller's dictionary shares the change.
  static int32_t startup(mavix_data params) {
    params.init_vdict();
    params["event-fire"] = reinterpret_cast<void*>(&fire_event);
    return mavix_startup(params.value);
  }

  // The engine's "event-fire" trampoline: it receives every event the engine fires and calls
  // the installed handler with it. Events raised on an "event.*" path with mavix_execute
  // reach the handler directly, so the wrapping is done by the handler's thunk, which both
  // roads call in the engine's own form (user, event).
  static void fire_event(mavix_event_handler handler, mavix_variant* event, void* user) {
    if (handler)
      handler(user, event);
  }

  // Hands the event to `handler` in a wrapper that takes no reference and lets go of the
  // event before it is destroyed: the engine's count is unchanged afterwards.
  static int32_t call_handler(mavix_handler handler, void* user, void* event) {
    mavix_data wrapper;
    wrapper.value = static_cast<mavix_variant*>(event);
    int32_t r = handler(user, wrapper);
    wrapper.value = nullptr;
    return r;
  }
  template <mavix_handler H>
  static int32_t thunk(void* user, void* event) {
    return call_handler(H, user, event);
  }

  // Registers a handler of the wrapper's form.
  template <mavix_handler H>
  static int32_t handle_event(const char* path, void* user) {
    return mavix_handle_event(path, &thunk<H>, user);
  }

  // Formats into the one buffer (cut at 259 characters); valid until the next call. Null for
  // an empty format or empty output. Engine thread only.
  [[gnu::format(printf, 1, 2)]] static const char* format(const char* fmt, ...) {
    if (!fmt || !*fmt)
      return nullptr;
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(path, sizeof path, fmt, args);
    va_end(args);
    if (n <= 0)
      return nullptr;
    return path;
  }

  static inline char path[260] = {};
};

}  // namespace mavix
