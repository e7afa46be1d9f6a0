#include "models/dbmodel/user_info_db_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kUserInfoDbEntityFields[] = {
    field<UserInfoDbEntity, &UserInfoDbEntity::userid>("userid", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::xmppid>("xmppid", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::name>("name", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::gender>("gender", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::descinfo>("descinfo", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::mood>("mood", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::headsrc>("headsrc", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::searchIndex>("search_index", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::lastUpdateTime>("last_update_time", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::incrementVersion>("increment_version", Kind::Text),
    field<UserInfoDbEntity, &UserInfoDbEntity::isInGroup>("isInGroup", Kind::ExactInt),
};
constexpr FieldTable kUserInfoDbEntityTable{"UserInfoDbEntity", kUserInfoDbEntityFields};

}  // namespace

UserInfoDbEntity& userInfoDBDataFromJson(UserInfoDbEntity& data, const Json& json) {
  readFields(&data, kUserInfoDbEntityTable, json);
  return data;
}

std::vector<UserInfoDbEntity> userInfoDbEntitiesFromRows(std::vector<Json> rows) {
  std::vector<UserInfoDbEntity> users(rows.size());
  MapTaker taker(kUserInfoDbEntityTable);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    taker.take(&users[i], rows[i]);
    rows[i] = Json();  // freed while its memory is still in the cache
  }
  return users;
}

Json userInfoDBDataToJson(const UserInfoDbEntity& entity) {
  return writeFields(&entity, kUserInfoDbEntityTable);
}
