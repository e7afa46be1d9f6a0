#pragma once

#include "models/json_value.h"

class MomentCommentItemDBEntity;

MomentCommentItemDBEntity& momentCommentItemDBEntityFromJson(MomentCommentItemDBEntity& data,
                                                             const Json& json);
Json momentCommentItemDBEntityToJson(const MomentCommentItemDBEntity& entity);
