#include "base/mx_variant_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mx_string.h"
#include "base/mx_variant.h"

namespace {

std::string text_of(const mx_variant_s* v) {
  char* t = mx_variant_to_json_text(v);
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

std::vector<uint8_t> bin_of(const mx_variant_s* v) {
  uint8_t* out = nullptr;
  size_t n = mx_variant_dump_bin(&out, v);
  std::vector<uint8_t> r(out, out + n);
  free(out);
  return r;
}

TEST(MxVariantText, WritesTheTypedForm) {
  struct Case {
    mx_variant_s* v;
    const char* text;
  };
  mx_variant_s* dict = mx_variant_new_dict();
  mx_vdict_set_str(dict, "name", "update");
  mx_vdict_set_int32(dict, "err", 0);
  mx_variant_s* arr = mx_variant_array_pack("i?c", 1, "x");
  mx_variant_s* nested = mx_variant_new_dict();
  mx_vdict_set(nested, "list", arr);
  const Case cases[] = {
      {mx_variant_new_int32(5), "{\"int32\": 5}"},
      {mx_variant_new_null(), "{\"null\": null}"},
      {mx_variant_new_bool(2), "{\"bool\": true}"},
      {mx_variant_new_int8(-8), "{\"int8\": -8}"},
      {mx_variant_new_uint64(~0ull), "{\"uint64\": -1}"},  // the same 64 bits, signed
      {mx_variant_new_float(0.5f), "{\"float\": 0.5}"},
      {mx_variant_new_double(0.1), "{\"double\": 0.10000000000000001}"},
      {mx_variant_new_str("a\"b"), "{\"string\": \"a\\\"b\"}"},
      {mx_variant_new_str(""), "{}"},
      {mx_variant_new_strn("\xff\xfe", 2), "{}"},  // not UTF-8
      {mx_variant_new_buf("ab", 2), "{}"},
      // "err" hashes to slot 0 and "name" to slot 1 of the 8-slot map.
      {mx_variant_retain(dict),
       "{\"dict\": {\"err\": {\"int32\": 0}, \"name\": {\"string\": \"update\"}}}"},
      {mx_variant_retain(arr), "{\"array\": [{\"int32\": 1}, {}, {\"string\": \"x\"}]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(c.v), c.text);
    mx_variant_release(c.v);
  }
  mx_variant_s* p = mx_variant_new_ptr(reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(text_of(p), "{\"ptr\": \"0x0x1234\"}");
  mx_variant_release(p);
  EXPECT_EQ(mx_variant_to_json_text(nullptr), nullptr);
  EXPECT_EQ(text_of(nested).substr(0, 19), "{\"dict\": {\"list\": {");
  mx_variant_release(dict);
  mx_variant_release(arr);
  mx_variant_release(nested);
}

TEST(MxVariantText, DumpIntoACallerBuffer) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "a", 1);
  std::string full = text_of(d);
  EXPECT_EQ(mx_variant_dump_text(d, nullptr, 0), static_cast<int>(full.size()));
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(mx_variant_dump_text(d, small, sizeof small), -2);
  EXPECT_STREQ(small, "no");
  std::vector<char> exact(full.size());
  EXPECT_EQ(mx_variant_dump_text(d, exact.data(), exact.size()), static_cast<int>(full.size()));
  EXPECT_EQ(std::string(exact.begin(), exact.end()), full);  // fits, without its zero
  char big[128];
  memset(big, 'x', sizeof big);
  EXPECT_EQ(mx_variant_dump_text(d, big, sizeof big), static_cast<int>(full.size()));
  EXPECT_EQ(big[full.size()], 0);
  EXPECT_EQ(mx_variant_dump_text(nullptr, big, sizeof big), -1);
  mx_variant_release(d);
}

TEST(MxVariantText, ReadsByTypeName) {
  struct Case {
    const char* text;
    char tag;  // '-' for no variant
    int64_t value;
  };
  const Case cases[] = {
      {"{\"uint32\": 7}", 'u', 7},
      {"{\"int8\": 7}", '-', 0},
      {"{\"float\": 1}", '-', 0},
      {"{\"bool\": 0}", 'b', 0},
      {"{\"bool\": 3}", 'b', 1},
      {"{\"bool\": true}", 'b', 1},
      {"{\"bool\": \"yes\"}", '-', 0},
      {"{\"null\": 5}", 0, 0},
      {"{\"null\": null}", 0, 0},
      {"{\"string\": null}", '-', 0},
      {"{\"int16\": 65537}", 'n', 1},
      {"{\"uint16\": -1}", 'q', 65535},
      {"{\"int32\": 4294967297}", 'i', 1},
      {"{\"int64\": -5, \"ignored\": 1}", 'x', -5},
      {"{\"uint64\": -1}", 't', -1},
      {"{\"int32\": 1.5}", '-', 0},
      {"{\"ptr\": \"0x1\"}", '-', 0},
      {"{\"autoptr\": \"0x1\"}", '-', 0},
      {"{\"uint8\": 1}", '-', 0},
      {"{\"what\": 1}", '-', 0},
      {"{}", '-', 0},
      {"[1]", '-', 0},
      {"5", '-', 0},
      {"{\"int32\": ", '-', 0},
      {"", '-', 0},
      {"{\"array\": {}}", '-', 0},
      {"{\"dict\": []}", '-', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mx_variant_s* v = mx_variant_from_text(c.text);
    if (c.tag == '-') {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->type, c.tag);
      if (c.tag == 'b') {
        EXPECT_EQ(v->value.bytes[0], c.value);
      } else if (c.tag) {
        EXPECT_EQ(mx_variant_get_int64(v) & (c.tag == 'n' || c.tag == 'q' ? 0xffff : -1),
                  c.value & (c.tag == 'n' || c.tag == 'q' ? 0xffff : -1));
      }
    }
    mx_variant_release(v);
  }
  EXPECT_EQ(mx_variant_from_text(nullptr), nullptr);
  mx_variant_s* f = mx_variant_from_text("{\"float\": 0.25}");
  EXPECT_EQ(f->type, 'f');
  EXPECT_EQ(mx_variant_get_float(f), 0.25f);
  mx_variant_release(f);
  mx_variant_s* s = mx_variant_from_text("{\"string\": \"ab\"}");
  EXPECT_STREQ(mx_variant_get_str(s), "ab");
  mx_variant_release(s);
}

TEST(MxVariantText, NestedRoundTripSkipsOnlyFailingMembers) {
  const char* text =
      "{\"dict\": {\"a\": {\"array\": [{\"int32\": 1}, {\"bogus\": 2}, {\"dict\": {\"x\": "
      "{\"double\": 2.5}}}]}, \"bad\": {\"int8\": 1}, \"s\": {\"string\": \"\\u00e9\"}}}";
  mx_variant_s* v = mx_variant_from_text(text);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(mx_vdict_count(v), 2u);  // "bad" dropped
  mx_variant_s* a = mx_vdict_peek(v, "a");
  ASSERT_EQ(mx_variant_array_size(a), 2u);  // the bogus element dropped
  EXPECT_EQ(mx_vdict_get_double(mx_variant_array_peek(a, 1), "x", 0), 2.5);
  EXPECT_STREQ(mx_vdict_get_str(v, "s", nullptr), "\xc3\xa9");
  // Written and read again, the tree is the same text.
  std::string once = text_of(v);
  mx_variant_s* again = mx_variant_from_text(once.c_str());
  EXPECT_EQ(text_of(again), once);
  mx_variant_release(again);
  mx_variant_release(v);
}

TEST(MxVariantBin, ExactBytesOfInt32Zero) {
  mx_variant_s* v = mx_variant_new_int32(0);
  std::vector<uint8_t> b = bin_of(v);
  std::vector<uint8_t> expect = {'m', 'x', 'b', 'v', 'a', 'r', '0', '0', 0x33,
                                 0,   0,   0,   0,   0,   0,   0,   0,  // 8-byte zero
                                 8,                                     // offset table
                                 0,   0,   0,   0,   0,   0,   1,   8,  // offset size 1, ref size 8
                                 0,   0,   0,   0,   0,   0,   0,   1,  // one object
                                 0,   0,   0,   0,   0,   0,   0,   0,  // top object 0
                                 0,   0,   0,   0,   0,   0,   0,   17};  // table at 17
  EXPECT_EQ(b, expect);
  mx_variant_release(v);
}

TEST(MxVariantBin, ExactBytesOfASmallDictionary) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint16(d, "k", 300);
  std::vector<uint8_t> b = bin_of(d);
  // R = 2 refs of 1 byte; B = 1 (dict) + 2 ("k") + 3 (uint16 300) = 6; C = 2 + 6 + 7 = 15.
  // clang-format off
  std::vector<uint8_t> expect = {
      'm', 'x', 'b', 'v', 'a', 'r', '0', '0',
      0xD1, 1, 2,        // dict of 1: key object 1, value object 2
      0xC1, 'k',         // key
      0x61, 0x01, 0x2C,  // uint16 in 2 bytes
      8, 11, 13,         // offsets
      0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
  // clang-format on
  EXPECT_EQ(b, expect);
  mx_variant_release(d);
}

TEST(MxVariantBin, IntegerWidths) {
  struct Case {
    mx_variant_s* v;
    std::vector<uint8_t> object;
  };
  const Case cases[] = {
      {mx_variant_new_int8(127), {0x10, 0x7f}},
      {mx_variant_new_int8(-1), {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {mx_variant_new_int16(255), {0x20, 0xff}},
      {mx_variant_new_int16(256), {0x21, 0x01, 0x00}},
      {mx_variant_new_int32(65536), {0x32, 0x00, 0x01, 0x00, 0x00}},
      {mx_variant_new_int64(4294967296ll), {0x43, 0, 0, 0, 1, 0, 0, 0, 0}},
      {mx_variant_new_uint8(0), {0x53, 0, 0, 0, 0, 0, 0, 0, 0}},
      {mx_variant_new_uint32(4294967295u), {0x72, 0xff, 0xff, 0xff, 0xff}},
      {mx_variant_new_uint64(1ull << 32), {0x83, 0, 0, 0, 1, 0, 0, 0, 0}},
      {mx_variant_new_bool(1), {0x01}},
      {mx_variant_new_bool(0), {0x02}},
      {mx_variant_new_null(), {0x00}},
      {mx_variant_new_float(1.0f), {0xE0, 0x00, 0x00, 0x80, 0x3f}},
      {mx_variant_new_str("abc"), {0xC3, 'a', 'b', 'c'}},
      {mx_variant_new_buf("\x01\x02", 2), {0xB2, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bin_of(c.v);
    ASSERT_GE(b.size(), 8 + c.object.size() + 32);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 8 + c.object.size()), c.object)
        << static_cast<char>(c.v->type);
    mx_variant_s* back = mx_variant_from_dump(b.data(), b.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, c.v->type);
    EXPECT_EQ(back->value.u64 == c.v->value.u64 || c.v->type == 'c' || c.v->type == 'm', true);
    EXPECT_EQ(back->length, c.v->length);
    mx_variant_release(back);
    mx_variant_release(c.v);
  }
}

TEST(MxVariantBin, LargeDictionaryAndNestedRoundTrip) {
  mx_variant_s* d = mx_variant_new_dict();
  for (int i = 0; i < 200; ++i) {
    char key[16];
    snprintf(key, sizeof key, "key%03d", i);
    mx_vdict_set_int32(d, key, i);
  }
  std::vector<uint8_t> b = bin_of(d);
  EXPECT_EQ(b[8], 0xDF);
  EXPECT_EQ(b[9], 0x80);
  EXPECT_EQ(b[10], 0xC8);
  mx_variant_s* back = mx_variant_from_dump(b.data(), b.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(mx_vdict_count(back), 200u);
  EXPECT_EQ(mx_vdict_get_int32(back, "key137", -1), 137);
  mx_vdict_foreach(
      d,
      [](const mx_string* k, mx_variant_s* v, void* u) {
        EXPECT_EQ(mx_vdict_get_int32(static_cast<mx_variant_s*>(u), k->buf, -1),
                  mx_variant_get_int32(v));
      },
      back);
  mx_variant_release(back);

  mx_variant_s* root = mx_variant_new_array();
  mx_variant_array_append(root, d);
  mx_variant_array_append(root, nullptr);
  mx_variant_s* inner = mx_variant_array_pack("cdf", "s\xc3\xa9", 1.25, 2.5);
  mx_variant_array_append(root, inner);
  mx_varray_add_buf(root, "z", 1);
  std::vector<uint8_t> rb = bin_of(root);
  mx_variant_s* rback = mx_variant_from_dump(rb.data(), rb.size());
  ASSERT_NE(rback, nullptr);
  ASSERT_EQ(mx_variant_array_size(rback), 4u);
  EXPECT_EQ(mx_variant_array_peek(rback, 1)->type, 0);  // a null element became a null value
  EXPECT_EQ(mx_varray_get_double(mx_variant_array_peek(rback, 2), 1), 1.25);
  EXPECT_EQ(mx_vdict_count(mx_variant_array_peek(rback, 0)), 200u);
  mx_variant_release(rback);
  mx_variant_release(inner);
  mx_variant_release(root);
  mx_variant_release(d);
}

TEST(MxVariantBin, PointersCannotBeDumped) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "p", d);
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(mx_variant_dump_bin(&out, d), 0u);
  EXPECT_EQ(out, nullptr);
  mx_variant_release(d);
  mx_variant_s* a = mx_variant_new_array();
  mx_variant_s* ap = mx_variant_new_autoptr(nullptr, nullptr);
  mx_variant_array_append(a, ap);
  EXPECT_EQ(mx_variant_dump_bin(&out, a), 0u);
  mx_variant_release(ap);
  mx_variant_release(a);
}

TEST(MxVariantBin, MalformedDumpsAreRefused) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "a", "text");
  mx_variant_s* arr = mx_variant_array_pack("ii", 1, 2);
  mx_vdict_set(d, "b", arr);
  const std::vector<uint8_t> good = bin_of(d);
  mx_variant_release(arr);
  mx_variant_release(d);
  mx_variant_s* ok = mx_variant_from_dump(good.data(), good.size());
  ASSERT_NE(ok, nullptr);
  mx_variant_release(ok);
  size_t n = good.size();
  size_t trailer = n - 32;
  uint64_t table = good[n - 1];
  auto mutate = [&](auto fn) {
    std::vector<uint8_t> b = good;
    fn(b);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"cut by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"only a trailer", std::vector<uint8_t>(good.end() - 32, good.end())},
      {"bad magic", mutate([](auto& b) { b[7] = '1'; })},
      {"offset size 3", mutate([&](auto& b) { b[trailer + 6] = 3; })},
      {"reference size 0", mutate([&](auto& b) { b[trailer + 7] = 0; })},
      {"top not below N", mutate([&](auto& b) { b[trailer + 23] = 99; })},
      {"table offset 7", mutate([&](auto& b) { b[n - 1] = 7; })},
      {"table past the end", mutate([&](auto& b) { b[n - 1] = 0xF0; })},
      {"huge N", mutate([&](auto& b) { b[trailer + 8] = 0x7f; })},
      {"offset past the end", mutate([&](auto& b) { b[table + 1] = 0xFF; })},
      {"reference to no object", mutate([](auto& b) { b[9] = 50; })},
      {"reference back to itself", mutate([](auto& b) { b[11] = 0; })},
      {"key that is not a string", mutate([&](auto& b) { b[table + 1] = b[table]; })},
      {"marker 0x9", mutate([](auto& b) { b[8] = 0x90; })},
      {"marker 0x03", mutate([](auto& b) { b[8] = 0x03; })},
      {"length marker missing", mutate([](auto& b) { b[8] = 0xDF; })},
  };
  for (const Case& c : cases) {
    mx_variant_s* v = mx_variant_from_dump(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(v, nullptr) << c.what;
    mx_variant_release(v);
  }
  EXPECT_EQ(mx_variant_from_dump(nullptr, 100), nullptr);
}

TEST(MxVariantBin, SharedReferencesCannotExplode) {
  // 40 arrays, each holding the next one twice: 2^40 objects if followed naively.
  const int levels = 40;
  std::vector<uint8_t> b = {'m', 'x', 'b', 'v', 'a', 'r', '0', '0'};
  std::vector<uint8_t> offsets;
  for (int i = 0; i < levels; ++i) {
    offsets.push_back(static_cast<uint8_t>(b.size()));
    b.push_back(0xA2);
    b.push_back(static_cast<uint8_t>(i + 1));
    b.push_back(static_cast<uint8_t>(i + 1));
  }
  offsets.push_back(static_cast<uint8_t>(b.size()));
  b.push_back(0x00);
  uint8_t table = static_cast<uint8_t>(b.size());
  b.insert(b.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> t(32, 0);
  t[6] = 1;
  t[7] = 1;
  t[15] = static_cast<uint8_t>(levels + 1);
  t[31] = table;
  b.insert(b.end(), t.begin(), t.end());
  EXPECT_EQ(mx_variant_from_dump(b.data(), b.size()), nullptr);
}

}  // namespace
