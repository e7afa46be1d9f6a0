#include "mavix/src/mavix_media.h"

#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"

#include <cstdlib>

extern "C" {

mavix_variant* mavix_variant_bool_new(bool x) {
  return mx_variant_new_bool(x ? 1 : 0);
}

mavix_variant* mavix_variant_uint8_new(uint8_t x) {
  return mx_variant_new_uint8(x);
}

mavix_variant* mavix_variant_int16_new(int16_t x) {
  return mx_variant_new_int16(x);
}

mavix_variant* mavix_variant_uint16_new(uint16_t x) {
  return mx_variant_new_uint16(x);
}

mavix_variant* mavix_variant_int32_new(int32_t x) {
  return mx_variant_new_int32(x);
}

mavix_variant* mavix_variant_uint32_new(uint32_t x) {
  return mx_variant_new_uint32(x);
}

mavix_variant* mavix_variant_int64_new(int64_t x) {
  return mx_variant_new_int64(x);
}

mavix_variant* mavix_variant_uint64_new(uint64_t x) {
  return mx_variant_new_uint64(x);
}

mavix_variant* mavix_variant_float_new(float x) {
  return mx_variant_new_float(x);
}

mavix_variant* mavix_variant_double_new(double x) {
  return mx_variant_new_double(x);
}

mavix_variant* mavix_variant_str_new(const char* text) {
  return mx_variant_new_str(text);
}

mavix_variant* mavix_variant_ptr_new(void* p) {
  return mx_variant_new_ptr(p);
}

mavix_variant* mavix_variant_buf_new(const void* data, size_t size) {
  return mx_variant_new_buf(data, size);
}

mavix_variant* mavix_variant_buf_owned_new(void* data, size_t size) {
  return mx_variant_new_buf_owned(data, size);
}

bool mavix_variant_bool_get(const mavix_variant* v) {
  return mx_variant_get_bool(v);
}

uint8_t mavix_variant_uint8_get(const mavix_variant* v) {
  return mx_variant_get_uint8(v);
}

int16_t mavix_variant_int16_get(const mavix_variant* v) {
  return mx_variant_get_int16(v);
}

uint16_t mavix_variant_uint16_get(const mavix_variant* v) {
  return mx_variant_get_uint16(v);
}

int32_t mavix_variant_int32_get(const mavix_variant* v) {
  return mx_variant_get_int32(v);
}

uint32_t mavix_variant_uint32_get(const mavix_variant* v) {
  return mx_variant_get_uint32(v);
}

int64_t mavix_variant_int64_get(const mavix_variant* v) {
  return mx_variant_get_int64(v);
}

uint64_t mavix_variant_uint64_get(const mavix_variant* v) {
  return mx_variant_get_uint64(v);
}

float mavix_variant_float_get(const mavix_variant* v) {
  return mx_variant_get_float(v);
}

double mavix_variant_double_get(const mavix_variant* v) {
  return mx_variant_get_double(v);
}

const char* mavix_variant_str_get(const mavix_variant* v) {
  return mx_variant_get_str(v);
}

void* mavix_variant_ptr_get(const mavix_variant* v) {
  return mx_variant_get_ptr(v);
}

void* mavix_variant_buf_get(const mavix_variant* v) {
  return mx_variant_get_buf(v);
}

mavix_variant* mavix_variant_bool_set(mavix_variant* v, bool x) {
  return mx_variant_set_bool(v, x ? 1 : 0);
}

mavix_variant* mavix_variant_uint8_set(mavix_variant* v, uint8_t x) {
  return mx_variant_set_uint8(v, x);
}

mavix_variant* mavix_variant_int16_set(mavix_variant* v, int16_t x) {
  return mx_variant_set_int16(v, x);
}

mavix_variant* mavix_variant_uint16_set(mavix_variant* v, uint16_t x) {
  return mx_variant_set_uint16(v, x);
}

mavix_variant* mavix_variant_int32_set(mavix_variant* v, int32_t x) {
  return mx_variant_set_int32(v, x);
}

mavix_variant* mavix_variant_uint32_set(mavix_variant* v, uint32_t x) {
  return mx_variant_set_uint32(v, x);
}

mavix_variant* mavix_variant_int64_set(mavix_variant* v, int64_t x) {
  return mx_variant_set_int64(v, x);
}

mavix_variant* mavix_variant_uint64_set(mavix_variant* v, uint64_t x) {
  return mx_variant_set_uint64(v, x);
}

mavix_variant* mavix_variant_float_set(mavix_variant* v, float x) {
  return mx_variant_set_float(v, x);
}

mavix_variant* mavix_variant_double_set(mavix_variant* v, double x) {
  return mx_variant_set_double(v, x);
}

mavix_variant* mavix_variant_str_set(mavix_variant* v, const char* text) {
  return mx_variant_set_str(v, text);
}

mavix_variant* mavix_variant_ptr_set(mavix_variant* v, void* p) {
  return mx_variant_set_ptr(v, p);
}

char mavix_variant_get_type(const mavix_variant* v) {
  return mx_variant_type(v);
}

uint32_t mavix_variant_get_size(const mavix_variant* v) {
  if (!v)
    return 0;
  switch (v->type) {
    case MX_VT_ARRAY:
      return mx_variant_array_size(v);
    case MX_VT_DICT:
      return mx_vdict_count(v);
    case MX_VT_STRING:
    case MX_VT_BUFFER:
      return v->length;
    default:
      return 1;
  }
}

bool mavix_variant_empty(const mavix_variant* v) {
  if (!v)
    return false;
  if (v->type == MX_VT_ARRAY)
    return mx_variant_array_size(v) == 0;
  if (v->type == MX_VT_DICT)
    return mx_vdict_count(v) == 0;
  return false;
}

mavix_variant* mavix_variant_ref(mavix_variant* v) {
  return mx_variant_retain(v);
}

void mavix_variant_unref(mavix_variant* v) {
  mx_variant_release(v);
}

mavix_variant* mavix_variant_change_type(mavix_variant* v, char type) {
  return mx_variant_change_type(v, type);
}

mavix_variant* mavix_variant_copy(mavix_variant* dst, mavix_variant* src) {
  return dst && src ? mx_variant_copy(dst, src) : nullptr;
}

int mavix_variant_str_cmp(const mavix_variant* v, const char* text) {
  return mx_variant_str_compare(v, text);
}

mavix_variant* mavix_variant_array_new() {
  return mx_variant_new_array();
}

void mavix_variant_array_append(mavix_variant* array, mavix_variant* value) {
  if (array && array->type == MX_VT_ARRAY)
    mx_variant_array_append(array, value);
}

mavix_variant* mavix_variant_array_index(const mavix_variant* array, uint32_t index) {
  return mx_variant_array_get(array, index);
}

bool mavix_varray_get_bool(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_bool(a, i);
}

uint8_t mavix_varray_get_uint8(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_uint8(a, i);
}

int16_t mavix_varray_get_int16(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_int16(a, i);
}

uint16_t mavix_varray_get_uint16(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_uint16(a, i);
}

int32_t mavix_varray_get_int32(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_int32(a, i);
}

uint32_t mavix_varray_get_uint32(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_uint32(a, i);
}

int64_t mavix_varray_get_int64(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_int64(a, i);
}

uint64_t mavix_varray_get_uint64(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_uint64(a, i);
}

float mavix_varray_get_float(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_float(a, i);
}

double mavix_varray_get_double(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_double(a, i);
}

const char* mavix_varray_get_str(const mavix_variant* a, uint32_t i) {
  return static_cast<const char*>(mx_varray_get_str(a, i));
}

const void* mavix_varray_get_buf(const mavix_variant* a, uint32_t i) {
  return mx_varray_get_str(a, i);
}

void mavix_varray_add_bool(mavix_variant* a, bool x) {
  mx_varray_add_bool(a, x ? 1 : 0);
}

void mavix_varray_add_uint8(mavix_variant* a, uint8_t x) {
  mx_varray_add_uint8(a, x);
}

void mavix_varray_add_int16(mavix_variant* a, int16_t x) {
  mx_varray_add_int16(a, x);
}

void mavix_varray_add_uint16(mavix_variant* a, uint16_t x) {
  mx_varray_add_uint16(a, x);
}

void mavix_varray_add_int32(mavix_variant* a, int32_t x) {
  mx_varray_add_int32(a, x);
}

void mavix_varray_add_uint32(mavix_variant* a, uint32_t x) {
  mx_varray_add_uint32(a, x);
}

void mavix_varray_add_int64(mavix_variant* a, int64_t x) {
  mx_varray_add_int64(a, x);
}

void mavix_varray_add_uint64(mavix_variant* a, uint64_t x) {
  mx_varray_add_uint64(a, x);
}

void mavix_varray_add_float(mavix_variant* a, float x) {
  mx_varray_add_float(a, x);
}

void mavix_varray_add_double(mavix_variant* a, double x) {
  mx_varray_add_double(a, x);
}

void mavix_varray_add_str(mavix_variant* a, const char* text) {
  mx_variant_array_append_str(a, text);
}

void mavix_varray_add_buf(mavix_variant* a, const void* data, size_t size) {
  mx_varray_add_buf(a, data, size);
}

void mavix_varray_add_buf_owned(mavix_variant* a, void* data, size_t size) {
  mavix_variant* b = mx_variant_new_buf_owned(data, size);
  if (!b || !b->value.ptr || !a || a->type != MX_VT_ARRAY) {
    // Not adopted or nowhere to go: the memory was handed over, so it is freed here.
    if (!b || !b->value.ptr)
      free(data);
    mx_variant_release(b);
    return;
  }
  mx_variant_array_append(a, b);
  mx_variant_release(b);
}

mavix_variant* mavix_variant_dict_new() {
  return mx_variant_new_dict();
}

void mavix_variant_dict_set(mavix_variant* dict, const char* key, mavix_variant* value) {
  mx_vdict_set(dict, key, value);
}

mavix_variant* mavix_variant_dict_get(const mavix_variant* dict, const char* key) {
  return mx_vdict_get(dict, key);
}

bool mavix_variant_dict_contains(const mavix_variant* dict, const char* key) {
  return mx_vdict_contains(dict, key);
}

bool mavix_variant_dict_erase(mavix_variant* dict, const char* key) {
  return dict && dict->type == MX_VT_DICT && mx_vdict_remove(dict, key);
}

bool mavix_vdict_get_bool(const mavix_variant* d, const char* key, bool dflt) {
  return mx_vdict_get_bool(d, key, dflt);
}

uint8_t mavix_vdict_get_uint8(const mavix_variant* d, const char* key, uint8_t dflt) {
  return mx_vdict_get_uint8(d, key, dflt);
}

int16_t mavix_vdict_get_int16(const mavix_variant* d, const char* key, int16_t dflt) {
  return mx_vdict_get_int16(d, key, dflt);
}

uint16_t mavix_vdict_get_uint16(const mavix_variant* d, const char* key, uint16_t dflt) {
  return mx_vdict_get_uint16(d, key, dflt);
}

int32_t mavix_vdict_get_int32(const mavix_variant* d, const char* key, int32_t dflt) {
  return mx_vdict_get_int32(d, key, dflt);
}

uint32_t mavix_vdict_get_uint32(const mavix_variant* d, const char* key, uint32_t dflt) {
  return mx_vdict_get_uint32(d, key, dflt);
}

int64_t mavix_vdict_get_int64(const mavix_variant* d, const char* key, int64_t dflt) {
  return mx_vdict_get_int64(d, key, dflt);
}

uint64_t mavix_vdict_get_uint64(const mavix_variant* d, const char* key, uint64_t dflt) {
  return mx_vdict_get_uint64(d, key, dflt);
}

float mavix_vdict_get_float(const mavix_variant* d, const char* key, float dflt) {
  return mx_vdict_get_float(d, key, dflt);
}

double mavix_vdict_get_double(const mavix_variant* d, const char* key, double dflt) {
  return mx_vdict_get_double(d, key, dflt);
}

const char* mavix_vdict_get_str(const mavix_variant* d, const char* key, const char* dflt) {
  return mx_vdict_get_str(d, key, dflt);
}

void* mavix_vdict_get_ptr(const mavix_variant* d, const char* key, void* dflt) {
  return mx_vdict_get_ptr(d, key, dflt);
}

const void* mavix_vdict_get_buf(const mavix_variant* d, const char* key, const void* dflt) {
  return mx_vdict_get_str(d, key, static_cast<const char*>(dflt));
}

void mavix_vdict_set_bool(mavix_variant* d, const char* key, bool x) {
  mx_vdict_set_bool(d, key, x ? 1 : 0);
}

void mavix_vdict_set_uint8(mavix_variant* d, const char* key, uint8_t x) {
  mx_vdict_set_uint8(d, key, x);
}

void mavix_vdict_set_int16(mavix_variant* d, const char* key, int16_t x) {
  mx_vdict_set_int16(d, key, x);
}

void mavix_vdict_set_uint16(mavix_variant* d, const char* key, uint16_t x) {
  mx_vdict_set_uint16(d, key, x);
}

void mavix_vdict_set_int32(mavix_variant* d, const char* key, int32_t x) {
  mx_vdict_set_int32(d, key, x);
}

void mavix_vdict_set_uint32(mavix_variant* d, const char* key, uint32_t x) {
  mx_vdict_set_uint32(d, key, x);
}

void mavix_vdict_set_int64(mavix_variant* d, const char* key, int64_t x) {
  mx_vdict_set_int64(d, key, x);
}

void mavix_vdict_set_uint64(mavix_variant* d, const char* key, uint64_t x) {
  mx_vdict_set_uint64(d, key, x);
}

void mavix_vdict_set_float(mavix_variant* d, const char* key, float x) {
  mx_vdict_set_float(d, key, x);
}

void mavix_vdict_set_double(mavix_variant* d, const char* key, double x) {
  mx_vdict_set_double(d, key, x);
}

void mavix_vdict_set_str(mavix_variant* d, const char* key, const char* text) {
  mx_vdict_set_str(d, key, text);
}

void mavix_vdict_set_ptr(mavix_variant* d, const char* key, void* p) {
  mx_vdict_set_ptr(d, key, p);
}

void mavix_vdict_set_buf(mavix_variant* d, const char* key, const void* data, size_t size) {
  mx_vdict_set_buf(d, key, data, size);
}

void mavix_vdict_set_buf_owned(mavix_variant* d, const char* key, void* data, size_t size) {
  mx_vdict_set_buf_owned(d, key, data, size);
}

int mavix_variant_dump_buf(const mavix_variant* v, char* buffer, size_t size) {
  return mx_variant_dump_text(v, buffer, size);
}

mavix_variant* mavix_variant_from_dump(const char* text) {
  return mx_variant_from_text(text);
}

}  // extern "C"
