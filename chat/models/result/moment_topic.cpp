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
constexpr FieldTable kMomentTagTable{"MomentTag", kMomentTagFields};

constexpr Field kMomentTopicFields[] = {
    field<MomentTopic, &MomentTopic::topicId>("topicId", Kind::ExactInt),
    field<MomentTopic, &MomentTopic::topicTitle>("topicTitle", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicColor>("topicColor", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicBGColor>("topicBGColor", Kind::ExactText),
    field<MomentTopic, &MomentTopic::topicWeight>("topicWeight", Kind::ExactInt),
    field<MomentTopic, &MomentTopic::tagList>("tagList", Kind::ObjectList, kOmitAbsent),
};
constexpr FieldTable kMomentTopicTable{"MomentTopic", kMomentTopicFields};

}  // namespace

MomentTag& momentTagFromJson(MomentTag& data, const Json& json) {
  readFields(&data, kMomentTagTable, json);
  return data;
}

Json momentTagToJson(const MomentTag& entity) {
  return writeFields(&entity, kMomentTagTable);
}

MomentTopic& momentTopicFromJson(MomentTopic& data, const Json& json) {
  readFields(&data, kMomentTopicTable, json);
  return data;
}

Json momentTopicToJson(const MomentTopic& entity) {
  return writeFields(&entity, kMomentTopicTable);
}
