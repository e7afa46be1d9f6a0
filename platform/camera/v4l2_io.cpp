#include "platform/camera/v4l2_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform::camera {
namespace {

class KernelIo : public Io {
 public:
  int Open(const std::string& path, int flags) override {
    return open(path.c_str(), flags | O_CLOEXEC);
  }
  int Close(int fd) override { return close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  void* Mmap(size_t length, int fd, off_t offset) override {
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return munmap(address, length); }
};

std::mutex g_host_mutex;
CameraHost g_host;

}  // namespace

Io& SystemIo() {
  static KernelIo io;
  return io;
}

CameraHost Host() {
  std::lock_guard<std::mutex> lock(g_host_mutex);
  if (!g_host.io)
    g_host.io = &SystemIo();
  return g_host;
}

void SetHostForTesting(const CameraHost& host) {
  std::lock_guard<std::mutex> lock(g_host_mutex);
  g_host = host;
  if (!g_host.io)
    g_host.io = &SystemIo();
}

}  // namespace platform::camera
