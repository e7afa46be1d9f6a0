#include "models/result/group_member.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupMemberFields[] = {
    field<GroupMember, &GroupMember::memberId>("memberId", Kind::Text),
    field<GroupMember, &GroupMember::groupId>("groupId", Kind::Text),
    field<GroupMember, &GroupMember::name>("name", Kind::Text),
    field<GroupMember, &GroupMember::affiliation>("affiliation", Kind::Text),
    field<GroupMember, &GroupMember::lastUpdateTime>("lastUpdateTime", Kind::Text),
    field<GroupMember, &GroupMember::fuzzy>("fuzzy", Kind::Text),
    field<GroupMember, &GroupMember::descinfo>("descinfo", Kind::Text),
    field<GroupMember, &GroupMember::headsrc>("headsrc", Kind::Text),
    field<GroupMember, &GroupMember::isInGroup>("isInGroup", Kind::ExactInt),
};
constexpr FieldTable kGroupMemberTable{"GroupMember", kGroupMemberFields};

}  // namespace

GroupMember& groupMemberFromJson(GroupMember& data, const Json& json) {
  readFields(&data, kGroupMemberTable, json);
  return data;
}

Json groupMemberToJson(const GroupMember& entity) {
  return writeFields(&entity, kGroupMemberTable);
}
