#pragma once

#include "models/json_value.h"

class SearchResponseEntity;

SearchResponseEntity& searchResponseEntityFromJson(SearchResponseEntity& data, const Json& json);
Json searchResponseEntityToJson(const SearchResponseEntity& entity);
