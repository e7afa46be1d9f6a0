// The computer's cameras as V4L2 capture devices: their names, stable ids, and every format
// with its frame sizes and frame rates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::camera {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
// V4L2's codes of the layouts taken.
constexpr uint32_t kNV12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kYUYV = fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kYU12 = fourcc('Y', 'U', '1', '2');  // I420

// One format at one frame size, with the rates it offers (frames per second).
struct CameraFormat {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<double> rates;
};

struct CameraInfo {
  std::string id;    // bus info and card name: stable across reboots and device numbers
  std::string name;  // the card name
  std::string path;  // /dev/videoN
  std::vector<CameraFormat> formats;
};

class Io;

// The video capture devices among `dir`/video* (metadata and output nodes are left out); an
// empty list, not an error, when there are none.
std::vector<CameraInfo> ListCameras(const std::string& dir = "/dev");
std::vector<CameraInfo> ListCameras(const std::string& dir, Io& io);
// One node: false when it cannot be opened or is not a streaming capture device.
bool ProbeCamera(const std::string& path, Io& io, CameraInfo* out);
// Whether a folder entry is named like a video node ("video" and digits).
bool IsVideoNodeName(const char* name);

}  // namespace platform::camera
