#include "models/dbmodel/converstation_recoder_db_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kConverstationRecoderEntityFields[] = {
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::xmppid>("xmppid", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::name>("name", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::content>("content", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::status>("status",
                                                                           Kind::ExactInt),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::direction>("direction",
                                                                              Kind::ExactInt),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::readFlag>("read_flag",
                                                                             Kind::ExactInt),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::lastUpdateTime>(
        "last_update_time",
        Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::headsrc>("headsrc", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::mFrom>("m_from", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::type>("type", Kind::ExactInt),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::extendFlag>("extend_flag",
                                                                               Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::msgid>("msgid", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::extendInfo>("extend_info",
                                                                               Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::realjid>("realjid", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::mTo>("m_to", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::chatType>("chat_type",
                                                                             Kind::ExactInt),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::userid>("userid", Kind::Text),
    field<ConverstationRecoderEntity, &ConverstationRecoderEntity::lable>("lable", Kind::Text),
};
constexpr const char* kConverstationRecoderEntityOrder[] = {
    "xmppid",      "name",      "content", "headsrc",   "status",      "last_update_time",
    "direction",   "read_flag", "m_from",  "type",      "extend_flag", "msgid",
    "extend_info", "realjid",   "m_to",    "chat_type", "userid",      "lable"};
constexpr FieldTable kConverstationRecoderEntityTable{"ConverstationRecoderEntity",
                                                      kConverstationRecoderEntityFields,
                                                      kConverstationRecoderEntityOrder};

}  // namespace

ConverstationRecoderEntity& converstationRecoderInfoDBDataFromJson(ConverstationRecoderEntity& data,
                                                                   const Json& json) {
  readFields(&data, kConverstationRecoderEntityTable, json);
  return data;
}

Json converstationRecoderInfoDBDataToJson(const ConverstationRecoderEntity& entity) {
  return writeFields(&entity, kConverstationRecoderEntityTable);
}
