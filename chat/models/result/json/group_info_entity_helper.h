#pragma once

#include "models/json_value.h"

class GroupInfoMucs;
class GroupInfoEntity;

GroupInfoMucs& groupInfoMucsFromJson(GroupInfoMucs& data, const Json& json);
Json groupInfoMucsToJson(const GroupInfoMucs& entity);
GroupInfoEntity& groupInfoEntityFromJson(GroupInfoEntity& data, const Json& json);
Json groupInfoEntityToJson(const GroupInfoEntity& entity);
