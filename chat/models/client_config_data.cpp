#include "models/client_config_data.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kBatchProcessFields[] = {
    field<BatchProcess, &BatchProcess::key>("key", Kind::ExactText),
    field<BatchProcess, &BatchProcess::subkey>("subkey", Kind::ExactText),
    field<BatchProcess, &BatchProcess::value>("value", Kind::ExactText),
};
constexpr FieldTable kBatchProcessTable{"BatchProcess", kBatchProcessFields};

constexpr Field kTopInfoFields[] = {
    field<TopInfo, &TopInfo::topType>("topType", Kind::ExactText),
    field<TopInfo, &TopInfo::chatType>("chatType", Kind::ExactText),
};
constexpr FieldTable kTopInfoTable{"TopInfo", kTopInfoFields};

constexpr Field kClientConfigDataFields[] = {
    field<ClientConfigData, &ClientConfigData::username>("username", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::host>("host", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::key>("key", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::subkey>("subkey", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::value>("value", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::operatePlat>("operate_plat", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::type>("type", Kind::ExactInt),
    field<ClientConfigData, &ClientConfigData::version>("version", Kind::ExactInt),
    field<ClientConfigData, &ClientConfigData::resource>("resource", Kind::ExactText),
    field<ClientConfigData, &ClientConfigData::batchProcess>("batchProcess",
                                                             Kind::ObjectList,
                                                             kOmitAbsent),
    field<ClientConfigData, &ClientConfigData::topInfo>("topInfo", Kind::ObjectList, kOmitAbsent),
};
constexpr FieldTable kClientConfigDataTable{"ClientConfigData", kClientConfigDataFields};

}  // namespace

BatchProcess BatchProcess::fromJson(const Json& json) {
  BatchProcess data;
  readFields(&data, kBatchProcessTable, json);
  return data;
}

Json BatchProcess::toJson() const {
  return writeFields(this, kBatchProcessTable);
}

TopInfo TopInfo::fromJson(const Json& json) {
  TopInfo data;
  readFields(&data, kTopInfoTable, json);
  return data;
}

Json TopInfo::toJson() const {
  return writeFields(this, kTopInfoTable);
}

ClientConfigData ClientConfigData::fromJson(const Json& json) {
  ClientConfigData data;
  readFields(&data, kClientConfigDataTable, json);
  return data;
}

Json ClientConfigData::toJson() const {
  return writeFields(this, kClientConfigDataTable);
}
