// Camera enumeration: a folder without capture devices lists none, and nodes that are not
// V4L2 devices are passed over.
#include "platform/camera/v4l2_camera.h"

#include <gtest/gtest.h>

#include <fstream>

#include "peers/harness/temp_dir.h"

namespace platform::camera {
namespace {

TEST(V4l2Camera, NoCamerasIsAnEmptyList) {
  peers::TempDir dir("cams");
  EXPECT_TRUE(ListCameras(dir.path()).empty());
  // A file named like a device node, and a missing folder.
  std::ofstream(dir.path() + "/video0") << "not a device";
  EXPECT_TRUE(ListCameras(dir.path()).empty());
  EXPECT_TRUE(ListCameras(dir.path() + "/missing").empty());
  EXPECT_EQ(0x3231564eu, kNV12);  // 'N' 'V' '1' '2' as V4L2 packs it
}

}  // namespace
}  // namespace platform::camera
