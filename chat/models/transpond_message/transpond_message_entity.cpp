#include "models/transpond_message/transpond_message_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace transpond_message_entity_table {
using C = TranspondMessageEntity;
// The card's keys here follow the record's own rules, not the card's.
constexpr Field kFields[] = {
    field<C, &C::title>("title", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::desc>("desc", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::linkurl>("linkurl", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::img>("img", Kind::ExactText, kEmptyWhenAbsent),
    field<C, &C::viewId>("viewId", Kind::ExactText, kNoPresence),
    field<C, &C::linkUrlTranspond>("linkUrlTranspond", Kind::ExactText, kNoPresence),
    field<C, &C::fileMD5Transpond>("fileMD5Transpond", Kind::ExactText, kNoPresence | kPlainName),
    field<C, &C::descTranspond>("descTranspond", Kind::ExactText, kNoPresence),
    field<C, &C::mobileurl>("mobileurl", Kind::ExactText),
    field<C, &C::reacturl>("reacturl", Kind::ExactText),
    field<C, &C::showbar>("showbar", Kind::BoolValue),
    field<C, &C::auth>("auth", Kind::BoolValue),
    field<C, &C::showas667>("showas667", Kind::BoolValue),
    field<C, &C::isNewTranspond>("isNewTranspond", Kind::Flag),
    field<C, &C::extendInfo>("extendInfo", Kind::ObjectList),
};
constexpr const char* kOrder[] = {
    "title",         "desc",           "linkurl",          "img",
    "mobileurl",     "reacturl",       "showbar",          "auth",
    "showas667",     "isNewTranspond", "linkUrlTranspond", "fileMD5Transpond",
    "descTranspond", "viewId",         "extendInfo",
};
constexpr FieldTable kTable{"TranspondMessageEntity", kFields, kOrder};
}  // namespace transpond_message_entity_table
}  // namespace

TranspondMessageEntity& TranspondMessageEntity::fromJson(const Json& json) {
  static_cast<ExtendMessageEntity&>(*this) = ExtendMessageEntity();
  readFields(this, transpond_message_entity_table::kTable, json);
  return *this;
}

Json TranspondMessageEntity::toJson() const {
  return writeFields(this, transpond_message_entity_table::kTable);
}
