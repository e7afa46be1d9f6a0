#include "models/result/moment_notice_item.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentNoticeItemFields[] = {
    field<MomentNoticeItem, &MomentNoticeItem::readState>("readState", Kind::StrictInt, kDecimal),
    field<MomentNoticeItem, &MomentNoticeItem::fromIsAnonymous>("fromIsAnonymous",
                                                                Kind::StrictInt,
                                                                kDecimal),
    field<MomentNoticeItem, &MomentNoticeItem::toIsAnonymous>("toIsAnonymous",
                                                              Kind::StrictInt,
                                                              kDecimal),
    field<MomentNoticeItem, &MomentNoticeItem::eventType>("eventType", Kind::StrictInt, kDecimal),
    field<MomentNoticeItem, &MomentNoticeItem::createTime>("createTime", Kind::StrictInt, kDecimal),
    field<MomentNoticeItem, &MomentNoticeItem::userFrom>("userFrom", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::postUUID>("postUUID", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::toAnonymousName>("toAnonymousName", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::fromAnonymousPhoto>("fromAnonymousPhoto",
                                                                   Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::userTo>("userTo", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::uuid>("uuid", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::toAnonymousPhoto>("toAnonymousPhoto",
                                                                 Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::content>("content", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::userToHost>("userToHost", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::userFromHost>("userFromHost", Kind::ExactText),
    field<MomentNoticeItem, &MomentNoticeItem::fromAnonymousName>("fromAnonymousName",
                                                                  Kind::ExactText),
};
constexpr const char* kMomentNoticeItemOrder[] = {
    "readState", "fromIsAnonymous",  "toIsAnonymous",     "eventType",          "userFrom",
    "postUUID",  "toAnonymousName",  "fromAnonymousName", "fromAnonymousPhoto", "userTo",
    "uuid",      "toAnonymousPhoto", "content",           "userToHost",         "userFromHost",
    "createTime"};
constexpr FieldTable kMomentNoticeItemTable{"MomentNoticeItem", kMomentNoticeItemFields,
                                            kMomentNoticeItemOrder};

}  // namespace

MomentNoticeItem& momentNoticeItemFromJson(MomentNoticeItem& data, const Json& json) {
  readFields(&data, kMomentNoticeItemTable, json);
  return data;
}

Json momentNoticeItemToJson(const MomentNoticeItem& entity) {
  return writeFields(&entity, kMomentNoticeItemTable);
}
