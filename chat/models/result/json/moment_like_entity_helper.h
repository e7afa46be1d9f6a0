#pragma once

#include "models/json_value.h"

class MomentLikeEntity;

MomentLikeEntity& momentLikeEntityFromJson(MomentLikeEntity& data, const Json& json);
Json momentLikeEntityToJson(const MomentLikeEntity& entity);
