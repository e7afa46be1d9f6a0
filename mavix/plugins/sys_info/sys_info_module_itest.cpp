#include <gtest/gtest.h>

#include <cstring>

#include "base/mx_variant.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"

namespace {

using mavix_test::get_int;
using mavix_test::get_str;
using mavix_test::Var;

class SysInfoCell : public mavix_test::PassiveEngine {};

TEST_F(SysInfoCell, ReadOnlyFactsAndCpuSamples) {
  EXPECT_EQ(1 << 24 | 5 << 16 | 55, get_int("driver.sys_info.sdk_version_int"));
  EXPECT_EQ("KVB_v1.0.5.813.2db78702d892644909d5741e43372899e3b29ef2",
            get_str("driver.sys_info.sdk_version_text"));
  Var terminal(mavix_get_property("driver.sys_info.terminal_type"));
  EXPECT_EQ(MX_VT_UINT32, mx_variant_type(terminal.v));
  EXPECT_EQ(12u, mx_variant_get_uint32(terminal.v));
  EXPECT_EQ(1, get_int("driver.sys_info.link_type"));
  EXPECT_EQ("linux", get_str("driver.sys_info.os_version"));
  int32_t net = get_int("driver.sys_info.network_type");
  EXPECT_TRUE(net >= 1 && net <= 4) << net;
  EXPECT_EQ(-3, mavix_test::set_str("driver.sys_info.os_version", "other"));

  Var screen(mavix_get_property("driver.sys_info.screen"));
  EXPECT_TRUE(mx_vdict_contains(screen.v, "width"));
  EXPECT_TRUE(mx_vdict_contains(screen.v, "height"));
  Var cpu(mavix_get_property("driver.sys_info.cpu"));
  EXPECT_GE(mx_vdict_get_uint32(cpu.v, "num", 0), 1u);
  EXPECT_EQ(0, mx_vdict_get_int32(cpu.v, "cpu_score", -1));
  EXPECT_EQ(0u, mx_vdict_get_uint64(cpu.v, "instruction_set", 0) & 0x3f00u);
  const char* os = mx_vdict_get_str(cpu.v, "os_ver", "");
  EXPECT_EQ(0, strncmp(os ? os : "", "linux_", 6)) << os;

  Var before(mavix_get_property("driver.sys_info.app_usage"));
  EXPECT_EQ(MX_VT_INT32, mx_variant_type(before.v));  // int32 0 until the first sample
  EXPECT_EQ(0, mavix_execute("driver.sys_info.s_cpu", nullptr));
  Var app(mavix_get_property("driver.sys_info.app_usage"));
  Var sys(mavix_get_property("driver.sys_info.sys_usage"));
  Var temp(mavix_get_property("driver.sys_info.curtemperature"));
  EXPECT_EQ(MX_VT_UINT32, mx_variant_type(app.v));
  EXPECT_LE(mx_variant_get_uint32(sys.v), 10000u);
  EXPECT_EQ(MX_VT_UINT16, mx_variant_type(temp.v));
}

}  // namespace
