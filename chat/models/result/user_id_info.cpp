#include "models/result/user_id_info.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace user_id_info_table {
using C = UserIdInfo;
constexpr Field kFields[] = {
    field<C, &C::user>("user", Kind::ExactText, kNoPresence),
    field<C, &C::host>("host", Kind::ExactText, kNoPresence),
    field<C, &C::role>("role", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"UserIdInfo", kFields};
}  // namespace user_id_info_table
}  // namespace

void UserIdInfo::fromJson(const Json& json) {
  readFields(this, user_id_info_table::kTable, json);
}

Json UserIdInfo::toJson() const {
  return writeFields(this, user_id_info_table::kTable);
}
