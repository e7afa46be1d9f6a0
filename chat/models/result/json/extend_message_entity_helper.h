#pragma once

#include "models/json_value.h"

class ExtendMessageEntity;

ExtendMessageEntity& extendMessageEntityFromJson(ExtendMessageEntity& data, const Json& json);
Json extendMessageEntityToJson(const ExtendMessageEntity& entity);
