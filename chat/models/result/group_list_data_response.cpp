#include "models/result/group_list_data_response.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupDataFields[] = {
    field<GroupData, &GroupData::M>("M", Kind::Text),
    field<GroupData, &GroupData::D>("D", Kind::Text),
    field<GroupData, &GroupData::T>("T", Kind::Text),
    field<GroupData, &GroupData::F>("F", Kind::Text),
};
constexpr FieldTable kGroupDataTable{"GroupData", kGroupDataFields};

}  // namespace

GroupData& groupDataFromJson(GroupData& data, const Json& json) {
  readFields(&data, kGroupDataTable, json);
  return data;
}

Json groupDataToJson(const GroupData& entity) {
  return writeFields(&entity, kGroupDataTable);
}
