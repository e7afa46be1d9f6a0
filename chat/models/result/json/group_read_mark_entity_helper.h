#pragma once

#include "models/json_value.h"

class GroupReadMarkEntity;

GroupReadMarkEntity& groupReadMarkEntityFromJson(GroupReadMarkEntity& data, const Json& json);
Json groupReadMarkEntityToJson(const GroupReadMarkEntity& entity);
