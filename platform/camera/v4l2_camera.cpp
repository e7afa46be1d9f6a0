#include "platform/camera/v4l2_camera.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/camera/v4l2_io.h"

namespace platform::camera {
namespace {

// A driver that never ends a list stops being read here.
constexpr uint32_t kMaxEntries = 256;  // layouts, sizes of one layout, and all sizes together
constexpr uint32_t kMaxRates = 64;

std::string Text(const uint8_t* bytes, size_t n) {
  size_t len = strnlen(reinterpret_cast<const char*>(bytes), n);
  return std::string(reinterpret_cast<const char*>(bytes), len);
}

std::vector<double> Rates(Io& io, int fd, uint32_t format, uint32_t w, uint32_t h) {
  std::vector<double> out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = format;
  iv.width = w;
  iv.height = h;
  for (iv.index = 0; iv.index < kMaxRates && io.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0;
       ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (iv.discrete.numerator)
        out.push_back(static_cast<double>(iv.discrete.denominator) / iv.discrete.numerator);
    } else {
      // Stepwise or continuous: the fastest and the slowest end.
      if (iv.stepwise.min.numerator)
        out.push_back(static_cast<double>(iv.stepwise.min.denominator) / iv.stepwise.min.numerator);
      if (iv.stepwise.max.numerator)
        out.push_back(static_cast<double>(iv.stepwise.max.denominator) / iv.stepwise.max.numerator);
      break;
    }
  }
  return out;
}

std::vector<CameraFormat> Formats(Io& io, int fd) {
  std::vector<CameraFormat> out;
  v4l2_fmtdesc fd_desc{};
  fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (fd_desc.index = 0;
       fd_desc.index < kMaxEntries && io.Ioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0;
       ++fd_desc.index) {
    v4l2_frmsizeenum fs{};
    fs.pixel_format = fd_desc.pixelformat;
    for (fs.index = 0; fs.index < kMaxEntries && out.size() < kMaxEntries &&
                       io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0;
         ++fs.index) {
      if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        // A range of sizes: its largest one stands for it.
        out.push_back(
            {fd_desc.pixelformat, static_cast<int32_t>(fs.stepwise.max_width),
             static_cast<int32_t>(fs.stepwise.max_height),
             Rates(io, fd, fd_desc.pixelformat, fs.stepwise.max_width, fs.stepwise.max_height)});
        break;
      }
      out.push_back({fd_desc.pixelformat, static_cast<int32_t>(fs.discrete.width),
                     static_cast<int32_t>(fs.discrete.height),
                     Rates(io, fd, fd_desc.pixelformat, fs.discrete.width, fs.discrete.height)});
    }
  }
  return out;
}

}  // namespace

bool IsVideoNodeName(const char* name) {
  if (strncmp(name, "video", 5) != 0 || !name[5])
    return false;
  for (const char* p = name + 5; *p; ++p) {
    if (*p < '0' || *p > '9')
      return false;
  }
  return true;
}

bool ProbeCamera(const std::string& path, Io& io, CameraInfo* out) {
  int fd = io.Open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0)
    return false;
  bool ok = false;
  v4l2_capability cap{};
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
      CameraInfo info;
      info.name = Text(cap.card, sizeof cap.card);
      info.id = Text(cap.bus_info, sizeof cap.bus_info) + ":" + info.name;
      info.path = path;
      info.formats = Formats(io, fd);
      *out = std::move(info);
      ok = true;
    }
  }
  io.Close(fd);
  return ok;
}

std::vector<CameraInfo> ListCameras(const std::string& dir) {
  return ListCameras(dir, SystemIo());
}

std::vector<CameraInfo> ListCameras(const std::string& dir, Io& io) {
  std::vector<CameraInfo> out;
  DIR* d = opendir(dir.c_str());
  if (!d)
    return out;
  std::vector<std::string> nodes;
  while (dirent* e = readdir(d)) {
    if (IsVideoNodeName(e->d_name))
      nodes.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& path : nodes) {
    CameraInfo info;
    if (ProbeCamera(path, io, &info))
      out.push_back(std::move(info));
  }
  return out;
}

}  // namespace platform::camera
