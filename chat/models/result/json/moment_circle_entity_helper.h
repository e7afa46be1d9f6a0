#pragma once

#include "models/json_value.h"

class MomentCircleNewPostContentImgList;
class VideoContentEntity;
class MomentCircleNewPostContentLinkContent;
class MomentCircleNewPostContent;
class MomentCircleDeletePost;
class MomentCircleNewPost;
class MomentCircleEntity;

MomentCircleNewPostContentImgList& momentCircleNewPostContentImgListFromJson(
    MomentCircleNewPostContentImgList& data,
    const Json& json);
Json momentCircleNewPostContentImgListToJson(const MomentCircleNewPostContentImgList& entity);
VideoContentEntity& momentCircleNewPostContentVideoContentFromJson(VideoContentEntity& data,
                                                                   const Json& json);
Json momentCircleNewPostContentVideoContentToJson(const VideoContentEntity& entity);
MomentCircleNewPostContentLinkContent& momentCircleNewPostContentLinkContentFromJson(
    MomentCircleNewPostContentLinkContent& data,
    const Json& json);
Json momentCircleNewPostContentLinkContentToJson(
    const MomentCircleNewPostContentLinkContent& entity);
MomentCircleNewPostContent& momentCircleNewPostContentFromJson(MomentCircleNewPostContent& data,
                                                               const Json& json);
Json momentCircleNewPostContentToJson(const MomentCircleNewPostContent& entity);
MomentCircleDeletePost& momentCircleDeletePostFromJson(MomentCircleDeletePost& data,
                                                       const Json& json);
MomentCircleNewPost& momentCircleNewPostFromJson(MomentCircleNewPost& data, const Json& json);
Json momentCircleNewPostToJson(const MomentCircleNewPost& entity);
MomentCircleEntity& momentCircleEntityFromJson(MomentCircleEntity& data, const Json& json);
Json momentCircleEntityToJson(const MomentCircleEntity& entity);
