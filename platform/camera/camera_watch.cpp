#include "platform/camera/camera_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "platform/camera/v4l2_io.h"

namespace platform::camera {

struct CameraWatch::Impl {
  std::string dir;
  Io* io = nullptr;
  Callbacks cb;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::map<std::string, std::string> known;  // path -> id
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      ssize_t n = write(wake_fd, &one, sizeof one);
      (void)n;
      thread.join();
    }
    if (inotify_fd >= 0)
      close(inotify_fd);
    if (wake_fd >= 0)
      close(wake_fd);
  }

  void Appeared(const std::string& name) {
    std::string path = dir + "/" + name;
    if (known.count(path))
      return;
    CameraInfo info;
    if (!ProbeCamera(path, *io, &info))
      return;  // not ready yet, or not a camera: a later attribute change tries again
    known[path] = info.id;
    if (cb.added)
      cb.added(info);
  }

  void Gone(const std::string& name) {
    auto it = known.find(dir + "/" + name);
    if (it == known.end()) {
      if (cb.recheck)
        cb.recheck();
      return;
    }
    std::string id = it->second;
    known.erase(it);
    if (cb.removed)
      cb.removed(id);
  }

  void Run() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0 || (fds[1].revents & POLLIN))
        return;
      ssize_t n = read(inotify_fd, buf, sizeof buf);
      if (n <= 0)
        continue;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (at > n)
          break;  // a cut event: nothing after it can be trusted
        if (e->mask & IN_Q_OVERFLOW) {
          Rescan();
          continue;
        }
        if (e->len == 0 || !IsVideoNodeName(e->name))
          continue;
        if (e->mask & (IN_DELETE | IN_MOVED_FROM))
          Gone(e->name);
        else
          Appeared(e->name);
      }
    }
  }

  // Events were lost: compare the folder with what is known.
  void Rescan() {
    std::map<std::string, std::string> now;
    for (const CameraInfo& c : ListCameras(dir, *io))
      now[c.path] = c.id;
    for (auto it = known.begin(); it != known.end();) {
      if (!now.count(it->first)) {
        std::string id = it->second;
        it = known.erase(it);
        if (cb.removed)
          cb.removed(id);
      } else {
        ++it;
      }
    }
    for (const auto& [path, id] : now) {
      if (!known.count(path))
        Appeared(path.substr(dir.size() + 1));
    }
  }
};

std::unique_ptr<CameraWatch> CameraWatch::Start(const std::string& dir,
                                                Io& io,
                                                Callbacks callbacks) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  impl->io = &io;
  impl->cb = std::move(callbacks);
  impl->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->inotify_fd < 0 || impl->wake_fd < 0 ||
      inotify_add_watch(impl->inotify_fd, dir.c_str(),
                        IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0)
    return nullptr;
  for (const CameraInfo& c : ListCameras(dir, io))
    impl->known[c.path] = c.id;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  auto watch = std::unique_ptr<CameraWatch>(new CameraWatch());
  watch->impl_ = std::move(impl);
  return watch;
}

CameraWatch::~CameraWatch() = default;

}  // namespace platform::camera
