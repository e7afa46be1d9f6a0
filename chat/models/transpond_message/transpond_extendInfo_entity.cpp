#include "models/transpond_message/transpond_extendInfo_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace transpond_extend_entity_table {
using C = TranspondExtendEntity;
constexpr Field kFields[] = {
    field<C, &C::type>("type", Kind::ExactInt, kRequired),
    field<C, &C::direction>("direction", Kind::ExactInt, kRequired),
    field<C, &C::status>("status", Kind::ExactInt, kRequired),
    field<C, &C::readFlag>("read_flag", Kind::ExactInt, kRequired),
    field<C, &C::msgid>("msgid", Kind::ExactText, kRequired),
    field<C, &C::xmppid>("xmppid", Kind::ExactText, kRequired),
    field<C, &C::mFrom>("m_from", Kind::ExactText, kRequired),
    field<C, &C::name>("name", Kind::ExactText, kRequired),
    field<C, &C::headsrc>("headsrc", Kind::ExactText, kRequired),
    field<C, &C::lastUpdateTime>("last_update_time", Kind::ExactInt, kRequired),
    field<C, &C::platform>("platform", Kind::ExactInt, kNoPresence),
    field<C, &C::content>("content", Kind::ExactText, kRequired),
    field<C, &C::extendInfo>("extend_info", Kind::ExactText, kRequired),
    field<C, &C::backupInfo>("backup_info", Kind::ExactText, kRequired),
};
constexpr FieldTable kTable{"TranspondExtendEntity", kFields};
}  // namespace transpond_extend_entity_table
}  // namespace

TranspondExtendEntity& TranspondExtendEntity::fromJson(const Json& json) {
  *this = TranspondExtendEntity();
  readFields(this, transpond_extend_entity_table::kTable, json);
  fromRecordSearch = true;
  mixContent =
      std::make_shared<const TextParts>(ChatTextHelper::analysis(QString::fromStdString(*content)));
  if (!attachExtendBody())
    imageModels = httpsImageModels(*content, *mixContent);
  return *this;
}

Json TranspondExtendEntity::toJson() const {
  Json out = writeFields(this, transpond_extend_entity_table::kTable);
  out["fromRecordSearch"] = fromRecordSearch;
  return out;
}
