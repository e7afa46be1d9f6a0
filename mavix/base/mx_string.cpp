#include "base/mx_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mx_mem.h"

char* mx_strdup(const char* text) {
  return text ? strdup(text) : nullptr;
}

bool mx_str_empty(const char* text) {
  return !text || !*text;
}

bool mx_str_equal(const char* a, const char* b) {
  if (!a || !b)
    return a == b;
  return strcmp(a, b) == 0;
}

int mx_str_compare(const char* a, const char* b) {
  if (!a || !b)
    return a ? 1 : (b ? -1 : 0);
  size_t la = strlen(a), lb = strlen(b);
  int r = memcmp(a, b, la < lb ? la : lb);
  if (r != 0)
    return r;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Smallest power of two strictly above x.
static int32_t pow2_above(int64_t x) {
  int64_t c = 1;
  while (c <= x)
    c <<= 1;
  return c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

static mx_string* string_alloc(int32_t cap) {
  mx_string* s = static_cast<mx_string*>(mx_mem_alloc(sizeof(mx_string)));
  if (!s)
    return nullptr;
  // The buffer grows with realloc and a detached one is the caller's to free(): C heap.
  s->buf = static_cast<char*>(calloc(1, static_cast<size_t>(cap)));
  if (!s->buf) {
    mx_mem_free(s);
    return nullptr;
  }
  s->cap = cap;
  return s;
}

// Makes room for a length of `len` (plus the zero); false for views or when memory runs out.
static bool string_reserve(mx_string* s, int64_t len) {
  if (len < s->cap)
    return true;
  if (s->cap == 0 || len >= INT32_MAX)
    return false;
  int32_t cap = pow2_above(len);
  char* p = static_cast<char*>(realloc(s->buf, cap));
  if (!p)
    return false;
  memset(p + s->cap, 0, cap - s->cap);
  s->buf = p;
  s->cap = cap;
  return true;
}

mx_string* mx_string_new(const char* text) {
  if (mx_str_empty(text))
    return string_alloc(4);
  size_t n = strlen(text);
  if (n >= INT32_MAX / 2)
    return nullptr;
  mx_string* s = string_alloc(pow2_above(static_cast<int64_t>(n) + 2));
  if (!s)
    return nullptr;
  memcpy(s->buf, text, n);
  s->len = static_cast<int32_t>(n);
  return s;
}

mx_string* mx_string_new_cap(int32_t n) {
  return string_alloc(pow2_above(n > 2 ? n : 2));
}

mx_string* mx_string_new_len(const char* bytes, int32_t n) {
  if (n < 0)
    return mx_string_new(bytes);
  mx_string* s = mx_string_new_cap(n);
  if (!s)
    return nullptr;
  if (bytes && n > 0) {
    memcpy(s->buf, bytes, n);
    s->len = n;
  }
  return s;
}

void mx_string_view(mx_string* s, const char* text) {
  if (!s)
    return;
  s->buf = const_cast<char*>(text ? text : "");
  s->len = text ? static_cast<int32_t>(strlen(text)) : 0;
  s->cap = 0;
}

void mx_string_free(mx_string* s) {
  if (!s)
    return;
  if (s->cap > 0)
    free(s->buf);
  mx_mem_free(s);
}

char* mx_string_detach(mx_string* s) {
  if (!s)
    return nullptr;
  char* b = s->buf;
  mx_mem_free(s);
  return b;
}

mx_string* mx_string_insert(mx_string* s, int32_t position, const char* bytes, int32_t n) {
  if (!s || !bytes)
    return s;
  if (n < 0)
    n = static_cast<int32_t>(strlen(bytes));
  if (position < 0)
    position = s->len;
  if (position > s->len || n == 0)
    return s;
  // The source may lie inside our own buffer, which a reallocation would move.
  bool inside = bytes >= s->buf && bytes < s->buf + (s->cap ? s->cap : s->len + 1);
  ptrdiff_t offset = bytes - s->buf;
  if (!string_reserve(s, static_cast<int64_t>(s->len) + n))
    return s;
  if (inside)
    bytes = s->buf + offset;
  char* tmp = nullptr;
  if (inside) {
    tmp = static_cast<char*>(mx_mem_dup(bytes, n));
    if (!tmp)
      return s;
    bytes = tmp;
  }
  memmove(s->buf + position + n, s->buf + position, s->len - position);
  memcpy(s->buf + position, bytes, n);
  s->len += n;
  s->buf[s->len] = 0;
  mx_mem_free(tmp);
  return s;
}

mx_string* mx_string_append(mx_string* s, const char* bytes, int32_t n) {
  return mx_string_insert(s, -1, bytes, n);
}

mx_string* mx_string_append_cstr(mx_string* s, const char* text) {
  return mx_string_insert(s, -1, text, -1);
}

mx_string* mx_string_append_char(mx_string* s, char c) {
  return mx_string_insert(s, -1, &c, 1);
}

mx_string* mx_string_assign(mx_string* s, const char* bytes, int32_t n) {
  if (!s || !bytes || bytes == s->buf || s->cap == 0)
    return s;
  if (n < 0)
    n = static_cast<int32_t>(strlen(bytes));
  if (!string_reserve(s, n))
    return s;
  memmove(s->buf, bytes, n);
  s->len = n;
  memset(s->buf + n, 0, s->cap - n);
  return s;
}

mx_string* mx_string_clear(mx_string* s) {
  if (!s)
    return s;
  if (s->cap > 0)
    memset(s->buf, 0, s->cap);
  else
    s->buf = const_cast<char*>("");
  s->len = 0;
  return s;
}

mx_string* mx_string_replace_char(mx_string* s, char from, char to) {
  if (!s || s->cap == 0)
    return s;
  for (char* p = s->buf; *p; ++p)
    if (*p == from)
      *p = to;
  return s;
}

mx_string* mx_string_format(const char* format, ...) {
  if (!format)
    return nullptr;
  mx_string* s = string_alloc(4096);
  if (!s)
    return nullptr;
  va_list ap;
  va_start(ap, format);
  int r = vsnprintf(s->buf, 2048, format, ap);
  va_end(ap);
  if (r < 0) {
    mx_string_free(s);
    return nullptr;
  }
  s->len = r > 2047 ? 2047 : r;
  return s;
}

mx_string* mx_string_append_format(mx_string* s, const char* format, ...) {
  if (!s || !format)
    return s;
  char tmp[4096];
  va_list ap;
  va_start(ap, format);
  int r = vsnprintf(tmp, sizeof tmp, format, ap);
  va_end(ap);
  if (r < 0)
    return s;
  return mx_string_append(s, tmp, r > 4095 ? 4095 : r);
}

mx_string* mx_string_join_path(const char* a, const char* b) {
  mx_string* s = mx_string_new(a);
  if (!s)
    return nullptr;
  mx_string_append_char(s, '.');
  mx_string_append_cstr(s, b);
  return s;
}

bool mx_string_equal(const void* a, const void* b) {
  const mx_string* x = static_cast<const mx_string*>(a);
  const mx_string* y = static_cast<const mx_string*>(b);
  if (!x || !y)
    return x == y;
  return x->len == y->len && (x->len == 0 || memcmp(x->buf, y->buf, x->len) == 0);
}

uint32_t mx_string_hash(const void* p) {
  const mx_string* s = static_cast<const mx_string*>(p);
  uint32_t h = 0;
  if (!s)
    return 0;
  for (int32_t i = 0; i < s->len; ++i)
    h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(s->buf[i])));
  return h;
}
