#include "models/result/json/message_list_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/zv_message_model.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace z_v_message_model_table {
using C = ZVMessageModel;
constexpr Field kFields[] = {
    field<C, &C::msgid>("msgid", Kind::Text),
    field<C, &C::xmppid>("xmppid", Kind::Text),
    field<C, &C::platform>("platform", Kind::LenientInt),
    field<C, &C::mFrom>("m_from", Kind::Text),
    field<C, &C::mTo>("m_to", Kind::Text),
    field<C, &C::content>("content", Kind::ExactText),
    field<C, &C::type>("type", Kind::LenientInt),
    field<C, &C::status>("status", Kind::LenientInt),
    field<C, &C::direction>("direction", Kind::LenientInt),
    field<C, &C::readFlag>("read_flag", Kind::LenientInt),
    field<C, &C::time>("last_update_time", Kind::LenientInt),
    field<C, &C::realjid>("realjid", Kind::Text),
    field<C, &C::extendInfo>("extend_info", Kind::Text),
    field<C, &C::backupInfo>("backup_info", Kind::Text),
};
constexpr FieldTable kTable{"ZVMessageModel", kFields};
}  // namespace z_v_message_model_table
}  // namespace

ZVMessageModel& messageListEntityFromJson(ZVMessageModel& data, const Json& json) {
  readFields(&data, z_v_message_model_table::kTable, json);
  return data;
}

Json messageListEntityToJson(const ZVMessageModel& entity) {
  return writeFields(&entity, z_v_message_model_table::kTable);
}
