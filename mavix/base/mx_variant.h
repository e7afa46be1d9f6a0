// The engine's self-describing, reference-counted value. Arrays and dictionaries are
// variants too, so a variant is a tree. The count lives in the allocation's header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct mx_string;

struct mx_variant_s {
  union {
    uint8_t bytes[8];
    uint64_t u64;
    void* ptr;
  } value;
  char type;
  uint32_t length;  // bytes of a string (without its zero) or of a buffer
};

using mx_variant_free_fn = void (*)(void* p);
using mx_vdict_visit_fn = void (*)(const mx_string* key, mx_variant_s* value, void* user);

// Type tags.
constexpr char MX_VT_NULL = 0;
constexpr char MX_VT_BOOL = 'b';
constexpr char MX_VT_INT8 = 'o';
constexpr char MX_VT_UINT8 = 'y';
constexpr char MX_VT_INT16 = 'n';
constexpr char MX_VT_UINT16 = 'q';
constexpr char MX_VT_INT32 = 'i';
constexpr char MX_VT_UINT32 = 'u';
constexpr char MX_VT_INT64 = 'x';
constexpr char MX_VT_UINT64 = 't';
constexpr char MX_VT_FLOAT = 'f';
constexpr char MX_VT_DOUBLE = 'd';
constexpr char MX_VT_STRING = 'c';
constexpr char MX_VT_BUFFER = 'm';
constexpr char MX_VT_PTR = '*';
constexpr char MX_VT_AUTOPTR = 'a';
constexpr char MX_VT_ARRAY = '[';
constexpr char MX_VT_DICT = '{';

// Reference counting.
mx_variant_s* mx_variant_retain(mx_variant_s* v);
void mx_variant_release(mx_variant_s* v);
void mx_variant_release_fn(void* v);  // release in the shape of a free function
int64_t mx_variant_refcount(const mx_variant_s* v);
void mx_variant_clear(mx_variant_s* v);

// Creation.
mx_variant_s* mx_variant_new_null();
mx_variant_s* mx_variant_new_bool(int x);
mx_variant_s* mx_variant_new_int8(int8_t x);
mx_variant_s* mx_variant_new_uint8(uint8_t x);
mx_variant_s* mx_variant_new_int16(int16_t x);
mx_variant_s* mx_variant_new_uint16(uint16_t x);
mx_variant_s* mx_variant_new_int32(int32_t x);
mx_variant_s* mx_variant_new_uint32(uint32_t x);
mx_variant_s* mx_variant_new_int64(int64_t x);
mx_variant_s* mx_variant_new_uint64(uint64_t x);
mx_variant_s* mx_variant_new_float(float x);
mx_variant_s* mx_variant_new_double(double x);
mx_variant_s* mx_variant_new_ptr(void* p);
mx_variant_s* mx_variant_new_autoptr(void* p, mx_variant_free_fn free_fn);
mx_variant_s* mx_variant_new_str(const char* text);
mx_variant_s* mx_variant_new_strn(const char* bytes, size_t n);
mx_variant_s* mx_variant_new_buf(const void* src, size_t n);
mx_variant_s* mx_variant_new_buf_owned(void* block, size_t n);
mx_variant_s* mx_variant_new_array();
mx_variant_s* mx_variant_new_dict();

// In-place setters: clear, then set the tag and the value.
mx_variant_s* mx_variant_set_bool(mx_variant_s* v, int x);
mx_variant_s* mx_variant_set_uint8(mx_variant_s* v, uint8_t x);
mx_variant_s* mx_variant_set_int16(mx_variant_s* v, int16_t x);
mx_variant_s* mx_variant_set_uint16(mx_variant_s* v, uint16_t x);
mx_variant_s* mx_variant_set_int32(mx_variant_s* v, int32_t x);
mx_variant_s* mx_variant_set_uint32(mx_variant_s* v, uint32_t x);
mx_variant_s* mx_variant_set_int64(mx_variant_s* v, int64_t x);
mx_variant_s* mx_variant_set_uint64(mx_variant_s* v, uint64_t x);
mx_variant_s* mx_variant_set_float(mx_variant_s* v, float x);
mx_variant_s* mx_variant_set_double(mx_variant_s* v, double x);
mx_variant_s* mx_variant_set_ptr(mx_variant_s* v, void* p);
mx_variant_s* mx_variant_set_str(mx_variant_s* v, const char* text);

// Reads: scalars read the value word at the type's width without looking at the tag.
char mx_variant_type(const mx_variant_s* v);
bool mx_variant_get_bool(const mx_variant_s* v);
int8_t mx_variant_get_int8(const mx_variant_s* v);
uint8_t mx_variant_get_uint8(const mx_variant_s* v);
int16_t mx_variant_get_int16(const mx_variant_s* v);
uint16_t mx_variant_get_uint16(const mx_variant_s* v);
int32_t mx_variant_get_int32(const mx_variant_s* v);
uint32_t mx_variant_get_uint32(const mx_variant_s* v);
int64_t mx_variant_get_int64(const mx_variant_s* v);
uint64_t mx_variant_get_uint64(const mx_variant_s* v);
float mx_variant_get_float(const mx_variant_s* v);
double mx_variant_get_double(const mx_variant_s* v);
const char* mx_variant_get_str(const mx_variant_s* v);  // only for tag "c"
void* mx_variant_get_ptr(const mx_variant_s* v);        // only for tag "*"
void* mx_variant_get_buf(const mx_variant_s* v);        // only for tag "m"
uint32_t mx_variant_length(const mx_variant_s* v);

mx_variant_s* mx_variant_change_type(mx_variant_s* v, char tag);
mx_variant_s* mx_variant_copy(mx_variant_s* dst, mx_variant_s* src);
int mx_variant_str_compare(const mx_variant_s* v, const char* text);

// Arrays.
uint32_t mx_variant_array_size(const mx_variant_s* a);
void mx_variant_array_append(mx_variant_s* a, mx_variant_s* v);
mx_variant_s* mx_variant_array_get(const mx_variant_s* a, uint32_t i);
mx_variant_s* mx_variant_array_peek(const mx_variant_s* a, uint32_t i);  // borrowed
void mx_varray_add_bool(mx_variant_s* a, int x);
void mx_varray_add_uint8(mx_variant_s* a, uint8_t x);
void mx_varray_add_int16(mx_variant_s* a, int16_t x);
void mx_varray_add_uint16(mx_variant_s* a, uint16_t x);
void mx_varray_add_int32(mx_variant_s* a, int32_t x);
void mx_varray_add_uint32(mx_variant_s* a, uint32_t x);
void mx_varray_add_int64(mx_variant_s* a, int64_t x);
void mx_varray_add_uint64(mx_variant_s* a, uint64_t x);
void mx_varray_add_float(mx_variant_s* a, float x);
void mx_varray_add_double(mx_variant_s* a, double x);
void mx_variant_array_append_str(mx_variant_s* a, const char* text);
void mx_varray_add_buf(mx_variant_s* a, const void* bytes, size_t n);  // adds a string
bool mx_varray_get_bool(const mx_variant_s* a, uint32_t i);
uint8_t mx_varray_get_uint8(const mx_variant_s* a, uint32_t i);
int16_t mx_varray_get_int16(const mx_variant_s* a, uint32_t i);
uint16_t mx_varray_get_uint16(const mx_variant_s* a, uint32_t i);
int32_t mx_varray_get_int32(const mx_variant_s* a, uint32_t i);
uint32_t mx_varray_get_uint32(const mx_variant_s* a, uint32_t i);
int64_t mx_varray_get_int64(const mx_variant_s* a, uint32_t i);
uint64_t mx_varray_get_uint64(const mx_variant_s* a, uint32_t i);
float mx_varray_get_float(const mx_variant_s* a, uint32_t i);
double mx_varray_get_double(const mx_variant_s* a, uint32_t i);
void* mx_varray_get_str(const mx_variant_s* a, uint32_t i);
mx_variant_s* mx_variant_array_pack(const char* format, ...);
mx_variant_s* mx_variant_array_pack_va(va_list args);  // the format is the first argument
void mx_variant_array_append_va(mx_variant_s* a, va_list args);
// The same with the format given apart from the values.
mx_variant_s* mx_variant_array_pack_fmt(const char* format, va_list args);
void mx_variant_array_append_fmt(mx_variant_s* a, const char* format, va_list args);
int mx_variant_array_unpack(const mx_variant_s* a, const char* format, ...);

// Dictionaries.
void mx_vdict_set(mx_variant_s* d, const char* key, mx_variant_s* v);
mx_variant_s* mx_vdict_get(const mx_variant_s* d, const char* key);
mx_variant_s* mx_vdict_peek(const mx_variant_s* d, const char* key);  // borrowed
bool mx_vdict_contains(const mx_variant_s* d, const char* key);
bool mx_vdict_remove(mx_variant_s* d, const char* key);
uint32_t mx_vdict_count(const mx_variant_s* d);
void mx_vdict_foreach(const mx_variant_s* d, mx_vdict_visit_fn visitor, void* user);
bool mx_vdict_get_bool(const mx_variant_s* d, const char* key, bool fallback);
uint8_t mx_vdict_get_uint8(const mx_variant_s* d, const char* key, uint8_t fallback);
int16_t mx_vdict_get_int16(const mx_variant_s* d, const char* key, int16_t fallback);
uint16_t mx_vdict_get_uint16(const mx_variant_s* d, const char* key, uint16_t fallback);
int32_t mx_vdict_get_int32(const mx_variant_s* d, const char* key, int32_t fallback);
uint32_t mx_vdict_get_uint32(const mx_variant_s* d, const char* key, uint32_t fallback);
int64_t mx_vdict_get_int64(const mx_variant_s* d, const char* key, int64_t fallback);
// An integer entry of any width and sign, as hosts send them; false when absent or not an
// integer (bool and floating-point entries included).
bool mx_vdict_get_integer(const mx_variant_s* d, const char* key, int64_t* out);
uint64_t mx_vdict_get_uint64(const mx_variant_s* d, const char* key, uint64_t fallback);
float mx_vdict_get_float(const mx_variant_s* d, const char* key, float fallback);
double mx_vdict_get_double(const mx_variant_s* d, const char* key, double fallback);
const char* mx_vdict_get_str(const mx_variant_s* d, const char* key, const char* fallback);
void* mx_vdict_get_ptr(const mx_variant_s* d, const char* key, void* fallback);
void mx_vdict_set_bool(mx_variant_s* d, const char* key, int x);
void mx_vdict_set_uint8(mx_variant_s* d, const char* key, uint8_t x);
void mx_vdict_set_int16(mx_variant_s* d, const char* key, int16_t x);
void mx_vdict_set_uint16(mx_variant_s* d, const char* key, uint16_t x);
void mx_vdict_set_int32(mx_variant_s* d, const char* key, int32_t x);
void mx_vdict_set_uint32(mx_variant_s* d, const char* key, uint32_t x);
void mx_vdict_set_int64(mx_variant_s* d, const char* key, int64_t x);
void mx_vdict_set_uint64(mx_variant_s* d, const char* key, uint64_t x);
void mx_vdict_set_float(mx_variant_s* d, const char* key, float x);
void mx_vdict_set_double(mx_variant_s* d, const char* key, double x);
void mx_vdict_set_str(mx_variant_s* d, const char* key, const char* text);
void mx_vdict_set_ptr(mx_variant_s* d, const char* key, void* p);
void mx_vdict_set_buf(mx_variant_s* d, const char* key, const void* src, size_t n);
void mx_vdict_set_buf_owned(mx_variant_s* d, const char* key, void* block, size_t n);
