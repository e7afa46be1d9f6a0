#include "platform/display/display_config.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "peers/harness/peer_process.h"
#include "platform/display/monitor_id.h"

namespace platform::display {
namespace {

// A private X server of 3840 × 1080 with one output.
class DisplayConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options options;
    options.argv = {"sh", "-c",
                    "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 3840x1080x24 "
                    "2>/dev/null"};
    options.waitForPort = false;
    server_ = peers::PeerProcess::start(options);
    ASSERT_TRUE(server_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + server_->output().front();
    c_ = xcb_connect(display_.c_str(), &screen_);
    ASSERT_FALSE(xcb_connection_has_error(c_));
  }
  void TearDown() override {
    if (c_)
      xcb_disconnect(c_);
  }
  const Monitor* Find(const std::vector<Monitor>& all, const std::string& name) {
    for (const Monitor& m : all)
      if (m.name == name)
        return &m;
    return nullptr;
  }

  std::unique_ptr<peers::PeerProcess> server_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
};

TEST_F(DisplayConfigTest, MonitorsAreSetReplacedAndDeletedByName) {
  MonitorSpec main;
  main.name = "TEST-MAIN";
  main.primary = true;
  main.width = 1920;
  main.height = 1080;
  main.outputs = ListOutputs(c_, screen_);
  ASSERT_FALSE(main.outputs.empty());
  ASSERT_EQ(SetMonitor(c_, screen_, main), 0);
  // The output's own monitor gives way to the one that names it.
  std::vector<Monitor> all = ListMonitors(c_, screen_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "TEST-MAIN");
  EXPECT_TRUE(all[0].primary);

  MonitorSpec ext;
  ext.name = "TEST-EXT";
  ext.x = 1920;
  ext.width = 1920;
  ext.height = 1080;
  ASSERT_EQ(SetMonitor(c_, screen_, ext), 0);
  all = ListMonitors(c_, screen_);
  ASSERT_EQ(all.size(), 2u);
  const Monitor* e = Find(all, "TEST-EXT");
  ASSERT_NE(e, nullptr);
  uint32_t id = e->id;
  EXPECT_EQ(e->x, 1920);
  // Replaced in place: the same id, the new geometry, still two monitors.
  ext.x = 0;
  ext.height = 900;
  ASSERT_EQ(SetMonitor(c_, screen_, ext), 0);
  all = ListMonitors(c_, screen_);
  ASSERT_EQ(all.size(), 2u);
  e = Find(all, "TEST-EXT");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, id);
  EXPECT_EQ(e->x, 0);
  EXPECT_EQ(e->height, 900u);

  EXPECT_EQ(DeleteMonitor(c_, screen_, "TEST-EXT"), 0);
  EXPECT_EQ(ListMonitors(c_, screen_).size(), 1u);
  EXPECT_NE(DeleteMonitor(c_, screen_, "NEVER-SET"), 0);
  // A refused request leaves the connection usable.
  EXPECT_FALSE(xcb_connection_has_error(c_));
}

TEST_F(DisplayConfigTest, ScreenSizeAndCrtcs) {
  int w = 0;
  int h = 0;
  ASSERT_TRUE(GetScreenSize(c_, screen_, &w, &h));
  EXPECT_EQ(w, 3840);
  EXPECT_EQ(h, 1080);
  ScreenSizeRange range;
  ASSERT_TRUE(GetScreenSizeRange(c_, screen_, &range));
  EXPECT_LE(range.min_width, 3840);
  EXPECT_GE(range.max_width, 3840);
  // Beyond the range the server refuses.
  EXPECT_NE(SetScreenSize(c_, screen_, range.max_width + 1, 1080), 0);
  EXPECT_NE(SetScreenSize(c_, screen_, 0, 1080), 0);
  std::vector<CrtcPlacement> crtcs = ListCrtcs(c_, screen_);
  ASSERT_EQ(crtcs.size(), 1u);
  EXPECT_EQ(crtcs[0].width, 3840u);
  EXPECT_FALSE(crtcs[0].outputs.empty());
  EXPECT_EQ(PlaceCrtc(c_, screen_, crtcs[0], 0, 0), 0);
  EXPECT_EQ(ListCrtcs(c_, screen_).size(), 1u);
}

TEST(DisplayConfig, NoConnectionMeansNoChange) {
  MonitorSpec m;
  m.name = "X";
  EXPECT_EQ(SetMonitor(nullptr, 0, m), -1);
  EXPECT_EQ(DeleteMonitor(nullptr, 0, "X"), -1);
  int w = 0;
  int h = 0;
  EXPECT_FALSE(GetScreenSize(nullptr, 0, &w, &h));
  EXPECT_TRUE(ListCrtcs(nullptr, 0).empty());
  EXPECT_TRUE(ListOutputs(nullptr, 0).empty());
}

}  // namespace
}  // namespace platform::display
