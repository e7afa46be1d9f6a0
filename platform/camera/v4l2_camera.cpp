#include "platform/camera/v4l2_camera.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::camera {
namespace {

int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

std::string Text(const uint8_t* bytes, size_t n) {
  size_t len = strnlen(reinterpret_cast<const char*>(bytes), n);
  return std::string(reinterpret_cast<const char*>(bytes), len);
}

std::vector<double> Rates(int fd, uint32_t format, uint32_t w, uint32_t h) {
  std::vector<double> out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = format;
  iv.width = w;
  iv.height = h;
  for (iv.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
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

std::vector<CameraFormat> Formats(int fd) {
  std::vector<CameraFormat> out;
  v4l2_fmtdesc fd_desc{};
  fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (fd_desc.index = 0; Xioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0; ++fd_desc.index) {
    v4l2_frmsizeenum fs{};
    fs.pixel_format = fd_desc.pixelformat;
    for (fs.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
      if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        // A range of sizes: its largest one stands for it.
        out.push_back(
            {fd_desc.pixelformat, static_cast<int32_t>(fs.stepwise.max_width),
             static_cast<int32_t>(fs.stepwise.max_height),
             Rates(fd, fd_desc.pixelformat, fs.stepwise.max_width, fs.stepwise.max_height)});
        break;
      }
      out.push_back({fd_desc.pixelformat, static_cast<int32_t>(fs.discrete.width),
                     static_cast<int32_t>(fs.discrete.height),
                     Rates(fd, fd_desc.pixelformat, fs.discrete.width, fs.discrete.height)});
    }
  }
  return out;
}

}  // namespace

std::vector<CameraInfo> ListCameras(const std::string& dir) {
  std::vector<CameraInfo> out;
  DIR* d = opendir(dir.c_str());
  if (!d)
    return out;
  std::vector<std::string> nodes;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "video", 5) == 0)
      nodes.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& path : nodes) {
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    v4l2_capability cap{};
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      uint32_t caps =
          (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
        CameraInfo info;
        info.name = Text(cap.card, sizeof cap.card);
        info.id = Text(cap.bus_info, sizeof cap.bus_info) + ":" + info.name;
        info.path = path;
        info.formats = Formats(fd);
        out.push_back(std::move(info));
      }
    }
    close(fd);
  }
  return out;
}

}  // namespace platform::camera
