#pragma once

#include "models/json_value.h"

class VideoDataResponseOriginFileInfo;
class VideoDataResponseTransFileInfo;
class VideoDataResponseEntity;

VideoDataResponseOriginFileInfo& videoDataResponseOriginFileInfoFromJson(
    VideoDataResponseOriginFileInfo& data,
    const Json& json);
VideoDataResponseTransFileInfo& videoDataResponseTransFileInfoFromJson(
    VideoDataResponseTransFileInfo& data,
    const Json& json);
VideoDataResponseEntity& videoDataResponseEntityFromJson(VideoDataResponseEntity& data,
                                                         const Json& json);
Json videoDataResponseEntityToJson(const VideoDataResponseEntity& entity);
class VideoDataResponseFileInfo;
// Serves the source and the transcoded file alike.
Json videoDataResponseOriginFileInfoToJson(const VideoDataResponseFileInfo& entity);
