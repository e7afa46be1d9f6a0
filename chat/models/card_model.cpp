#include "models/card_model.h"

#include "models/dbmodel/group_info_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace card_info_table {
using C = CardInfo;
constexpr Field kFields[] = {
    field<C, &C::name>("name", Kind::ExactText),
    field<C, &C::headsrc>("headsrc", Kind::ExactText),
    field<C, &C::isInGroup>("isInGroup", Kind::Flag),
    field<C, &C::mark>("mark", Kind::ExactText),
    field<C, &C::userId>("userId", Kind::ExactText),
    field<C, &C::xmppId>("xmppId", Kind::ExactText),
    field<C, &C::descInfo>("descInfo", Kind::ExactText),
    field<C, &C::searchIndex>("searchIndex", Kind::ExactText),
    field<C, &C::mood>("mood", Kind::ExactText),
    field<C, &C::gender>("gender", Kind::ExactText),
    field<C, &C::groupId>("groupId", Kind::ExactText),
    field<C, &C::introduce>("introduce", Kind::ExactText),
    field<C, &C::topic>("topic", Kind::ExactText),
    field<C, &C::version>("version", Kind::ExactText),
    field<C, &C::descinfo>("descinfo", Kind::ExactText),
};
constexpr FieldTable kTable{"CardInfo", kFields};
}  // namespace card_info_table
}  // namespace

Json CardInfo::toMap() const {
  return writeFields(this, card_info_table::kTable);
}

CardInfo CardInfo::fromJson(const Json& map) {
  CardInfo card;
  readFields(&card, card_info_table::kTable, map);
  return card;
}

CardInfo convertUserInfoToCard(const UserInfoDbEntity& user) {
  CardInfo card;
  card.name = user.name;
  card.headsrc = user.headsrc;
  card.userId = user.userid;
  card.xmppId = user.xmppid;
  card.mood = user.mood;
  card.gender = user.gender;
  card.descInfo = user.descinfo;
  card.searchIndex = user.searchIndex;
  return card;
}

CardInfo converGroupInfoToCard(const GroupInfoDbEntity& group) {
  CardInfo card;
  card.name = group.name;
  card.headsrc = group.headsrc;
  card.groupId = group.groupid;
  card.introduce = group.introduce;
  card.topic = group.topic;
  return card;
}
