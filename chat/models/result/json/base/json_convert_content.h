// JsonConvert: turns loosely typed maps (decoded JSON, database rows) into the
// registered model classes and back. The registry itself, its fixed order and
// the dispatch live in the .cpp; this header stays light because every model
// header includes it.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "models/json_value.h"

// Root of every convertible model: gives each object a run-time class, which
// the instance conversions match exactly (not by derivation).
class JsonModel {
 public:
  virtual ~JsonModel() = default;

 protected:
  JsonModel() = default;
  JsonModel(const JsonModel&) = default;
  JsonModel(JsonModel&&) = default;
  JsonModel& operator=(const JsonModel&) = default;
  JsonModel& operator=(JsonModel&&) = default;
};

// Every failure of a conversion is one of these.
class JsonConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A value of a kind its field does not admit, a non-map where a map is needed,
// a missing required key, or a model class without a to-JSON function.
class JsonTypeError : public JsonConvertError {
 public:
  using JsonConvertError::JsonConvertError;
};
// Text that should hold a number or JSON and does not.
class JsonFormatError : public JsonConvertError {
 public:
  using JsonConvertError::JsonConvertError;
};
// A list asked for as a type that no registered list fits; the message is the
// fixed text "not fond" that callers compare.
class JsonListTypeError : public JsonConvertError {
 public:
  JsonListTypeError() : JsonConvertError("not fond") {}
};

namespace json_convert {

// Class-identity operations behind JsonConvert<T>::fromJson and ::toJson.
JsonModel& fillByClass(JsonModel& object, const Json& map);
Json writeByClass(const JsonModel& object);

// The single path: a new object of the registered class `type` made from
// `input`, or null when `type` is not registered.
std::unique_ptr<JsonModel> makeSingle(const std::type_info& type, const Json& input);
// The list path: `elem` is the element type asked for (a registered class, an
// intermediate base, or JsonModel for "anything"); `exact` admits only the
// class itself. `requestIsList` false models a list given for one class.
std::vector<std::unique_ptr<JsonModel>> makeList(const std::type_info& elem,
                                                 bool exact,
                                                 bool requestIsList,
                                                 const Json& input);
bool isList(const Json& value);
[[noreturn]] void failAbsent(const std::type_info& type);

// Names of the registry in registry order (for tests and diagnostics).
std::vector<std::string> registryNames();
// The class registered under `name`, or null (for tests and diagnostics).
const std::type_info* registeredType(const std::string& name);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};

template <class L>
L listFrom(const Json& input, bool requestIsList) {
  using E = typename L::value_type;
  L out;
  if constexpr (IsUniquePtr<E>::value) {
    using B = typename E::element_type;
    auto made = makeList(typeid(B), false, requestIsList, input);
    out.reserve(made.size());
    for (auto& p : made) {
      out.emplace_back(dynamic_cast<B*>(p.get()));
      p.release();
    }
  } else {
    auto made = makeList(typeid(E), true, requestIsList, input);
    out.reserve(made.size());
    for (auto& p : made) {
      out.push_back(std::move(static_cast<E&>(*p)));
    }
  }
  return out;
}

}  // namespace json_convert

// fromJsonAsT<R>(input): R is a registered class (by value or as unique_ptr),
// a std::vector of one (by value, or of unique_ptr to a class, an intermediate
// base or JsonModel), or a std::optional of such a vector (a list that may be
// absent: a non-list input then gives nullopt instead of a failure).
template <class R>
R fromJsonAsT(const Json& input) {
  using namespace json_convert;
  if constexpr (IsOptional<R>::value) {
    using L = typename R::value_type;
    static_assert(IsVector<L>::value, "an optional request must be a list");
    if (isList(input)) {
      return listFrom<L>(input, true);
    }
    return std::nullopt;
  } else if constexpr (IsVector<R>::value) {
    if (isList(input)) {
      return listFrom<R>(input, true);
    }
    // The single path knows no list type by name: absent, hence a failure.
    failAbsent(typeid(R));
  } else if constexpr (IsUniquePtr<R>::value) {
    using T = typename R::element_type;
    if (isList(input)) {
      makeList(typeid(T), true, false, input);  // always fails: "not fond"
    }
    auto p = makeSingle(typeid(T), input);
    if (!p) {
      failAbsent(typeid(T));
    }
    return R(static_cast<T*>(p.release()));
  } else {
    static_assert(std::is_base_of_v<JsonModel, R>, "not a model class");
    if (isList(input)) {
      makeList(typeid(R), true, false, input);  // always fails: "not fond"
    }
    auto p = makeSingle(typeid(R), input);
    if (!p) {
      failAbsent(typeid(R));
    }
    return std::move(static_cast<R&>(*p));
  }
}

// The part of JsonConvert that does not depend on the class (kept out of line
// so that the model headers need no complete JSON type).
class JsonConvertBase : public JsonModel {
 public:
  // A new map by the class's registered function; JsonTypeError when the
  // object's class has none.
  Json toJson() const;

 protected:
  JsonConvertBase() = default;
};

// Base of the registered model classes: class X derives from JsonConvert<X>.
template <class T>
class JsonConvert : public JsonConvertBase {
 public:
  // Fills this object from `map` by its class's registered function and
  // returns it; an unregistered class is returned unchanged.
  T& fromJson(const Json& map) {
    json_convert::fillByClass(*this, map);
    return static_cast<T&>(*this);
  }
  template <class R>
  static R fromJsonAsT(const Json& input) {
    return ::fromJsonAsT<R>(input);
  }

 protected:
  JsonConvert() = default;
};
