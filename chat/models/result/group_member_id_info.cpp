#include "models/result/group_member_id_info.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace group_member_id_info_table {
using C = GroupMemberIdInfo;
constexpr Field kFields[] = {
    field<C, &C::mucId>("muc_id", Kind::ExactText, kNoPresence),
    field<C, &C::mucDomain>("muc_domain", Kind::ExactText, kNoPresence),
    field<C, &C::users>("users", Kind::ObjectList, kNoPresence | kOmitAbsent),
};
constexpr FieldTable kTable{"GroupMemberIdInfo", kFields};
}  // namespace group_member_id_info_table
}  // namespace

GroupMemberIdInfo GroupMemberIdInfo::fromJson(const Json& json) {
  GroupMemberIdInfo info;
  readFields(&info, group_member_id_info_table::kTable, json);
  return info;
}

Json GroupMemberIdInfo::toJson() const {
  return writeFields(this, group_member_id_info_table::kTable);
}
