#include "base/threading/thread.h"

#include <pthread.h>

namespace lumora::base {

static std::atomic<ThreadStartHook> g_startHook{nullptr};

void SetThreadStartHook(ThreadStartHook hook) {
  g_startHook.store(hook);
}

static void UvThreadProcCb(void* arg) {
  static_cast<ThreadImpl*>(arg)->UvThreadCallback();
}

ThreadImpl::ThreadImpl(std::unique_ptr<std::function<void(void*)>> fn, void* arg)
    : fn_(std::move(fn)), arg_(arg) {
  if (uv_thread_create(&handle_, &UvThreadProcCb, this) != 0)
    joined_ = true;  // nothing to join
}

ThreadImpl::~ThreadImpl() {
  Join();
}

void* ThreadImpl::Raw() {
  return reinterpret_cast<void*>(handle_);
}

bool ThreadImpl::Join() {
  if (joined_)
    return true;
  if (IsCurrentThread())
    return false;  // a thread cannot wait for itself
  joined_ = uv_thread_join(&handle_) == 0;
  return joined_;
}

bool ThreadImpl::IsCurrentThread() {
  return pthread_equal(pthread_self(), self_.load()) != 0;
}

void ThreadImpl::UvThreadCallback() {
  self_ = pthread_self();
  ThreadStartHook hook = g_startHook.load();
  if (hook)
    hook(true);
  if (fn_ && *fn_)
    (*fn_)(arg_);
  // The hook seen at the start ends what it began, even if another was set meanwhile.
  if (hook)
    hook(false);
}

void ThreadImpl::Detach() {
  if (joined_)
    return;
  pthread_detach(handle_);
  joined_ = true;
}

std::unique_ptr<Thread> CreateThread(std::unique_ptr<std::function<void(void*)>> fn, void* arg) {
  return std::make_unique<ThreadImpl>(std::move(fn), arg);
}

}  // namespace lumora::base
