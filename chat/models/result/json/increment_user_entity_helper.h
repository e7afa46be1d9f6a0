#pragma once

#include "models/json_value.h"

class IncrementUser;
class IncrementUserEntity;

IncrementUser& incrementUserFromJson(IncrementUser& data, const Json& json);
Json incrementUserToJson(const IncrementUser& entity);
IncrementUserEntity& incrementUserEntityFromJson(IncrementUserEntity& data, const Json& json);
Json incrementUserEntityToJson(const IncrementUserEntity& entity);
