#pragma once

#include "models/json_value.h"

class UserInfoDataUsers;
class UserInfoEntity;

UserInfoDataUsers& userInfoDataUsersFromJson(UserInfoDataUsers& data, const Json& json);
Json userInfoDataUsersToJson(const UserInfoDataUsers& entity);
UserInfoEntity& userInfoDataFromJson(UserInfoEntity& data, const Json& json);
Json userInfoDataToJson(const UserInfoEntity& entity);
