#include "models/client_config_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kInfosFields[] = {
    field<Infos, &Infos::subkey>("subkey", Kind::ExactText),
    field<Infos, &Infos::configinfo>("configinfo", Kind::ExactText),
    field<Infos, &Infos::isdel>("isdel", Kind::ExactInt),
};
constexpr FieldTable kInfosTable{"Infos", kInfosFields};

constexpr Field kClientConfigInfosFields[] = {
    field<ClientConfigInfos, &ClientConfigInfos::key>("key", Kind::ExactText),
    field<ClientConfigInfos, &ClientConfigInfos::infos>("infos", Kind::ObjectList, kOmitAbsent),
};
constexpr FieldTable kClientConfigInfosTable{"ClientConfigInfos", kClientConfigInfosFields};

constexpr Field kClientConfigResultFields[] = {
    field<ClientConfigResult, &ClientConfigResult::version>("version", Kind::ExactInt),
    field<ClientConfigResult, &ClientConfigResult::clientConfigInfos>("clientConfigInfos",
                                                                      Kind::ObjectList,
                                                                      kOmitAbsent),
};
constexpr FieldTable kClientConfigResultTable{"ClientConfigResult", kClientConfigResultFields};

}  // namespace

Infos Infos::fromJson(const Json& json) {
  Infos data;
  readFields(&data, kInfosTable, json);
  return data;
}

Json Infos::toJson() const {
  return writeFields(this, kInfosTable);
}

ClientConfigInfos ClientConfigInfos::fromJson(const Json& json) {
  ClientConfigInfos data;
  readFields(&data, kClientConfigInfosTable, json);
  return data;
}

Json ClientConfigInfos::toJson() const {
  return writeFields(this, kClientConfigInfosTable);
}

ClientConfigResult ClientConfigResult::fromJson(const Json& json) {
  ClientConfigResult data;
  readFields(&data, kClientConfigResultTable, json);
  return data;
}

Json ClientConfigResult::toJson() const {
  return writeFields(this, kClientConfigResultTable);
}
