#pragma once

#include "models/json_value.h"

class MomentCommentEntity;

MomentCommentEntity& momentCommentEntityFromJson(MomentCommentEntity& data, const Json& json);
Json momentCommentEntityToJson(const MomentCommentEntity& entity);
