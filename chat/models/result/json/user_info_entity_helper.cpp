#include "models/result/json/user_info_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/user_info_entity.h"

using namespace json_fields;

namespace {

constexpr Field kUserInfoDataUsersFields[] = {
    field<UserInfoDataUsers, &UserInfoDataUsers::type>("type", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::loginName>("loginName", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::email>("email", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::gender>("gender", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::nickname>("nickname", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::webname>("webname", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::imageurl>("imageurl", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::uid>("uid", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::username>("username", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::domain>("domain", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::commenturl>("commenturl", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::mood>("mood", Kind::Text),
    field<UserInfoDataUsers, &UserInfoDataUsers::busiSupplierId>("busiSupplierId", Kind::AsIs),
    field<UserInfoDataUsers, &UserInfoDataUsers::adminFlag>("adminFlag", Kind::Flag),
    field<UserInfoDataUsers, &UserInfoDataUsers::V>("V", Kind::Text),
};
constexpr FieldTable kUserInfoDataUsersTable{"UserInfoDataUsers", kUserInfoDataUsersFields};

constexpr Field kUserInfoEntityFields[] = {
    field<UserInfoEntity, &UserInfoEntity::domain>("domain", Kind::Text),
    field<UserInfoEntity, &UserInfoEntity::users>("users", Kind::ObjectList),
};
constexpr FieldTable kUserInfoEntityTable{"UserInfoEntity", kUserInfoEntityFields};

}  // namespace

UserInfoDataUsers& userInfoDataUsersFromJson(UserInfoDataUsers& data, const Json& json) {
  readFields(&data, kUserInfoDataUsersTable, json);
  return data;
}

Json userInfoDataUsersToJson(const UserInfoDataUsers& entity) {
  return writeFields(&entity, kUserInfoDataUsersTable);
}

UserInfoEntity& userInfoDataFromJson(UserInfoEntity& data, const Json& json) {
  readFields(&data, kUserInfoEntityTable, json);
  return data;
}

Json userInfoDataToJson(const UserInfoEntity& entity) {
  return writeFields(&entity, kUserInfoEntityTable);
}
