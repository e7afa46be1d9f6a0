#pragma once

#include "models/json_value.h"

class MomentAnonymousEntity;

MomentAnonymousEntity& momentAnonymousEntityFromJson(MomentAnonymousEntity& data, const Json& json);
Json momentAnonymousEntityToJson(const MomentAnonymousEntity& entity);
