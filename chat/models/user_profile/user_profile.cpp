#include "models/user_profile/user_profile.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace user_profile_table {
using C = UserProfile;
constexpr Field kFields[] = {
    field<C, &C::user>("user", Kind::ExactText, kNoPresence),
    field<C, &C::domain>("domain", Kind::ExactText, kNoPresence),
    field<C, &C::version>("version", Kind::ExactText, kNoPresence),
    field<C, &C::mood>("mood", Kind::ExactText, kNoPresence),
    field<C, &C::url>("url", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"UserProfile", kFields};
}  // namespace user_profile_table
}  // namespace

UserProfile UserProfile::fromJson(const Json& json) {
  UserProfile data;
  readFields(&data, user_profile_table::kTable, json);
  return data;
}

Json UserProfile::toJson() const {
  return writeFields(this, user_profile_table::kTable);
}
