#include "plugins/sys_info/sys_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plugins/sys_info/linux/proc_info.h"
#include "suite_test_path.h"

namespace {

const std::string kData = std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/sys_info/testdata/";

struct Root {
  explicit Root(const std::string& name) { mx_procinfo_set_root((kData + name).c_str()); }
  ~Root() { mx_procinfo_set_root(nullptr); }
};

TEST(MxSysInfo, FactsFromAFixtureTree) {
  Root root("host-a");
  EXPECT_EQ(8u, mx_procinfo_cpu_count());
  EXPECT_EQ(8u, mx_sysinfo_cpu_count());
  EXPECT_EQ(4u, mx_procinfo_cpu_cores());  // two packages of two cores, two threads each
  EXPECT_EQ(3600u, mx_sysinfo_cpu_freq_mhz());
  EXPECT_EQ(2400u, mx_sysinfo_cpu_cur_freq_mhz());
  EXPECT_EQ(1024u * 1024u, mx_sysinfo_l2_cache());
  EXPECT_EQ(32u * 1024u * 1024u, mx_sysinfo_l3_cache());
  EXPECT_EQ("Intel(R) Xeon(R) Test CPU @ 3.60GHz", mx_procinfo_cpu_name());
  EXPECT_EQ("ThinkStation P3", mx_procinfo_machine());
  EXPECT_EQ("LENOVO", mx_procinfo_manufacturer());
  char* os = mx_os_version();
  EXPECT_STREQ("linux_12", os);
  free(os);
  EXPECT_GT(mx_procinfo_app_memory_kb(), 0u);  // 442 resident pages

  mx_usage_state state;
  uint32_t app = 1;
  uint32_t sys = 1;
  ASSERT_EQ(0, mx_procinfo_usage(&state, &app, &sys));
  EXPECT_EQ(1550u * 10000u / 9550u, sys);  // user + nice + system over that plus idle
  EXPECT_EQ(100u * 10000u / 9580u, app);   // own ticks over every tick of the line
}

TEST(MxSysInfo, MalformedTreeGivesTheFallbacks) {
  Root root("host-broken");
  EXPECT_EQ(0u, mx_procinfo_cpu_count());
  EXPECT_EQ(1u, mx_sysinfo_cpu_count());
  EXPECT_EQ(0u, mx_sysinfo_cpu_freq_mhz());
  EXPECT_EQ(0u, mx_sysinfo_l2_cache());
  EXPECT_EQ(0u, mx_sysinfo_l3_cache());  // no level 2, so no level 3 either
  EXPECT_EQ("", mx_procinfo_cpu_name());
  EXPECT_EQ(0u, mx_procinfo_cpu_cores());
  EXPECT_EQ(0u, mx_procinfo_app_memory_kb());
  char* os = mx_os_version();
  EXPECT_STREQ("linux_unknown", os);
  free(os);
  mx_usage_state state;
  uint32_t app = 7;
  uint32_t sys = 7;
  EXPECT_EQ(-1, mx_procinfo_usage(&state, &app, &sys));
  EXPECT_EQ(0u, app);
  EXPECT_EQ(0u, sys);

  Root missing("no-such-tree");
  EXPECT_EQ(0u, mx_procinfo_cpu_count());
  os = mx_os_version();
  EXPECT_STREQ("linux_unknown", os);
  free(os);
}

TEST(MxSysInfo, ParsersRejectMalformedText) {
  mx_cpu_ticks t;
  EXPECT_FALSE(mx_procinfo_parse_stat("", &t));
  EXPECT_FALSE(mx_procinfo_parse_stat("cpu0 1 2 3 4\n", &t));  // no aggregate line
  EXPECT_FALSE(mx_procinfo_parse_stat("cpu  1 2 3\n", &t));    // too few fields
  EXPECT_FALSE(mx_procinfo_parse_stat("cpu  1 -2 3 4\n", &t));
  ASSERT_TRUE(mx_procinfo_parse_stat("cpu  1 2 3 4 5 6 7 8 100 100\n", &t));
  EXPECT_EQ(36u, t.total);  // guest time is already inside user and nice

  uint64_t ticks = 0;
  EXPECT_FALSE(mx_procinfo_parse_pid_stat("1 (x S 1", &ticks));
  EXPECT_FALSE(mx_procinfo_parse_pid_stat("1 x) (y S 1 1 1 1 1 1 1 1 1 1 1 1", &ticks));
  EXPECT_FALSE(mx_procinfo_parse_pid_stat("1 (x) S 1 1 1 1 1 1 1 1 1 1 z 1", &ticks));
  EXPECT_TRUE(mx_procinfo_parse_pid_stat("1 (a) b) S 1 1 1 1 1 1 1 1 1 1 4 5", &ticks));
  EXPECT_EQ(9u, ticks);

  struct {
    const char* text;
    uint32_t count;
  } lists[] = {{"0", 1}, {"0-3", 4}, {"0-3,8,10-11\n", 7}, {"", 0},          {"3-1", 0},
               {"a", 0}, {"0-", 0},  {"0,,1", 0},          {"0-99999999", 0}};
  for (const auto& c : lists)
    EXPECT_EQ(c.count, mx_procinfo_parse_cpu_list(c.text)) << c.text;

  EXPECT_EQ(32768u, mx_procinfo_parse_cache_size("32K\n"));
  EXPECT_EQ(8u << 20, mx_procinfo_parse_cache_size("8M"));
  EXPECT_EQ(4096u, mx_procinfo_parse_cache_size("4096"));
  EXPECT_EQ(0u, mx_procinfo_parse_cache_size("K"));
  EXPECT_EQ(0u, mx_procinfo_parse_cache_size("9999999M"));
  EXPECT_EQ(0u, mx_procinfo_parse_cache_size("-1K"));

  EXPECT_EQ("22.04", mx_procinfo_os_release_version("NAME=x\nVERSION_ID=22.04\n"));
  EXPECT_EQ("12", mx_procinfo_os_release_version("VERSION_ID='12'\n"));
  EXPECT_EQ("", mx_procinfo_os_release_version("VERSION=12\n"));
  EXPECT_EQ("", mx_procinfo_os_release_version("VERSION_ID=\"1 $(x)\"\n"));
}

TEST(MxSysInfo, UsageBetweenSamples) {
  mx_usage_state s;
  mx_cpu_ticks a;
  a.user = 100;
  a.system = 50;
  a.nice = 50;
  a.idle = 800;
  EXPECT_EQ(2000u, mx_procinfo_sys_usage(&s, a));
  // No processor activity since: the previous value again.
  EXPECT_EQ(2000u, mx_procinfo_sys_usage(&s, a));
  mx_cpu_ticks b = a;
  b.user += 300;
  b.idle += 100;
  EXPECT_EQ(7500u, mx_procinfo_sys_usage(&s, b));

  EXPECT_EQ(500u, mx_procinfo_app_usage(&s, 50, 1000));
  EXPECT_EQ(500u, mx_procinfo_app_usage(&s, 50, 2000));  // 0 is replaced by the last value
  EXPECT_EQ(2500u, mx_procinfo_app_usage(&s, 300, 3000));
  EXPECT_EQ(2500u, mx_procinfo_app_usage(&s, 200, 2000));  // counters going back count as idle
}

TEST(MxSysInfo, FeatureBitsAndNetworkCodes) {
  const uint32_t edx = (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28);
  const uint32_t ecx_sse = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20);
  const uint32_t ecx_avx = ecx_sse | (1u << 26) | (1u << 27) | (1u << 28);
  const uint32_t leaf7 = (1u << 5) | (1u << 16) | (1u << 26) | (1u << 27) | (1u << 28);
  EXPECT_EQ(0xffu, mx_sysinfo_features_from(ecx_sse, edx, 0, 0));
  // AVX needs the operating system to save both XMM and YMM state; leaf 7 only counts then.
  EXPECT_EQ(0xffu, mx_sysinfo_features_from(ecx_avx, edx, 0x2, leaf7));
  EXPECT_EQ(0xffu | 0xfc000u, mx_sysinfo_features_from(ecx_avx, edx, 0x7, leaf7));
  EXPECT_EQ(0u, mx_sysinfo_features_from(0, 0, 0x7, leaf7));
  EXPECT_EQ(0u, mx_sysinfo_cpu_features() & 0x3f00u);  // bits 8-13 stay clear

  const int32_t expected[] = {1, 4, 3, 2, 4, 1, 1, 1, 1};
  for (int32_t code = 0; code <= 8; ++code)
    EXPECT_EQ(expected[code], mx_sysinfo_report_net_type(code)) << code;
}

}  // namespace
