#include "platform/async/spawn.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace platform::async {
namespace {
UnhandledHandler& handlerSlot() {
  static UnhandledHandler handler;
  return handler;
}
}  // namespace

void setUnhandledHandler(UnhandledHandler handler) {
  handlerSlot() = std::move(handler);
}

void reportUnhandled(std::exception_ptr error) {
  auto& handler = handlerSlot();
  if (handler) {
    try {
      handler(error);
    } catch (...) {
      std::fputs("async: the unhandled-error handler threw\n", stderr);
    }
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "async: unhandled error in a spawned task: %s\n", e.what());
  } catch (...) {
    std::fputs("async: unhandled non-standard error in a spawned task\n", stderr);
  }
}

}  // namespace platform::async
