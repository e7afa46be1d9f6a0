#include "models/contack_list/myGroupChatGroupingData.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace group_chat_grouping_table {
using C = MyGroupChatGroupingData;
constexpr Field kFields[] = {
    field<C, &C::label>("label", Kind::ExactText, kNoPresence),
    field<C, &C::count>("count", Kind::ExactInt, kNoPresence),
    field<C, &C::value>("value", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"MyGroupChatGroupingData", kFields};
}  // namespace group_chat_grouping_table
}  // namespace

Json MyGroupChatGroupingData::toJson() const {
  return writeFields(this, group_chat_grouping_table::kTable);
}
