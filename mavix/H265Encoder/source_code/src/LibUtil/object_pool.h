// A pool of interchangeable objects built around one prototype and clones of it (bit writers,
// CTU coders, reference pictures). The pool takes no lock: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

namespace h265_codec {

constexpr uint32_t kObjectPoolNotBusy = 0x80000001u;

// T provides `T* Clone() const` (null when the clone cannot be made).
template <typename T>
class ObjectPool {
 public:
  using DestroyFn = void (*)(T*);

  ObjectPool() = default;
  ~ObjectPool() { Destroy(); }
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Takes the prototype; the free list receives it and count - 1 clones of it. Returns false
  // when a clone cannot be made (the objects made so far stay in the pool).
  bool Create(int count, T* prototype, DestroyFn destroy = nullptr) {
    Destroy();
    m_destroy = destroy;
    if (!prototype)
      return false;
    m_free.push_back(prototype);
    for (int i = 1; i < count; ++i) {
      T* clone = prototype->Clone();
      if (!clone)
        return false;
      m_free.push_back(clone);
    }
    return true;
  }

  // The most recently freed object, or a clone of the first busy object when none is free;
  // null when the pool is empty or the clone cannot be made.
  T* Acquire() {
    T* obj = nullptr;
    if (!m_free.empty()) {
      obj = m_free.back();
      m_free.pop_back();
    } else if (!m_busy.empty()) {
      obj = m_busy.front()->Clone();
      if (!obj)
        return nullptr;
    } else {
      return nullptr;
    }
    m_busy.push_back(obj);
    return obj;
  }

  // Returns 0, or kObjectPoolNotBusy for an object that is not busy in this pool.
  uint32_t Release(T* obj) {
    for (auto it = m_busy.begin(); it != m_busy.end(); ++it)
      if (*it == obj) {
        m_busy.erase(it);
        m_free.push_back(obj);
        return 0;
      }
    return kObjectPoolNotBusy;
  }

  // Every object of both lists goes to the callback, or is deleted when there is none.
  void Destroy() {
    for (std::list<T*>* l : {&m_free, &m_busy}) {
      for (T* obj : *l) {
        if (m_destroy)
          m_destroy(obj);
        else
          delete obj;
      }
      l->clear();
    }
  }

  size_t FreeCount() const { return m_free.size(); }
  size_t BusyCount() const { return m_busy.size(); }

 private:
  std::list<T*> m_free, m_busy;
  DestroyFn m_destroy = nullptr;
};

}  // namespace h265_codec
