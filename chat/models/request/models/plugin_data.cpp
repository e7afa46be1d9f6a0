#include "models/request/models/plugin_data.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace plugin_data_table {
using C = PluginData;
constexpr Field kFields[] = {
    field<C, &C::iconurl>("iconurl", Kind::ExactText, kNoPresence),
    field<C, &C::icontip>("icontip", Kind::ExactText, kNoPresence),
    field<C, &C::eventurl>("eventurl", Kind::ExactText, kNoPresence),
    field<C, &C::iconhoverurl>("iconhoverurl", Kind::ExactText, kNoPresence),
    field<C, &C::icontype>("icontype", Kind::ExactInt, kNoPresence),
    field<C, &C::webshow>("webshow", Kind::Flag, kNoPresence),
};
constexpr FieldTable kTable{"PluginData", kFields};
}  // namespace plugin_data_table
}  // namespace

PluginData PluginData::fromJson(const Json& json) {
  PluginData data;
  readFields(&data, plugin_data_table::kTable, json);
  return data;
}

Json PluginData::toJson() const {
  return writeFields(this, plugin_data_table::kTable);
}
