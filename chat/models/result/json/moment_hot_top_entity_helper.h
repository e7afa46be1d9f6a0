#pragma once

#include "models/json_value.h"

class MomentHotTopRows;
class MomentHotTopEntity;

MomentHotTopRows& momentHotTopRowsFromJson(MomentHotTopRows& data, const Json& json);
Json momentHotTopRowsToJson(const MomentHotTopRows& entity);
MomentHotTopEntity& momentHotTopEntityFromJson(MomentHotTopEntity& data, const Json& json);
Json momentHotTopEntityToJson(const MomentHotTopEntity& entity);
