// Test helper: plain JSON text (objects, arrays, integers, strings, booleans) as an engine
// variant, so that test tables read like the dictionaries they stand for.
#pragma once

#include <jansson.h>

#include "base/mx_variant.h"

namespace mx_media_test {

inline mx_variant_s* from_json(const json_t* j) {
  if (json_is_object(j)) {
    mx_variant_s* d = mx_variant_new_dict();
    const char* key;
    json_t* value;
    json_object_foreach(const_cast<json_t*>(j), key, value) {
      mx_variant_s* v = from_json(value);
      mx_vdict_set(d, key, v);
      mx_variant_release(v);
    }
    return d;
  }
  if (json_is_array(j)) {
    mx_variant_s* a = mx_variant_new_array();
    for (size_t i = 0; i < json_array_size(j); ++i) {
      mx_variant_s* v = from_json(json_array_get(j, i));
      mx_variant_array_append(a, v);
      mx_variant_release(v);
    }
    return a;
  }
  if (json_is_integer(j))
    return mx_variant_new_int32(static_cast<int32_t>(json_integer_value(j)));
  if (json_is_string(j))
    return mx_variant_new_str(json_string_value(j));
  if (json_is_boolean(j))
    return mx_variant_new_bool(json_is_true(j));
  return mx_variant_new_null();
}

// One reference, or null for text that is not JSON.
inline mx_variant_s* json(const char* text) {
  json_error_t err;
  json_t* j = json_loads(text, JSON_DECODE_ANY, &err);
  if (!j)
    return nullptr;
  mx_variant_s* v = from_json(j);
  json_decref(j);
  return v;
}

}  // namespace mx_media_test
