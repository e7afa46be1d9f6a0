#include "models/client_config_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kClientConfigTqUserRoleFields[] = {
    field<ClientConfigTqUserRole, &ClientConfigTqUserRole::name>("name", Kind::Text),
    field<ClientConfigTqUserRole, &ClientConfigTqUserRole::portrait>("portrait", Kind::Text),
    field<ClientConfigTqUserRole, &ClientConfigTqUserRole::users>("users", Kind::TextList),
};
constexpr FieldTable kClientConfigTqUserRoleTable{"ClientConfigTqUserRole",
                                                  kClientConfigTqUserRoleFields};

constexpr Field kClientConfigTqFields[] = {
    field<ClientConfigTq, &ClientConfigTq::invalid>("invalid", Kind::LenientInt),
    field<ClientConfigTq, &ClientConfigTq::circleHeronTip>("circleHeronTip", Kind::Text),
    field<ClientConfigTq, &ClientConfigTq::forceCircleChannel>("forceCircleChannel", Kind::Flag),
    field<ClientConfigTq, &ClientConfigTq::invalidUser>("invalid_user", Kind::TextList),
    field<ClientConfigTq, &ClientConfigTq::userRole>("user_role", Kind::ObjectList),
};
constexpr const char* kClientConfigTqOrder[] = {"invalid", "invalid_user", "circleHeronTip",
                                                "forceCircleChannel", "user_role"};
constexpr FieldTable kClientConfigTqTable{"ClientConfigTq", kClientConfigTqFields,
                                          kClientConfigTqOrder};

constexpr Field kClientConfigFields[] = {
    field<ClientConfig, &ClientConfig::calendarUrl>("calendarUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::calendarNewUrl>("calendarNewUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::todoListUrl>("todoListUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::todoCreateUrl>("todoCreateUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::mobileApproveListUrl>("mobileApproveListUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::mobileTodoProjectUrl>("mobileTodoProjectUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::notepadListUrl>("notepadListUrl", Kind::Text),
    field<ClientConfig, &ClientConfig::useRnAccessCode>("useRnAccessCode", Kind::Flag),
    field<ClientConfig, &ClientConfig::tq>("tq", Kind::Object),
    field<ClientConfig, &ClientConfig::errorReport>("error_report", Kind::Object),
    field<ClientConfig, &ClientConfig::cricleSpecialDeps>("cricleSpecialDeps", Kind::TextList),
};
constexpr FieldTable kClientConfigTable{"ClientConfig", kClientConfigFields};

}  // namespace

ClientConfigTqUserRole& clientConfigTqUserRoleFromJson(ClientConfigTqUserRole& data,
                                                       const Json& json) {
  readFields(&data, kClientConfigTqUserRoleTable, json);
  return data;
}

Json clientConfigTqUserRoleToJson(const ClientConfigTqUserRole& entity) {
  return writeFields(&entity, kClientConfigTqUserRoleTable);
}

ClientConfigTq& clientConfigTqFromJson(ClientConfigTq& data, const Json& json) {
  readFields(&data, kClientConfigTqTable, json);
  return data;
}

Json clientConfigTqToJson(const ClientConfigTq& entity) {
  return writeFields(&entity, kClientConfigTqTable);
}

ClientConfig& clientConfigFromJson(ClientConfig& data, const Json& json) {
  readFields(&data, kClientConfigTable, json);
  return data;
}

Json clientConfigToJson(const ClientConfig& entity) {
  return writeFields(&entity, kClientConfigTable);
}
