// The engine value wrapper against the engine's own variants: reference counts, key lookups
// that create keys, typed comparisons, nesting by assignment and the path formatter.
#include "dkw/service/mavix_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mx_variant.h"

namespace {

using mavix::mavix_core;
using mavix::mavix_data;

int64_t RefsOf(const mavix_data& d) {
  return mx_variant_refcount(d.value);
}

// The engine's typed JSON form.
std::string DumpOf(const mavix_data& d) {
  int n = mavix_variant_dump_buf(d.value, nullptr, 0);
  if (n < 0)
    return "<none>";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  mavix_variant_dump_buf(d.value, text.data(), text.size());
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST(MavixDataTest, AnEmptyKeyReturnsAnEmptyValueAndChangesNothing) {
  mavix_data d;
  EXPECT_TRUE(d[""].empty());
  EXPECT_TRUE(d[static_cast<const char*>(nullptr)].empty());
  EXPECT_TRUE(d.empty());  // not even turned into a dictionary
  d["k"] = 1;
  EXPECT_TRUE(d[""].empty());
  EXPECT_EQ(DumpOf(d), R"({"dict": {"k": {"int32": 1}}})");
}

TEST(MavixDataTest, ALookupCreatesTheKeyAsInt32Zero) {
  mavix_data d;
  mavix_data a = d["a"];
  EXPECT_TRUE(a.bound);
  EXPECT_EQ(d.type(), '{');
  EXPECT_TRUE(d.contains("a"));
  EXPECT_TRUE(a == 0);
  EXPECT_EQ(a.type(), 'i');
  // A non-dictionary is cleared and becomes one.
  mavix_data n;
  n = 5;
  EXPECT_EQ(n.type(), 'i');
  n["x"] = 2;
  EXPECT_EQ(DumpOf(n), R"({"dict": {"x": {"int32": 2}}})");
  // Reading a missing field adds it to the dictionary read.
  EXPECT_FALSE(d.contains("missing"));
  EXPECT_EQ(d["missing"].as_str(), nullptr);
  EXPECT_TRUE(d.contains("missing"));
}

TEST(MavixDataTest, ComparisonsLookAtTheTypeTag) {
  struct Case {
    const char* name;
    mavix_variant* v;
    bool equals_int_2;
    bool equals_text_2;
  };
  const Case cases[] = {
      {"int32 2", mavix_variant_int32_new(2), true, false},
      {"uint32 2", mavix_variant_uint32_new(2), false, false},
      {"int32 3", mavix_variant_int32_new(3), false, false},
      {"string 2", mavix_variant_str_new("2"), false, true},
      {"empty", nullptr, false, false},
  };
  for (const Case& c : cases) {
    mavix_data d = mavix_data::adopt(c.v);
    EXPECT_EQ(d == 2, c.equals_int_2) << c.name;
    EXPECT_EQ(d == "2", c.equals_text_2) << c.name;
  }
}

TEST(MavixDataTest, ScalarsAreRewrittenInPlaceSoTheDictionarySeesThem) {
  mavix_data d;
  d["b"] = true;
  d["u8"] = static_cast<uint8_t>(7);
  d["i"] = -3;
  d["u"] = 4000000000u;
  d["u64"] = static_cast<uint64_t>(1) << 40;
  d["f"] = 1.5;
  d["s"] = "text";
  d["s"] = std::string("again");  // rewrites the same element
  EXPECT_EQ(d.get("u").type(), 'u');
  EXPECT_TRUE(d["b"].as_bool());
  EXPECT_EQ(d["u8"].as_uint8(), 7);
  EXPECT_EQ(d["i"].as_int32(), -3);
  EXPECT_EQ(d["u"].as_uint32(), 4000000000u);
  EXPECT_EQ(d["u64"].as_uint64(), static_cast<uint64_t>(1) << 40);
  EXPECT_DOUBLE_EQ(d["f"].as_double(), 1.5);
  EXPECT_STREQ(d["s"].as_str(), "again");
  EXPECT_EQ(d.size(), 7u);
  // Empty reads give zeros and no text.
  mavix_data none;
  EXPECT_FALSE(none.as_bool());
  EXPECT_EQ(none.as_int32(), 0);
  EXPECT_EQ(none.as_float(), 0.0f);
  EXPECT_EQ(none.as_str(), nullptr);
  EXPECT_EQ(none.as_buf(), nullptr);
}

TEST(MavixDataTest, CopiesShareOneVariantAndCountTheirReferences) {
  mavix_data a;
  a["k"] = 1;
  EXPECT_EQ(RefsOf(a), 1);
  {
    mavix_data b = a;
    EXPECT_EQ(b.value, a.value);
    EXPECT_EQ(RefsOf(a), 2);
    mavix_data c;
    c = a;  // a free value shares
    EXPECT_EQ(RefsOf(a), 3);
    mavix_data& same = c;
    c = same;  // onto itself: no reference gained or lost
    EXPECT_EQ(RefsOf(a), 3);
    c = mavix_data();  // and lets go
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(RefsOf(a), 2);
  }
  EXPECT_EQ(RefsOf(a), 1);
  // An element handed out holds its own reference, which its destruction releases.
  mavix_data elem = a.get("k");
  EXPECT_TRUE(elem.bound);
  EXPECT_EQ(RefsOf(elem), 2);
  EXPECT_TRUE(a.get("nothing").empty());
  EXPECT_FALSE(a.get("nothing").bound);
}

TEST(MavixDataTest, AssigningDictionariesToAnElementCopiesThenMerges) {
  mavix_data root;
  mavix_data first;
  first["x"] = 1;
  first["y"] = 2;
  root["sub"] = first;
  mavix_data second;
  second["y"] = 3;
  second["z"] = "t";
  root["sub"] = second;
  EXPECT_EQ(
      DumpOf(root),
      R"({"dict": {"sub": {"dict": {"x": {"int32": 1}, "y": {"int32": 3}, "z": {"string": "t"}}}}})");
  // Deep copies: the sources keep their own contents and counts.
  EXPECT_EQ(DumpOf(first), R"({"dict": {"x": {"int32": 1}, "y": {"int32": 2}}})");
  EXPECT_EQ(RefsOf(first), 1);
  // An empty value assigned to an element turns it into int32 0.
  root["sub"] = mavix_data();
  EXPECT_TRUE(root["sub"] == 0);
}

TEST(MavixDataTest, PutAppendAndIndexing) {
  mavix_data list;
  mavix_data item;
  item["n"] = 1;
  list.append(item);
  list.append(mavix_data());  // nothing
  mavix_data s = mavix_data::adopt(mavix_variant_str_new("two"));
  list.append(s);
  EXPECT_EQ(list.type(), '[');
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0u]["n"] == 1);
  EXPECT_TRUE(list[1u] == "two");
  EXPECT_TRUE(list[2u].empty());
  mavix_data dict;
  dict["k"] = 1;
  EXPECT_TRUE(dict[0u].empty());  // index access needs an array
  dict.put("list", list);
  dict.put("list", list);  // again: still one reference held by the dictionary
  EXPECT_EQ(RefsOf(list), 2);
  dict.put("none", mavix_data());
  EXPECT_FALSE(dict.contains("none"));
  EXPECT_EQ(
      DumpOf(dict),
      R"({"dict": {"k": {"int32": 1}, "list": {"array": [{"dict": {"n": {"int32": 1}}}, {"string": "two"}]}}})");
  const uint8_t bytes[] = {1, 2, 3};
  dict.put("buf", mavix_data::buffer(bytes, sizeof bytes));
  mavix_data got = dict.get("buf");
  ASSERT_NE(got.as_buf(), nullptr);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(std::memcmp(got.as_buf(), bytes, 3), 0);
}

TEST(MavixDataTest, FormatFillsTheOneBufferAndCutsLongOutput) {
  EXPECT_STREQ(mavix_core::format("channel.%s.%s.enabled", "stream-default", "sub-video-out"),
               "channel.stream-default.sub-video-out.enabled");
  const char* empty = "";
  // Through a pointer without the printf check, which would flag an empty format.
  const char* (*unchecked)(const char*, ...) = &mavix_core::format;
  EXPECT_EQ(unchecked(empty), nullptr);
  EXPECT_EQ(mavix_core::format(nullptr), nullptr);
  EXPECT_EQ(mavix_core::format("%s", empty), nullptr);
  std::string longer(400, 'a');
  const char* cut = mavix_core::format("%s", longer.c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::strlen(cut), 259u);
}

int g_trampoline_calls = 0;
int32_t TrampolineProbe(void* user, mavix_data& event) {
  ++g_trampoline_calls;
  EXPECT_EQ(user, &g_trampoline_calls);
  EXPECT_FALSE(event.bound);
  EXPECT_TRUE(event["type"] == 7);
  return 0;
}

TEST(MavixDataTest, TheTrampolineLeavesTheEventsCountUnchanged) {
  mavix_variant* event = mavix_variant_dict_new();
  mavix_vdict_set_int32(event, "type", 7);
  int64_t before = mx_variant_refcount(event);
  g_trampoline_calls = 0;
  // Through "event-fire", and the way the engine emits executed events (the thunk at once).
  mavix_core::fire_event(&mavix_core::thunk<TrampolineProbe>, event, &g_trampoline_calls);
  EXPECT_EQ(g_trampoline_calls, 1);
  EXPECT_EQ(mx_variant_refcount(event), before);
  mavix_core::thunk<TrampolineProbe>(&g_trampoline_calls, event);
  EXPECT_EQ(g_trampoline_calls, 2);
  EXPECT_EQ(mx_variant_refcount(event), before);
  mavix_core::fire_event(nullptr, event, nullptr);  // no handler: nothing
  EXPECT_EQ(mx_variant_refcount(event), before);
  mavix_variant_unref(event);
}

}  // namespace
