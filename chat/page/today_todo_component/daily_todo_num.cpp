#include "page/today_todo_component/daily_todo_num.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace {

std::int64_t dtnCounter(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null())
    return 0;
  if (!it->is_number_integer())
    throw std::runtime_error(std::string("to-do counter is not an integer: ") + key);
  return it->get<std::int64_t>();
}

}  // namespace

DailyTodoNum DailyTodoNum::fromJson(const Json& data) {
  if (!data.is_object())
    throw std::runtime_error("to-do counters are not an object");
  DailyTodoNum n;
  n.all = dtnCounter(data, "all");
  n.approval = dtnCounter(data, "approval");
  n.project = dtnCounter(data, "project");
  n.daily = dtnCounter(data, "daily");
  return n;
}

Json DailyTodoNum::toJson() const {
  Json out = Json::object();
  out["all"] = all;
  out["approval"] = approval;
  out["project"] = project;
  out["daily"] = daily;
  return out;
}
