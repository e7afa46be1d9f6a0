#pragma once

#include "models/json_value.h"

class OpsUserInfoEntity;

OpsUserInfoEntity& leadInfoEntityFromJson(OpsUserInfoEntity& data, const Json& json);
Json leadInfoEntityToJson(const OpsUserInfoEntity& entity);
