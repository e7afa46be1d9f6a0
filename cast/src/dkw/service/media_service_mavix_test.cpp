// The choice of the screen-capture device that feeds the cast video.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dkw/service/media_service_mavix.h"

namespace lumora::platform {
namespace {

TEST(ChooseCaptureDeviceTest, TheFirstDisplayWinsWhateverTheIndex) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names names;
    uint32_t index;
    int chosen;
  };
  const Case cases[] = {
      {"two displays and the window capture, index 1", {"d-1", "d-2", "window-capture"}, 1, 0},
      {"a display after the window capture", {"window-capture", "d-2"}, 0, 1},
      {"only the window capture, index 0", {"window-capture"}, 0, 0},
      {"only the window capture, index 1", {"window-capture"}, 1, -1},
      {"two window captures, index 1", {"window-capture", "window-capture"}, 1, 1},
      {"index past the list", {"d-1", "d-2"}, 2, -1},
      {"no devices", {}, 0, -1},
      {"an entry without text counts as a display", {"window-capture", ""}, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseCaptureDevice(c.names, c.index), c.chosen) << c.name;
}

}  // namespace
}  // namespace lumora::platform
