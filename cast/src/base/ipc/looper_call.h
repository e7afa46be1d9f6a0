// Runs a function on a looper's thread and waits for its result; on that thread it runs at
// once. A call the looper drops unrun (it is stopping) answers `dropped`.
#pragma once

#include <functional>
#include <memory>

#include "base/threading/looper.h"
#include "base/threading/mutex.h"

namespace lumora::base {

inline int CallOnLooper(Looper& looper, const std::function<int()>& fn, int dropped) {
  if (looper.IsCurrentLooper())
    return fn();
  struct Done {
    std::shared_ptr<MutexSignal> signal = CreateMutexSignal();
    int result;
    explicit Done(int r) : result(r) {}
  };
  // The guard signals when the task is destroyed, whether it ran or was dropped.
  struct Guard {
    std::shared_ptr<Done> done;
    ~Guard() { done->signal->Signal(); }
  };
  auto done = std::make_shared<Done>(dropped);
  std::shared_ptr<Guard> guard(new Guard{done});
  looper.PostRunnable([guard, fn] { guard->done->result = fn(); }, kDefaultTaskGroup);
  guard.reset();
  done->signal->Wait(MutexSignal::kInfinite);
  return done->result;
}

}  // namespace lumora::base
