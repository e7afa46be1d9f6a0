#include "models/todo_status.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

[[noreturn]] void wrong(const char* key, const char* want) {
  throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + want,
                                           nullptr);
}

std::optional<std::string> text(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    wrong(key, "a text");
  return it->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null())
    return std::nullopt;
  if (!it->is_number_integer())
    wrong(key, "an integer");
  return it->get<std::int64_t>();
}

Json orNull(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json orNull(const std::optional<std::int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

TodoStatus TodoStatus::fromMap(const Json& item) {
  if (!item.is_object())
    wrong("item", "a map");
  auto extend = item.find("extendInfo");
  if (extend == item.end() || !extend->is_object())
    wrong("extendInfo", "an object");
  TodoStatus s;
  s.msgid = text(item, "msgid");
  s.conversationId = text(*extend, "conversationId");
  s.deleteStatus = integer(item, "deleteStatus");
  s.completeStatus = integer(item, "completeStatus");
  s.source = integer(item, "source");
  return s;
}

TodoStatus TodoStatus::fromDatabaseMap(const Json& row) {
  TodoStatus s;
  s.msgid = text(row, "msgid");
  s.conversationId = text(row, "conversation_id");
  s.deleteStatus = integer(row, "delete_status");
  s.completeStatus = integer(row, "complete_status");
  s.source = integer(row, "source");
  return s;
}

Json TodoStatus::toMap() const {
  Json m = Json::object();
  m["msgid"] = orNull(msgid);
  m["conversationId"] = orNull(conversationId);
  m["deleteStatus"] = orNull(deleteStatus);
  m["completeStatus"] = orNull(completeStatus);
  m["source"] = orNull(source);
  return m;
}

std::string TodoStatus::toJson() const {
  return toMap().dump();
}
