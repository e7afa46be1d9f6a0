// The machine going to sleep and waking: logind's PrepareForSleep signal on the system bus,
// taken only from the bus name's owner. Without a reachable bus it stays silent.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::camera {

class SleepWatch {
 public:
  // `sleeping` true before sleep, false after waking; called on the watch's thread.
  using Fn = std::function<void(bool sleeping)>;
  // `bus_address` empty: the system bus. Null when the bus cannot be reached.
  static std::unique_ptr<SleepWatch> Start(const std::string& bus_address, Fn fn);
  ~SleepWatch();  // joins the thread; no call after it
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  struct Impl;

 private:
  SleepWatch() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::camera
