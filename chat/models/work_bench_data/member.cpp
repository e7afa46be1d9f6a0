#include "models/work_bench_data/member.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMemberFields[] = {
    field<Member, &Member::memberName>("memberName", Kind::ExactText, kNoPresence),
    field<Member, &Member::memberAction>("memberAction", Kind::ExactText, kNoPresence),
    field<Member, &Member::memberId>("memberId", Kind::ExactInt, kNoPresence),
    field<Member, &Member::memberIcon>("memberIcon", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kMemberTable{"Member", kMemberFields};

}  // namespace

Member Member::fromJson(const Json& json) {
  Member data;
  readFields(&data, kMemberTable, json);
  return data;
}

Json Member::toJson() const {
  return writeFields(this, kMemberTable);
}
