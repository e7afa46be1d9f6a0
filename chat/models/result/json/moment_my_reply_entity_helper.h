#pragma once

#include "models/json_value.h"

class MomentMyReplyDeleteComments;
class MomentMyReplyNewComment;
class MomentMyReplyEntity;

MomentMyReplyDeleteComments& momentMyReplyDeleteCommentsFromJson(MomentMyReplyDeleteComments& data,
                                                                 const Json& json);
MomentMyReplyNewComment& momentMyReplyNewCommentFromJson(MomentMyReplyNewComment& data,
                                                         const Json& json);
Json momentMyReplyNewCommentToJson(const MomentMyReplyNewComment& entity);
MomentMyReplyEntity& momentMyReplyEntityFromJson(MomentMyReplyEntity& data, const Json& json);
Json momentMyReplyEntityToJson(const MomentMyReplyEntity& entity);
