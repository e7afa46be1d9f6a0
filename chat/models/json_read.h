// Strict readers for hand-written model conversions: a member is none when it
// is absent or null, and a member of another JSON type throws type_error.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace json_read {

using J = nlohmann::ordered_json;

[[noreturn]] inline void wrongType(const char* key, const char* want) {
  throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + want,
                                           nullptr);
}

inline const J* member(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null())
    return nullptr;
  return &*it;
}

inline std::optional<QString> text(const J& obj, const char* key) {
  const J* v = member(obj, key);
  if (!v)
    return std::nullopt;
  if (!v->is_string())
    wrongType(key, "a text");
  return QString::fromStdString(v->get<std::string>());
}

inline std::optional<std::int64_t> integer(const J& obj, const char* key) {
  const J* v = member(obj, key);
  if (!v)
    return std::nullopt;
  if (!v->is_number_integer())
    wrongType(key, "an integer");
  return v->get<std::int64_t>();
}

inline std::optional<bool> flag(const J& obj, const char* key) {
  const J* v = member(obj, key);
  if (!v)
    return std::nullopt;
  if (!v->is_boolean())
    wrongType(key, "a boolean");
  return v->get<bool>();
}

inline const J* object(const J& obj, const char* key) {
  const J* v = member(obj, key);
  if (v && !v->is_object())
    wrongType(key, "an object");
  return v;
}

inline J orNull(const std::optional<QString>& v) {
  return v ? J(v->toStdString()) : J(nullptr);
}
template <typename N>
inline J orNull(const std::optional<N>& v) {
  return v ? J(*v) : J(nullptr);
}

}  // namespace json_read
