// The one owner of libuv handle memory in dkw.
//
// A handle lives in a zero-filled block of its own, together with an optional free hook. The
// memory goes only through here: closed on its loop (the close callback runs the hook, then
// frees), freed at once when it was never initialised or the loop's shutdown already closed it,
// or discarded after a failed init. The hook sees the handle with `data` still set, so what an
// owner hung there (a record, a reference keeping the owner alive while libuv may still call
// back) goes with the handle, on every path.
//
// Destroying a Handle object releases what it still holds; that must happen on the loop's
// thread when the handle was initialised.
#pragma once

#include <uv.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace lumora::base {

template <typename T>
class Handle {
 public:
  using FreeHook = void (*)(T* handle);

  explicit Handle(FreeHook on_free = nullptr) : handle_(Allocate(on_free)) {}
  virtual ~Handle() { Release(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  T* get() const { return handle_; }
  uv_handle_t* raw() const { return reinterpret_cast<uv_handle_t*>(handle_); }
  // Gives up the memory, which the caller now releases through Release() or Discard().
  T* take() {
    T* h = handle_;
    handle_ = nullptr;
    return h;
  }

  // A fresh block, owned by the caller from here on.
  static T* Allocate(FreeHook on_free = nullptr) {
    auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (!block)
      throw std::bad_alloc();
    block->on_free = on_free;
    return &block->handle;
  }

  // Closes the handle on its loop, or frees it at once when libuv has nothing to close.
  static void Release(T* h) {
    if (!h)
      return;
    auto* raw = reinterpret_cast<uv_handle_t*>(h);
    if (raw->type == UV_UNKNOWN_HANDLE || uv_is_closing(raw))
      Free(raw);
    else
      uv_close(raw, &Free);
  }

  // Frees a handle whose init failed: libuv may have set its type without queueing it, so it
  // must not be closed.
  static void Discard(T* h) {
    if (h)
      Free(reinterpret_cast<uv_handle_t*>(h));
  }

  // For a handle that changes hands (an accepted pipe adopted by its channel).
  static void SetFreeHook(T* h, FreeHook on_free) { BlockOf(h)->on_free = on_free; }

 private:
  struct Block {
    T handle;  // first, so the handle's address is the block's
    FreeHook on_free;
  };
  static Block* BlockOf(T* h) { return reinterpret_cast<Block*>(h); }
  static void Free(uv_handle_t* raw) {
    Block* block = BlockOf(reinterpret_cast<T*>(raw));
    if (block->on_free)
      block->on_free(&block->handle);
    std::free(block);
  }
  T* handle_;
};

// Free hook of a handle whose `data` holds a `new std::shared_ptr<Owner>` that keeps its owner
// alive while libuv may still call back; dropping it may destroy the owner.
template <typename Owner, typename T>
void DropOwnerReference(T* h) {
  auto* ref = static_cast<std::shared_ptr<Owner>*>(h->data);
  h->data = nullptr;
  delete ref;
}

}  // namespace lumora::base
