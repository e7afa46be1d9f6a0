#include "models/result/service_emotion_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kServiceEmotionEntityFields[] = {
    field<ServiceEmotionEntity, &ServiceEmotionEntity::pkgid>("pkgid",
                                                              Kind::ExactText,
                                                              kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::name>("name", Kind::ExactText, kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::file>("file", Kind::ExactText, kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::desc>("desc", Kind::ExactText, kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::thumb>("thumb",
                                                              Kind::ExactText,
                                                              kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::md5>("md5", Kind::ExactText, kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::fileSize>("file_size",
                                                                 Kind::ExactInt,
                                                                 kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::progress>("progress",
                                                                 Kind::ExactInt,
                                                                 kNoPresence),
    field<ServiceEmotionEntity, &ServiceEmotionEntity::exist>("exist", Kind::Flag, kNoPresence),
};
constexpr const char* kServiceEmotionEntityOrder[] = {
    "pkgid", "name", "file", "desc", "thumb", "md5", "file_size", "exist", "progress"};
constexpr FieldTable kServiceEmotionEntityTable{"ServiceEmotionEntity", kServiceEmotionEntityFields,
                                                kServiceEmotionEntityOrder};

}  // namespace

ServiceEmotionEntity ServiceEmotionEntity::fromJson(const Json& json) {
  ServiceEmotionEntity data;
  readFields(&data, kServiceEmotionEntityTable, json);
  return data;
}

Json ServiceEmotionEntity::toJson() const {
  return writeFields(this, kServiceEmotionEntityTable);
}
