#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/mx_variant.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_config/brondel_ctrl.h"
#include "suite_test_path.h"

namespace {

struct TableVar {
  mx_variant_s* v;
  explicit TableVar(mx_variant_s* x) : v(x) {}
  ~TableVar() { mx_variant_release(v); }
};

const mx_pref_row* row_of(const char* section, const char* key) {
  for (const mx_pref_row* r = mx_pref_table; r->key; ++r) {
    if (std::string(r->key) == key &&
        ((!section && !r->section) ||
         (section && r->section && std::string(section) == r->section)))
      return r;
  }
  return nullptr;
}

TEST(MxPreferenceTable, ShapeOfTheTable) {
  EXPECT_EQ(83u, mx_pref_table_size());
  std::set<std::string> paths;
  int readonly = 0;
  for (const mx_pref_row* r = mx_pref_table; r->key; ++r) {
    mx_pref_entry e;
    EXPECT_TRUE(mx_pref_entry_init(r, &e)) << r->key;  // every built-in option text parses
    EXPECT_TRUE(paths.insert(e.path).second) << e.path;
    if (r->flags != 0x3)
      ++readonly;
  }
  EXPECT_EQ(1, readonly);
  EXPECT_EQ(0x1, row_of(nullptr, "role-type")->flags);
  EXPECT_TRUE(paths.count("preference.video.render-format"));
  EXPECT_TRUE(paths.count("preference.auto-recv"));
  EXPECT_TRUE(paths.count("preference.net.lan-relay-ip"));
  EXPECT_EQ(39u, mx_tuning_table_size());
}

struct CheckCase {
  const char* section;
  const char* key;
  mx_variant_s* (*make)();
  int32_t rc;
  int32_t stored;  // for int32 values that are taken
};

TEST(MxPreferenceTable, GenericCheckTable) {
  const CheckCase cases[] = {
      {nullptr, "log-level", [] { return mx_variant_new_int32(7); }, -3, 0},
      {nullptr, "log-level", [] { return mx_variant_new_int32(5); }, 0, 5},
      {"video", "render-format", [] { return mx_variant_new_int32(25); }, 0, 19},
      {"video", "render-format", [] { return mx_variant_new_int32(-3); }, 0, 0},
      {"video", "render-format", [] { return mx_variant_new_int32(7); }, 0, 7},
      {"video", "sub-enc-mode", [] { return mx_variant_new_int32(3); }, 0, 0},
      {"audio", "scene", [] { return mx_variant_new_str("voicechat"); }, 0, 0},
      {"audio", "scene", [] { return mx_variant_new_str("karaoke"); }, -3, 0},
      {"audio", "scene", [] { return mx_variant_new_str(""); }, -3, 0},
      {nullptr, "auto-recv", [] { return mx_variant_new_int32(1); }, -3, 0},
      {nullptr, "auto-recv", [] { return mx_variant_new_bool(1); }, 0, 0},
      {"custom", "pbdump", [] { return mx_variant_new_str("anything at all"); }, 0, 0},
      {"audio", "aec", [] { return mx_variant_new_int32(-1); }, 0, -1},
      {"audio", "aec", [] { return mx_variant_new_int32(2); }, -3, 0},
      {"audio", "aec", [] { return mx_variant_new_uint32(1); }, -3, 0},  // 'u' is not 'i'
      {"custom", "videomaxbps", [] { return mx_variant_new_int32(20000); }, 0, 10000},
      {"qoe", "target-latency", [] { return mx_variant_new_int32(-5); }, 0, 0},
      {"video", "fps", [] { return mx_variant_new_int32(500); }, 0, 500},  // no range
      {"video", "recv-mode", [] { return mx_variant_new_int32(1); }, -3, 0},
  };
  for (const CheckCase& c : cases) {
    const mx_pref_row* r = row_of(c.section, c.key);
    ASSERT_NE(nullptr, r) << c.key;
    mx_pref_entry e;
    ASSERT_TRUE(mx_pref_entry_init(r, &e));
    TableVar v(c.make());
    EXPECT_EQ(c.rc, mx_pref_check(&e, v.v)) << e.path;
    if (c.rc == 0 && mx_variant_type(v.v) == MX_VT_INT32) {
      EXPECT_EQ(c.stored, mx_variant_get_int32(v.v)) << e.path;
    }
  }
}

TEST(MxPreferenceTable, OptionTextsAndIndexes) {
  mx_pref_entry e;
  ASSERT_TRUE(mx_pref_entry_init(row_of("video", "recv-mode"), &e));
  EXPECT_EQ(1, mx_pref_option_index(&e, "semi-auto"));
  EXPECT_EQ(1, mx_pref_option_index(&e, "semi-auto"));  // the walk leaves the list as it was
  EXPECT_EQ(-1, mx_pref_option_index(&e, "auto"));

  const struct {
    char type;
    const char* options;
    bool ok;
  } texts[] = {{'i', "1,-2,3", true}, {'i', "1,,3", false}, {'i', "1,x", false},
               {'i', "-", false},     {'i', "5~1", false},  {'i', "1~", false},
               {'i', "2~2", true},    {'c', "a,,b", false}, {'c', ",a", false},
               {'c', "a,b", true},    {'i', "--1", false},  {'i', "99999999999", false}};
  for (const auto& t : texts) {
    mx_pref_row r{0x3, "video", "x", t.type, t.options, 7, 9};
    mx_pref_entry x;
    EXPECT_EQ(t.ok, mx_pref_entry_init(&r, &x)) << t.options;
    if (t.ok && t.type == 'i' && strchr(t.options, '~') == nullptr) {
      EXPECT_EQ(-1, x.min);  // an option text resets the range
    }
  }
}

TEST(MxRoleConfig, TuningBoundsAreCheckedAndTheRightWayRound) {
  const mx_tuning_row* width = mx_tuning_row_find("video", "format_fix_width");
  const mx_tuning_row* height = mx_tuning_row_find("video", "format_fix_height");
  const mx_tuning_row* max_width = mx_tuning_row_find("video", "format_max_width");
  const mx_tuning_row* max_height = mx_tuning_row_find("video", "format_max_height");
  EXPECT_EQ(3840, mx_tuning_clamp(width, 3840));   // 4K wide fits
  EXPECT_EQ(2160, mx_tuning_clamp(height, 4096));  // but no frame is 4096 high
  EXPECT_EQ(4096, mx_tuning_clamp(max_width, 5000));
  EXPECT_EQ(2160, mx_tuning_clamp(max_height, 2161));
  const mx_tuning_row* fps = mx_tuning_row_find("video", "fps");
  EXPECT_EQ(60, mx_tuning_clamp(fps, 100));
  EXPECT_EQ(1, mx_tuning_clamp(fps, 0));
  EXPECT_EQ(-1, mx_tuning_clamp(fps, -1));  // unset passes
  EXPECT_EQ(-2000000, mx_tuning_clamp(mx_tuning_row_find("audio", "kbps"), -2000000));
  EXPECT_EQ(80, mx_tuning_clamp(mx_tuning_row_find("audio", "min_antishake"), 10));
  EXPECT_EQ(nullptr, mx_tuning_row_find("video", "nope"));
}

TEST(MxRoleConfig, ParsesRolesWithDefaultsAndFallbacks) {
  std::string error;
  std::string path = std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_config/testdata/roles.conf";
  TableVar conf(mx_brondel_parse_file(path.c_str(), &error));
  ASSERT_NE(nullptr, conf.v) << error;
  EXPECT_EQ(7, mx_vdict_get_int32(conf.v, "biz_id", -9));
  EXPECT_EQ(12, mx_vdict_get_int32(conf.v, "scheme", -9));
  EXPECT_EQ(20, mx_vdict_get_int32(mx_vdict_peek(conf.v, "video"), "fps", -9));
  EXPECT_EQ(4102, mx_vdict_get_int32(mx_vdict_peek(conf.v, "audio"), "codec_prof", -9));
  mx_variant_s* roles = mx_vdict_peek(conf.v, "roles");
  ASSERT_EQ(3u, mx_variant_array_size(roles));  // the non-object entry is skipped
  mx_variant_s* user = mx_variant_array_peek(roles, 0);
  EXPECT_STREQ("user", mx_vdict_get_str(user, "role", ""));
  EXPECT_EQ(1, mx_vdict_get_int32(user, "is_default", -9));
  EXPECT_EQ(12, mx_vdict_get_int32(user, "scheme", -9));
  EXPECT_EQ(1280, mx_vdict_get_int32(mx_vdict_peek(user, "video"), "format_fix_width", -9));
  EXPECT_EQ(1, mx_vdict_get_int32(mx_vdict_peek(user, "video"), "sub-hw-dec", -9));
  EXPECT_EQ(0, mx_vdict_get_int32(mx_vdict_peek(user, "net"), "rc_max_delay", -9));
  mx_variant_s* caster = mx_variant_array_peek(roles, 1);
  EXPECT_EQ(2, mx_vdict_get_int32(caster, "type", -9));
  EXPECT_EQ(0, mx_vdict_get_int32(caster, "is_default", -9));
  EXPECT_EQ(0, mx_vdict_get_int32(mx_vdict_peek(caster, "audio"), "kbps", -9));  // not a number
  EXPECT_EQ(0, mx_vdict_get_int32(mx_vdict_peek(caster, "video"), "sub-hw-dec", -9));
  EXPECT_FALSE(mx_vdict_contains(mx_variant_array_peek(roles, 2), "role"));

  const char* bad[] = {"",
                       "{",
                       "[1, 2]",
                       R"({"data": 5})",
                       R"({"data": {"conf": {}}})",
                       R"({"data": {}})",
                       R"({"ret": 0})"};
  for (const char* text : bad) {
    TableVar none(mx_brondel_parse(text, &error));
    EXPECT_EQ(nullptr, none.v) << text;
  }
}

TEST(MxRoleConfig, BuiltinConfiguration) {
  TableVar conf(mx_brondel_builtin());
  ASSERT_NE(nullptr, conf.v);
  EXPECT_EQ(0, mx_vdict_get_int32(conf.v, "sequence", -9));
  EXPECT_FALSE(mx_vdict_contains(mx_vdict_peek(conf.v, "video"), "sub-hw-dec"));
  EXPECT_EQ(368, mx_vdict_get_int32(mx_vdict_peek(conf.v, "video"), "format_fix_height", -9));
  mx_variant_s* roles = mx_vdict_peek(conf.v, "roles");
  ASSERT_EQ(1u, mx_variant_array_size(roles));
  mx_variant_s* user = mx_variant_array_peek(roles, 0);
  EXPECT_STREQ("user", mx_vdict_get_str(user, "role", ""));
  mx_variant_s* video = mx_vdict_peek(user, "video");
  EXPECT_EQ(-1, mx_vdict_get_int32(video, "fps", 0));
  EXPECT_EQ(1, mx_vdict_get_int32(video, "live_adapt", 0));
  EXPECT_EQ(0, mx_vdict_get_int32(video, "request_i_frame", 9));
  EXPECT_FALSE(mx_vdict_contains(video, "is_default"));
  EXPECT_FALSE(mx_vdict_contains(video, "sub-hw-dec"));
}

}  // namespace
