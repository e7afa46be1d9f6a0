#pragma once

#include "models/json_value.h"

class MomentAtMeDeleteAtList;
class MomentAtMeNewAtList;
class MomentAtMeEntity;

MomentAtMeDeleteAtList& momentAtMeDeleteAtListFromJson(MomentAtMeDeleteAtList& data,
                                                       const Json& json);
Json momentAtMeDeleteAtListToJson(const MomentAtMeDeleteAtList& entity);
MomentAtMeNewAtList& momentAtMeNewAtListFromJson(MomentAtMeNewAtList& data, const Json& json);
Json momentAtMeNewAtListToJson(const MomentAtMeNewAtList& entity);
MomentAtMeEntity& momentAtMeEntityFromJson(MomentAtMeEntity& data, const Json& json);
Json momentAtMeEntityToJson(const MomentAtMeEntity& entity);
