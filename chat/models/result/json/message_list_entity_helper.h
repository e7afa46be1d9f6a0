#pragma once

#include "models/json_value.h"

class ZVMessageModel;

ZVMessageModel& messageListEntityFromJson(ZVMessageModel& data, const Json& json);
Json messageListEntityToJson(const ZVMessageModel& entity);
