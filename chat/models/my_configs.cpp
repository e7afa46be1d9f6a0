#include "models/my_configs.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMyConfigsFields[] = {
    field<MyConfigs, &MyConfigs::id>("id", Kind::ExactInt, kNoPresence),
    field<MyConfigs, &MyConfigs::entranceName>("entranceName", Kind::ExactText, kNoPresence),
    field<MyConfigs, &MyConfigs::sortNum>("sortNum", Kind::ExactInt, kNoPresence),
    field<MyConfigs, &MyConfigs::showIcon>("showIcon", Kind::ExactText, kNoPresence),
    field<MyConfigs, &MyConfigs::linkUrl>("linkUrl", Kind::ExactText, kNoPresence),
    field<MyConfigs, &MyConfigs::status>("status", Kind::Flag, kNoPresence),
    field<MyConfigs, &MyConfigs::controlRangeFlag>("controlRangeFlag", Kind::Flag, kNoPresence),
    field<MyConfigs, &MyConfigs::whiteList>("whiteList", Kind::ExactText, kNoPresence),
    field<MyConfigs, &MyConfigs::extent>("extent", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kMyConfigsTable{"MyConfigs", kMyConfigsFields};

}  // namespace

MyConfigs MyConfigs::fromJson(const Json& json) {
  MyConfigs data;
  readFields(&data, kMyConfigsTable, json);
  return data;
}

Json MyConfigs::toJson() const {
  return writeFields(this, kMyConfigsTable);
}
