// Owner of one libuv handle's memory (zero-filled on creation; the owner sets `data`).
//
// Destroying a Handle whose handle was initialised closes it (on the loop's thread, where the
// destructor must then run) and frees the memory in libuv's close callback. A handle that the
// loop's shutdown already closed is freed at once: its loop is gone by then.
#pragma once

#include <uv.h>

#include <cstdlib>

namespace lumora::base {

template <typename T>
class Handle {
 public:
  Handle() : handle_(static_cast<T*>(std::calloc(1, sizeof(T)))) {}
  virtual ~Handle() { Release(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  T* get() const { return handle_; }
  uv_handle_t* raw() const { return reinterpret_cast<uv_handle_t*>(handle_); }
  // Gives up the memory, which the caller now closes or frees through Release().
  T* take() {
    T* h = handle_;
    handle_ = nullptr;
    return h;
  }

  static void Release(T* h) {
    if (!h)
      return;
    auto* raw = reinterpret_cast<uv_handle_t*>(h);
    if (raw->type == UV_UNKNOWN_HANDLE || uv_is_closing(raw))
      Free(raw);
    else
      uv_close(raw, &Free);
  }

  // Frees what the owner hung on `data` together with the handle, when set.
  static inline void (*data_deleter)(void*) = nullptr;

 private:
  static void Free(uv_handle_t* h) {
    if (data_deleter && h->data)
      data_deleter(h->data);
    std::free(h);
  }
  T* handle_;
};

}  // namespace lumora::base
