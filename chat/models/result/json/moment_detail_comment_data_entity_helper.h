#pragma once

#include "models/json_value.h"

class DeleteCommentEntity;
class MomentDetailCommentDataEntity;

DeleteCommentEntity& deleteCommentEntityFromJson(DeleteCommentEntity& data, const Json& json);
MomentDetailCommentDataEntity& momentDetailCommentDataEntityFromJson(
    MomentDetailCommentDataEntity& data,
    const Json& json);
Json momentDetailCommentDataEntityToJson(const MomentDetailCommentDataEntity& entity);
