#include "models/request/models/im_group_muc_plugin.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace im_group_muc_plugin_table {
using C = ImGroupMucPlugin;
constexpr Field kFields[] = {
    field<C, &C::mucName>("muc_name", Kind::ExactText, kNoPresence),
    field<C, &C::appcode>("appcode", Kind::ExactText, kNoPresence),
    field<C, &C::pluginData>("plugin_data", Kind::Object, kNoPresence),
};
constexpr FieldTable kTable{"ImGroupMucPlugin", kFields};
}  // namespace im_group_muc_plugin_table
}  // namespace

ImGroupMucPlugin ImGroupMucPlugin::fromJson(const Json& json) {
  ImGroupMucPlugin data;
  readFields(&data, im_group_muc_plugin_table::kTable, json);
  return data;
}

Json ImGroupMucPlugin::toJson() const {
  return writeFields(this, im_group_muc_plugin_table::kTable);
}
