// A shared pointer guarded by a spin lock, so that one thread may take a copy while another
// releases it; and a holder of one enumeration value written by atomic exchange.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace lumora {

template <typename T>
class shared_ptr_s {
 public:
  shared_ptr_s() = default;
  explicit shared_ptr_s(std::shared_ptr<T> p) : ptr_(std::move(p)) {}
  shared_ptr_s(shared_ptr_s&& other) noexcept : ptr_(other.move()) {}
  shared_ptr_s& operator=(shared_ptr_s&& other) noexcept {
    _reset(other.move());
    return *this;
  }
  shared_ptr_s& operator=(std::shared_ptr<T> p) {
    _reset(std::move(p));
    return *this;
  }

  std::shared_ptr<T> lock() {
    Guard g(lock_);
    return ptr_;
  }
  void reset() { _reset(nullptr); }
  std::shared_ptr<T> move() {
    Guard g(lock_);
    return std::move(ptr_);
  }
  void _reset(std::shared_ptr<T> p) {
    std::shared_ptr<T> old;
    {
      Guard g(lock_);
      old = std::exchange(ptr_, std::move(p));
    }
    // The old object is released outside the lock: its destructor may take it again.
  }

 private:
  struct Guard {
    explicit Guard(std::atomic<bool>& f) : flag(f) {
      while (flag.exchange(true, std::memory_order_acquire)) {
      }
    }
    ~Guard() { flag.store(false, std::memory_order_release); }
    std::atomic<bool>& flag;
  };
  std::atomic<bool> lock_{false};
  std::shared_ptr<T> ptr_;
};

template <typename T, typename... Args>
shared_ptr_s<T> make_shared_s(Args&&... args) {
  return shared_ptr_s<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

template <typename T>
class StateHolder {
 public:
  explicit StateHolder(T initial = T{}) : state_(static_cast<int32_t>(initial)) {}
  virtual ~StateHolder() = default;
  T state() const { return static_cast<T>(state_.load()); }
  T set_state(T value) { return static_cast<T>(state_.exchange(static_cast<int32_t>(value))); }

 private:
  std::atomic<int32_t> state_;
};

}  // namespace lumora
