// The reflective JSON message machinery: a class declares its fields by name, each with a
// type and a required flag; values live in a name-ordered map of tagged values; objects turn
// into compact JSON and back with every incoming JSON type checked against the declared type.
// Failures append to an error text and return false; nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "dkw/message/dkw_value.h"

namespace Json {
class Value;
}

namespace lumora::message {

class ComplexField;

struct FieldInfo {
  std::string name;
  std::string type;  // run-time type name; nested objects: that of shared_ptr<ComplexField>
  bool required = false;
  std::shared_ptr<ComplexField> prototype;  // nested object fields only

  bool operator<(const FieldInfo& other) const { return name < other.name; }
};

// The type name every nested object field carries.
const std::string& NestedTypeName();

namespace detail {

template <typename T>
constexpr bool kNested = std::is_base_of_v<ComplexField, T>;

template <typename T>
constexpr bool kPlain =
    std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, uint8_t> || std::is_same_v<T, std::string> || std::is_same_v<T, Json::Value>;

template <typename T>
std::string FieldTypeName() {
  static_assert(kNested<T> || kPlain<T>, "field type the machinery cannot carry");
  if constexpr (kNested<T>)
    return NestedTypeName();
  else
    return typeid(T).name();
}

template <typename T>
std::shared_ptr<ComplexField> MakeNested() {
  return std::make_shared<T>();
}

template <typename T>
std::shared_ptr<ComplexField> MakePrototype() {
  if constexpr (kNested<T>)
    return std::make_shared<T>();
  else
    return nullptr;
}

template <typename T>
using SetArg = std::conditional_t<kNested<T>, std::shared_ptr<T>, T>;

}  // namespace detail

class MessageDef {
 public:
  MessageDef() = default;
  MessageDef(const MessageDef&) = default;
  MessageDef& operator=(const MessageDef&) = default;
  virtual ~MessageDef();

  // Sets a class's constant fields; runs once per constructor level, base first.
  virtual void Initlize();
  // Every field unset, then every nested field set to its own emptied prototype.
  virtual void Reset();
  // Stores one field from its JSON value (after its type test passed).
  virtual bool DeserializeValue(const FieldInfo& field,
                                const Json::Value& value,
                                std::string& error);
  // Replaces an array element by the JSON value, read as the type the element holds.
  virtual bool DeserializeValue(base::DkwValue& element,
                                const Json::Value& value,
                                std::string& error);
  // Writes one plain value.
  virtual bool SerializeValue(const base::DkwValue& value, Json::Value& out, std::string& error);
  virtual bool CheckTypeInfo(const FieldInfo& field, const Json::Value& value);

  // Registration, used by the field declarations; a second name is ignored.
  void RegisterField(const char* name,
                     const std::string& type,
                     bool required,
                     std::shared_ptr<ComplexField> prototype);

  bool IsSet(const std::string& name) const { return values_.count(name) != 0; }
  const std::set<FieldInfo>& fields() const { return fields_; }
  const std::map<std::string, base::DkwValue>& values() const { return values_; }

 protected:
  template <typename T>
  T& PlainGet(const std::string& name) {
    base::DkwValue& v = values_[name];
    if (!v.Is<T>())
      v.Set(T{});
    return *v.Get<T>();
  }
  template <typename T>
  void PlainSet(const std::string& name, const T& value) {
    values_[name].Set(value);
  }
  template <typename T>
  decltype(auto) FieldGet(const char* name) {
    if constexpr (detail::kNested<T>)
      return std::dynamic_pointer_cast<T>(NestedGet(name, &detail::MakeNested<T>));
    else
      return PlainGet<T>(name);
  }
  template <typename T>
  void FieldSet(const char* name, const detail::SetArg<T>& value) {
    if constexpr (detail::kNested<T>)
      NestedSet(name, value);
    else
      PlainSet<T>(name, value);
  }
  std::shared_ptr<ComplexField> NestedGet(const std::string& name,
                                          std::shared_ptr<ComplexField> (*make)());
  void NestedSet(const std::string& name, std::shared_ptr<ComplexField> value);
  // Serialises the value map into `out` (members in name order); false when a nested object
  // fails, after which the walk stops.
  bool SerializeEntries(Json::Value& out, std::string& error);
  // Appends the unset required fields and the failures of set nested objects; false when any.
  bool VerifyFields(std::string& error);

  std::map<std::string, base::DkwValue> values_;
  std::set<FieldInfo> fields_;
};

// A JSON value inside a message: by default a JSON object.
class ComplexField : public MessageDef {
 public:
  using MessageDef::CheckTypeInfo;
  virtual bool CheckTypeInfo(const Json::Value& value);
  virtual bool VerifyProperty(std::string& error);
  virtual bool Serialize(Json::Value& out, std::string& error);
  virtual bool Deserialize(const Json::Value& in, std::string& error);
};

// A top-level message, written as one compact JSON object.
class Message : public MessageDef {
 public:
  using MessageDef::CheckTypeInfo;
  virtual bool CheckTypeInfo(const Json::Value& value);
  virtual bool VerifyMessage(std::string& error);
  virtual bool Serialize(std::string& out, std::string& error);
  virtual bool Deserialize(const std::string& text, std::string& error);
  virtual bool Deserialize(const char* bytes, uint32_t length, std::string& error);
  virtual bool Deserialize(const Json::Value& in, std::string& error);
};

}  // namespace lumora::message

// Declares field `name` of type `Type` (a plain type, or a ComplexField class for a nested
// object) inside a message class, with its getter and setter of the same name. The getter of
// an unset field first stores the type's default (or a fresh nested object), so reading a
// field makes it set. Ends in the public section.
#define DKW_FIELD(Type, name, required)                                                       \
 public:                                                                                      \
  struct Property_##name {                                                                    \
    explicit Property_##name(::lumora::message::MessageDef* owner) {                          \
      owner->RegisterField(#name, ::lumora::message::detail::FieldTypeName<Type>(), required, \
                           ::lumora::message::detail::MakePrototype<Type>());                 \
    }                                                                                         \
    Property_##name(const Property_##name&) {}                                                \
    Property_##name& operator=(const Property_##name&) { return *this; }                      \
  };                                                                                          \
  Property_##name property_##name##_{this};                                                   \
  decltype(auto) name() {                                                                     \
    return FieldGet<Type>(#name);                                                             \
  }                                                                                           \
  void name(const ::lumora::message::detail::SetArg<Type>& value) {                           \
    FieldSet<Type>(#name, value);                                                             \
  }
