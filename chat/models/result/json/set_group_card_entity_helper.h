#pragma once

#include "models/json_value.h"

class SetGroupCardDataResult;

SetGroupCardDataResult& setGroupCardDataFromJson(SetGroupCardDataResult& data, const Json& json);
Json setGroupCardDataToJson(const SetGroupCardDataResult& entity);
