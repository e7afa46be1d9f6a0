// The shared debounce: one pending callback for the whole window.
#pragma once

#include <functional>

class CommonUtil {
 public:
  // Runs `callback` 500 ms after the last call; a call from anywhere cancels
  // the pending one (the timer is shared).
  static void debounce(std::function<void()> callback);
};
