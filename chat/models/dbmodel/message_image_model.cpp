#include "models/dbmodel/message_image_model.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace message_image_model_table {
using C = MessageImageModel;
constexpr Field kFields[] = {
    field<C, &C::type>("type", Kind::ExactText, kNoPresence),
    field<C, &C::value>("value", Kind::ExactText, kNoPresence),
    field<C, &C::width>("width", Kind::ExactText, kNoPresence),
    field<C, &C::height>("height", Kind::ExactText, kNoPresence),
    field<C, &C::msgId>("msgId", Kind::ExactText, kNoPresence),
    field<C, &C::lastUpdateTime>("lastUpdateTime", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"MessageImageModel", kFields};
}  // namespace message_image_model_table
}  // namespace

MessageImageModel& MessageImageModel::fromJson(const Json& json) {
  readFields(this, message_image_model_table::kTable, json);
  return *this;
}

Json MessageImageModel::toJson() const {
  return writeFields(this, message_image_model_table::kTable);
}
