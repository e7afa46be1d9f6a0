#include "models/result/json/video_data_response_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/video_data_response_entity.h"

using namespace json_fields;

namespace {

constexpr Field kVideoDataResponseOriginFileInfoFields[] = {
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::bitRate>("bitRate",
                                                                                      Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::duration>(
        "duration",
        Kind::LenientInt),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::height>("height",
                                                                                     Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoFirstThumb>(
        "videoFirstThumb",
        Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoMd5>("videoMd5",
                                                                                       Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoName>("videoName",
                                                                                        Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoSize>(
        "videoSize",
        Kind::LenientInt),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoSuffix>(
        "videoSuffix",
        Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::videoType>("videoType",
                                                                                        Kind::Text),
    field<VideoDataResponseOriginFileInfo, &VideoDataResponseOriginFileInfo::width>("width",
                                                                                    Kind::Text),
};
constexpr FieldTable kVideoDataResponseOriginFileInfoTable{"VideoDataResponseOriginFileInfo",
                                                           kVideoDataResponseOriginFileInfoFields};

constexpr Field kVideoDataResponseTransFileInfoFields[] = {
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::bitRate>("bitRate",
                                                                                    Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::duration>(
        "duration",
        Kind::LenientInt),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::height>("height",
                                                                                   Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoFirstThumb>(
        "videoFirstThumb",
        Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoMd5>("videoMd5",
                                                                                     Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoName>("videoName",
                                                                                      Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoSize>(
        "videoSize",
        Kind::LenientInt),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoSuffix>(
        "videoSuffix",
        Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::videoType>("videoType",
                                                                                      Kind::Text),
    field<VideoDataResponseTransFileInfo, &VideoDataResponseTransFileInfo::width>("width",
                                                                                  Kind::Text),
};
constexpr FieldTable kVideoDataResponseTransFileInfoTable{"VideoDataResponseTransFileInfo",
                                                          kVideoDataResponseTransFileInfoFields};

constexpr Field kVideoDataResponseEntityFields[] = {
    field<VideoDataResponseEntity, &VideoDataResponseEntity::createTime>("createTime",
                                                                         Kind::LenientInt),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::firstThumb>("firstThumb", Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::firstThumbUrl>("firstThumbUrl",
                                                                            Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::onlineUrl>("onlineUrl", Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::originFileInfo>("originFileInfo",
                                                                             Kind::Object),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::originFileMd5>("originFileMd5",
                                                                            Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::originFilename>("originFilename",
                                                                             Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::originUrl>("originUrl", Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::ready>("ready", Kind::Flag),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::resourceId>("resourceId", Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::transFileInfo>("transFileInfo",
                                                                            Kind::Object),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::transFileMd5>("transFileMd5",
                                                                           Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::transFilename>("transFilename",
                                                                            Kind::Text),
    field<VideoDataResponseEntity, &VideoDataResponseEntity::transUrl>("transUrl", Kind::Text),
};
constexpr FieldTable kVideoDataResponseEntityTable{"VideoDataResponseEntity",
                                                   kVideoDataResponseEntityFields};

}  // namespace

VideoDataResponseOriginFileInfo& videoDataResponseOriginFileInfoFromJson(
    VideoDataResponseOriginFileInfo& data,
    const Json& json) {
  readFields(&data, kVideoDataResponseOriginFileInfoTable, json);
  return data;
}

VideoDataResponseTransFileInfo& videoDataResponseTransFileInfoFromJson(
    VideoDataResponseTransFileInfo& data,
    const Json& json) {
  readFields(&data, kVideoDataResponseTransFileInfoTable, json);
  return data;
}

VideoDataResponseEntity& videoDataResponseEntityFromJson(VideoDataResponseEntity& data,
                                                         const Json& json) {
  readFields(&data, kVideoDataResponseEntityTable, json);
  return data;
}

Json videoDataResponseEntityToJson(const VideoDataResponseEntity& entity) {
  return writeFields(&entity, kVideoDataResponseEntityTable);
}
namespace {
using I = VideoDataResponseFileInfo;
constexpr Field kFileInfoFields[] = {
    field<I, &I::bitRate>("bitRate", Kind::Text),
    field<I, &I::duration>("duration", Kind::LenientInt),
    field<I, &I::height>("height", Kind::Text),
    field<I, &I::videoFirstThumb>("videoFirstThumb", Kind::Text),
    field<I, &I::videoMd5>("videoMd5", Kind::Text),
    field<I, &I::videoName>("videoName", Kind::Text),
    field<I, &I::videoSize>("videoSize", Kind::LenientInt),
    field<I, &I::videoSuffix>("videoSuffix", Kind::Text),
    field<I, &I::videoType>("videoType", Kind::Text),
    field<I, &I::width>("width", Kind::Text),
};
constexpr FieldTable kFileInfoTable{"VideoDataResponseFileInfo", kFileInfoFields};
}  // namespace

Json videoDataResponseOriginFileInfoToJson(const VideoDataResponseFileInfo& entity) {
  return writeFields(&entity, kFileInfoTable);
}
