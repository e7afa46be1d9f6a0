// Cameras coming and going: inotify on the device folder. A new video node is reported once it
// can be opened as a capture device (udev sets its permissions after creating it); a removed
// node is reported by the id it was reported with.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/camera/v4l2_camera.h"

namespace platform::camera {

class Io;

class CameraWatch {
 public:
  struct Callbacks {
    std::function<void(const CameraInfo&)> added;
    std::function<void(const std::string& id)> removed;
    // A video node went away that was never reported: it was gone again before this watch
    // could probe it. A list the caller read meanwhile may still hold it; the caller reads its
    // list anew.
    std::function<void()> recheck;
  };
  // Watches `dir` on a thread of its own; the cameras there now are known, not reported. Null
  // when the folder cannot be watched.
  static std::unique_ptr<CameraWatch> Start(const std::string& dir, Io& io, Callbacks callbacks);
  ~CameraWatch();  // joins the thread; no callback runs after it
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  struct Impl;

 private:
  CameraWatch() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::camera
