#include "models/work_bench_configs/todoConfigData.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kTodoConfigDataFields[] = {
    field<TodoConfigData, &TodoConfigData::id>("id", Kind::ExactInt, kNoPresence),
    field<TodoConfigData, &TodoConfigData::entranceName>("entranceName",
                                                         Kind::ExactText,
                                                         kNoPresence),
    field<TodoConfigData, &TodoConfigData::categoryId>("categoryId", Kind::ExactInt, kNoPresence),
    field<TodoConfigData, &TodoConfigData::category>("category", Kind::ExactText, kNoPresence),
    field<TodoConfigData, &TodoConfigData::categorySort>("categorySort",
                                                         Kind::ExactInt,
                                                         kNoPresence),
    field<TodoConfigData, &TodoConfigData::defaultActiveFlag>("defaultActiveFlag",
                                                              Kind::Flag,
                                                              kNoPresence),
    field<TodoConfigData, &TodoConfigData::sortNum>("sortNum", Kind::ExactInt, kNoPresence),
    field<TodoConfigData, &TodoConfigData::categorySite>("categorySite",
                                                         Kind::ExactInt,
                                                         kNoPresence),
    field<TodoConfigData, &TodoConfigData::showIcon>("showIcon", Kind::ExactText, kNoPresence),
    field<TodoConfigData, &TodoConfigData::linkUrl>("linkUrl", Kind::ExactText, kNoPresence),
    field<TodoConfigData, &TodoConfigData::newLinkUrl>("newLinkUrl", Kind::ExactText, kNoPresence),
    field<TodoConfigData, &TodoConfigData::redDotUrl>("redDotUrl", Kind::ExactText, kNoPresence),
    field<TodoConfigData, &TodoConfigData::status>("status", Kind::Flag, kNoPresence),
    field<TodoConfigData, &TodoConfigData::controlRangeFlag>("controlRangeFlag",
                                                             Kind::Flag,
                                                             kNoPresence),
    field<TodoConfigData, &TodoConfigData::whiteList>("whiteList", Kind::AsIs, kNoPresence),
    field<TodoConfigData, &TodoConfigData::extent>("extent", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTodoConfigDataTable{"TodoConfigData", kTodoConfigDataFields};

constexpr Field kTodoBageDataFields[] = {
    field<TodoBageData, &TodoBageData::id>("id", Kind::ExactInt, kNoPresence),
    field<TodoBageData, &TodoBageData::entranceName>("entranceName", Kind::ExactText, kNoPresence),
    field<TodoBageData, &TodoBageData::redDotUrl>("redDotUrl", Kind::ExactText, kNoPresence),
    field<TodoBageData, &TodoBageData::linkUrl>("linkUrl", Kind::ExactText, kNoPresence),
    field<TodoBageData, &TodoBageData::newLinkUrl>("newLinkUrl", Kind::ExactText, kNoPresence),
    field<TodoBageData, &TodoBageData::bageCount>("bageCount", Kind::ExactInt, kNoPresence),
};
constexpr FieldTable kTodoBageDataTable{"TodoBageData", kTodoBageDataFields};

}  // namespace

TodoConfigData TodoConfigData::fromJson(const Json& json) {
  TodoConfigData data;
  readFields(&data, kTodoConfigDataTable, json);
  return data;
}

Json TodoConfigData::toJson() const {
  return writeFields(this, kTodoConfigDataTable);
}

TodoBageData TodoBageData::fromJson(const Json& json) {
  TodoBageData data;
  readFields(&data, kTodoBageDataTable, json);
  return data;
}

Json TodoBageData::toJson() const {
  return writeFields(this, kTodoBageDataTable);
}
namespace {
std::size_t hashOf(const std::optional<std::string>& v) {
  return v ? std::hash<std::string>()(*v) : 0;
}
std::size_t hashOf(const std::optional<std::int64_t>& v) {
  return v ? std::hash<std::int64_t>()(*v) : 0;
}
std::size_t hashOf(const std::optional<bool>& v) {
  return v ? std::hash<bool>()(*v) : 0;
}
std::size_t hashOf(const JsonValue& v) {
  return v ? std::hash<Json>()(v.get()) : 0;
}
}  // namespace

bool TodoConfigData::operator==(const TodoConfigData& other) const {
  return this == &other || toJson() == other.toJson();
}

std::size_t TodoConfigData::hashCode() const {
  return hashOf(id) ^ hashOf(entranceName) ^ hashOf(categoryId) ^ hashOf(category) ^
         hashOf(categorySort) ^ hashOf(defaultActiveFlag) ^ hashOf(sortNum) ^ hashOf(categorySite) ^
         hashOf(showIcon) ^ hashOf(linkUrl) ^ hashOf(newLinkUrl) ^ hashOf(redDotUrl) ^
         hashOf(status) ^ hashOf(controlRangeFlag) ^ hashOf(whiteList) ^ hashOf(extent);
}

bool TodoBageData::operator==(const TodoBageData& other) const {
  return this == &other || toJson() == other.toJson();
}

std::size_t TodoBageData::hashCode() const {
  return hashOf(id) ^ hashOf(entranceName) ^ hashOf(linkUrl) ^ hashOf(newLinkUrl) ^
         hashOf(redDotUrl) ^ hashOf(bageCount);
}
