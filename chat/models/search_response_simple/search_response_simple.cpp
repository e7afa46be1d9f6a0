#include "models/search_response_simple/search_response_simple.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace search_response_simple_table {
using C = SearchResponseSimple;
constexpr Field kFields[] = {
    field<C, &C::defaultportrait>("defaultportrait", Kind::ExactText),
    field<C, &C::groupId>("groupId", Kind::ExactText),
    field<C, &C::groupLabel>("groupLabel", Kind::ExactText),
    field<C, &C::groupPriority>("groupPriority", Kind::ExactInt),
    field<C, &C::hasMore>("hasMore", Kind::Flag),
    field<C, &C::info>("info", Kind::ObjectList),
    field<C, &C::resultType>("resultType", Kind::ExactInt),
    field<C, &C::todoType>("todoType", Kind::ExactInt),
};
constexpr FieldTable kTable{"SearchResponseSimple", kFields};
}  // namespace search_response_simple_table
}  // namespace

SearchResponseSimple SearchResponseSimple::fromJson(const Json& map) {
  SearchResponseSimple section;
  readFields(&section, search_response_simple_table::kTable, map);
  return section;
}

Json SearchResponseSimple::toJson() const {
  return writeFields(this, search_response_simple_table::kTable);
}
