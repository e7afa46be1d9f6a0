#include "models/result/revoke_info.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace revoke_info_table {
using C = RevokeInfo;
constexpr Field kFields[] = {
    field<C, &C::fromId>("fromId", Kind::Text),
    field<C, &C::message>("message", Kind::Text),
    field<C, &C::originalMessage>("originalMessage", Kind::Text),
    field<C, &C::messageId>("messageId", Kind::Text),
    field<C, &C::msgType>("msgType", Kind::StrictInt),
    field<C, &C::fromPlat>("fromPlat", Kind::StrictInt),
};
constexpr FieldTable kTable{"RevokeInfo", kFields};
}  // namespace revoke_info_table
}  // namespace

RevokeInfo& revokeInfoFromJson(RevokeInfo& data, const Json& json) {
  readFields(&data, revoke_info_table::kTable, json);
  return data;
}

Json revokeInfoToJson(const RevokeInfo& entity) {
  return writeFields(&entity, revoke_info_table::kTable);
}
