// The RandR backlight source against a private virtual X server, whose one
// output has no backlight: every call fails with a reason and changes nothing;
// a display that does not exist fails the same way.
#include "platform/brightness/brightness.h"

#include "peers/harness/peer_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace platform::brightness {
namespace {

class BrightnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options options;
    options.argv = {"sh", "-c",
                    "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 800x600x24 "
                    "2>/dev/null"};
    options.waitForPort = false;
    server_ = peers::PeerProcess::start(options);
    ASSERT_TRUE(server_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + server_->output().front();
  }
  std::unique_ptr<peers::PeerProcess> server_;
  std::string display_;
};

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const BrightnessError& e) {
    return e.what();
  }
  return {};
}

TEST_F(BrightnessTest, WithoutABacklightEveryCallFailsWithItsReason) {
  RandrBacklight source(display_);
  const struct {
    const char* name;
    std::function<void()> call;
    const char* reason;
  } cases[] = {
      {"full", [&] { source.set(1.0); }, "no output of the X server has a backlight"},
      {"half", [&] { source.set(0.5); }, "no output of the X server has a backlight"},
      {"back to the system", [&] { source.reset(); }, "no output of the X server has a backlight"},
      {"not a number", [&] { source.set(std::nan("")); }, "the brightness level is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(c.call), c.reason);
  }
}

TEST(Brightness, ADisplayThatIsNotThereFails) {
  RandrBacklight nowhere(":65021");
  EXPECT_EQ(failureOf([&] { nowhere.set(1.0); }), "no X display to set the brightness on");
  EXPECT_EQ(failureOf([&] { nowhere.reset(); }), "no X display to set the brightness on");
}

}  // namespace
}  // namespace platform::brightness
