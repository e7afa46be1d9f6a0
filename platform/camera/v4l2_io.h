// The calls the camera code makes on a V4L2 device node, behind one interface, so the capture
// logic can run against the kernel or against a stand-in that answers the same ioctls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform::camera {

class Io {
 public:
  virtual ~Io() = default;
  // Same contracts as open(2), close(2), ioctl(2) (EINTR already retried), mmap(2) of a
  // shared read/write mapping and munmap(2). Open's descriptor must be pollable: readable
  // when a filled buffer can be dequeued.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int fd, off_t offset) = 0;  // MAP_FAILED on failure
  virtual int Munmap(void* address, size_t length) = 0;
};

// The kernel's calls.
Io& SystemIo();

// Where the engine looks for cameras: the device folder, the device calls, and the bus that
// says when the machine goes to sleep (empty: the system bus). Tests point these elsewhere.
struct CameraHost {
  std::string dir = "/dev";
  Io* io = nullptr;  // null: SystemIo()
  std::string sleep_bus;
};
CameraHost Host();
void SetHostForTesting(const CameraHost& host);

}  // namespace platform::camera
