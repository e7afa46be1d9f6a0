#include "models/result/personal_info_mood.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace personal_mood_table {
using C = PersonalMood;
constexpr Field kFields[] = {
    field<C, &C::icon>("icon", Kind::ExactText, kNoPresence),
    field<C, &C::text>("text", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"PersonalMood", kFields};
}  // namespace personal_mood_table
}  // namespace

PersonalMood PersonalMood::fromJson(const Json& json) {
  PersonalMood data;
  readFields(&data, personal_mood_table::kTable, json);
  return data;
}
