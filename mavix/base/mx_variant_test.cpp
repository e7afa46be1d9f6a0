#include "base/mx_variant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mx_string.h"

namespace {

// Releases on scope exit and checks that nobody else still holds a reference.
struct Owned {
  mx_variant_s* v;
  explicit Owned(mx_variant_s* p) : v(p) {}
  ~Owned() {
    if (v) {
      EXPECT_EQ(mx_variant_refcount(v), 1);
    }
    mx_variant_release(v);
  }
  mx_variant_s* operator->() const { return v; }
  operator mx_variant_s*() const { return v; }
};

TEST(MxVariant, ConstructorsStoreTagAndValueWidth) {
  struct Case {
    mx_variant_s* v;
    char tag;
    uint64_t word;
  };
  const Case cases[] = {
      {mx_variant_new_null(), 0, 0},
      {mx_variant_new_bool(2), 'b', 2},  // low byte kept as is
      {mx_variant_new_int8(-1), 'o', 0xff},
      {mx_variant_new_uint8(200), 'y', 200},
      {mx_variant_new_int16(-2), 'n', 0xfffe},
      {mx_variant_new_uint16(65535), 'q', 0xffff},
      {mx_variant_new_int32(-3), 'i', 0xfffffffd},
      {mx_variant_new_uint32(7), 'u', 7},
      {mx_variant_new_int64(-4), 'x', 0xfffffffffffffffc},
      {mx_variant_new_uint64(1ull << 40), 't', 1ull << 40},
  };
  for (const Case& c : cases) {
    Owned v(c.v);
    EXPECT_EQ(v->type, c.tag);
    EXPECT_EQ(v->value.u64, c.word) << c.tag;
    EXPECT_EQ(v->length, 0u);
    EXPECT_EQ(mx_variant_refcount(v), 1);
  }
  Owned f(mx_variant_new_float(1.5f));
  EXPECT_EQ(mx_variant_get_float(f), 1.5f);
  EXPECT_EQ(f->value.u64 >> 32, 0u);
  Owned d(mx_variant_new_double(-2.25));
  EXPECT_EQ(mx_variant_get_double(d), -2.25);
  // Reads ignore the tag: an int32 -1 read as uint16 gives the low half.
  Owned i(mx_variant_new_int32(-1));
  EXPECT_EQ(mx_variant_get_uint16(i), 0xffff);
  EXPECT_EQ(mx_variant_get_int64(i), 0xffffffffll);
}

TEST(MxVariant, StringsBuffersAndChecksOnReads) {
  Owned empty(mx_variant_new_str(""));
  EXPECT_EQ(empty->type, 'c');
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(mx_variant_get_str(empty), nullptr);
  Owned s(mx_variant_new_strn("abc\0def", 7));
  EXPECT_EQ(s->length, 7u);
  EXPECT_EQ(memcmp(mx_variant_get_str(s), "abc\0def", 8), 0);
  Owned b(mx_variant_new_buf(nullptr, 4));
  EXPECT_EQ(b->length, 4u);
  EXPECT_EQ(memcmp(mx_variant_get_buf(b), "\0\0\0\0", 4), 0);
  EXPECT_EQ(mx_variant_get_str(b), nullptr);
  EXPECT_EQ(mx_variant_get_ptr(b), nullptr);
  Owned owned(mx_variant_new_buf_owned(strdup("xyz"), 3));
  EXPECT_EQ(owned->length, 3u);
  Owned none(mx_variant_new_buf_owned(nullptr, 3));
  EXPECT_EQ(none->length, 0u);
  int x;
  Owned p(mx_variant_new_ptr(&x));
  EXPECT_EQ(mx_variant_get_ptr(p), &x);
  EXPECT_EQ(mx_variant_get_str(p), nullptr);
}

int g_auto_frees;

TEST(MxVariant, AutoptrFreesOnceAndCopiesByReference) {
  g_auto_frees = 0;
  mx_variant_s* a = mx_variant_new_autoptr(strdup("x"), [](void* p) {
    ++g_auto_frees;
    free(p);
  });
  mx_variant_s* c = mx_variant_copy(nullptr, a);
  EXPECT_EQ(c, a);
  EXPECT_EQ(mx_variant_refcount(a), 2);
  Owned other(mx_variant_new_int32(1));
  EXPECT_EQ(mx_variant_copy(other, a), nullptr);
  EXPECT_EQ(other->type, 'i');
  mx_variant_release(c);
  EXPECT_EQ(g_auto_frees, 0);
  mx_variant_release(a);
  EXPECT_EQ(g_auto_frees, 1);
}

TEST(MxVariant, ChangeTypeAndSetters) {
  mx_variant_s* v = mx_variant_new_int32(5);
  EXPECT_EQ(mx_variant_change_type(v, 'i'), v);
  EXPECT_EQ(mx_variant_get_int32(v), 5);
  EXPECT_EQ(mx_variant_change_type(v, 'u'), v);
  EXPECT_EQ(v->type, 'u');
  EXPECT_EQ(mx_variant_get_uint32(v), 0u);
  mx_variant_change_type(v, '{');
  mx_vdict_set_int32(v, "k", 1);
  EXPECT_EQ(mx_vdict_count(v), 1u);
  mx_variant_change_type(v, '[');
  EXPECT_EQ(mx_variant_array_size(v), 0u);
  mx_variant_s* a = mx_variant_change_type(v, 'a');  // a larger block replaces v
  EXPECT_EQ(a->type, 'a');
  EXPECT_EQ(mx_variant_refcount(a), 1);
  mx_variant_set_str(a, "text");
  EXPECT_STREQ(mx_variant_get_str(a), "text");
  EXPECT_EQ(a->length, 4u);
  mx_variant_set_str(a, mx_variant_get_str(a));  // its own text
  EXPECT_STREQ(mx_variant_get_str(a), "text");
  mx_variant_set_str(a, nullptr);
  EXPECT_EQ(a->type, 'c');
  EXPECT_EQ(mx_variant_get_str(a), nullptr);
  mx_variant_set_double(a, 3.5);
  EXPECT_EQ(a->type, 'd');
  EXPECT_EQ(mx_variant_set_int32(nullptr, 1), nullptr);
  EXPECT_EQ(mx_variant_change_type(nullptr, 'i'), nullptr);
  mx_variant_release(a);
}

TEST(MxVariant, CopyDeepAppendsAndMerges) {
  Owned inner(mx_variant_new_array());
  mx_varray_add_int32(inner, 9);
  Owned src(mx_variant_new_dict());
  mx_vdict_set_int32(src, "a", 1);
  mx_vdict_set_str(src, "s", "text");
  mx_vdict_set(src, "arr", inner);
  EXPECT_EQ(mx_variant_refcount(inner), 2);

  Owned dst(mx_variant_new_dict());
  mx_vdict_set_int32(dst, "a", 100);
  mx_vdict_set_int32(dst, "keep", 5);
  EXPECT_EQ(mx_variant_copy(dst, src), dst.v);
  EXPECT_EQ(mx_vdict_count(dst), 4u);
  EXPECT_EQ(mx_vdict_get_int32(dst, "a", 0), 1);  // replaced
  EXPECT_EQ(mx_vdict_get_int32(dst, "keep", 0), 5);
  // Deep: the copied array is a different variant.
  mx_variant_s* copied = mx_vdict_peek(dst, "arr");
  EXPECT_NE(copied, inner.v);
  mx_varray_add_int32(copied, 10);
  EXPECT_EQ(mx_variant_array_size(inner), 1u);

  Owned arr(mx_variant_new_array());
  mx_varray_add_int32(arr, 1);
  mx_variant_copy(arr, inner);
  EXPECT_EQ(mx_variant_array_size(arr), 2u);
  EXPECT_EQ(mx_varray_get_int32(arr, 1), 9);
  mx_variant_copy(arr, arr);  // into itself: doubles once
  EXPECT_EQ(mx_variant_array_size(arr), 4u);

  // Non-container into a container: the destination becomes a copy.
  Owned s(mx_variant_new_strn("ab\0c", 4));
  Owned t(mx_variant_copy(nullptr, s));
  EXPECT_EQ(t->length, 4u);
  Owned into(mx_variant_new_array());
  mx_variant_copy(into, s);
  EXPECT_EQ(into->type, 'c');
  EXPECT_EQ(into->length, 2u);  // up to the first zero
  Owned num(mx_variant_new_uint64(77));
  mx_variant_copy(into, num);
  EXPECT_EQ(into->type, 't');
  EXPECT_EQ(mx_variant_get_uint64(into), 77u);
  Owned buf(mx_variant_new_buf("xy", 2));
  mx_variant_copy(into, buf);
  EXPECT_EQ(into->type, 'm');
  EXPECT_EQ(memcmp(mx_variant_get_buf(into), "xy", 2), 0);
  EXPECT_EQ(mx_variant_copy(nullptr, nullptr), nullptr);
}

TEST(MxVariant, StrCompare) {
  Owned n(mx_variant_new_null());
  Owned i(mx_variant_new_int32(0));
  Owned s(mx_variant_new_str("abc"));
  EXPECT_EQ(mx_variant_str_compare(n, ""), 0);
  EXPECT_EQ(mx_variant_str_compare(i, ""), 1);
  EXPECT_EQ(mx_variant_str_compare(s, nullptr), 1);
  EXPECT_EQ(mx_variant_str_compare(s, "abc"), 0);
  EXPECT_LT(mx_variant_str_compare(s, "abcd"), 0);
  EXPECT_GT(mx_variant_str_compare(s, "abb"), 0);
  EXPECT_LT(mx_variant_str_compare(i, "abc"), 0);  // not a text: sorts first, never read
}

TEST(MxVariant, ArraysGetAddAndRefs) {
  Owned e(mx_variant_new_int32(4));
  Owned a(mx_variant_new_array());
  mx_variant_array_append(a, e);
  mx_variant_array_append(a, nullptr);
  EXPECT_EQ(mx_variant_refcount(e), 2);
  mx_varray_add_bool(a, 1);
  mx_varray_add_uint8(a, 250);
  mx_varray_add_int16(a, -3);
  mx_varray_add_uint16(a, 60000);
  mx_varray_add_int64(a, -5);
  mx_varray_add_uint64(a, 6);
  mx_varray_add_float(a, 0.5f);
  mx_varray_add_double(a, 0.25);
  mx_variant_array_append_str(a, "s");
  mx_varray_add_buf(a, "bb", 2);
  EXPECT_EQ(mx_variant_array_size(a), 12u);
  mx_variant_s* got = mx_variant_array_get(a, 0);
  EXPECT_EQ(got, e.v);
  EXPECT_EQ(mx_variant_refcount(e), 3);
  mx_variant_release(got);
  EXPECT_EQ(mx_variant_array_get(a, 1), nullptr);   // null element
  EXPECT_EQ(mx_variant_array_get(a, 12), nullptr);  // beyond the count
  EXPECT_TRUE(mx_varray_get_bool(a, 2));
  EXPECT_EQ(mx_varray_get_uint8(a, 3), 250);
  EXPECT_EQ(mx_varray_get_int16(a, 4), -3);
  EXPECT_EQ(mx_varray_get_uint16(a, 5), 60000);
  EXPECT_EQ(mx_varray_get_int64(a, 6), -5);
  EXPECT_EQ(mx_varray_get_uint64(a, 7), 6u);
  EXPECT_EQ(mx_varray_get_float(a, 8), 0.5f);
  EXPECT_EQ(mx_varray_get_double(a, 9), 0.25);
  EXPECT_STREQ(static_cast<char*>(mx_varray_get_str(a, 10)), "s");
  EXPECT_EQ(mx_variant_array_peek(a, 11)->type, 'c');  // add_buf adds a string
  EXPECT_EQ(mx_variant_array_size(e), 0u);             // not an array
}

TEST(MxVariant, PackAndUnpack) {
  Owned a(mx_variant_array_pack("ib?c", 7, 1, "z"));
  ASSERT_EQ(mx_variant_array_size(a), 4u);
  EXPECT_EQ(mx_variant_array_peek(a, 0)->type, 'i');
  EXPECT_EQ(mx_varray_get_int32(a, 0), 7);
  EXPECT_EQ(mx_variant_array_peek(a, 1)->type, 'b');
  EXPECT_EQ(mx_variant_array_peek(a, 1)->value.u64, 1u);
  EXPECT_EQ(mx_variant_array_peek(a, 2), nullptr);
  EXPECT_STREQ(mx_variant_get_str(mx_variant_array_peek(a, 3)), "z");
  EXPECT_EQ(mx_variant_array_pack(""), nullptr);
  EXPECT_EQ(mx_variant_array_pack(nullptr), nullptr);

  Owned all(mx_variant_array_pack("boynqiuxtfdc*", 5, -1, 255, -2, 65535, -3, 4000000000u,
                                  int64_t{-4}, uint64_t{5}, 1.5, 2.5, "t", &a));
  ASSERT_EQ(mx_variant_array_size(all), 13u);
  EXPECT_EQ(mx_variant_array_peek(all, 0)->value.u64, 1u);  // bool stored as 0 or 1
  int8_t o;
  uint8_t y;
  int16_t n;
  uint16_t q;
  int32_t i;
  uint32_t u;
  int64_t x;
  uint64_t t;
  float f;
  double d;
  const char* c;
  void* p;
  bool b;
  EXPECT_EQ(mx_variant_array_unpack(all, "boynqiuxtfdc*", &b, &o, &y, &n, &q, &i, &u, &x, &t, &f,
                                    &d, &c, &p),
            13);
  EXPECT_TRUE(b);
  EXPECT_EQ(o, -1);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(n, -2);
  EXPECT_EQ(q, 65535);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(x, -4);
  EXPECT_EQ(t, 5u);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, 2.5);
  EXPECT_STREQ(c, "t");
  EXPECT_EQ(p, &a);
  Owned one(mx_variant_array_pack("i", 1));
  int32_t i1 = 0, i2 = 0;
  EXPECT_EQ(mx_variant_array_unpack(one, "ii", &i1, &i2), 0);
  EXPECT_EQ(mx_variant_array_unpack(one, "", &i1), 0);
}

TEST(MxVdict, StoresReadsAndFallbacks) {
  Owned d(mx_variant_new_dict());
  mx_vdict_set_bool(d, "b", 1);
  mx_vdict_set_uint32(d, "u", 4294967295u);
  mx_vdict_set_int32(d, "", 3);  // empty key: nothing
  EXPECT_EQ(mx_vdict_count(d), 2u);
  EXPECT_EQ(mx_vdict_get_int32(d, "b", 0), 1);
  EXPECT_EQ(mx_vdict_get_int32(d, "u", 0), -1);
  EXPECT_EQ(mx_vdict_get_int32(d, "missing", 42), 42);
  EXPECT_EQ(mx_vdict_get_int32(d, nullptr, 42), 42);
  EXPECT_TRUE(mx_vdict_get_bool(d, "b", false));
  Owned arr(mx_variant_new_array());
  mx_vdict_set_int32(arr, "k", 1);  // not a dictionary: nothing
  EXPECT_EQ(mx_variant_array_size(arr), 0u);
  EXPECT_EQ(mx_vdict_get_int32(arr, "k", 9), 9);

  mx_vdict_set_uint8(d, "y", 9);
  mx_vdict_set_int16(d, "n", -9);
  mx_vdict_set_uint16(d, "q", 9);
  mx_vdict_set_int64(d, "x", -9);
  mx_vdict_set_uint64(d, "t", 9);
  mx_vdict_set_float(d, "f", 9.5f);
  mx_vdict_set_double(d, "d", 9.25);
  mx_vdict_set_str(d, "c", "nine");
  int z;
  mx_vdict_set_ptr(d, "p", &z);
  mx_vdict_set_buf(d, "m", "12", 2);
  mx_vdict_set_buf_owned(d, "mo", strdup("34"), 2);
  EXPECT_EQ(mx_vdict_get_uint8(d, "y", 0), 9);
  EXPECT_EQ(mx_vdict_get_int16(d, "n", 0), -9);
  EXPECT_EQ(mx_vdict_get_uint16(d, "q", 0), 9);
  EXPECT_EQ(mx_vdict_get_int64(d, "x", 0), -9);
  EXPECT_EQ(mx_vdict_get_uint64(d, "t", 0), 9u);
  EXPECT_EQ(mx_vdict_get_float(d, "f", 0), 9.5f);
  EXPECT_EQ(mx_vdict_get_double(d, "d", 0), 9.25);
  EXPECT_STREQ(mx_vdict_get_str(d, "c", nullptr), "nine");
  EXPECT_EQ(mx_vdict_get_ptr(d, "p", nullptr), &z);
  EXPECT_EQ(memcmp(mx_vdict_get_str(d, "m", nullptr), "12", 2), 0);
  EXPECT_EQ(memcmp(mx_vdict_get_str(d, "mo", nullptr), "34", 2), 0);
  EXPECT_STREQ(mx_vdict_get_str(d, "zz", "fb"), "fb");
  // A block that cannot be stored is freed at once (the leak checker would see it).
  mx_vdict_set_buf_owned(arr, "k", strdup("lost"), 4);

  Owned v(mx_variant_new_int32(3));
  mx_vdict_set(d, "c", v);  // replaces the string
  EXPECT_EQ(mx_variant_refcount(v), 2);
  mx_variant_s* got = mx_vdict_get(d, "c");
  EXPECT_EQ(got, v.v);
  mx_variant_release(got);
  EXPECT_TRUE(mx_vdict_contains(d, "c"));
  EXPECT_TRUE(mx_vdict_remove(d, "c"));
  EXPECT_FALSE(mx_vdict_remove(d, "c"));
  EXPECT_FALSE(mx_vdict_contains(d, "c"));
  EXPECT_EQ(mx_variant_refcount(v), 1);
}

TEST(MxVdict, IterationFollowsTheMapSlotOrder) {
  Owned d(mx_variant_new_dict());
  // Keys hashed h = h * 31 + byte: "a" 97 -> slot 97 % 7 = 6, "b" 98 -> 0, "c" 99 -> 1.
  for (const char* k : {"a", "b", "c"})
    mx_vdict_set_int32(d, k, 1);
  std::string order;
  mx_vdict_foreach(
      d,
      [](const mx_string* k, mx_variant_s*, void* u) { *static_cast<std::string*>(u) += k->buf; },
      &order);
  EXPECT_EQ(order, "bca");
}

}  // namespace
