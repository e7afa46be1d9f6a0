#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"

namespace {

using mavix_test::get_int;
using mavix_test::PassiveEngine;
using mavix_test::set_int;
using mavix_test::Var;

class MavixPath : public PassiveEngine {};

int g_first = 0;
int g_second = 0;
int32_t first(void*, void*) {
  ++g_first;
  return 0;
}
int32_t second(void* user, void* event) {
  ++g_second;
  EXPECT_EQ(&g_second, user);
  EXPECT_EQ(7, mx_vdict_get_int32(static_cast<mx_variant_s*>(event), "type", 0));
  return 0;
}

TEST_F(MavixPath, GetSetAndExecuteByPath) {
  EXPECT_EQ(0, set_int("preference.video.fps", 25));
  EXPECT_EQ(25, get_int("preference.video.fps"));
  // A cell path that names no cell.
  EXPECT_EQ(-106, set_int("preference.nothing.fps", 1));
  EXPECT_STREQ("no property supported for 'preference.nothing.fps'", mavix_err_msg());
  EXPECT_EQ(-106, set_int("preference", 1));  // no dot
  EXPECT_EQ(nullptr, mavix_get_property("preference.nothing.fps"));
  // Params of a plain cell are properties too.
  EXPECT_EQ(0, set_int("preference.misc.answer", 42));
  EXPECT_EQ(42, get_int("preference.misc.answer"));
  // A cell read as a property lists its children; a leaf cell has none.
  EXPECT_EQ(nullptr, mavix_get_property("preference.misc"));
  EXPECT_EQ(nullptr, mavix_get_property("driver.nothing"));

  EXPECT_EQ(-104, mavix_set_property("preference.video.fps", nullptr));
  EXPECT_STREQ("invalid path or property value.", mavix_err_msg());
  EXPECT_EQ(-104, mavix_set_property("", nullptr));
  EXPECT_EQ(-104, mavix_execute(nullptr, nullptr));
  EXPECT_STREQ("invalid execute path.", mavix_err_msg());
  EXPECT_EQ(-106, mavix_execute("preference.no_such_signal", nullptr));
  EXPECT_EQ(-106, mavix_execute("nothing.s_update", nullptr));
  EXPECT_STREQ("no execute supported for 'nothing.s_update'", mavix_err_msg());
  EXPECT_EQ(0, mavix_execute("preference.s_update", nullptr));
}

TEST_F(MavixPath, OneHandlerPerEvent) {
  g_first = g_second = 0;
  Var event(mx_variant_new_dict());
  mx_vdict_set_int32(event.v, "type", 7);
  ASSERT_EQ(0, mavix_handle_event("event.channel", first, nullptr));
  ASSERT_EQ(0, mavix_handle_event("event.channel", second, &g_second));
  EXPECT_EQ(0, mavix_execute("event.channel", event.v));
  EXPECT_EQ(0, g_first);
  EXPECT_EQ(1, g_second);
  ASSERT_EQ(0, mavix_handle_event("event.channel", nullptr, nullptr));
  EXPECT_EQ(0, mavix_execute("event.channel", event.v));
  EXPECT_EQ(1, g_second);

  EXPECT_EQ(-106, mavix_handle_event("event.weather", first, nullptr));
  EXPECT_STREQ("no event supported for 'event.weather'", mavix_err_msg());
  EXPECT_EQ(-104, mavix_handle_event("", first, nullptr));
  EXPECT_STREQ("invalid event path.", mavix_err_msg());
  EXPECT_EQ(0, mavix_handle_event("event.device.prepocess", first, nullptr));
  EXPECT_EQ(0, mavix_handle_event("event.device", first, nullptr));
}

// A join dictionary that passes every check.
mx_variant_s* valid_join() {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "appid", 1400046799);
  mx_vdict_set_uint64(d, "identifier", 123456789ull);
  mx_vdict_set_int32(d, "relation_id", 5);
  mx_vdict_set_str(d, "role", "user");
  return d;
}

struct JoinCase {
  const char* name;
  void (*edit)(mx_variant_s* d);
  const char* text;
};

mx_variant_s* auth_info(mx_variant_s* d, uint32_t type) {
  mx_vdict_set_uint32(d, "auth_type", type);
  mx_variant_s* info = mx_variant_new_dict();
  mx_vdict_set(d, "auth_info", info);
  mx_variant_release(info);
  mx_vdict_set_int32(info, "auth_bits", -1);
  return info;
}

mx_variant_s* access_point(mx_variant_s* d) {
  mx_variant_s* ap = mx_variant_new_dict();
  mx_vdict_set(d, "access-point", ap);
  mx_variant_release(ap);
  mx_vdict_set_bool(ap, "enable", 1);
  mx_vdict_set_str(ap, "key", "k");
  mx_variant_s* list = mx_variant_new_array();
  mx_vdict_set(ap, "access-list", list);
  mx_variant_release(list);
  mx_variant_s* item = mx_variant_new_dict();
  mx_variant_array_append(list, item);
  mx_variant_release(item);
  mx_vdict_set_str(item, "ip", "127.0.0.1");
  mx_vdict_set_int32(item, "port", 8000);
  mx_vdict_set_int32(item, "type", 1);
  return item;
}

const JoinCase kJoinCases[] = {
    {"no appid", [](mx_variant_s* d) { mx_vdict_remove(d, "appid"); }, "app_id invalid!"},
    {"appid 0", [](mx_variant_s* d) { mx_vdict_set_uint32(d, "appid", 0); }, "app_id invalid!"},
    {"appid text", [](mx_variant_s* d) { mx_vdict_set_str(d, "appid", "1"); }, "app_id invalid!"},
    {"identifier text", [](mx_variant_s* d) { mx_vdict_set_str(d, "identifier", "1"); },
     "identifier invalid!"},
    {"relation int64", [](mx_variant_s* d) { mx_vdict_set_int64(d, "relation_id", 1); },
     "relation_id invalid!"},
    {"conf_master int", [](mx_variant_s* d) { mx_vdict_set_int32(d, "conf_master", 1); },
     "conf_master invalid!"},
    {"no role", [](mx_variant_s* d) { mx_vdict_remove(d, "role"); }, "role invalid!"},
    {"auth without info", [](mx_variant_s* d) { mx_vdict_set_uint32(d, "auth_type", 1); },
     "auth_info invalid!"},
    {"auth bits", [](mx_variant_s* d) { mx_vdict_set_str(auth_info(d, 1), "auth_bits", "x"); },
     "auth_bits invalid!"},
    {"auth buffer", [](mx_variant_s* d) { auth_info(d, 1); }, "auth_buffer invalid!"},
    {"encrypt type",
     [](mx_variant_s* d) {
       mx_variant_s* i = auth_info(d, 1);
       mx_vdict_set_str(i, "auth_buffer", "b");
       mx_vdict_set_str(i, "encrypt_type", "tea");
     },
     "encrypt_type invalid !"},
    {"business id",
     [](mx_variant_s* d) {
       mx_variant_s* i = auth_info(d, 1);
       mx_vdict_set_str(i, "auth_buffer", "b");
       mx_vdict_set_int32(i, "encrypt_type", 2);
     },
     "business_idenfitier is required !"},
    {"account type", [](mx_variant_s* d) { auth_info(d, 2); }, "account_type invalid!"},
    {"secret key", [](mx_variant_s* d) { mx_vdict_set_uint32(auth_info(d, 2), "account_type", 1); },
     "secret_key invalid!"},
    {"expire time",
     [](mx_variant_s* d) {
       mx_variant_s* i = auth_info(d, 2);
       mx_vdict_set_uint32(i, "account_type", 1);
       mx_vdict_set_str(i, "secret_key", "s");
     },
     "expire_time invalid!"},
    {"videomaxbps", [](mx_variant_s* d) { mx_vdict_set_str(d, "videomaxbps", "fast"); },
     "videomaxbps invalid!"},
    {"auto_recv", [](mx_variant_s* d) { mx_vdict_set_int32(d, "auto_recv", 1); },
     "auto_recv invalid!"},
    {"ap key",
     [](mx_variant_s* d) {
       access_point(d);
       mx_vdict_set_int32(mx_vdict_peek(d, "access-point"), "key", 1);
     },
     "access-point key is invalid"},
    {"ap list",
     [](mx_variant_s* d) {
       access_point(d);
       mx_variant_s* empty = mx_variant_new_array();
       mx_vdict_set(mx_vdict_peek(d, "access-point"), "access-list", empty);
       mx_variant_release(empty);
     },
     "access-point access-list is invalid"},
    {"ap item",
     [](mx_variant_s* d) {
       access_point(d);
       mx_varray_add_int32(mx_vdict_peek(mx_vdict_peek(d, "access-point"), "access-list"), 1);
     },
     "access-list item is invalid"},
    {"ap ip", [](mx_variant_s* d) { mx_vdict_remove(access_point(d), "ip"); },
     "access-list ip is invalid"},
    {"ap port", [](mx_variant_s* d) { mx_vdict_set_str(access_point(d), "port", "80"); },
     "access-list port is invalid"},
    {"ap type", [](mx_variant_s* d) { mx_vdict_set_int64(access_point(d), "type", 1); },
     "access-list type is invalid"},
    {"brondel empty", [](mx_variant_s* d) { mx_vdict_set_str(d, "brondel-config", ""); },
     "brondel-config is invalid"},
    {"brondel missing",
     [](mx_variant_s* d) { mx_vdict_set_str(d, "brondel-config", "/nonexistent/1.conf"); },
     "brondel-config(/nonexistent/1.conf) not exists or is not a file."},
    {"brondel dir", [](mx_variant_s* d) { mx_vdict_set_str(d, "brondel-config", "/tmp"); },
     "brondel-config(/tmp) not exists or is not a file."},
};

TEST_F(MavixPath, JoinDictionaryCodesAndTexts) {
  for (const JoinCase& c : kJoinCases) {
    Var d(valid_join());
    c.edit(d.v);
    EXPECT_EQ(-104, mavix_join_channel("stream-default", d.v)) << c.name;
    EXPECT_STREQ(c.text, mavix_err_msg()) << c.name;
  }
  // A failed check leaves the preferences it had not reached as they were.
  EXPECT_EQ(0, get_int("preference.custom.videomaxbps"));
  Var bad_ap(valid_join());
  mx_vdict_set_int32(bad_ap.v, "videomaxbps", 900);
  mx_vdict_set_bool(bad_ap.v, "auto_recv", 1);
  mx_vdict_set_str(bad_ap.v, "brondel-config", "");
  EXPECT_EQ(-104, mavix_join_channel("stream-default", bad_ap.v));
  // ...but keeps those stored before the failure.
  EXPECT_EQ(900, get_int("preference.custom.videomaxbps"));
  EXPECT_EQ(1, get_int("preference.auto-recv"));

  Var number(mx_variant_new_int32(1));
  EXPECT_EQ(-104, mavix_join_channel("stream-default", number.v));
  EXPECT_STREQ("stream id or param invalid!", mavix_err_msg());
  Var d(valid_join());
  EXPECT_EQ(-104, mavix_join_channel("", d.v));
  EXPECT_EQ(-104, mavix_leave_channel(""));
  EXPECT_STREQ("invalid param.", mavix_err_msg());
}

TEST_F(MavixPath, ValidJoinStoresTheAccountAndHandsOnTheChannel) {
  // The application's own role configuration, in the documents folder.
  std::string conf = mavix_test::documents() + "/1400046799.conf";
  std::ofstream(conf)
      << R"({"data": {"scheme": 3, "conf": [{"role": "user", "video": {"fps": 18}}]}})";
  Var d(valid_join());
  mx_variant_s* info = auth_info(d.v, 1);
  mx_vdict_set_str(info, "auth_buffer", "opaque");
  int32_t rc = mavix_join_channel("stream-default", d.v);
  // The channel layer takes the join and its room session starts; leaving ends it at once.
  EXPECT_EQ(0, rc);
  EXPECT_NE(nullptr, mx_cell_find("channel.stream-default.session.conn"));
  EXPECT_EQ(0, mavix_leave_channel("stream-default"));
  EXPECT_EQ(nullptr, mx_cell_find("channel.stream-default"));
  Var account(mavix_get_property("preference.account"));
  ASSERT_NE(nullptr, account.v);
  EXPECT_EQ(1400046799u, mx_vdict_get_uint32(account.v, "appid", 0));
  EXPECT_EQ(5, mx_vdict_get_int32(account.v, "relation-id", 0));
  EXPECT_FALSE(mx_vdict_get_bool(account.v, "conf_master", true));
  mx_variant_s* stored = mx_vdict_peek(account.v, "auth-info");
  EXPECT_EQ(1, mx_vdict_get_int32(stored, "encrypt_type", 0));  // tea when not given
  EXPECT_EQ(1u, mx_vdict_get_uint32(stored, "auth_type", 0));
  EXPECT_EQ("user", mavix_test::get_str("preference.role"));
  EXPECT_EQ(18, get_int("preference.video.fps"));  // the role's value was merged
  EXPECT_EQ(3, get_int("preference.scheme"));
  // The caller's dictionary is left alone.
  EXPECT_FALSE(mx_vdict_contains(info, "encrypt_type"));

  // An existing channel of that id.
  mx_cell* channels = mx_cell_find("channel");
  mx_cell* room = nullptr;
  ASSERT_EQ(0, mx_cell_create(channels, &room, nullptr, "room-1", nullptr));
  EXPECT_EQ(-103, mavix_join_channel("room-1", d.v));
  EXPECT_STREQ("'room-1' already exist, use another id!", mavix_err_msg());
  std::remove(conf.c_str());
}

TEST(MavixPathStopped, CallsBeforeStartUp) {
  Var d(valid_join());
  EXPECT_EQ(-110, mavix_join_channel("stream-default", d.v));
  EXPECT_STREQ("mavix not started", mavix_err_msg());
  EXPECT_EQ(-110, mavix_leave_channel("stream-default"));
  EXPECT_EQ(-110, set_int("preference.video.fps", 1));
  EXPECT_STREQ("mavix not started!", mavix_err_msg());
  EXPECT_EQ(-110, mavix_execute("preference.s_update", nullptr));
  EXPECT_EQ(-110, mavix_handle_event("event.system", first, nullptr));
  EXPECT_EQ(nullptr, mavix_get_property("preference"));
  EXPECT_EQ(-1, mavix_start_video_preview());
  EXPECT_EQ(0u, mavix_get_mic_volume());
  EXPECT_FALSE(mavix_get_camera_enabled());
}

TEST_F(MavixPath, ConvenienceExportsFormTheirPaths) {
  // No device layer in this build: the paths name no property, so the exports report that.
  EXPECT_EQ(-106, mavix_start_audio_stream("stream-default"));
  EXPECT_STREQ("no property supported for 'channel.stream-default.audio-out.enabled'",
               mavix_err_msg());
  EXPECT_EQ(-106, mavix_stop_video_stream("stream-default"));
  EXPECT_EQ(-1, mavix_start_video_preview());  // no default camera
  // With a default microphone, the volume goes to that device's path.
  mx_cell* device = mx_cell_find("device");
  mx_cell* mic = nullptr;
  ASSERT_EQ(0, mx_cell_create(device, &mic, nullptr, "mic", nullptr));
  mx_cell* builtin = nullptr;
  ASSERT_EQ(0, mx_cell_create(mic, &builtin, nullptr, "builtin", nullptr));
  ASSERT_EQ(0, mavix_test::set_str("device.mic.default", "builtin"));
  mavix_set_mic_volume(70);
  EXPECT_EQ(70u, mavix_get_mic_volume());
  mavix_set_mic_enabled(1);
  EXPECT_TRUE(mavix_get_mic_enabled());  // a plain cell here: kept in its params
}

}  // namespace
