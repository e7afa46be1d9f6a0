// The application's life-cycle events as the module sees them: the host program posts each one
// (from its own event loop, so the module needs no toolkit), the shared information object
// keeps the last, and the module's parts observe them.
#pragma once

#include <cstdint>
#include <functional>

namespace hzq {

enum LifecycleEvent : int64_t {
  kDidEnterBackground = 1,
  kWillEnterForeground = 2,
  kDidFinishLaunching = 3,
  kDidBecomeActive = 4,
  kWillResignActive = 5,
  kWillTerminate = 6,
};

using LifecycleObserver = std::function<void(int64_t event)>;
int addLifecycleObserver(LifecycleObserver observer);
void removeLifecycleObserver(int id);
// Sets the information object's last event, calls its block, then every observer in order.
void postAppLifecycleEvent(int64_t event);

}  // namespace hzq
