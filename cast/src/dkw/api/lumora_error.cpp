#include "dkw/lumora_error.h"

#include <memory>

#include "base/threading/mutex.h"

namespace lumora::error {
namespace {

// Made when the library is loaded, gone when the process ends.
struct LastError {
  std::unique_ptr<base::Mutex> mutex = base::CreateMutexLock(false);
  std::string text;
};
LastError g_last_error;

}  // namespace

void SetMsg(const std::string& text) {
  base::MutexGuard lock(*g_last_error.mutex);
  g_last_error.text = text;
}

std::string Msg() {
  base::MutexGuard lock(*g_last_error.mutex);
  return g_last_error.text;
}

}  // namespace lumora::error
