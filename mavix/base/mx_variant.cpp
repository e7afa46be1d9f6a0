#include "base/mx_variant.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_array.h"
#include "base/mx_map.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"

namespace {

// An autoptr variant is one word larger: it carries its free function.
struct autoptr_variant {
  mx_variant_s v;
  mx_variant_free_fn free_fn;
};

int64_t* count_of(const mx_variant_s* v) {
  return reinterpret_cast<int64_t*>(const_cast<mx_variant_s*>(v)) - 1;
}

mx_variant_s* alloc_variant(char tag, size_t size = sizeof(mx_variant_s)) {
  mx_variant_s* v = static_cast<mx_variant_s*>(mx_mem_alloc_hdr(size));
  if (!v)
    return nullptr;
  __atomic_store_n(count_of(v), 1, __ATOMIC_RELAXED);
  v->type = tag;
  return v;
}

template <typename T>
void store(mx_variant_s* v, T x) {
  v->value.u64 = 0;
  memcpy(v->value.bytes, &x, sizeof x);
}

template <typename T>
T load(const mx_variant_s* v) {
  T x;
  memcpy(&x, v->value.bytes, sizeof x);
  return x;
}

template <typename T>
mx_variant_s* new_scalar(char tag, T x) {
  mx_variant_s* v = alloc_variant(tag);
  if (v)
    store(v, x);
  return v;
}

template <typename T>
mx_variant_s* set_scalar(mx_variant_s* v, char tag, T x) {
  if (!v)
    return nullptr;
  mx_variant_clear(v);
  v->type = tag;
  store(v, x);
  return v;
}

mx_map* dict_map(const mx_variant_s* d) {
  return d && d->type == MX_VT_DICT ? static_cast<mx_map*>(d->value.ptr) : nullptr;
}

mx_array* array_of(const mx_variant_s* a) {
  return a && a->type == MX_VT_ARRAY ? static_cast<mx_array*>(a->value.ptr) : nullptr;
}

void free_key(void* p) {
  mx_string_free(static_cast<mx_string*>(p));
}

mx_map* new_dict_map() {
  mx_map* m = mx_map_new(mx_string_equal, mx_string_hash);
  if (m)
    mx_map_set_free(m, free_key, mx_variant_release_fn);
  return m;
}

// Sets the text bytes of a string variant that has been cleared.
void take_text(mx_variant_s* v, const char* bytes, size_t n) {
  v->type = MX_VT_STRING;
  v->value.u64 = 0;
  v->length = 0;
  if (!bytes || n == 0 || n > UINT32_MAX - 1)
    return;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy)
    return;
  memcpy(copy, bytes, n);
  copy[n] = 0;
  v->value.ptr = copy;
  v->length = static_cast<uint32_t>(n);
}

mx_variant_s* elem(const mx_variant_s* a, uint32_t i) {
  mx_array* arr = array_of(a);
  void* p = mx_array_at(arr, i);
  return p ? *static_cast<mx_variant_s**>(p) : nullptr;
}

void append_owned(mx_variant_s* a, mx_variant_s* v) {
  mx_array* arr = array_of(a);
  if (!arr) {
    mx_variant_release(v);
    return;
  }
  if (!mx_array_append(arr, &v, 1))
    mx_variant_release(v);
}

const mx_variant_s* dict_lookup(const mx_variant_s* d, const char* key) {
  mx_map* m = dict_map(d);
  if (!m || mx_str_empty(key))
    return nullptr;
  mx_string view;
  mx_string_view(&view, key);
  return static_cast<mx_variant_s*>(mx_map_get(m, &view));
}

bool dict_has(const mx_variant_s* d, const char* key) {
  mx_map* m = dict_map(d);
  if (!m || mx_str_empty(key))
    return false;
  mx_string view;
  mx_string_view(&view, key);
  return mx_map_contains(m, &view);
}

void store_owned(mx_variant_s* d, const char* key, mx_variant_s* v) {
  mx_vdict_set(d, key, v);
  mx_variant_release(v);
}

template <typename T>
T dict_read(const mx_variant_s* d, const char* key, T fallback) {
  const mx_variant_s* v = dict_lookup(d, key);
  return v ? load<T>(v) : fallback;
}

void append_fmt(mx_variant_s* a, const char* format, va_list* ap) {
  for (const char* f = format; *f; ++f) {
    mx_variant_s* e = nullptr;
    switch (*f) {
      case 'b':
        e = mx_variant_new_bool(va_arg(*ap, int) ? 1 : 0);
        break;
      case 'o':
        e = mx_variant_new_int8(static_cast<int8_t>(va_arg(*ap, int)));
        break;
      case 'y':
        e = mx_variant_new_uint8(static_cast<uint8_t>(va_arg(*ap, int)));
        break;
      case 'n':
        e = mx_variant_new_int16(static_cast<int16_t>(va_arg(*ap, int)));
        break;
      case 'q':
        e = mx_variant_new_uint16(static_cast<uint16_t>(va_arg(*ap, int)));
        break;
      case 'i':
        e = mx_variant_new_int32(va_arg(*ap, int32_t));
        break;
      case 'u':
        e = mx_variant_new_uint32(va_arg(*ap, uint32_t));
        break;
      case 'x':
        e = mx_variant_new_int64(va_arg(*ap, int64_t));
        break;
      case 't':
        e = mx_variant_new_uint64(va_arg(*ap, uint64_t));
        break;
      case 'f':
        e = mx_variant_new_float(static_cast<float>(va_arg(*ap, double)));
        break;
      case 'd':
        e = mx_variant_new_double(va_arg(*ap, double));
        break;
      case 'c':
        e = mx_variant_new_str(va_arg(*ap, const char*));
        break;
      case '*':
        e = mx_variant_new_ptr(va_arg(*ap, void*));
        break;
      default:
        break;  // a null element, no argument consumed
    }
    mx_array* arr = array_of(a);
    if (!arr || !mx_array_append(arr, &e, 1))
      mx_variant_release(e);
  }
}

}  // namespace

mx_variant_s* mx_variant_retain(mx_variant_s* v) {
  if (v)
    __atomic_add_fetch(count_of(v), 1, __ATOMIC_RELAXED);
  return v;
}

void mx_variant_release(mx_variant_s* v) {
  if (!v)
    return;
  if (__atomic_sub_fetch(count_of(v), 1, __ATOMIC_ACQ_REL) == 0) {
    mx_variant_clear(v);
    mx_mem_free_hdr(v);
  }
}

void mx_variant_release_fn(void* v) {
  mx_variant_release(static_cast<mx_variant_s*>(v));
}

int64_t mx_variant_refcount(const mx_variant_s* v) {
  return v ? __atomic_load_n(count_of(v), __ATOMIC_RELAXED) : 0;
}

void mx_variant_clear(mx_variant_s* v) {
  if (!v)
    return;
  switch (v->type) {
    case MX_VT_ARRAY: {
      mx_array* arr = static_cast<mx_array*>(v->value.ptr);
      if (arr) {
        for (uint32_t i = 0; i < arr->count; ++i)
          mx_variant_release(*static_cast<mx_variant_s**>(mx_array_at(arr, i)));
        mx_array_free(arr);
      }
      break;
    }
    case MX_VT_AUTOPTR: {
      autoptr_variant* a = reinterpret_cast<autoptr_variant*>(v);
      if (a->free_fn)
        a->free_fn(v->value.ptr);
      a->free_fn = nullptr;
      break;
    }
    case MX_VT_STRING:
    case MX_VT_BUFFER:
      free(v->value.ptr);
      break;
    case MX_VT_DICT:
      mx_map_free(static_cast<mx_map*>(v->value.ptr));
      break;
    default:
      break;
  }
  v->type = MX_VT_NULL;
  v->value.u64 = 0;
  v->length = 0;
}

mx_variant_s* mx_variant_new_null() {
  return alloc_variant(MX_VT_NULL);
}
mx_variant_s* mx_variant_new_bool(int x) {
  return new_scalar(MX_VT_BOOL, static_cast<uint8_t>(x));
}
mx_variant_s* mx_variant_new_int8(int8_t x) {
  return new_scalar(MX_VT_INT8, x);
}
mx_variant_s* mx_variant_new_uint8(uint8_t x) {
  return new_scalar(MX_VT_UINT8, x);
}
mx_variant_s* mx_variant_new_int16(int16_t x) {
  return new_scalar(MX_VT_INT16, x);
}
mx_variant_s* mx_variant_new_uint16(uint16_t x) {
  return new_scalar(MX_VT_UINT16, x);
}
mx_variant_s* mx_variant_new_int32(int32_t x) {
  return new_scalar(MX_VT_INT32, x);
}
mx_variant_s* mx_variant_new_uint32(uint32_t x) {
  return new_scalar(MX_VT_UINT32, x);
}
mx_variant_s* mx_variant_new_int64(int64_t x) {
  return new_scalar(MX_VT_INT64, x);
}
mx_variant_s* mx_variant_new_uint64(uint64_t x) {
  return new_scalar(MX_VT_UINT64, x);
}
mx_variant_s* mx_variant_new_float(float x) {
  return new_scalar(MX_VT_FLOAT, x);
}
mx_variant_s* mx_variant_new_double(double x) {
  return new_scalar(MX_VT_DOUBLE, x);
}
mx_variant_s* mx_variant_new_ptr(void* p) {
  return new_scalar(MX_VT_PTR, p);
}

mx_variant_s* mx_variant_new_autoptr(void* p, mx_variant_free_fn free_fn) {
  mx_variant_s* v = alloc_variant(MX_VT_AUTOPTR, sizeof(autoptr_variant));
  if (!v)
    return nullptr;
  v->value.ptr = p;
  reinterpret_cast<autoptr_variant*>(v)->free_fn = free_fn;
  return v;
}

mx_variant_s* mx_variant_new_str(const char* text) {
  return mx_variant_new_strn(text, text ? strlen(text) : 0);
}

mx_variant_s* mx_variant_new_strn(const char* bytes, size_t n) {
  mx_variant_s* v = alloc_variant(MX_VT_STRING);
  if (!v)
    return nullptr;
  if (bytes && n) {
    take_text(v, bytes, n);
    if (!v->value.ptr) {
      mx_variant_release(v);
      return nullptr;
    }
  }
  return v;
}

mx_variant_s* mx_variant_new_buf(const void* src, size_t n) {
  if (n > UINT32_MAX)
    return nullptr;
  mx_variant_s* v = alloc_variant(MX_VT_BUFFER);
  if (!v || n == 0)
    return v;
  // The block is released with free(), as an adopted one is, so it comes from the C heap.
  void* bytes = src ? malloc(n) : calloc(1, n);
  if (bytes && src)
    memcpy(bytes, src, n);
  if (!bytes) {
    mx_variant_release(v);
    return nullptr;
  }
  v->value.ptr = bytes;
  v->length = static_cast<uint32_t>(n);
  return v;
}

mx_variant_s* mx_variant_new_buf_owned(void* block, size_t n) {
  mx_variant_s* v = alloc_variant(MX_VT_BUFFER);
  if (!v || !block || n == 0 || n > UINT32_MAX)
    return v;
  v->value.ptr = block;
  v->length = static_cast<uint32_t>(n);
  return v;
}

mx_variant_s* mx_variant_new_array() {
  mx_variant_s* v = alloc_variant(MX_VT_ARRAY);
  if (!v)
    return nullptr;
  v->value.ptr = mx_array_new(sizeof(mx_variant_s*), 0);
  if (!v->value.ptr) {
    mx_mem_free_hdr(v);
    return nullptr;
  }
  return v;
}

mx_variant_s* mx_variant_new_dict() {
  mx_variant_s* v = alloc_variant(MX_VT_DICT);
  if (!v)
    return nullptr;
  v->value.ptr = new_dict_map();
  if (!v->value.ptr) {
    mx_mem_free_hdr(v);
    return nullptr;
  }
  return v;
}

mx_variant_s* mx_variant_set_bool(mx_variant_s* v, int x) {
  return set_scalar(v, MX_VT_BOOL, static_cast<uint8_t>(x));
}
mx_variant_s* mx_variant_set_uint8(mx_variant_s* v, uint8_t x) {
  return set_scalar(v, MX_VT_UINT8, x);
}
mx_variant_s* mx_variant_set_int16(mx_variant_s* v, int16_t x) {
  return set_scalar(v, MX_VT_INT16, x);
}
mx_variant_s* mx_variant_set_uint16(mx_variant_s* v, uint16_t x) {
  return set_scalar(v, MX_VT_UINT16, x);
}
mx_variant_s* mx_variant_set_int32(mx_variant_s* v, int32_t x) {
  return set_scalar(v, MX_VT_INT32, x);
}
mx_variant_s* mx_variant_set_uint32(mx_variant_s* v, uint32_t x) {
  return set_scalar(v, MX_VT_UINT32, x);
}
mx_variant_s* mx_variant_set_int64(mx_variant_s* v, int64_t x) {
  return set_scalar(v, MX_VT_INT64, x);
}
mx_variant_s* mx_variant_set_uint64(mx_variant_s* v, uint64_t x) {
  return set_scalar(v, MX_VT_UINT64, x);
}
mx_variant_s* mx_variant_set_float(mx_variant_s* v, float x) {
  return set_scalar(v, MX_VT_FLOAT, x);
}
mx_variant_s* mx_variant_set_double(mx_variant_s* v, double x) {
  return set_scalar(v, MX_VT_DOUBLE, x);
}
mx_variant_s* mx_variant_set_ptr(mx_variant_s* v, void* p) {
  return set_scalar(v, MX_VT_PTR, p);
}

mx_variant_s* mx_variant_set_str(mx_variant_s* v, const char* text) {
  if (!v)
    return nullptr;
  // Copy first: the text may belong to the variant itself.
  char* copy = text && *text ? strdup(text) : nullptr;
  mx_variant_clear(v);
  v->type = MX_VT_STRING;
  if (copy) {
    v->value.ptr = copy;
    v->length = static_cast<uint32_t>(strlen(copy));
  }
  return v;
}

char mx_variant_type(const mx_variant_s* v) {
  return v ? v->type : MX_VT_NULL;
}
bool mx_variant_get_bool(const mx_variant_s* v) {
  return v && v->value.bytes[0] != 0;
}
int8_t mx_variant_get_int8(const mx_variant_s* v) {
  return v ? load<int8_t>(v) : 0;
}
uint8_t mx_variant_get_uint8(const mx_variant_s* v) {
  return v ? load<uint8_t>(v) : 0;
}
int16_t mx_variant_get_int16(const mx_variant_s* v) {
  return v ? load<int16_t>(v) : 0;
}
uint16_t mx_variant_get_uint16(const mx_variant_s* v) {
  return v ? load<uint16_t>(v) : 0;
}
int32_t mx_variant_get_int32(const mx_variant_s* v) {
  return v ? load<int32_t>(v) : 0;
}
uint32_t mx_variant_get_uint32(const mx_variant_s* v) {
  return v ? load<uint32_t>(v) : 0;
}
int64_t mx_variant_get_int64(const mx_variant_s* v) {
  return v ? load<int64_t>(v) : 0;
}
uint64_t mx_variant_get_uint64(const mx_variant_s* v) {
  return v ? load<uint64_t>(v) : 0;
}
float mx_variant_get_float(const mx_variant_s* v) {
  return v ? load<float>(v) : 0;
}
double mx_variant_get_double(const mx_variant_s* v) {
  return v ? load<double>(v) : 0;
}
const char* mx_variant_get_str(const mx_variant_s* v) {
  return v && v->type == MX_VT_STRING ? static_cast<const char*>(v->value.ptr) : nullptr;
}
void* mx_variant_get_ptr(const mx_variant_s* v) {
  return v && v->type == MX_VT_PTR ? v->value.ptr : nullptr;
}
void* mx_variant_get_buf(const mx_variant_s* v) {
  return v && v->type == MX_VT_BUFFER ? v->value.ptr : nullptr;
}
uint32_t mx_variant_length(const mx_variant_s* v) {
  return v ? v->length : 0;
}

mx_variant_s* mx_variant_change_type(mx_variant_s* v, char tag) {
  if (!v)
    return nullptr;
  if (v->type == tag)
    return v;
  if (tag == MX_VT_AUTOPTR) {
    mx_variant_s* a = mx_variant_new_autoptr(nullptr, nullptr);
    if (!a)
      return v;  // keep the caller's variant usable
    mx_variant_release(v);
    return a;
  }
  mx_variant_clear(v);
  if (tag == MX_VT_DICT) {
    v->value.ptr = new_dict_map();
    if (!v->value.ptr)
      return v;
  } else if (tag == MX_VT_ARRAY) {
    v->value.ptr = mx_array_new(sizeof(mx_variant_s*), 0);
    if (!v->value.ptr)
      return v;
  }
  v->type = tag;
  return v;
}

struct copy_ctx {
  mx_variant_s* dst;
};

static void copy_entry(const mx_string* key, mx_variant_s* value, void* user) {
  mx_variant_s* dst = static_cast<copy_ctx*>(user)->dst;
  mx_variant_s* c = mx_variant_copy(nullptr, value);
  if (!c)
    return;
  store_owned(dst, key->buf, c);
}

mx_variant_s* mx_variant_copy(mx_variant_s* dst, mx_variant_s* src) {
  if (!src)
    return nullptr;
  if (dst == src) {
    // Merging a container into itself: copy it apart first so that the walk stays valid.
    mx_variant_s* tmp = mx_variant_copy(nullptr, src);
    if (!tmp)
      return nullptr;
    mx_variant_s* r = src->type == MX_VT_AUTOPTR ? nullptr : mx_variant_copy(dst, tmp);
    mx_variant_release(tmp);
    return r;
  }
  switch (src->type) {
    case MX_VT_ARRAY: {
      if (!dst) {
        dst = mx_variant_new_array();
        if (!dst)
          return nullptr;
      } else if (dst->type != MX_VT_ARRAY) {
        dst = mx_variant_change_type(dst, MX_VT_ARRAY);
        if (dst->type != MX_VT_ARRAY)
          return nullptr;
      }
      uint32_t n = mx_variant_array_size(src);
      for (uint32_t i = 0; i < n; ++i) {
        mx_variant_s* e = elem(src, i);
        mx_variant_s* c = e ? mx_variant_copy(nullptr, e) : nullptr;
        if (e && !c)
          continue;
        append_owned(dst, c);
      }
      return dst;
    }
    case MX_VT_DICT: {
      if (!dst) {
        dst = mx_variant_new_dict();
        if (!dst)
          return nullptr;
      } else if (dst->type != MX_VT_DICT) {
        dst = mx_variant_change_type(dst, MX_VT_DICT);
        if (!dict_map(dst))
          return nullptr;
      }
      copy_ctx ctx{dst};
      mx_vdict_foreach(src, copy_entry, &ctx);
      return dst;
    }
    case MX_VT_AUTOPTR:
      return dst ? nullptr : mx_variant_retain(src);
    case MX_VT_STRING:
      if (!dst)
        return mx_variant_new_strn(static_cast<const char*>(src->value.ptr), src->length);
      return mx_variant_set_str(dst, static_cast<const char*>(src->value.ptr));
    case MX_VT_BUFFER: {
      mx_variant_s* b = mx_variant_new_buf(src->value.ptr, src->length);
      if (!b || !dst)
        return b;
      // Move the new bytes into dst.
      mx_variant_clear(dst);
      dst->type = MX_VT_BUFFER;
      dst->value.ptr = b->value.ptr;
      dst->length = b->length;
      b->value.ptr = nullptr;
      b->length = 0;
      mx_variant_release(b);
      return dst;
    }
    default:
      if (!dst) {
        dst = alloc_variant(src->type);
        if (!dst)
          return nullptr;
      } else {
        mx_variant_clear(dst);
      }
      dst->type = src->type;
      dst->value.u64 = src->value.u64;
      dst->length = 0;
      return dst;
  }
}

int mx_variant_str_compare(const mx_variant_s* v, const char* text) {
  if (mx_str_empty(text))
    return v && v->type != MX_VT_NULL ? 1 : 0;
  // Only a string's value word is a text; anything else compares as no text at all.
  const char* mine =
      v && v->type == MX_VT_STRING ? static_cast<const char*>(v->value.ptr) : nullptr;
  return mx_str_compare(mine, text);
}

uint32_t mx_variant_array_size(const mx_variant_s* a) {
  mx_array* arr = array_of(a);
  return arr ? arr->count : 0;
}

void mx_variant_array_append(mx_variant_s* a, mx_variant_s* v) {
  mx_array* arr = array_of(a);
  if (!arr)
    return;
  mx_variant_retain(v);
  if (!mx_array_append(arr, &v, 1))
    mx_variant_release(v);
}

mx_variant_s* mx_variant_array_get(const mx_variant_s* a, uint32_t i) {
  return mx_variant_retain(elem(a, i));
}

mx_variant_s* mx_variant_array_peek(const mx_variant_s* a, uint32_t i) {
  return elem(a, i);
}

void mx_varray_add_bool(mx_variant_s* a, int x) {
  append_owned(a, mx_variant_new_bool(x));
}
void mx_varray_add_uint8(mx_variant_s* a, uint8_t x) {
  append_owned(a, mx_variant_new_uint8(x));
}
void mx_varray_add_int16(mx_variant_s* a, int16_t x) {
  append_owned(a, mx_variant_new_int16(x));
}
void mx_varray_add_uint16(mx_variant_s* a, uint16_t x) {
  append_owned(a, mx_variant_new_uint16(x));
}
void mx_varray_add_int32(mx_variant_s* a, int32_t x) {
  append_owned(a, mx_variant_new_int32(x));
}
void mx_varray_add_uint32(mx_variant_s* a, uint32_t x) {
  append_owned(a, mx_variant_new_uint32(x));
}
void mx_varray_add_int64(mx_variant_s* a, int64_t x) {
  append_owned(a, mx_variant_new_int64(x));
}
void mx_varray_add_uint64(mx_variant_s* a, uint64_t x) {
  append_owned(a, mx_variant_new_uint64(x));
}
void mx_varray_add_float(mx_variant_s* a, float x) {
  append_owned(a, mx_variant_new_float(x));
}
void mx_varray_add_double(mx_variant_s* a, double x) {
  append_owned(a, mx_variant_new_double(x));
}
void mx_variant_array_append_str(mx_variant_s* a, const char* text) {
  append_owned(a, mx_variant_new_str(text));
}
void mx_varray_add_buf(mx_variant_s* a, const void* bytes, size_t n) {
  append_owned(a, mx_variant_new_strn(static_cast<const char*>(bytes), n));
}

template <typename T>
static T array_read(const mx_variant_s* a, uint32_t i) {
  const mx_variant_s* e = elem(a, i);
  return e ? load<T>(e) : T{};
}

bool mx_varray_get_bool(const mx_variant_s* a, uint32_t i) {
  return array_read<uint8_t>(a, i) != 0;
}
uint8_t mx_varray_get_uint8(const mx_variant_s* a, uint32_t i) {
  return array_read<uint8_t>(a, i);
}
int16_t mx_varray_get_int16(const mx_variant_s* a, uint32_t i) {
  return array_read<int16_t>(a, i);
}
uint16_t mx_varray_get_uint16(const mx_variant_s* a, uint32_t i) {
  return array_read<uint16_t>(a, i);
}
int32_t mx_varray_get_int32(const mx_variant_s* a, uint32_t i) {
  return array_read<int32_t>(a, i);
}
uint32_t mx_varray_get_uint32(const mx_variant_s* a, uint32_t i) {
  return array_read<uint32_t>(a, i);
}
int64_t mx_varray_get_int64(const mx_variant_s* a, uint32_t i) {
  return array_read<int64_t>(a, i);
}
uint64_t mx_varray_get_uint64(const mx_variant_s* a, uint32_t i) {
  return array_read<uint64_t>(a, i);
}
float mx_varray_get_float(const mx_variant_s* a, uint32_t i) {
  return array_read<float>(a, i);
}
double mx_varray_get_double(const mx_variant_s* a, uint32_t i) {
  return array_read<double>(a, i);
}
void* mx_varray_get_str(const mx_variant_s* a, uint32_t i) {
  return array_read<void*>(a, i);
}

mx_variant_s* mx_variant_array_pack_fmt(const char* format, va_list args) {
  if (mx_str_empty(format))
    return nullptr;
  mx_variant_s* a = mx_variant_new_array();
  if (!a)
    return nullptr;
  va_list cp;
  va_copy(cp, args);
  append_fmt(a, format, &cp);
  va_end(cp);
  return a;
}

void mx_variant_array_append_fmt(mx_variant_s* a, const char* format, va_list args) {
  if (mx_str_empty(format) || !array_of(a))
    return;
  va_list cp;
  va_copy(cp, args);
  append_fmt(a, format, &cp);
  va_end(cp);
}

mx_variant_s* mx_variant_array_pack(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mx_variant_s* a = mx_variant_array_pack_fmt(format, ap);
  va_end(ap);
  return a;
}

mx_variant_s* mx_variant_array_pack_va(va_list args) {
  va_list cp;
  va_copy(cp, args);
  const char* format = va_arg(cp, const char*);
  mx_variant_s* a = nullptr;
  if (!mx_str_empty(format)) {
    a = mx_variant_new_array();
    if (a)
      append_fmt(a, format, &cp);
  }
  va_end(cp);
  return a;
}

void mx_variant_array_append_va(mx_variant_s* a, va_list args) {
  va_list cp;
  va_copy(cp, args);
  const char* format = va_arg(cp, const char*);
  if (!mx_str_empty(format) && array_of(a))
    append_fmt(a, format, &cp);
  va_end(cp);
}

int mx_variant_array_unpack(const mx_variant_s* a, const char* format, ...) {
  if (!array_of(a) || mx_str_empty(format))
    return 0;
  va_list ap;
  va_start(ap, format);
  int n = 0;
  for (const char* f = format; *f; ++f, ++n) {
    const mx_variant_s* e = elem(a, static_cast<uint32_t>(n));
    if (!e) {
      va_end(ap);
      return 0;
    }
    size_t width = 0;
    switch (*f) {
      case '*':
      case 'a':
      case 'c':
      case 'd':
      case 't':
      case 'x':
        width = 8;
        break;
      case 'b':
      case 'o':
      case 'y':
        width = 1;
        break;
      case 'f':
      case 'i':
      case 'u':
        width = 4;
        break;
      case 'n':
      case 'q':
        width = 2;
        break;
      default:
        break;
    }
    if (width) {
      void* out = va_arg(ap, void*);
      if (out)
        memcpy(out, e->value.bytes, width);
    }
  }
  va_end(ap);
  return n;
}

void mx_vdict_set(mx_variant_s* d, const char* key, mx_variant_s* v) {
  mx_map* m = dict_map(d);
  if (!m || mx_str_empty(key) || !v)
    return;
  mx_string* k = mx_string_new(key);
  if (!k)
    return;
  mx_map_set(m, k, mx_variant_retain(v));
}

mx_variant_s* mx_vdict_get(const mx_variant_s* d, const char* key) {
  return mx_variant_retain(const_cast<mx_variant_s*>(dict_lookup(d, key)));
}

mx_variant_s* mx_vdict_peek(const mx_variant_s* d, const char* key) {
  return const_cast<mx_variant_s*>(dict_lookup(d, key));
}

bool mx_vdict_contains(const mx_variant_s* d, const char* key) {
  return dict_has(d, key);
}

bool mx_vdict_remove(mx_variant_s* d, const char* key) {
  mx_map* m = dict_map(d);
  if (!m || mx_str_empty(key))
    return false;
  mx_string view;
  mx_string_view(&view, key);
  return mx_map_remove(m, &view);
}

uint32_t mx_vdict_count(const mx_variant_s* d) {
  mx_map* m = dict_map(d);
  return m ? static_cast<uint32_t>(mx_map_count(m)) : 0;
}

struct visit_ctx {
  mx_vdict_visit_fn visitor;
  void* user;
};

static void visit_entry(void* key, void* value, void* user) {
  visit_ctx* c = static_cast<visit_ctx*>(user);
  c->visitor(static_cast<mx_string*>(key), static_cast<mx_variant_s*>(value), c->user);
}

void mx_vdict_foreach(const mx_variant_s* d, mx_vdict_visit_fn visitor, void* user) {
  mx_map* m = dict_map(d);
  if (!m || !visitor)
    return;
  visit_ctx c{visitor, user};
  mx_map_foreach(m, visit_entry, &c);
}

bool mx_vdict_get_bool(const mx_variant_s* d, const char* key, bool fallback) {
  const mx_variant_s* v = dict_lookup(d, key);
  return v ? v->value.bytes[0] != 0 : fallback;
}
uint8_t mx_vdict_get_uint8(const mx_variant_s* d, const char* key, uint8_t fallback) {
  return dict_read(d, key, fallback);
}
int16_t mx_vdict_get_int16(const mx_variant_s* d, const char* key, int16_t fallback) {
  return dict_read(d, key, fallback);
}
uint16_t mx_vdict_get_uint16(const mx_variant_s* d, const char* key, uint16_t fallback) {
  return dict_read(d, key, fallback);
}
int32_t mx_vdict_get_int32(const mx_variant_s* d, const char* key, int32_t fallback) {
  return dict_read(d, key, fallback);
}
uint32_t mx_vdict_get_uint32(const mx_variant_s* d, const char* key, uint32_t fallback) {
  return dict_read(d, key, fallback);
}
int64_t mx_vdict_get_int64(const mx_variant_s* d, const char* key, int64_t fallback) {
  return dict_read(d, key, fallback);
}
bool mx_vdict_get_integer(const mx_variant_s* d, const char* key, int64_t* out) {
  const mx_variant_s* v = mx_vdict_peek(d, key);
  switch (mx_variant_type(v)) {
    case MX_VT_INT8:
      *out = mx_variant_get_int8(v);
      return true;
    case MX_VT_UINT8:
      *out = mx_variant_get_uint8(v);
      return true;
    case MX_VT_INT16:
      *out = mx_variant_get_int16(v);
      return true;
    case MX_VT_UINT16:
      *out = mx_variant_get_uint16(v);
      return true;
    case MX_VT_INT32:
      *out = mx_variant_get_int32(v);
      return true;
    case MX_VT_UINT32:
      *out = mx_variant_get_uint32(v);
      return true;
    case MX_VT_INT64:
      *out = mx_variant_get_int64(v);
      return true;
    case MX_VT_UINT64:
      *out = static_cast<int64_t>(mx_variant_get_uint64(v));
      return true;
    default:
      return false;
  }
}
uint64_t mx_vdict_get_uint64(const mx_variant_s* d, const char* key, uint64_t fallback) {
  return dict_read(d, key, fallback);
}
float mx_vdict_get_float(const mx_variant_s* d, const char* key, float fallback) {
  return dict_read(d, key, fallback);
}
double mx_vdict_get_double(const mx_variant_s* d, const char* key, double fallback) {
  return dict_read(d, key, fallback);
}
const char* mx_vdict_get_str(const mx_variant_s* d, const char* key, const char* fallback) {
  return dict_read(d, key, fallback);
}
void* mx_vdict_get_ptr(const mx_variant_s* d, const char* key, void* fallback) {
  return dict_read(d, key, fallback);
}

void mx_vdict_set_bool(mx_variant_s* d, const char* key, int x) {
  store_owned(d, key, mx_variant_new_bool(x));
}
void mx_vdict_set_uint8(mx_variant_s* d, const char* key, uint8_t x) {
  store_owned(d, key, mx_variant_new_uint8(x));
}
void mx_vdict_set_int16(mx_variant_s* d, const char* key, int16_t x) {
  store_owned(d, key, mx_variant_new_int16(x));
}
void mx_vdict_set_uint16(mx_variant_s* d, const char* key, uint16_t x) {
  store_owned(d, key, mx_variant_new_uint16(x));
}
void mx_vdict_set_int32(mx_variant_s* d, const char* key, int32_t x) {
  store_owned(d, key, mx_variant_new_int32(x));
}
void mx_vdict_set_uint32(mx_variant_s* d, const char* key, uint32_t x) {
  store_owned(d, key, mx_variant_new_uint32(x));
}
void mx_vdict_set_int64(mx_variant_s* d, const char* key, int64_t x) {
  store_owned(d, key, mx_variant_new_int64(x));
}
void mx_vdict_set_uint64(mx_variant_s* d, const char* key, uint64_t x) {
  store_owned(d, key, mx_variant_new_uint64(x));
}
void mx_vdict_set_float(mx_variant_s* d, const char* key, float x) {
  store_owned(d, key, mx_variant_new_float(x));
}
void mx_vdict_set_double(mx_variant_s* d, const char* key, double x) {
  store_owned(d, key, mx_variant_new_double(x));
}
void mx_vdict_set_str(mx_variant_s* d, const char* key, const char* text) {
  store_owned(d, key, mx_variant_new_str(text));
}
void mx_vdict_set_ptr(mx_variant_s* d, const char* key, void* p) {
  store_owned(d, key, mx_variant_new_ptr(p));
}
void mx_vdict_set_buf(mx_variant_s* d, const char* key, const void* src, size_t n) {
  store_owned(d, key, mx_variant_new_buf(src, n));
}
void mx_vdict_set_buf_owned(mx_variant_s* d, const char* key, void* block, size_t n) {
  mx_variant_s* v = mx_variant_new_buf_owned(block, n);
  if (!v || !v->value.ptr)
    free(block);  // not adopted: nobody else will free it
  store_owned(d, key, v);
}
