#include "plugins/av_config/local_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "peers/harness/temp_dir.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct LocalVar {
  mx_variant_s* v;
  explicit LocalVar(mx_variant_s* x) : v(x) {}
  ~LocalVar() { mx_variant_release(v); }
};

const char kConf[] =
    "# developer overrides\n"
    R"({"dict": {"startup": {"dict": {"mode": {"string": "worker"}}},)"
    R"( "start_channel": {"dict": {"auto_recv": {"bool": true}}}}})"
    "\n-- end of file --\n";

TEST(MxLocalConfig, ReadsTheObjectBetweenTheOuterBraces) {
  peers::TempDir dir;
  std::string path = dir.file("mavix.conf");
  write_file(path, kConf);
  LocalVar v(mx_local_config_load_file(path.c_str()));
  ASSERT_NE(nullptr, v.v);
  mx_variant_s* startup = mx_vdict_peek(v.v, "startup");
  ASSERT_NE(nullptr, startup);
  EXPECT_STREQ("worker", mx_vdict_get_str(startup, "mode", ""));
  EXPECT_TRUE(mx_vdict_get_bool(mx_vdict_peek(v.v, "start_channel"), "auto_recv", false));
}

TEST(MxLocalConfig, UnusableFilesCountAsNoFile) {
  peers::TempDir dir;
  const char* cases[] = {
      "",                                  // empty
      "no braces at all",                  // no object
      "} backwards {",                     // last brace before the first
      R"({"dict": {"a": {"int32": )",      // cut short: no closing brace
      R"({"dict": {"a": {"int32": x}}})",  // not JSON
      R"({"int32": 5})",                   // JSON, but not a dictionary
  };
  for (const char* text : cases) {
    std::string path = dir.file("bad.conf");
    write_file(path, text);
    LocalVar v(mx_local_config_load_file(path.c_str()));
    EXPECT_EQ(nullptr, v.v) << text;
  }
  EXPECT_EQ(nullptr, mx_local_config_load_file(dir.file("missing.conf").c_str()));
  EXPECT_EQ(nullptr, mx_local_config_load_file(nullptr));
}

TEST(MxLocalConfig, OnlyTheEnginesOwnFolderAndOnlyWhenAllowed) {
  peers::TempDir dir;
  std::string home = dir.path() + "/home";
  std::string config = dir.path() + "/config";
  mkdir(home.c_str(), 0700);
  mkdir(config.c_str(), 0700);
  mkdir((config + "/mavix").c_str(), 0700);
  mkdir((home + "/Documents").c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  char folder[512];
  ASSERT_TRUE(mx_local_config_dir(folder, sizeof folder));
  EXPECT_EQ(config + "/mavix", folder);

  // A file in the documents folder is never read.
  write_file(home + "/Documents/mavix.conf", kConf);
  LocalVar allow(mx_variant_new_dict());
  mx_vdict_set_bool(allow.v, "local-config", 1);
  LocalVar none(mx_local_config_load(allow.v));
  EXPECT_EQ(nullptr, none.v);

  write_file(config + "/mavix/mavix.conf", kConf);
  LocalVar plain(mx_variant_new_dict());
#ifndef MAVIX_LOCAL_CONFIG
  // A normal run ignores the file unless the host asks for overrides.
  EXPECT_FALSE(mx_local_config_allowed(plain.v));
  EXPECT_FALSE(mx_local_config_allowed(nullptr));
  LocalVar refused(mx_local_config_load(plain.v));
  EXPECT_EQ(nullptr, refused.v);
  LocalVar wrong_type(mx_variant_new_dict());
  mx_vdict_set_int32(wrong_type.v, "local-config", 1);
  EXPECT_FALSE(mx_local_config_allowed(wrong_type.v));
#endif
  LocalVar loaded(mx_local_config_load(allow.v));
  ASSERT_NE(nullptr, loaded.v);
  EXPECT_NE(nullptr, mx_vdict_peek(loaded.v, "startup"));

  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(mx_local_config_dir(folder, sizeof folder));
  EXPECT_EQ(home + "/.config/mavix", folder);
}

TEST(MxLocalConfig, MergeReplacesAndInserts) {
  LocalVar source(mx_variant_new_dict());
  mx_vdict_set_str(source.v, "mode", "passive");
  mx_vdict_set_int32(source.v, "log_level", 5);
  LocalVar target(mx_variant_new_dict());
  mx_vdict_set_str(target.v, "mode", "worker");
  mx_vdict_set_bool(target.v, "thread-safe", 1);
  ASSERT_EQ(0, mx_vdict_merge(source.v, target.v));
  EXPECT_STREQ("passive", mx_vdict_get_str(target.v, "mode", ""));
  EXPECT_EQ(5, mx_vdict_get_int32(target.v, "log_level", 0));
  EXPECT_TRUE(mx_vdict_get_bool(target.v, "thread-safe", false));
  // The target holds its own reference to merged values.
  EXPECT_EQ(2, mx_variant_refcount(mx_vdict_peek(source.v, "mode")));

  LocalVar number(mx_variant_new_int32(1));
  EXPECT_EQ(-104, mx_vdict_merge(number.v, target.v));
  EXPECT_EQ(-104, mx_vdict_merge(source.v, number.v));
  EXPECT_EQ(-104, mx_vdict_merge(nullptr, target.v));
  EXPECT_EQ(-104, mx_local_config_apply_with(number.v, nullptr));
}

std::vector<std::string> g_set_paths;
int32_t record_set(const char* path, mx_variant_s* value) {
  g_set_paths.push_back(path);
  return mx_variant_type(value) == MX_VT_INT32 ? 0 : -3;
}

TEST(MxLocalConfig, ApplySetsOnlyPreferenceKeysAndGoesOnAfterAFailure) {
  LocalVar prefs(mx_variant_new_dict());
  mx_vdict_set_int32(prefs.v, "preference.video.fps", 15);
  mx_vdict_set_int32(prefs.v, "video.fps", 10);                 // no prefix: not applied
  mx_vdict_set_str(prefs.v, "preference.net.quick_send", "x");  // refused, the rest still apply
  mx_vdict_set_int32(prefs.v, "preference.qoe.mode", 2);
  g_set_paths.clear();
  ASSERT_EQ(0, mx_local_config_apply_with(prefs.v, record_set));
  std::sort(g_set_paths.begin(), g_set_paths.end());
  EXPECT_EQ((std::vector<std::string>{"preference.net.quick_send", "preference.qoe.mode",
                                      "preference.video.fps"}),
            g_set_paths);
}

}  // namespace
