#include "models/result/moment_topic.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentTagFields[] = {
    field<MomentTag, &MomentTag::tagId>("tagId", Kind::ExactInt),
    field<MomentTag, &MomentTag::tagTitle>("tagTitle", Kind::ExactText),
    field<MomentTag, &MomentTag::tagWeight>("tagWeight", Kind::ExactInt),
    field<MomentTag, &MomentTag::tagColor>("tagColor", Kind::ExactText),
};
constexpr ClassSpec kMomentTagSpec{"MomentTag", kMomentTagFields};

constexpr Field kMomentTopicFields[] = {
    field<MomentTopic, &MomentTopic::topicId>("topicId", Kind::ExactInt),
    field<MomentTopic, &MomentTopic::topicTitle>("topicTitle", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicColor>("topicColor", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicBGColor>("topicBGColor", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicWeight>("topicWeight", Kind::ExactInt),
    field<MomentTopic, &MomentTopic::tagList>("tagList", Kind::ObjectList, kOmitAbsent),
};
constexpr ClassSpec kMomentTopicSpec{"MomentTopic", kMomentTopicFields};

}  // namespace

MomentTag& momentTagFromJson(MomentTag& data, const Json& json) {
  readFields(&data, kMomentTagSpec, json);
  return data;
}

Json momentTagToJson(const MomentTag& entity) {
  return writeFields(&entity, kMomentTagSpec);
}

MomentTopic& momentTopicFromJson(MomentTopic& data, const Json& json) {
  readFields(&data, kMomentTopicSpec, json);
  return data;
}

Json momentTopicToJson(const MomentTopic& entity) {
  return writeFields(&entity, kMomentTopicSpec);
}
