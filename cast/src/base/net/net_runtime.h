// What the network layer takes from the runtime: loopers, timers, locks,
// buffers. Kept in one place so the connection files stay short.
#pragma once

#include <memory>
#include <utility>

#include "base/net/net_data.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"

namespace lumora::base {

// Posts a callable to a task group of a looper.
template <typename F>
void PostTask(const std::shared_ptr<Looper>& looper, F&& fn, int group) {
  looper->PostRunnable(std::make_unique<Runnable>(std::forward<F>(fn)), group);
}

}  // namespace lumora::base
