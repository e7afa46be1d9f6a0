// The special kinds of nested field: an object carried as JSON text inside a JSON string, an
// object carried as a key=value row inside a JSON string, and arrays of plain values and of
// objects. Each is registered and type-checked like any nested object field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "dkw/message/message_def.h"

namespace lumora::message {

// An object written as compact JSON text inside a JSON string.
class ComplexStrField : public ComplexField {
 public:
  ComplexStrField() { Initlize(); }
  using ComplexField::CheckTypeInfo;
  bool CheckTypeInfo(const Json::Value& value) override;
  // A failing nested object makes the result false; the text is still written from what
  // was serialised.
  bool Serialize(Json::Value& out, std::string& error) override;
  // The error text is replaced by the JSON reader's messages before the object is read.
  bool Deserialize(const Json::Value& in, std::string& error) override;
};

// An object written as "name=value" pairs joined by "&" inside a JSON string, in name order,
// set fields with an empty text left out. Values are percent-encoded, so "&" and "=" inside a
// value survive the round trip; the reading side decodes them.
class DcField : public ComplexField {
 public:
  DcField() { Initlize(); }
  using ComplexField::CheckTypeInfo;
  bool CheckTypeInfo(const Json::Value& value) override;
  bool Serialize(Json::Value& out, std::string& error) override;
  bool Deserialize(const Json::Value& in, std::string& error) override;
};

// Shared body of the arrays of plain values: elements are tagged values of one type.
class ArrayFieldBase : public ComplexField {
 public:
  using ComplexField::CheckTypeInfo;
  bool CheckTypeInfo(const Json::Value& value) override;
  // An empty array writes JSON null.
  bool Serialize(Json::Value& out, std::string& error) override;
  // Elements beyond the JSON array's length are kept.
  bool Deserialize(const Json::Value& in, std::string& error) override;
  void Reset() override;

  size_t size() const { return elements_.size(); }
  const std::vector<base::DkwValue>& elements() const { return elements_; }

 protected:
  explicit ArrayFieldBase(const std::type_info& element_type) : element_type_(element_type) {}
  virtual base::DkwValue MakeDefault() const = 0;

  std::vector<base::DkwValue> elements_;

 private:
  const std::type_info& element_type_;
};

template <typename T>
class ArrayFiled : public ArrayFieldBase {
 public:
  ArrayFiled() : ArrayFieldBase(typeid(T)) { Initlize(); }
  // Leaves `out` as it was when the array is empty.
  virtual void CopyToVector(std::vector<T>& out) {
    if (elements_.empty())
      return;
    out.resize(elements_.size());
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (const T* v = elements_[i].template Get<T>())
        out[i] = *v;
    }
  }
  void Assign(const std::vector<T>& values) {
    elements_.clear();
    for (const T& v : values)
      elements_.emplace_back(v);
  }

 protected:
  base::DkwValue MakeDefault() const override { return base::DkwValue(T{}); }
};

// Shared body of the arrays of objects.
class ComplexArrayFieldBase : public ComplexField {
 public:
  using ComplexField::CheckTypeInfo;
  bool CheckTypeInfo(const Json::Value& value) override;
  // An empty array writes JSON null; the first failing element ends the call.
  bool Serialize(Json::Value& out, std::string& error) override;
  // Each element is reset before it reads its JSON object.
  bool Deserialize(const Json::Value& in, std::string& error) override;
  void Reset() override;

 protected:
  virtual size_t Count() const = 0;
  // Element i, or a new last element when there is no element i.
  virtual ComplexField& Element(size_t i) = 0;
  virtual void Clear() = 0;
};

template <typename T>
class ComplexArrayFiled : public ComplexArrayFieldBase {
 public:
  ComplexArrayFiled() { Initlize(); }
  T& operator[](size_t i) {
    if (i < elements_.size())
      return elements_[i];
    elements_.emplace_back();
    return elements_.back();
  }
  size_t size() const { return elements_.size(); }

 protected:
  size_t Count() const override { return elements_.size(); }
  ComplexField& Element(size_t i) override { return (*this)[i]; }
  void Clear() override { elements_.clear(); }

 private:
  std::vector<T> elements_;
};

}  // namespace lumora::message
