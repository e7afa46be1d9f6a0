#include "models/share_message_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
using C = ShareMessageEntity;
constexpr Field kFields[] = {
    field<C, &C::d>("d", Kind::ExactInt),  field<C, &C::b>("b", Kind::ExactText),
    field<C, &C::t>("t", Kind::ExactInt),  field<C, &C::s>("s", Kind::ExactInt),
    field<C, &C::n>("n", Kind::ExactText),
};
constexpr FieldTable kTable{"ShareMessageEntity", kFields};
}  // namespace

Json ShareMessageEntity::toJson() const {
  return writeFields(this, kTable);
}
