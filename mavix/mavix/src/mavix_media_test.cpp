#include "mavix/src/mavix_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(MavixVariantExports, SizesTypesAndEmptiness) {
  mavix_variant* arr = mavix_variant_array_new();
  mavix_variant* dict = mavix_variant_dict_new();
  mavix_variant* str = mavix_variant_str_new("four");
  mavix_variant* buf = mavix_variant_buf_new("abc", 3);
  mavix_variant* num = mavix_variant_int32_new(5);
  struct Case {
    mavix_variant* v;
    char type;
    uint32_t size;
    bool empty;
  };
  for (Case c : {Case{arr, '[', 0, true}, Case{dict, '{', 0, true}, Case{str, 'c', 4, false},
                 Case{buf, 'm', 3, false}, Case{num, 'i', 1, false}}) {
    EXPECT_EQ(mavix_variant_get_type(c.v), c.type);
    EXPECT_EQ(mavix_variant_get_size(c.v), c.size);
    EXPECT_EQ(mavix_variant_empty(c.v), c.empty);
  }
  mavix_varray_add_int32(arr, 1);
  mavix_vdict_set_int32(dict, "k", 1);
  EXPECT_EQ(mavix_variant_get_size(arr), 1u);
  EXPECT_FALSE(mavix_variant_empty(arr));
  EXPECT_FALSE(mavix_variant_empty(dict));
  // Checked getters look at the type; the unchecked ones do not.
  EXPECT_EQ(mavix_variant_str_get(num), nullptr);
  EXPECT_EQ(mavix_variant_buf_get(str), nullptr);
  EXPECT_STREQ(mavix_variant_str_get(str), "four");
  EXPECT_EQ(memcmp(mavix_variant_buf_get(buf), "abc", 3), 0);
  EXPECT_EQ(mavix_variant_int32_get(num), 5);
  EXPECT_EQ(mavix_variant_uint8_get(num), 5);
  EXPECT_EQ(mavix_variant_int32_set(str, 9), str);
  EXPECT_EQ(mavix_variant_str_get(str), nullptr);
  EXPECT_EQ(mavix_variant_int32_set(nullptr, 9), nullptr);
  for (mavix_variant* v : {arr, dict, str, buf, num})
    mavix_variant_unref(v);
}

TEST(MavixVariantExports, CopyRefsAndDictionaryAccess) {
  mavix_variant* src = mavix_variant_dict_new();
  mavix_vdict_set_str(src, "name", "x");
  mavix_vdict_set_double(src, "d", 1.5);
  EXPECT_EQ(mavix_variant_copy(nullptr, src), nullptr);  // copies nothing
  mavix_variant* dst = mavix_variant_dict_new();
  EXPECT_EQ(mavix_variant_copy(dst, src), dst);
  EXPECT_STREQ(mavix_vdict_get_str(dst, "name", nullptr), "x");
  EXPECT_EQ(mavix_vdict_get_double(dst, "d", 0), 1.5);
  EXPECT_EQ(mavix_vdict_get_int32(dst, "missing", -7), -7);
  mavix_variant* v = mavix_variant_dict_get(dst, "name");
  EXPECT_EQ(mavix_variant_str_cmp(v, "x"), 0);
  mavix_variant_unref(v);
  EXPECT_TRUE(mavix_variant_dict_contains(dst, "d"));
  EXPECT_TRUE(mavix_variant_dict_erase(dst, "d"));
  EXPECT_FALSE(mavix_variant_dict_contains(dst, "d"));
  mavix_vdict_set_buf(dst, "b", "\x01\x02", 2);
  EXPECT_EQ(memcmp(mavix_vdict_get_buf(dst, "b", nullptr), "\x01\x02", 2), 0);
  mavix_vdict_set_buf_owned(dst, "o", strdup("own"), 3);
  EXPECT_STREQ(static_cast<const char*>(mavix_vdict_get_buf(dst, "o", nullptr)), "own");
  mavix_variant_unref(src);
  mavix_variant_unref(dst);
}

TEST(MavixVariantExports, ArrayOwnedBufferIsFreedOnceWithTheArray) {
  mavix_variant* arr = mavix_variant_array_new();
  mavix_varray_add_buf_owned(arr, strdup("held"), 4);
  mavix_varray_add_str(arr, "s");
  mavix_varray_add_double(arr, 2.0);
  mavix_variant* e = mavix_variant_array_index(arr, 0);
  EXPECT_EQ(mavix_variant_get_type(e), 'm');
  mavix_variant_unref(e);
  EXPECT_STREQ(mavix_varray_get_str(arr, 1), "s");
  EXPECT_EQ(mavix_varray_get_double(arr, 2), 2.0);
  EXPECT_EQ(mavix_variant_array_index(arr, 3), nullptr);
  mavix_variant_unref(arr);  // the leak checker of the asan build sees a missed or double free
}

TEST(MavixVariantExports, TextFormThroughTheExports) {
  mavix_variant* d = mavix_variant_dict_new();
  mavix_vdict_set_int32(d, "a", 1);
  char small[3];
  EXPECT_EQ(mavix_variant_dump_buf(d, small, sizeof small), -2);
  EXPECT_STREQ(small, "no");
  char buf[64];
  int n = mavix_variant_dump_buf(d, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "{\"dict\": {\"a\": {\"int32\": 1}}}");
  EXPECT_EQ(mavix_variant_dump_buf(nullptr, buf, sizeof buf), -1);
  mavix_variant* back = mavix_variant_from_dump(buf);
  EXPECT_EQ(mavix_vdict_get_int32(back, "a", 0), 1);
  EXPECT_EQ(mavix_variant_from_dump("{\"int8\": 1}"), nullptr);
  mavix_variant_unref(back);
  mavix_variant_unref(d);
}

}  // namespace
