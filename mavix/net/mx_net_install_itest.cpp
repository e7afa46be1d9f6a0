// The real start-up opens the network layer: the libuv driver runs under "driver.network", the
// gateway ping has its cell, and the channel and connector classes are there for sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_net_driver.h"

namespace {

bool has_id(const std::vector<std::string>& ids, const char* id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(NetworkStartup, StartUpOpensTheDriverAndThePingAndInstallsTheClasses) {
  for (int round = 0; round < 2; ++round) {  // a second start after shutdown opens them again
    ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
    std::vector<std::string> plugins = mavix_test::ids("plugin");
    EXPECT_TRUE(has_id(plugins, "module.libuv"));
    EXPECT_TRUE(has_id(plugins, "net_ping_module"));

    mx_cell* driver = mx_cell_find("driver.network.libuv");
    ASSERT_NE(nullptr, driver);
    auto* base = static_cast<mx_net_driver*>(driver->priv);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(0, base->flags & MX_NET_DRIVER_STOPPED);  // started with "driver"
    EXPECT_NE(nullptr, base->create_conn);
    EXPECT_NE(nullptr, mx_cell_find("net-ping"));
    mavix_test::Var enable(mavix_get_property("net-ping.net-ping-enable"));
    ASSERT_NE(nullptr, enable.v);  // the ping is set up, and off until the host enables it
    EXPECT_EQ(MX_VT_BOOL, mx_variant_type(enable.v));
    EXPECT_FALSE(mx_variant_get_bool(enable.v));

    for (const char* cls : {"net-channel", "connector", "conn.libuv", "driver.network.libuv"})
      EXPECT_NE(nullptr, mx_cell_class_find(cls)) << cls;
    mavix_shutdown();
    EXPECT_EQ(nullptr, mx_cell_find("driver.network.libuv"));
  }
}

}  // namespace
