#pragma once

#include "models/json_value.h"

class MomentSendEntity;

MomentSendEntity& momentSendEntityFromJson(MomentSendEntity& data, const Json& json);
Json momentSendEntityToJson(const MomentSendEntity& entity);
