#include "models/result/json/moment_at_me_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_at_me_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentAtMeDeleteAtListFields[] = {
    field<MomentAtMeDeleteAtList, &MomentAtMeDeleteAtList::uuid>("uuid", Kind::Text),
    field<MomentAtMeDeleteAtList, &MomentAtMeDeleteAtList::id>("id", Kind::LenientInt, kDecimal),
    field<MomentAtMeDeleteAtList, &MomentAtMeDeleteAtList::isDelete>("isDelete",
                                                                     Kind::LenientInt,
                                                                     kDecimal),
};
constexpr FieldTable kMomentAtMeDeleteAtListTable{"MomentAtMeDeleteAtList",
                                                  kMomentAtMeDeleteAtListFields};

constexpr Field kMomentAtMeNewAtListFields[] = {
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::userFrom>("userFrom", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::readState>("readState",
                                                                Kind::LenientInt,
                                                                kDecimal),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::postUUID>("postUUID", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::fromIsAnonymous>("fromIsAnonymous",
                                                                      Kind::LenientInt,
                                                                      kDecimal),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::toAnonymousName>("toAnonymousName",
                                                                      Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::toIsAnonymous>("toIsAnonymous",
                                                                    Kind::LenientInt,
                                                                    kDecimal),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::eventType>("eventType",
                                                                Kind::LenientInt,
                                                                kDecimal),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::fromAnonymousPhoto>("fromAnonymousPhoto",
                                                                         Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::userTo>("userTo", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::uuid>("uuid", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::toAnonymousPhoto>("toAnonymousPhoto",
                                                                       Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::content>("content", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::userToHost>("userToHost", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::createTime>("createTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::userFromHost>("userFromHost", Kind::Text),
    field<MomentAtMeNewAtList, &MomentAtMeNewAtList::fromAnonymousName>("fromAnonymousName",
                                                                        Kind::Text),
};
constexpr FieldTable kMomentAtMeNewAtListTable{"MomentAtMeNewAtList", kMomentAtMeNewAtListFields};

constexpr Field kMomentAtMeEntityFields[] = {
    field<MomentAtMeEntity, &MomentAtMeEntity::deleteAtList>("deleteAtList", Kind::ObjectList),
    field<MomentAtMeEntity, &MomentAtMeEntity::newAtList>("newAtList", Kind::ObjectList),
};
constexpr FieldTable kMomentAtMeEntityTable{"MomentAtMeEntity", kMomentAtMeEntityFields};

}  // namespace

MomentAtMeDeleteAtList& momentAtMeDeleteAtListFromJson(MomentAtMeDeleteAtList& data,
                                                       const Json& json) {
  readFields(&data, kMomentAtMeDeleteAtListTable, json);
  return data;
}

Json momentAtMeDeleteAtListToJson(const MomentAtMeDeleteAtList& entity) {
  return writeFields(&entity, kMomentAtMeDeleteAtListTable);
}

MomentAtMeNewAtList& momentAtMeNewAtListFromJson(MomentAtMeNewAtList& data, const Json& json) {
  readFields(&data, kMomentAtMeNewAtListTable, json);
  return data;
}

Json momentAtMeNewAtListToJson(const MomentAtMeNewAtList& entity) {
  return writeFields(&entity, kMomentAtMeNewAtListTable);
}

MomentAtMeEntity& momentAtMeEntityFromJson(MomentAtMeEntity& data, const Json& json) {
  readFields(&data, kMomentAtMeEntityTable, json);
  return data;
}

Json momentAtMeEntityToJson(const MomentAtMeEntity& entity) {
  return writeFields(&entity, kMomentAtMeEntityTable);
}
