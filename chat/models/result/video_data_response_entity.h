// The video server's description of a video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// The fields of a video file as the video server describes it; the source
// and the transcoded file share them and their one to-JSON function.
class VideoDataResponseFileInfo {
 public:
  virtual ~VideoDataResponseFileInfo() = default;

  std::optional<std::string> bitRate;
  std::optional<std::int64_t> duration;
  std::optional<std::string> height;
  std::optional<std::string> videoFirstThumb;
  std::optional<std::string> videoMd5;
  std::optional<std::string> videoName;
  std::optional<std::int64_t> videoSize;
  std::optional<std::string> videoSuffix;
  std::optional<std::string> videoType;
  std::optional<std::string> width;
};

// The source file of a video.
class VideoDataResponseOriginFileInfo : public VideoDataResponseFileInfo,
                                        public JsonConvert<VideoDataResponseOriginFileInfo> {};

// The transcoded file of a video.
class VideoDataResponseTransFileInfo : public VideoDataResponseFileInfo,
                                       public JsonConvert<VideoDataResponseTransFileInfo> {};

// The video server's description of a video for the moments feed.
class VideoDataResponseEntity : public JsonConvert<VideoDataResponseEntity> {
 public:
  std::optional<std::int64_t> createTime;
  std::optional<std::string> firstThumb;
  std::optional<std::string> firstThumbUrl;
  std::optional<std::string> onlineUrl;
  std::optional<VideoDataResponseOriginFileInfo> originFileInfo;
  std::optional<std::string> originFileMd5;
  std::optional<std::string> originFilename;
  std::optional<std::string> originUrl;
  std::optional<bool> ready;
  std::optional<std::string> resourceId;
  std::optional<VideoDataResponseTransFileInfo> transFileInfo;
  std::optional<std::string> transFileMd5;
  std::optional<std::string> transFilename;
  std::optional<std::string> transUrl;
};
