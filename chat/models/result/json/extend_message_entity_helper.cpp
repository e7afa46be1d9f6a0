#include "models/result/json/extend_message_entity_helper.h"

#include "models/extend_message_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace extend_message_entity_table {
using C = ExtendMessageEntity;
constexpr Field kFields[] = {
    field<C, &C::desc>("desc", Kind::Text),
    field<C, &C::title>("title", Kind::Text),
    field<C, &C::linkurl>("linkurl", Kind::Text),
    field<C, &C::img>("img", Kind::Text),
    field<C, &C::reacturl>("reacturl", Kind::ExactText),
    field<C, &C::showbar>("showbar", Kind::Flag),
    field<C, &C::auth>("auth", Kind::Flag),
    field<C, &C::showas667>("showas667", Kind::Showas667),
    field<C, &C::mobileurl>("mobileurl", Kind::ExactText),
};
constexpr FieldTable kTable{"ExtendMessageEntity", kFields};
}  // namespace extend_message_entity_table
}  // namespace

ExtendMessageEntity& extendMessageEntityFromJson(ExtendMessageEntity& data, const Json& json) {
  readFields(&data, extend_message_entity_table::kTable, json);
  return data;
}

Json extendMessageEntityToJson(const ExtendMessageEntity& entity) {
  return writeFields(&entity, extend_message_entity_table::kTable);
}
