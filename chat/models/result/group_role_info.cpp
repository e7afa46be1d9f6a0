#include "models/result/group_role_info.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace group_role_info_table {
using C = GroupRoleInfo;
constexpr Field kFields[] = {
    field<C, &C::zorviId>("zorviId", Kind::ExactText, kNoPresence),
    field<C, &C::zorviName>("zorviName", Kind::AsIs),
    field<C, &C::roleName>("roleName", Kind::ExactText, kNoPresence),
    field<C, &C::leaveInfo>("leaveInfo", Kind::AsIs),
};
constexpr FieldTable kTable{"GroupRoleInfo", kFields};
}  // namespace group_role_info_table
}  // namespace

GroupRoleInfo GroupRoleInfo::fromMap(const Json& map) {
  GroupRoleInfo info;
  readFields(&info, group_role_info_table::kTable, map);
  return info;
}

Json GroupRoleInfo::toMap() const {
  return writeFields(this, group_role_info_table::kTable);
}

std::string GroupRoleInfo::toJson() const {
  return encode(toMap());
}
