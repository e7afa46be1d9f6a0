#include "models/request/set_group_card_request.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace set_group_card_data_table {
using C = SetGroupCardData;
constexpr Field kFields[] = {
    field<C, &C::mucName>("muc_name", Kind::ExactText, kNoPresence),
    field<C, &C::nick>("nick", Kind::ExactText, kNoPresence),
    field<C, &C::desc>("desc", Kind::ExactText, kNoPresence),
    field<C, &C::title>("title", Kind::ExactText, kNoPresence),
    field<C, &C::pic>("pic", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"SetGroupCardData", kFields};
}  // namespace set_group_card_data_table
}  // namespace

SetGroupCardData SetGroupCardData::fromJson(const Json& map) {
  SetGroupCardData data;
  readFields(&data, set_group_card_data_table::kTable, map);
  return data;
}

Json SetGroupCardData::toJson() const {
  return writeFields(this, set_group_card_data_table::kTable);
}
