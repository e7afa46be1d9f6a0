#include <gtest/gtest.h>

#include <string>

#include "base/mx_variant.h"
#include "plugins/av_profile/av_profile.h"

namespace {

struct ProfileVar {
  mx_variant_s* v;
  explicit ProfileVar(mx_variant_s* x) : v(x) {}
  ~ProfileVar() { mx_variant_release(v); }
};

mx_variant_s* scope(const char* name) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "scope", name);
  return d;
}

mx_variant_s* recv(uint32_t key, int64_t type, uint64_t uin) {
  mx_variant_s* d = scope("video_recv");
  mx_vdict_set_uint32(d, "key", key);
  mx_vdict_set_int64(d, "video_type", type);
  mx_vdict_set_uint64(d, "uin", uin);
  mx_vdict_set_int64(d, "decode_fps_avg", 25);
  return d;
}

mx_variant_s* experience(uint32_t key, int64_t type) {
  mx_variant_s* d = scope("video_experience");
  mx_vdict_set_uint32(d, "key", key);
  mx_vdict_set_int64(d, "video_type", type);
  mx_vdict_set_uint64(d, "first_frame_delay", 120);
  return d;
}

void update(mx_profile_items* items, mx_variant_s* d) {
  EXPECT_EQ(0, items->update(d));
  mx_variant_release(d);
}

TEST(MxProfileItems, UpdateKeepsLatestOrAppends) {
  mx_profile_items items;
  ProfileVar no_scope(mx_variant_new_dict());
  EXPECT_EQ(-3, items.update(no_scope.v));
  ProfileVar unknown(scope("weather"));
  EXPECT_EQ(-3, items.update(unknown.v));
  ProfileVar not_dict(mx_variant_new_int32(1));
  EXPECT_EQ(-3, items.update(not_dict.v));

  mx_variant_s* first = scope("common");
  mx_vdict_set_str(first, "os_type", "first");
  update(&items, first);
  mx_variant_s* second = scope("common");
  mx_vdict_set_str(second, "os_type", "second");
  update(&items, second);
  EXPECT_STREQ("second", mx_vdict_get_str(items.value[MX_PROFILE_COMMON], "os_type", ""));
  update(&items, scope("video_send"));
  update(&items, scope("video_send"));
  EXPECT_EQ(2u, mx_variant_array_size(items.value[MX_PROFILE_VIDEO_SEND]));
  items.dump_to_log();
  items.reset();
  EXPECT_EQ(nullptr, items.value[MX_PROFILE_COMMON]);
  EXPECT_EQ(0u, mx_variant_array_size(items.value[MX_PROFILE_VIDEO_SEND]));
}

TEST(MxProfileItems, DumpFileRoundTripKeepsTextsAndWideIntegers) {
  mx_profile_items items;
  mx_variant_s* session = scope("session");
  mx_vdict_set_uint64(session, "uin", 0xfedcba9876543210ull);
  mx_vdict_set_int64(session, "room_id", -5);
  mx_vdict_set_int32(session, "narrow", 7);  // dropped: only 64-bit integers are written
  mx_vdict_set_bool(session, "flag", 1);     // dropped
  mx_vdict_set_str(session, "role", "anchor");
  update(&items, session);
  update(&items, recv(1, 0, 42));
  std::string text = mx_profile_items_to_json(items);
  EXPECT_EQ(std::string::npos, text.find(' '));  // compact

  mx_profile_items back;
  ASSERT_TRUE(mx_profile_items_from_json(text, &back));
  mx_variant_s* s = back.value[MX_PROFILE_SESSION];
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(MX_VT_INT64, mx_variant_type(mx_vdict_peek(s, "uin")));
  EXPECT_EQ(0xfedcba9876543210ull, static_cast<uint64_t>(mx_vdict_get_int64(s, "uin", 0)));
  EXPECT_EQ(-5, mx_vdict_get_int64(s, "room_id", 0));
  EXPECT_STREQ("anchor", mx_vdict_get_str(s, "role", ""));
  EXPECT_FALSE(mx_vdict_contains(s, "narrow"));
  EXPECT_FALSE(mx_vdict_contains(s, "flag"));
  EXPECT_EQ(nullptr, back.value[MX_PROFILE_COMMON]);  // written as {} and read back as unset
  EXPECT_EQ(1u, mx_variant_array_size(back.value[MX_PROFILE_VIDEO_RECV]));
}

TEST(MxProfileItems, MalformedDumpFilesAreRefused) {
  mx_profile_items items;
  std::string good = mx_profile_items_to_json(items);
  std::string no_capture = good;
  no_capture.replace(no_capture.find("\"capture\":{},"), 13, "");
  std::string wrong_kind = good;
  wrong_kind.replace(wrong_kind.find("\"video_send\":[]"), 15, "\"video_send\":{}");
  std::string bad_entry = good;
  bad_entry.replace(bad_entry.find("\"video_recv\":[]"), 15, "\"video_recv\":[1]");
  const std::string cases[] = {"",         "{",        "[]",      "null",
                               no_capture, wrong_kind, bad_entry, R"({"common": 5})"};
  ASSERT_TRUE(mx_profile_items_from_json(good, &items));
  mx_variant_s* keep = scope("common");
  update(&items, keep);
  for (const std::string& text : cases) {
    EXPECT_FALSE(mx_profile_items_from_json(text, &items)) << text;
    EXPECT_NE(nullptr, items.value[MX_PROFILE_COMMON]) << "left unchanged: " << text;
  }
}

TEST(MxProfileReport, MessageTreeFromTheItems) {
  mx_profile_items items;
  EXPECT_EQ(nullptr, mx_profile_make_report(items, -1));  // no session: no report

  mx_variant_s* common = scope("common");
  mx_vdict_set_str(common, "os_type", "linux_12");
  mx_vdict_set_int64(common, "app_id", 1400046799);
  update(&items, common);
  mx_variant_s* session = scope("session");
  mx_vdict_set_uint64(session, "uin", 10001);
  mx_vdict_set_str(session, "role", "user");
  mx_vdict_set_int64(session, "room_id", 77);
  update(&items, session);
  mx_variant_s* net = scope("netinfo");
  mx_vdict_set_uint64(net, "ping_gateway_saddr", 0x0100a8c0u);
  mx_vdict_set_int64(net, "avg_ping_gateway_rtt", 3);
  update(&items, net);
  update(&items, scope("video_send"));
  update(&items, scope("video_send"));
  update(&items, recv(5, 0, 10002));  // big of key 5
  update(&items, recv(5, 2, 10002));  // sub of key 5
  update(&items, recv(6, 1, 10002));  // another key for the same user: same channel
  update(&items, recv(7, 0, 0));      // uin 0: skipped
  update(&items, experience(5, 2));
  update(&items, experience(9, 0));  // no such key: dropped

  auto report = mx_profile_make_report(items, 33);
  ASSERT_NE(nullptr, report);
  EXPECT_EQ(9000u, report->id);
  const mx_report_msg* basic = report->child(1);
  ASSERT_NE(nullptr, basic);
  EXPECT_EQ(9001u, basic->id);
  EXPECT_STREQ("10001", mx_variant_get_str(basic->field(10)));
  EXPECT_EQ(10001u, mx_variant_get_uint64(basic->field(11)));
  EXPECT_EQ(MX_VT_UINT64, mx_variant_type(basic->field(11)));
  EXPECT_STREQ("linux_12", mx_variant_get_str(basic->field(6)));
  EXPECT_EQ(1400046799, mx_variant_get_int64(basic->field(9)));
  EXPECT_EQ(77, mx_variant_get_int64(report->child(2)->field(2)));
  EXPECT_STREQ("user", mx_variant_get_str(report->child(11)->field(1)));
  EXPECT_EQ(0x0003'0000'0100a8c0ull, mx_variant_get_uint64(report->child(3)->field(25)));
  EXPECT_EQ(nullptr, report->child(10));  // no "system" item: no CPUInfo
  ASSERT_NE(nullptr, report->child(9));
  EXPECT_EQ(2u, report->child(9)->count(1));

  ASSERT_EQ(1u, report->count(12));
  const mx_report_msg* channel = report->child(12);
  EXPECT_EQ(10002u, mx_variant_get_uint64(channel->child(1)->field(1)));
  EXPECT_EQ(3u, channel->count(3));  // big and sub of key 5, small of key 6
  ASSERT_EQ(1u, channel->count(4));
  const mx_report_msg* exp = channel->child(4);
  EXPECT_EQ(MX_VT_UINT32, mx_variant_type(exp->field(4)));
  EXPECT_EQ(120u, mx_variant_get_uint32(exp->field(4)));
  EXPECT_EQ(33, mx_variant_get_int64(exp->field(8)));  // the sub stream carries the relay delay
}

TEST(MxProfileReport, MissingCommonLeavesOutTheBasicMessages) {
  mx_profile_items items;
  update(&items, scope("session"));
  update(&items, scope("system"));
  auto report = mx_profile_make_report(items, -1);
  ASSERT_NE(nullptr, report);
  EXPECT_EQ(nullptr, report->child(1));
  EXPECT_EQ(nullptr, report->child(2));
  EXPECT_EQ(nullptr, report->child(11));
  ASSERT_NE(nullptr, report->child(10));
  EXPECT_EQ(0, mx_variant_get_int64(report->child(10)->field(4)));  // missing keys read as 0
}

}  // namespace
