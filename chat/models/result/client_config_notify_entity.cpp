#include "models/result/client_config_notify_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kClientConfigNotifyEntityFields[] = {
    field<ClientConfigNotifyEntity, &ClientConfigNotifyEntity::version>("version",
                                                                        Kind::ExactInt,
                                                                        kRequired),
    field<ClientConfigNotifyEntity, &ClientConfigNotifyEntity::resource>("resource",
                                                                         Kind::ExactText,
                                                                         kNoPresence),
    field<ClientConfigNotifyEntity, &ClientConfigNotifyEntity::force>("force", Kind::Flag),
    field<ClientConfigNotifyEntity, &ClientConfigNotifyEntity::forcequickreply>("forcequickreply",
                                                                                Kind::Flag),
    field<ClientConfigNotifyEntity, &ClientConfigNotifyEntity::forceOldSearch>("forceOldSearch",
                                                                               Kind::Flag),
};
constexpr FieldTable kClientConfigNotifyEntityTable{"ClientConfigNotifyEntity",
                                                    kClientConfigNotifyEntityFields};

}  // namespace

ClientConfigNotifyEntity ClientConfigNotifyEntity::fromJson(const Json& json) {
  ClientConfigNotifyEntity data;
  readFields(&data, kClientConfigNotifyEntityTable, json);
  return data;
}

Json ClientConfigNotifyEntity::toJson() const {
  return writeFields(this, kClientConfigNotifyEntityTable);
}
