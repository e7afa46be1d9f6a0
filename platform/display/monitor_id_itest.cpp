#include "platform/display/monitor_id.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peers/harness/peer_process.h"

namespace platform::display {
namespace {

// A private X server of its own, so the test never depends on the desktop's monitors.
class MonitorIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options options;
    options.argv = {
        "sh", "-c",
        "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1024x768x24 2>/dev/null"};
    options.waitForPort = false;
    server_ = peers::PeerProcess::start(options);
    ASSERT_TRUE(server_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + server_->output().front();
    connection_ = xcb_connect(display_.c_str(), &screen_);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  void TearDown() override {
    if (connection_)
      xcb_disconnect(connection_);
  }

  xcb_atom_t Atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Makes the first output primary (or none, with `on` false).
  void SetPrimary(bool on) {
    std::unique_ptr<xcb_randr_get_screen_resources_reply_t, decltype(&std::free)> res(
        xcb_randr_get_screen_resources_reply(
            connection_, xcb_randr_get_screen_resources(connection_, root_), nullptr),
        &std::free);
    ASSERT_TRUE(res);
    ASSERT_GT(xcb_randr_get_screen_resources_outputs_length(res.get()), 0);
    xcb_randr_output_t output =
        on ? xcb_randr_get_screen_resources_outputs(res.get())[0] : xcb_randr_output_t{0};
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_randr_set_output_primary_checked(connection_, root_, output));
    EXPECT_EQ(error, nullptr);
    std::free(error);
  }

  std::unique_ptr<peers::PeerProcess> server_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  int screen_ = 0;
  xcb_window_t root_ = 0;
};

TEST_F(MonitorIdTest, PrimaryMonitorAndItsId) {
  SetPrimary(false);
  std::vector<Monitor> monitors = ListMonitors(display_.c_str());
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_FALSE(monitors[0].primary);
  EXPECT_EQ(monitors[0].width, 1024u);
  EXPECT_EQ(monitors[0].height, 768u);
  // Without a primary monitor the first one is the default.
  std::optional<Monitor> fallback = PrimaryMonitor(monitors);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, Atom(fallback->name.c_str()));
  EXPECT_EQ(DisplayName(fallback->id), "DISPLAY_" + std::to_string(fallback->id));

  SetPrimary(true);
  std::vector<Monitor> again = ListMonitors(connection_, screen_);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].primary);
  // The id stays the same while the monitor exists.
  EXPECT_EQ(again[0].id, fallback->id);
}

TEST(MonitorId, PrimaryAmongSeveral) {
  std::vector<Monitor> monitors(3);
  for (uint32_t i = 0; i < 3; ++i)
    monitors[i].id = 100 + i;
  EXPECT_EQ(PrimaryMonitor(monitors)->id, 100u);
  monitors[2].primary = true;
  EXPECT_EQ(PrimaryMonitor(monitors)->id, 102u);
}

TEST(MonitorId, NoServerMeansNoMonitor) {
  EXPECT_TRUE(ListMonitors(":65000").empty());
  EXPECT_FALSE(PrimaryMonitor({}));
  EXPECT_TRUE(ListMonitors(nullptr, 0).empty());
}

}  // namespace
}  // namespace platform::display
