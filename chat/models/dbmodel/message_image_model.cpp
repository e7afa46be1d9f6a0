#include "models/dbmodel/message_image_model.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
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
}  // namespace

MessageImageModel& MessageImageModel::fromJson(const Json& json) {
  readFields(this, kTable, json);
  return *this;
}

Json MessageImageModel::toJson() const {
  return writeFields(this, kTable);
}
