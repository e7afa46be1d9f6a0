#pragma once

#include "models/json_value.h"

class MomentListItemDBEntity;

MomentListItemDBEntity& momentListItemFromJson(MomentListItemDBEntity& data, const Json& json);
Json momentListItemToJson(const MomentListItemDBEntity& entity);
