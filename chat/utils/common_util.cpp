#include "utils/common_util.h"

#include "platform/async/clock.h"

void CommonUtil::debounce(std::function<void()> callback) {
  // Never destroyed: a pending timer must not outlive its clock at exit.
  static auto* timer = new platform::async::Timer();
  timer->stop();
  timer->start(500, [cb = std::move(callback)] {
    if (cb)
      cb();
  });
}
