#include "base/mx_variant_dump.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr size_t kJsonFlags = JSON_INDENT(0) | JSON_REAL_PRECISION(17);

const char* type_name(char tag) {
  switch (tag) {
    case MX_VT_NULL:
      return "null";
    case MX_VT_BOOL:
      return "bool";
    case MX_VT_INT8:
      return "int8";
    case MX_VT_UINT8:
      return "uint8";
    case MX_VT_INT16:
      return "int16";
    case MX_VT_UINT16:
      return "uint16";
    case MX_VT_INT32:
      return "int32";
    case MX_VT_UINT32:
      return "uint32";
    case MX_VT_INT64:
      return "int64";
    case MX_VT_UINT64:
      return "uint64";
    case MX_VT_FLOAT:
      return "float";
    case MX_VT_DOUBLE:
      return "double";
    case MX_VT_STRING:
      return "string";
    case MX_VT_PTR:
      return "ptr";
    case MX_VT_AUTOPTR:
      return "autoptr";
    case MX_VT_ARRAY:
      return "array";
    case MX_VT_DICT:
      return "dict";
    default:
      return nullptr;  // buffers have no text form
  }
}

json_t* object_of(const mx_variant_s* v) {
  json_t* o = json_object();
  if (o && v)
    mx_variant_to_json(o, v);
  return o;
}

void dict_member(const mx_string* key, mx_variant_s* value, void* user) {
  json_t* obj = static_cast<json_t*>(user);
  json_t* child = object_of(value);
  if (child)
    json_object_set_new(obj, key->buf, child);  // refused (and freed) for non-UTF-8 keys
}

json_t* value_json(const mx_variant_s* v) {
  switch (v->type) {
    case MX_VT_NULL:
      return json_null();
    case MX_VT_BOOL:
      return json_boolean(v->value.bytes[0] != 0);
    case MX_VT_INT8:
      return json_integer(mx_variant_get_int8(v));
    case MX_VT_UINT8:
      return json_integer(mx_variant_get_uint8(v));
    case MX_VT_INT16:
      return json_integer(mx_variant_get_int16(v));
    case MX_VT_UINT16:
      return json_integer(mx_variant_get_uint16(v));
    case MX_VT_INT32:
      return json_integer(mx_variant_get_int32(v));
    case MX_VT_UINT32:
      return json_integer(mx_variant_get_uint32(v));
    case MX_VT_INT64:
    case MX_VT_UINT64:  // the same 64 bits read as a signed number
      return json_integer(mx_variant_get_int64(v));
    case MX_VT_FLOAT:
      return json_real(static_cast<double>(mx_variant_get_float(v)));
    case MX_VT_DOUBLE:
      return json_real(mx_variant_get_double(v));
    case MX_VT_STRING:
      if (!v->value.ptr)
        return nullptr;
      return json_stringn(static_cast<const char*>(v->value.ptr), v->length);  // null if not UTF-8
    case MX_VT_PTR:
    case MX_VT_AUTOPTR: {
      char buf[64];
      snprintf(buf, sizeof buf, "0x%p", v->value.ptr);
      return json_string(buf);
    }
    case MX_VT_ARRAY: {
      json_t* arr = json_array();
      if (!arr)
        return nullptr;
      uint32_t n = mx_variant_array_size(v);
      for (uint32_t i = 0; i < n; ++i) {
        json_t* e = object_of(mx_variant_array_peek(v, i));
        if (e)
          json_array_append_new(arr, e);
      }
      return arr;
    }
    case MX_VT_DICT: {
      json_t* obj = json_object();
      if (obj)
        mx_vdict_foreach(v, dict_member, obj);
      return obj;
    }
    default:
      return nullptr;
  }
}

bool starts(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

void mx_variant_to_json(json_t* json, const mx_variant_s* v) {
  if (!json || !v)
    return;
  const char* name = type_name(v->type);
  if (!name)
    return;
  json_t* value = value_json(v);
  if (value)
    json_object_set_new(json, name, value);
}

char* mx_variant_to_json_text(const mx_variant_s* v) {
  if (!v)
    return nullptr;
  json_t* o = object_of(v);
  if (!o)
    return nullptr;
  size_t cap = 512;
  char* buf = static_cast<char*>(malloc(cap));
  size_t need = buf ? json_dumpb(o, buf, cap - 1, kJsonFlags) : 0;
  if (buf && need >= cap) {
    char* bigger = static_cast<char*>(realloc(buf, need + 1));
    if (!bigger) {
      free(buf);
      json_decref(o);
      return nullptr;
    }
    buf = bigger;
    need = json_dumpb(o, buf, need, kJsonFlags);
  }
  json_decref(o);
  if (!buf)
    return nullptr;
  buf[need] = 0;
  return buf;
}

int mx_variant_dump_text(const mx_variant_s* v, char* dst, size_t size) {
  if (!v)
    return MX_EFAIL;
  char* text = mx_variant_to_json_text(v);
  if (!text)
    return MX_EFAIL;
  size_t len = strlen(text);
  if (!dst) {
    free(text);
    return static_cast<int>(len);
  }
  if (len > size) {
    static const char kMsg[] = "not enough buffer";
    if (size > 0) {
      size_t n = size - 1 < sizeof kMsg - 1 ? size - 1 : sizeof kMsg - 1;
      memcpy(dst, kMsg, n);
      dst[n] = 0;
    }
    free(text);
    return MX_ENOSPACE;
  }
  memcpy(dst, text, len);
  if (len < size)
    dst[len] = 0;
  free(text);
  return static_cast<int>(len);
}

mx_variant_s* mx_variant_from_text(const char* text) {
  if (!text)
    return nullptr;
  json_error_t err;
  json_t* j = json_loads(text, JSON_DECODE_ANY, &err);
  if (!j)
    return nullptr;
  mx_variant_s* v = mx_variant_from_json(j);
  json_decref(j);
  return v;
}

mx_variant_s* mx_variant_from_json(const json_t* json) {
  if (!json || !json_is_object(json) || json_object_size(json) == 0)
    return nullptr;
  void* it = json_object_iter(const_cast<json_t*>(json));
  const char* name = json_object_iter_key(it);
  json_t* value = json_object_iter_value(it);
  if (json_is_null(value) && name[0] != 'n')
    return nullptr;
  if (starts(name, "null"))
    return mx_variant_new_null();
  if (starts(name, "bool")) {
    if (json_is_boolean(value))
      return mx_variant_new_bool(json_is_true(value) ? 1 : 0);
    if (json_is_integer(value))
      return mx_variant_new_bool(json_integer_value(value) != 0 ? 1 : 0);
    return nullptr;
  }
  bool is_unsigned = name[0] == 'u';
  const char* base = is_unsigned ? name + 1 : name;
  if (starts(base, "int16") || starts(base, "int32") || starts(base, "int64")) {
    if (!json_is_integer(value))
      return nullptr;
    json_int_t x = json_integer_value(value);
    switch (base[3]) {
      case '1':
        return is_unsigned ? mx_variant_new_uint16(static_cast<uint16_t>(x))
                           : mx_variant_new_int16(static_cast<int16_t>(x));
      case '3':
        return is_unsigned ? mx_variant_new_uint32(static_cast<uint32_t>(x))
                           : mx_variant_new_int32(static_cast<int32_t>(x));
      default:
        return is_unsigned ? mx_variant_new_uint64(static_cast<uint64_t>(x))
                           : mx_variant_new_int64(static_cast<int64_t>(x));
    }
  }
  if (starts(name, "float") || starts(name, "double")) {
    if (!json_is_real(value))
      return nullptr;
    double d = json_real_value(value);
    return name[0] == 'f' ? mx_variant_new_float(static_cast<float>(d)) : mx_variant_new_double(d);
  }
  if (starts(name, "string")) {
    if (!json_is_string(value))
      return nullptr;
    return mx_variant_new_str(json_string_value(value));  // up to the first zero
  }
  if (starts(name, "array")) {
    if (!json_is_array(value))
      return nullptr;
    mx_variant_s* a = mx_variant_new_array();
    if (!a)
      return nullptr;
    size_t i;
    json_t* e;
    json_array_foreach(value, i, e) {
      mx_variant_s* c = mx_variant_from_json(e);
      if (c) {
        mx_variant_array_append(a, c);
        mx_variant_release(c);
      }
    }
    return a;
  }
  if (starts(name, "dict")) {
    if (!json_is_object(value))
      return nullptr;
    mx_variant_s* d = mx_variant_new_dict();
    if (!d)
      return nullptr;
    const char* key;
    json_t* e;
    json_object_foreach(value, key, e) {
      mx_variant_s* c = mx_variant_from_json(e);
      if (c) {
        mx_vdict_set(d, key, c);
        mx_variant_release(c);
      }
    }
    return d;
  }
  return nullptr;
}

// ---- binary form ----

namespace {

constexpr char kMagic[8] = {'m', 'x', 'b', 'v', 'a', 'r', '0', '0'};
constexpr size_t kTrailer = 32;

struct measure {
  uint64_t objects = 0;
  uint64_t refs = 0;
  uint64_t bytes = 0;
  bool ok = true;
};

uint64_t count_bytes(uint64_t n) {  // marker plus the length integer
  if (n < 15)
    return 1;
  if (n <= 255)
    return 1 + 2;
  if (n <= 65535)
    return 1 + 3;
  return 1 + 5;
}

// Width in bytes of an integer payload, and its 64-bit pattern (sign-extended for 8 bytes).
int int_width(const mx_variant_s* v, uint64_t* bits) {
  int64_t s = 0;
  uint64_t u = 0;
  bool is_signed = true;
  switch (v->type) {
    case MX_VT_INT8:
      s = mx_variant_get_int8(v);
      break;
    case MX_VT_INT16:
      s = mx_variant_get_int16(v);
      break;
    case MX_VT_INT32:
      s = mx_variant_get_int32(v);
      break;
    case MX_VT_INT64:
      s = mx_variant_get_int64(v);
      break;
    case MX_VT_UINT8:
      u = mx_variant_get_uint8(v);
      is_signed = false;
      break;
    case MX_VT_UINT16:
      u = mx_variant_get_uint16(v);
      is_signed = false;
      break;
    case MX_VT_UINT32:
      u = mx_variant_get_uint32(v);
      is_signed = false;
      break;
    default:
      u = mx_variant_get_uint64(v);
      is_signed = false;
      break;
  }
  if (is_signed) {
    *bits = static_cast<uint64_t>(s);
    if (s <= 0)
      return 8;
    u = static_cast<uint64_t>(s);
  } else {
    *bits = u;
    if (u == 0)
      return 8;
  }
  if (u <= 0xFF)
    return 1;
  if (u <= 0xFFFF)
    return 2;
  if (u <= 0xFFFFFFFFull)
    return 4;
  return 8;
}

uint8_t int_kind(char tag) {
  switch (tag) {
    case MX_VT_INT8:
      return 0x1;
    case MX_VT_INT16:
      return 0x2;
    case MX_VT_INT32:
      return 0x3;
    case MX_VT_INT64:
      return 0x4;
    case MX_VT_UINT8:
      return 0x5;
    case MX_VT_UINT16:
      return 0x6;
    case MX_VT_UINT32:
      return 0x7;
    default:
      return 0x8;
  }
}

int log2_width(int w) {
  return w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3;
}

void measure_tree(const mx_variant_s* v, measure* m);

void measure_entry(const mx_string* key, mx_variant_s* value, void* user) {
  measure* m = static_cast<measure*>(user);
  m->objects++;
  m->bytes += count_bytes(static_cast<uint64_t>(key->len)) + static_cast<uint64_t>(key->len);
  measure_tree(value, m);
}

void measure_tree(const mx_variant_s* v, measure* m) {
  if (!m->ok)
    return;
  m->objects++;
  if (!v) {
    m->bytes += 1;
    return;
  }
  switch (v->type) {
    case MX_VT_NULL:
    case MX_VT_BOOL:
      m->bytes += 1;
      break;
    case MX_VT_INT8:
    case MX_VT_INT16:
    case MX_VT_INT32:
    case MX_VT_INT64:
    case MX_VT_UINT8:
    case MX_VT_UINT16:
    case MX_VT_UINT32:
    case MX_VT_UINT64: {
      uint64_t bits;
      m->bytes += 1 + static_cast<uint64_t>(int_width(v, &bits));
      break;
    }
    case MX_VT_FLOAT:
      m->bytes += 5;
      break;
    case MX_VT_DOUBLE:
      m->bytes += 9;
      break;
    case MX_VT_STRING:
    case MX_VT_BUFFER:
      m->bytes += count_bytes(v->length) + v->length;
      break;
    case MX_VT_ARRAY: {
      uint32_t n = mx_variant_array_size(v);
      m->bytes += count_bytes(n);
      m->refs += n;
      for (uint32_t i = 0; i < n && m->ok; ++i)
        measure_tree(mx_variant_array_peek(v, i), m);
      break;
    }
    case MX_VT_DICT: {
      uint32_t n = mx_vdict_count(v);
      m->bytes += count_bytes(n);
      m->refs += 2ull * n;
      mx_vdict_foreach(v, measure_entry, m);
      break;
    }
    default:  // pointers cannot travel
      m->ok = false;
      break;
  }
}

struct writer {
  uint8_t* buf;
  uint64_t pos;
  int ref_size;
  std::vector<uint64_t> offsets;
};

void put_be(uint8_t* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t begin_object(writer* w) {
  w->offsets.push_back(w->pos);
  return w->offsets.size() - 1;
}

void put_marker(writer* w, uint8_t kind, uint64_t n) {
  if (n < 15) {
    w->buf[w->pos++] = static_cast<uint8_t>((kind << 4) | n);
    return;
  }
  w->buf[w->pos++] = static_cast<uint8_t>((kind << 4) | 0xF);
  int width = n <= 255 ? 1 : n <= 65535 ? 2 : 4;
  w->buf[w->pos++] = static_cast<uint8_t>(0x80 | log2_width(width));
  put_be(w->buf + w->pos, n, width);
  w->pos += static_cast<uint64_t>(width);
}

uint64_t write_tree(writer* w, const mx_variant_s* v);

uint64_t write_key(writer* w, const mx_string* key) {
  uint64_t index = begin_object(w);
  put_marker(w, 0xC, static_cast<uint64_t>(key->len));
  memcpy(w->buf + w->pos, key->buf, static_cast<size_t>(key->len));
  w->pos += static_cast<uint64_t>(key->len);
  return index;
}

struct dict_writer {
  writer* w;
  uint64_t key_slot;
  uint64_t value_slot;
};

void write_entry(const mx_string* key, mx_variant_s* value, void* user) {
  dict_writer* d = static_cast<dict_writer*>(user);
  writer* w = d->w;
  uint64_t k = write_key(w, key);
  put_be(w->buf + d->key_slot, k, w->ref_size);
  d->key_slot += static_cast<uint64_t>(w->ref_size);
  uint64_t val = write_tree(w, value);
  put_be(w->buf + d->value_slot, val, w->ref_size);
  d->value_slot += static_cast<uint64_t>(w->ref_size);
}

uint64_t write_tree(writer* w, const mx_variant_s* v) {
  uint64_t index = begin_object(w);
  if (!v || v->type == MX_VT_NULL) {
    w->buf[w->pos++] = 0x00;
    return index;
  }
  switch (v->type) {
    case MX_VT_BOOL:
      w->buf[w->pos++] = v->value.bytes[0] ? 0x01 : 0x02;
      break;
    case MX_VT_FLOAT:
      w->buf[w->pos++] = 0xE0;
      memcpy(w->buf + w->pos, v->value.bytes, 4);  // little-endian host
      w->pos += 4;
      break;
    case MX_VT_DOUBLE:
      w->buf[w->pos++] = 0xF0;
      memcpy(w->buf + w->pos, v->value.bytes, 8);
      w->pos += 8;
      break;
    case MX_VT_STRING:
    case MX_VT_BUFFER:
      put_marker(w, v->type == MX_VT_STRING ? 0xC : 0xB, v->length);
      if (v->length)
        memcpy(w->buf + w->pos, v->value.ptr, v->length);
      w->pos += v->length;
      break;
    case MX_VT_ARRAY: {
      uint32_t n = mx_variant_array_size(v);
      put_marker(w, 0xA, n);
      uint64_t slots = w->pos;
      w->pos += static_cast<uint64_t>(n) * static_cast<uint64_t>(w->ref_size);
      for (uint32_t i = 0; i < n; ++i) {
        uint64_t child = write_tree(w, mx_variant_array_peek(v, i));
        put_be(w->buf + slots + static_cast<uint64_t>(i) * static_cast<uint64_t>(w->ref_size),
               child, w->ref_size);
      }
      break;
    }
    case MX_VT_DICT: {
      uint32_t n = mx_vdict_count(v);
      put_marker(w, 0xD, n);
      dict_writer d{w, w->pos,
                    w->pos + static_cast<uint64_t>(n) * static_cast<uint64_t>(w->ref_size)};
      w->pos += 2ull * n * static_cast<uint64_t>(w->ref_size);
      mx_vdict_foreach(v, write_entry, &d);
      break;
    }
    default: {
      uint64_t bits;
      int width = int_width(v, &bits);
      w->buf[w->pos++] = static_cast<uint8_t>((int_kind(v->type) << 4) | log2_width(width));
      put_be(w->buf + w->pos, bits, width);
      w->pos += static_cast<uint64_t>(width);
      break;
    }
  }
  return index;
}

int size_for(uint64_t x, bool refs) {
  if (refs) {
    if (x >= 1 && x <= 0xFF)
      return 1;
    if (x >= 1 && x <= 0xFFFF)
      return 2;
    if (x >= 1 && x <= 0xFFFFFFFFull)
      return 4;
    return 8;
  }
  if (x < 0xFF)
    return 1;
  if (x < 0xFFFF)
    return 2;
  if (x < 0xFFFFFFFFull)
    return 4;
  return 8;
}

}  // namespace

size_t mx_variant_dump_bin(uint8_t** out, const mx_variant_s* v) {
  if (!out)
    return 0;
  *out = nullptr;
  if (!v)
    return 0;
  measure m;
  measure_tree(v, &m);
  if (!m.ok)
    return 0;
  int ref_size = size_for(m.refs, true);
  int off_size = size_for(m.refs * static_cast<uint64_t>(ref_size) + m.bytes + 7, false);
  uint64_t total = 8 + m.bytes + m.refs * static_cast<uint64_t>(ref_size) +
                   m.objects * static_cast<uint64_t>(off_size) + kTrailer;
  uint8_t* buf = static_cast<uint8_t*>(calloc(1, total));
  if (!buf)
    return 0;
  memcpy(buf, kMagic, 8);
  writer w{buf, 8, ref_size, {}};
  w.offsets.reserve(m.objects);
  write_tree(&w, v);
  uint64_t table = w.pos;
  for (uint64_t off : w.offsets) {
    put_be(buf + w.pos, off, off_size);
    w.pos += static_cast<uint64_t>(off_size);
  }
  uint8_t* t = buf + w.pos;  // 6 zero bytes first
  t[6] = static_cast<uint8_t>(off_size);
  t[7] = static_cast<uint8_t>(ref_size);
  put_be(t + 8, w.offsets.size(), 8);
  put_be(t + 16, 0, 8);
  put_be(t + 24, table, 8);
  w.pos += kTrailer;
  *out = buf;
  return static_cast<size_t>(w.pos);
}

namespace {

constexpr int kMaxDepth = 512;

struct reader {
  const uint8_t* data;
  uint64_t len;
  uint64_t nobjects;
  int ref_size;
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> busy;  // objects still being parsed
  uint64_t budget;            // objects left to build; bounds shared references
};

uint64_t get_be(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v = (v << 8) | p[i];
  return v;
}

bool valid_width(uint64_t w) {
  return w == 1 || w == 2 || w == 4 || w == 8;
}

mx_variant_s* parse(reader* r, uint64_t index, int depth);

bool read_refs(reader* r, uint64_t at, uint64_t n, std::vector<uint64_t>* out) {
  uint64_t rs = static_cast<uint64_t>(r->ref_size);
  if (n > (r->len - at) / rs)
    return false;
  out->resize(n);
  for (uint64_t i = 0; i < n; ++i)
    (*out)[i] = get_be(r->data + at + i * rs, r->ref_size);
  return true;
}

mx_variant_s* parse_object(reader* r, uint64_t off, int depth) {
  uint8_t marker = r->data[off];
  uint8_t kind = marker >> 4, low = marker & 0xF;
  uint64_t at = off + 1;
  uint64_t n = low;
  if (kind >= 0xA && kind <= 0xD && low == 0xF) {
    if (at >= r->len)
      return nullptr;
    uint8_t lm = r->data[at++];
    if (lm < 0x80 || lm > 0x83)
      return nullptr;
    int width = 1 << (lm & 3);
    if (static_cast<uint64_t>(width) > r->len - at)
      return nullptr;
    n = get_be(r->data + at, width);
    at += static_cast<uint64_t>(width);
  }
  switch (kind) {
    case 0x0:
      if (marker == 0x00)
        return mx_variant_new_null();
      if (marker == 0x01 || marker == 0x02)
        return mx_variant_new_bool(marker == 0x01 ? 1 : 0);
      return nullptr;
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8: {
      if (low > 3)
        return nullptr;
      int width = 1 << low;
      if (static_cast<uint64_t>(width) > r->len - at)
        return nullptr;
      uint64_t bits = get_be(r->data + at, width);
      switch (kind) {
        case 0x1:
          return mx_variant_new_int8(static_cast<int8_t>(bits));
        case 0x2:
          return mx_variant_new_int16(static_cast<int16_t>(bits));
        case 0x3:
          return mx_variant_new_int32(static_cast<int32_t>(bits));
        case 0x4:
          return mx_variant_new_int64(static_cast<int64_t>(bits));
        case 0x5:
          return mx_variant_new_uint8(static_cast<uint8_t>(bits));
        case 0x6:
          return mx_variant_new_uint16(static_cast<uint16_t>(bits));
        case 0x7:
          return mx_variant_new_uint32(static_cast<uint32_t>(bits));
        default:
          return mx_variant_new_uint64(bits);
      }
    }
    case 0xB:
    case 0xC: {
      if (n > r->len - at)
        return nullptr;
      const char* bytes = reinterpret_cast<const char*>(r->data + at);
      if (kind == 0xB)
        return mx_variant_new_buf(bytes, n);
      return mx_variant_new_strn(bytes, strnlen(bytes, n));
    }
    case 0xA: {
      std::vector<uint64_t> refs;
      if (!read_refs(r, at, n, &refs))
        return nullptr;
      mx_variant_s* a = mx_variant_new_array();
      if (!a)
        return nullptr;
      for (uint64_t ref : refs) {
        mx_variant_s* e = parse(r, ref, depth + 1);
        if (!e) {
          mx_variant_release(a);
          return nullptr;
        }
        mx_variant_array_append(a, e);
        mx_variant_release(e);
      }
      return a;
    }
    case 0xD: {
      if (n > UINT64_MAX / 2)
        return nullptr;
      std::vector<uint64_t> refs;
      if (!read_refs(r, at, 2 * n, &refs))
        return nullptr;
      mx_variant_s* d = mx_variant_new_dict();
      if (!d)
        return nullptr;
      for (uint64_t i = 0; i < n; ++i) {
        mx_variant_s* k = parse(r, refs[i], depth + 1);
        if (!k || k->type != MX_VT_STRING) {
          mx_variant_release(k);
          mx_variant_release(d);
          return nullptr;
        }
        mx_variant_s* val = parse(r, refs[n + i], depth + 1);
        if (!val) {
          mx_variant_release(k);
          mx_variant_release(d);
          return nullptr;
        }
        mx_vdict_set(d, mx_variant_get_str(k), val);
        mx_variant_release(k);
        mx_variant_release(val);
      }
      return d;
    }
    case 0xE: {
      if (4 > r->len - at)
        return nullptr;
      float f;
      memcpy(&f, r->data + at, 4);
      return mx_variant_new_float(f);
    }
    case 0xF: {
      if (8 > r->len - at)
        return nullptr;
      double d;
      memcpy(&d, r->data + at, 8);
      return mx_variant_new_double(d);
    }
    default:
      return nullptr;  // 0x9 and anything unknown
  }
}

mx_variant_s* parse(reader* r, uint64_t index, int depth) {
  if (index >= r->nobjects || depth > kMaxDepth || r->budget == 0)
    return nullptr;
  uint64_t off = r->offsets[index];
  if (off >= r->len || r->busy[index])
    return nullptr;
  r->budget--;
  r->busy[index] = 1;
  mx_variant_s* v = parse_object(r, off, depth);
  r->busy[index] = 0;
  return v;
}

}  // namespace

mx_variant_s* mx_variant_from_dump(const uint8_t* data, size_t len) {
  if (!data || len <= kTrailer || len < 8 || memcmp(data, kMagic, 8) != 0)
    return nullptr;
  const uint8_t* t = data + len - kTrailer;
  uint64_t off_size = t[6], ref_size = t[7];
  uint64_t n = get_be(t + 8, 8), top = get_be(t + 16, 8), table = get_be(t + 24, 8);
  uint64_t body = len - kTrailer;
  if (!valid_width(off_size) || !valid_width(ref_size) || top >= n || table <= 7 || table > body ||
      n > (body - table) / off_size)
    return nullptr;
  reader r;
  r.data = data;
  r.len = len;
  r.nobjects = n;
  r.ref_size = static_cast<int>(ref_size);
  r.offsets.resize(n);
  for (uint64_t i = 0; i < n; ++i)
    r.offsets[i] = get_be(data + table + i * off_size, static_cast<int>(off_size));
  r.busy.assign(n, 0);
  // A dump from the writer builds each object once; a few shared references are tolerated,
  // but not the exponential trees that shared references could describe.
  r.budget = 4 * n + 1024;
  return parse(&r, top, 0);
}
