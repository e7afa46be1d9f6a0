#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_config/brondel_ctrl.h"
#include "suite_test_path.h"

namespace {

using mavix_test::get_int;
using mavix_test::get_str;
using mavix_test::ids;
using mavix_test::set_bool;
using mavix_test::set_int;
using mavix_test::set_str;
using mavix_test::Var;

const std::string kRoles =
    std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_config/testdata/roles.conf";

class Preferences : public mavix_test::PassiveEngine {
 protected:
  void TearDown() override {
    mx_brondel_set_update_delay_us(500000);
    PassiveEngine::TearDown();
  }
};

struct SetCase {
  const char* path;
  mx_variant_s* (*make)();
  int32_t rc;
  int32_t stored;  // int32 read back after a successful set; -999 to skip
};

TEST_F(Preferences, ValidatingWatchersTable) {
  const SetCase cases[] = {
      {"preference.log-level", [] { return mx_variant_new_int32(7); }, -3, -999},
      {"preference.log-level", [] { return mx_variant_new_int32(5); }, 0, 5},
      {"preference.video.render-format", [] { return mx_variant_new_int32(25); }, 0, 19},
      {"preference.video.render-format", [] { return mx_variant_new_int32(-3); }, 0, 0},
      {"preference.video.sub-enc-mode", [] { return mx_variant_new_int32(4); }, 0, 0},
      {"preference.audio.scene", [] { return mx_variant_new_str("voicechat"); }, 0, -999},
      {"preference.audio.scene", [] { return mx_variant_new_str("opera"); }, -3, -999},
      {"preference.auto-recv", [] { return mx_variant_new_int32(1); }, -3, -999},
      {"preference.auto-recv", [] { return mx_variant_new_bool(1); }, 0, 1},
      {"preference.custom.pbdump", [] { return mx_variant_new_str("/any/text"); }, 0, -999},
      {"preference.audio.force-aec", [] { return mx_variant_new_int32(3); }, -3, -999},
      // A tuning preference replaces the plain row of the same name, options and all.
      {"preference.audio.aec", [] { return mx_variant_new_int32(3); }, 0, 3},
      {"preference.qoe.mode", [] { return mx_variant_new_int32(9); }, 0, 5},
      {"preference.role-type", [] { return mx_variant_new_int32(1); }, -3, -999},
      {"preference.business-custom-data", [] { return mx_variant_new_str("{not json"); }, -104,
       -999},
      {"preference.business-custom-data", [] { return mx_variant_new_str(R"({"a": 1})"); }, 0,
       -999},
      {"preference.business-custom-data", [] { return mx_variant_new_str(""); }, 0, -999},
      {"preference.business-custom-data", [] { return mx_variant_new_int32(1); }, -104, -999},
      {"preference.video.fps", [] { return mx_variant_new_int32(100); }, 0, 60},
      {"preference.video.format_fix_width", [] { return mx_variant_new_int32(3840); }, 0, 3840},
      {"preference.video.format_fix_height", [] { return mx_variant_new_int32(4096); }, 0, 2160},
      {"preference.video.fps", [] { return mx_variant_new_str("20"); }, -3, -999},
  };
  for (const SetCase& c : cases) {
    Var v(c.make());
    EXPECT_EQ(c.rc, mavix_set_property(c.path, v.v)) << c.path;
    if (c.rc == 0 && c.stored != -999) {
      EXPECT_EQ(c.stored, get_int(c.path)) << c.path;
    }
  }
  Var bad(mx_variant_new_str("{not json"));
  mavix_set_property("preference.business-custom-data", bad.v);
  EXPECT_EQ(0, std::string(mavix_err_msg()).rfind("json load failed:", 0));
  EXPECT_EQ("voicechat", get_str("preference.audio.scene"));  // the refused text left it
}

TEST_F(Preferences, DefaultsReadersAndWatchers) {
  Var hw(mavix_get_property("preference.video.hw-enc"));
  EXPECT_EQ(MX_VT_BOOL, mx_variant_type(hw.v));
  EXPECT_TRUE(mx_variant_get_bool(hw.v));
  EXPECT_EQ(-1, get_int("preference.video.config_fps"));
  EXPECT_EQ(-1, get_int("preference.video.enable_encmode_touping"));

  ASSERT_EQ(0, set_str("preference.video.recv-mode", "semi-auto"));
  EXPECT_EQ(1, mx_preference_get_int("preference.video.recv-mode"));
  EXPECT_EQ(1, mx_preference_get_int("preference.video.recv-mode"));
  EXPECT_EQ(1, mx_preference_get_int("preference.video.hw-dec"));
  EXPECT_EQ(-1, mx_preference_get_int("preference.nothing"));
  EXPECT_EQ(-1, mx_preference_get_int(""));
  EXPECT_EQ(nullptr, mx_preference_get_str("preference.custom.pbdump"));  // not a text yet
  ASSERT_EQ(0, set_str("preference.custom.pbdump", "dump"));
  char* text = mx_preference_get_str("preference.custom.pbdump");
  EXPECT_STREQ("dump", text);
  free(text);

  // The encoder format is filled from the preferences before each read.
  ASSERT_EQ(0, set_int("preference.video.fps", 24));
  ASSERT_EQ(0, set_int("preference.video.format_fix_width", 1280));
  Var encoder(mavix_get_property("preference.video.encoder"));
  EXPECT_EQ(24u, mx_vdict_get_uint32(encoder.v, "fps", 0));
  EXPECT_EQ(1280u, mx_vdict_get_uint32(encoder.v, "width", 0));
  Var stream(mavix_get_property("preference.stream.video"));
  EXPECT_EQ(24u, mx_vdict_get_uint32(stream.v, "fps", 0));

  static int calls = 0;
  calls = 0;
  auto watcher = [](void*, void*) -> int32_t {
    ++calls;
    return 0;
  };
  EXPECT_EQ(0, mx_preference_watch("net", "quick_send", watcher, nullptr, true));
  EXPECT_EQ(0, set_int("preference.net.quick_send", 1));
  EXPECT_EQ(0, mx_preference_watch("net", "quick_send", watcher, nullptr, false));
  EXPECT_EQ(0, set_int("preference.net.quick_send", 0));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(-106, mx_preference_watch("nope", "quick_send", watcher, nullptr, true));
  EXPECT_EQ(-106, mx_preference_watch("net", "nope", watcher, nullptr, true));
  EXPECT_EQ(-3, mx_preference_watch("net", "", watcher, nullptr, true));
}

TEST_F(Preferences, RoleMergeFromACustomFile) {
  ASSERT_EQ(0, set_str("preference.brondel-config", kRoles.c_str())) << mavix_err_msg();
  EXPECT_EQ((std::vector<std::string>{"user", "caster"}), ids("preference.brondel.roles"));
  EXPECT_EQ(7, get_int("preference.brondel.biz_id"));

  ASSERT_EQ(0, set_str("preference.role", "caster")) << mavix_err_msg();
  EXPECT_EQ(30, get_int("preference.video.fps"));
  EXPECT_EQ(3000, get_int("preference.video.maxkbps"));
  EXPECT_EQ(0, get_int("preference.audio.aec"));
  EXPECT_EQ(400, get_int("preference.net.rc_max_delay"));
  EXPECT_EQ(30, get_int("preference.video.minkbps"));  // 0 in the file, raised to its bound
  EXPECT_EQ(12, get_int("preference.scheme"));
  EXPECT_EQ(2, get_int("preference.role-type"));
  EXPECT_EQ(-1, mx_brondel_role_value(mx_cell_find("preference.brondel"), "caster", "video.none"));

  // A role the configuration does not name changes nothing.
  EXPECT_EQ(-106, set_str("preference.role", "director"));
  EXPECT_STREQ("role 'director' not exists", mavix_err_msg());
  EXPECT_EQ(30, get_int("preference.video.fps"));
  EXPECT_EQ("caster", get_str("preference.role"));
  EXPECT_EQ(-1, set_str("preference.role", ""));

  // Loading again replaces the cell; while a channel is open it is refused.
  mx_core_get()->channel_count = 1;
  EXPECT_EQ(-101, set_str("preference.brondel-config", kRoles.c_str()));
  EXPECT_STREQ("should set before start channel", mavix_err_msg());
  mx_core_get()->channel_count = 0;
  EXPECT_EQ(-104, set_str("preference.brondel-config", "/nonexistent.conf"));
  EXPECT_STREQ("brondel file(/nonexistent.conf) not exists or is not a file.", mavix_err_msg());
  EXPECT_EQ(-104, set_int("preference.brondel-config", 1));
}

int g_updates = 0;
int32_t count_update(void*, void*) {
  ++g_updates;
  return 0;
}

TEST_F(Preferences, OneUpdateAfterABurstOfChanges) {
  mx_test::ManualClock clock;  // the changes come at one time; the announcement 500 ms on
  ASSERT_EQ(0, set_str("preference.brondel-config", kRoles.c_str()));
  g_updates = 0;
  ASSERT_NE(nullptr,
            mx_cell_signal_bind_ctx(mx_cell_find("preference"), "s_update", count_update, nullptr));
  ASSERT_EQ(0, set_str("preference.role", "user"));  // 39 tuning changes
  int32_t first_timer = get_int("preference.brondel.timer_id");
  ASSERT_EQ(0, set_int("preference.video.fps", 12));
  ASSERT_EQ(0, set_int("preference.video.maxqp", 30));
  int32_t last_timer = get_int("preference.brondel.timer_id");
  EXPECT_NE(-1, last_timer);
  EXPECT_NE(first_timer, last_timer);  // each change put the announcement off again
  // Each step returns once the core's timer thread has asked for the cycle of what fell due.
  clock.advance_us(500000 - 1);
  mavix_cycle(0);
  EXPECT_EQ(0, g_updates);  // not a microsecond early
  clock.advance_us(1);
  mavix_cycle(0);
  EXPECT_EQ(1, g_updates);
  EXPECT_EQ(-1, get_int("preference.brondel.timer_id"));  // nothing else is pending
  mavix_cycle(0);
  EXPECT_EQ(1, g_updates);
}

TEST_F(Preferences, ApplicationFileMissingOrBroken) {
  static int system_events = 0;
  static int last_err = 0;
  system_events = 0;
  auto on_system = [](void*, void* event) -> int32_t {
    ++system_events;
    last_err = mx_vdict_get_int32(static_cast<mx_variant_s*>(event), "err", 0);
    return 0;
  };
  ASSERT_EQ(0, mavix_handle_event("event.system", on_system, nullptr));
  Var account(mx_variant_new_dict());
  mx_vdict_set_uint32(account.v, "appid", 4242);
  ASSERT_EQ(0, mavix_set_property("preference.account", account.v));
  EXPECT_EQ(-1, set_str("preference.brondel-config", ""));
  EXPECT_EQ(0, std::string(mavix_err_msg()).rfind("failed to read brondel config(", 0));
  mavix_cycle(0);
  EXPECT_EQ(1, system_events);
  EXPECT_EQ(-6, last_err);

  // An application file without "data"."conf" falls back to the built-in configuration.
  std::string conf = mavix_test::documents() + "/4242.conf";
  std::ofstream(conf) << R"({"data": {"biz_id": 1}})";
  ASSERT_EQ(0, set_str("preference.brondel-config", ""));
  EXPECT_EQ(std::vector<std::string>{"user"}, ids("preference.brondel.roles"));
  // The same flaw in a file named by the host fails the load.
  EXPECT_EQ(-1, set_str("preference.brondel-config", conf.c_str()));
  std::remove(conf.c_str());
}

TEST_F(Preferences, CloudConfigurationIsReadOnlyAndKeepsTheRole) {
  std::string conf = mavix_test::documents() + "/cloud.conf";
  std::ofstream(conf) << R"({"data": {"cloud": true, "conf": [{"role": "user", "video": )"
                      << R"({"is_default": 1, "fps": 9}}]}})";
  ASSERT_EQ(0, set_str("preference.brondel-config", kRoles.c_str()));
  ASSERT_EQ(0, set_str("preference.brondel-config", conf.c_str()));
  EXPECT_EQ(-106, set_int("preference.brondel.video.fps", 3));
  EXPECT_EQ(9, get_int("preference.brondel.roles.user.video.fps"));
  EXPECT_NE("user", get_str("preference.role"));  // the default role was not applied
  std::remove(conf.c_str());
}

}  // namespace
