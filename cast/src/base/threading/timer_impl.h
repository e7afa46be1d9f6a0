// The system clock's timers: libuv timers on a thread looper's loop.
#pragma once

#include <memory>

#include "base/threading/timer.h"

namespace lumora::base {

// What CreateTimer makes on the system clock; null for a null looper.
std::shared_ptr<Timer> CreateLoopTimer(const std::shared_ptr<Looper>& looper,
                                       const Runnable& callback);

}  // namespace lumora::base
