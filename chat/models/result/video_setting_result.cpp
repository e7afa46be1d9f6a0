#include "models/result/video_setting_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kVideoSettingResultFields[] = {
    field<VideoSettingResult, &VideoSettingResult::videoFileSize>("videoFileSize", Kind::StrictInt),
    field<VideoSettingResult, &VideoSettingResult::videoTimeLen>("videoTimeLen", Kind::StrictInt),
    field<VideoSettingResult, &VideoSettingResult::highDefinition>("highDefinition",
                                                                   Kind::Flag,
                                                                   kNoPresence),
    field<VideoSettingResult, &VideoSettingResult::useAble>("useAble", Kind::Flag, kNoPresence),
    field<VideoSettingResult, &VideoSettingResult::videoMaxTimeLen>("videoMaxTimeLen",
                                                                    Kind::StrictInt),
};
constexpr FieldTable kVideoSettingResultTable{"VideoSettingResult", kVideoSettingResultFields};

}  // namespace

VideoSettingResult& videoSettingResultFromJson(VideoSettingResult& data, const Json& json) {
  readFields(&data, kVideoSettingResultTable, json);
  return data;
}

Json videoSettingResultToJson(const VideoSettingResult& entity) {
  return writeFields(&entity, kVideoSettingResultTable);
}
