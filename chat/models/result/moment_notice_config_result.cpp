#include "models/result/moment_notice_config_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentNoticeConfigFields[] = {
    field<MomentNoticeConfig, &MomentNoticeConfig::flag>("flag", Kind::StrictInt, kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::id>("id", Kind::StrictInt, kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::updateTime>("updateTime",
                                                               Kind::StrictInt,
                                                               kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::version>("version", Kind::StrictInt, kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::hotPostFlag>("hotPostFlag",
                                                                Kind::StrictInt,
                                                                kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::topicFlag>("topicFlag",
                                                              Kind::StrictInt,
                                                              kDecimal),
    field<MomentNoticeConfig, &MomentNoticeConfig::host>("host", Kind::ExactText),
    field<MomentNoticeConfig, &MomentNoticeConfig::notifyKey>("notifyKey", Kind::ExactText),
    field<MomentNoticeConfig, &MomentNoticeConfig::notifyUser>("notifyUser", Kind::ExactText),
};
constexpr const char* kMomentNoticeConfigOrder[] = {"flag",       "id",          "updateTime",
                                                    "version",    "host",        "notifyKey",
                                                    "notifyUser", "hotPostFlag", "topicFlag"};
constexpr FieldTable kMomentNoticeConfigTable{"MomentNoticeConfig", kMomentNoticeConfigFields,
                                              kMomentNoticeConfigOrder};

}  // namespace

MomentNoticeConfig& momentNoticeConfigFromJson(MomentNoticeConfig& data, const Json& json) {
  readFields(&data, kMomentNoticeConfigTable, json);
  return data;
}

Json momentNoticeConfigToJson(const MomentNoticeConfig& entity) {
  return writeFields(&entity, kMomentNoticeConfigTable);
}
