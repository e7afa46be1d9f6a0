// A tagged value: owns at most one holder of one value of some type. Copies clone the holder,
// so plain values are deep-copied while a held shared pointer (a nested message object) is
// shared between the copies.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

namespace lumora::base {

class Holder {
 public:
  virtual ~Holder() = default;
  virtual Holder* Clone() const = 0;
  virtual const std::type_info& Type() const = 0;
};

template <typename T>
class StoreT final : public Holder {
 public:
  explicit StoreT(const T& value) : value_(value) {}
  Holder* Clone() const override { return new StoreT<T>(value_); }
  const std::type_info& Type() const override { return typeid(T); }
  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  T value_;
};

class DkwValue {
 public:
  DkwValue() = default;
  template <typename T>
  explicit DkwValue(const T& value) : holder_(new StoreT<T>(value)) {}
  DkwValue(const DkwValue& other) : holder_(other.holder_ ? other.holder_->Clone() : nullptr) {}
  DkwValue(DkwValue&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
  DkwValue& operator=(const DkwValue& other) {
    if (this != &other)
      Reset(other.holder_ ? other.holder_->Clone() : nullptr);
    return *this;
  }
  DkwValue& operator=(DkwValue&& other) noexcept {
    if (this != &other)
      Reset(std::exchange(other.holder_, nullptr));
    return *this;
  }
  ~DkwValue() { delete holder_; }

  bool empty() const { return holder_ == nullptr; }
  // The type of the held value; typeid(void) when empty.
  const std::type_info& Type() const { return holder_ ? holder_->Type() : typeid(void); }
  template <typename T>
  bool Is() const {
    return holder_ && holder_->Type() == typeid(T);
  }
  // The held value when it is a T, else null.
  template <typename T>
  T* Get() {
    return Is<T>() ? &static_cast<StoreT<T>*>(holder_)->value() : nullptr;
  }
  template <typename T>
  const T* Get() const {
    return Is<T>() ? &static_cast<const StoreT<T>*>(holder_)->value() : nullptr;
  }
  template <typename T>
  void Set(const T& value) {
    Reset(new StoreT<T>(value));
  }
  // Takes ownership of `holder`, releasing the one held before.
  void Reset(Holder* holder) {
    Holder* old = holder_;
    holder_ = holder;
    delete old;
  }
  // Integers and reals in decimal (six significant digits for reals), texts as they are, any
  // other type as an empty text.
  std::string ToString() const;

 private:
  Holder* holder_ = nullptr;
};

}  // namespace lumora::base
