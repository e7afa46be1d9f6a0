#include "models/meeting_remind_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace meeting_remind_entity_table {
using C = MeetingRemindEntity;
constexpr Field kFields[] = {
    field<C, &C::keyValues>("keyValues", Kind::AsIs),
    field<C, &C::title>("title", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::url>("url", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::params>("params", Kind::AsIs),
};
constexpr FieldTable kTable{"MeetingRemindEntity", kFields};
}  // namespace meeting_remind_entity_table
}  // namespace

MeetingRemindEntity::MeetingRemindEntity() : keyValues(Json::array()), params(Json::object()) {}

MeetingRemindEntity MeetingRemindEntity::fromJson(const std::string& text) {
  MeetingRemindEntity entity;
  if (text.empty()) {
    return entity;
  }
  const Json map = decode(text, "MeetingRemindEntity");
  readFields(&entity, meeting_remind_entity_table::kTable, map);
  // The two "as is" keys still have a kind of their own.
  if (!entity.keyValues.get().is_array()) {
    typeFailure("keyValues", "a list", entity.keyValues.get());
  }
  if (!entity.params.get().is_object()) {
    typeFailure("params", "a map", entity.params.get());
  }
  return entity;
}
