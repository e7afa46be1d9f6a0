#include "models/share_message_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace share_message_entity_table {
using C = ShareMessageEntity;
constexpr Field kFields[] = {
    field<C, &C::d>("d", Kind::ExactInt),  field<C, &C::b>("b", Kind::ExactText),
    field<C, &C::t>("t", Kind::ExactInt),  field<C, &C::s>("s", Kind::ExactInt),
    field<C, &C::n>("n", Kind::ExactText),
};
constexpr FieldTable kTable{"ShareMessageEntity", kFields};
}  // namespace share_message_entity_table
}  // namespace

Json ShareMessageEntity::toJson() const {
  return writeFields(this, share_message_entity_table::kTable);
}
