// Exported value functions of the engine: hosts build the dictionaries they pass in and read
// the events they get out with these. Every `new` returns one reference owned by the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef MAVIX_EXPORT
#define MAVIX_EXPORT __attribute__((visibility("default")))
#endif

struct mx_variant_s;
typedef struct mx_variant_s mavix_variant;

#ifdef __cplusplus
extern "C" {
#endif

MAVIX_EXPORT mavix_variant* mavix_variant_bool_new(bool x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint8_new(uint8_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int16_new(int16_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint16_new(uint16_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int32_new(int32_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint32_new(uint32_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int64_new(int64_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint64_new(uint64_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_float_new(float x);
MAVIX_EXPORT mavix_variant* mavix_variant_double_new(double x);
MAVIX_EXPORT mavix_variant* mavix_variant_str_new(const char* text);
MAVIX_EXPORT mavix_variant* mavix_variant_ptr_new(void* p);
MAVIX_EXPORT mavix_variant* mavix_variant_buf_new(const void* data, size_t size);
MAVIX_EXPORT mavix_variant* mavix_variant_buf_owned_new(void* data, size_t size);

// Unchecked: read the 8-byte value slot as the type.
MAVIX_EXPORT bool mavix_variant_bool_get(const mavix_variant* v);
MAVIX_EXPORT uint8_t mavix_variant_uint8_get(const mavix_variant* v);
MAVIX_EXPORT int16_t mavix_variant_int16_get(const mavix_variant* v);
MAVIX_EXPORT uint16_t mavix_variant_uint16_get(const mavix_variant* v);
MAVIX_EXPORT int32_t mavix_variant_int32_get(const mavix_variant* v);
MAVIX_EXPORT uint32_t mavix_variant_uint32_get(const mavix_variant* v);
MAVIX_EXPORT int64_t mavix_variant_int64_get(const mavix_variant* v);
MAVIX_EXPORT uint64_t mavix_variant_uint64_get(const mavix_variant* v);
MAVIX_EXPORT float mavix_variant_float_get(const mavix_variant* v);
MAVIX_EXPORT double mavix_variant_double_get(const mavix_variant* v);
// Checked: null unless the variant has that type.
MAVIX_EXPORT const char* mavix_variant_str_get(const mavix_variant* v);
MAVIX_EXPORT void* mavix_variant_ptr_get(const mavix_variant* v);
MAVIX_EXPORT void* mavix_variant_buf_get(const mavix_variant* v);

MAVIX_EXPORT mavix_variant* mavix_variant_bool_set(mavix_variant* v, bool x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint8_set(mavix_variant* v, uint8_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int16_set(mavix_variant* v, int16_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint16_set(mavix_variant* v, uint16_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int32_set(mavix_variant* v, int32_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint32_set(mavix_variant* v, uint32_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_int64_set(mavix_variant* v, int64_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_uint64_set(mavix_variant* v, uint64_t x);
MAVIX_EXPORT mavix_variant* mavix_variant_float_set(mavix_variant* v, float x);
MAVIX_EXPORT mavix_variant* mavix_variant_double_set(mavix_variant* v, double x);
MAVIX_EXPORT mavix_variant* mavix_variant_str_set(mavix_variant* v, const char* text);
MAVIX_EXPORT mavix_variant* mavix_variant_ptr_set(mavix_variant* v, void* p);

MAVIX_EXPORT char mavix_variant_get_type(const mavix_variant* v);
MAVIX_EXPORT uint32_t mavix_variant_get_size(const mavix_variant* v);
MAVIX_EXPORT bool mavix_variant_empty(const mavix_variant* v);
MAVIX_EXPORT mavix_variant* mavix_variant_ref(mavix_variant* v);
MAVIX_EXPORT void mavix_variant_unref(mavix_variant* v);
MAVIX_EXPORT mavix_variant* mavix_variant_change_type(mavix_variant* v, char type);
MAVIX_EXPORT mavix_variant* mavix_variant_copy(mavix_variant* dst, mavix_variant* src);
MAVIX_EXPORT int mavix_variant_str_cmp(const mavix_variant* v, const char* text);

MAVIX_EXPORT mavix_variant* mavix_variant_array_new(void);
MAVIX_EXPORT void mavix_variant_array_append(mavix_variant* array, mavix_variant* value);
MAVIX_EXPORT mavix_variant* mavix_variant_array_index(const mavix_variant* array, uint32_t index);
MAVIX_EXPORT bool mavix_varray_get_bool(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT uint8_t mavix_varray_get_uint8(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT int16_t mavix_varray_get_int16(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT uint16_t mavix_varray_get_uint16(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT int32_t mavix_varray_get_int32(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT uint32_t mavix_varray_get_uint32(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT int64_t mavix_varray_get_int64(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT uint64_t mavix_varray_get_uint64(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT float mavix_varray_get_float(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT double mavix_varray_get_double(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT const char* mavix_varray_get_str(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT const void* mavix_varray_get_buf(const mavix_variant* a, uint32_t i);
MAVIX_EXPORT void mavix_varray_add_bool(mavix_variant* a, bool x);
MAVIX_EXPORT void mavix_varray_add_uint8(mavix_variant* a, uint8_t x);
MAVIX_EXPORT void mavix_varray_add_int16(mavix_variant* a, int16_t x);
MAVIX_EXPORT void mavix_varray_add_uint16(mavix_variant* a, uint16_t x);
MAVIX_EXPORT void mavix_varray_add_int32(mavix_variant* a, int32_t x);
MAVIX_EXPORT void mavix_varray_add_uint32(mavix_variant* a, uint32_t x);
MAVIX_EXPORT void mavix_varray_add_int64(mavix_variant* a, int64_t x);
MAVIX_EXPORT void mavix_varray_add_uint64(mavix_variant* a, uint64_t x);
MAVIX_EXPORT void mavix_varray_add_float(mavix_variant* a, float x);
MAVIX_EXPORT void mavix_varray_add_double(mavix_variant* a, double x);
MAVIX_EXPORT void mavix_varray_add_str(mavix_variant* a, const char* text);
MAVIX_EXPORT void mavix_varray_add_buf(mavix_variant* a, const void* data, size_t size);
MAVIX_EXPORT void mavix_varray_add_buf_owned(mavix_variant* a, void* data, size_t size);

MAVIX_EXPORT mavix_variant* mavix_variant_dict_new(void);
MAVIX_EXPORT void mavix_variant_dict_set(mavix_variant* dict,
                                         const char* key,
                                         mavix_variant* value);
MAVIX_EXPORT mavix_variant* mavix_variant_dict_get(const mavix_variant* dict, const char* key);
MAVIX_EXPORT bool mavix_variant_dict_contains(const mavix_variant* dict, const char* key);
MAVIX_EXPORT bool mavix_variant_dict_erase(mavix_variant* dict, const char* key);
MAVIX_EXPORT bool mavix_vdict_get_bool(const mavix_variant* d, const char* key, bool dflt);
MAVIX_EXPORT uint8_t mavix_vdict_get_uint8(const mavix_variant* d, const char* key, uint8_t dflt);
MAVIX_EXPORT int16_t mavix_vdict_get_int16(const mavix_variant* d, const char* key, int16_t dflt);
MAVIX_EXPORT uint16_t mavix_vdict_get_uint16(const mavix_variant* d,
                                             const char* key,
                                             uint16_t dflt);
MAVIX_EXPORT int32_t mavix_vdict_get_int32(const mavix_variant* d, const char* key, int32_t dflt);
MAVIX_EXPORT uint32_t mavix_vdict_get_uint32(const mavix_variant* d,
                                             const char* key,
                                             uint32_t dflt);
MAVIX_EXPORT int64_t mavix_vdict_get_int64(const mavix_variant* d, const char* key, int64_t dflt);
MAVIX_EXPORT uint64_t mavix_vdict_get_uint64(const mavix_variant* d,
                                             const char* key,
                                             uint64_t dflt);
MAVIX_EXPORT float mavix_vdict_get_float(const mavix_variant* d, const char* key, float dflt);
MAVIX_EXPORT double mavix_vdict_get_double(const mavix_variant* d, const char* key, double dflt);
MAVIX_EXPORT const char* mavix_vdict_get_str(const mavix_variant* d,
                                             const char* key,
                                             const char* dflt);
MAVIX_EXPORT void* mavix_vdict_get_ptr(const mavix_variant* d, const char* key, void* dflt);
MAVIX_EXPORT const void* mavix_vdict_get_buf(const mavix_variant* d,
                                             const char* key,
                                             const void* dflt);
MAVIX_EXPORT void mavix_vdict_set_bool(mavix_variant* d, const char* key, bool x);
MAVIX_EXPORT void mavix_vdict_set_uint8(mavix_variant* d, const char* key, uint8_t x);
MAVIX_EXPORT void mavix_vdict_set_int16(mavix_variant* d, const char* key, int16_t x);
MAVIX_EXPORT void mavix_vdict_set_uint16(mavix_variant* d, const char* key, uint16_t x);
MAVIX_EXPORT void mavix_vdict_set_int32(mavix_variant* d, const char* key, int32_t x);
MAVIX_EXPORT void mavix_vdict_set_uint32(mavix_variant* d, const char* key, uint32_t x);
MAVIX_EXPORT void mavix_vdict_set_int64(mavix_variant* d, const char* key, int64_t x);
MAVIX_EXPORT void mavix_vdict_set_uint64(mavix_variant* d, const char* key, uint64_t x);
MAVIX_EXPORT void mavix_vdict_set_float(mavix_variant* d, const char* key, float x);
MAVIX_EXPORT void mavix_vdict_set_double(mavix_variant* d, const char* key, double x);
MAVIX_EXPORT void mavix_vdict_set_str(mavix_variant* d, const char* key, const char* text);
MAVIX_EXPORT void mavix_vdict_set_ptr(mavix_variant* d, const char* key, void* p);
MAVIX_EXPORT void mavix_vdict_set_buf(mavix_variant* d,
                                      const char* key,
                                      const void* data,
                                      size_t size);
MAVIX_EXPORT void mavix_vdict_set_buf_owned(mavix_variant* d,
                                            const char* key,
                                            void* data,
                                            size_t size);

// JSON text form: characters written, -1 for a null variant, -2 ("not enough buffer").
MAVIX_EXPORT int mavix_variant_dump_buf(const mavix_variant* v, char* buffer, size_t size);
MAVIX_EXPORT mavix_variant* mavix_variant_from_dump(const char* text);

#ifdef __cplusplus
}
#endif
