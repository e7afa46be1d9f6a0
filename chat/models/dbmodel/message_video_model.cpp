#include "models/dbmodel/message_video_model.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace message_video_model_table {
using C = MessageVideoModel;
constexpr Field kFields[] = {
    field<C, &C::thumbUrl>("ThumbUrl", Kind::ExactText, kNoPresence),
    field<C, &C::thumbName>("ThumbName", Kind::AsIs, kNoPresence),
    field<C, &C::fileName>("FileName", Kind::ExactText, kNoPresence | kPlainName),
    field<C, &C::width>("Width", Kind::IntOrText, kNoPresence),
    field<C, &C::height>("Height", Kind::IntOrText, kNoPresence),
    field<C, &C::fileSize>("FileSize", Kind::ExactText, kNoPresence),
    field<C, &C::duration>("Duration", Kind::Text, kEmptyWhenAbsent),
    field<C, &C::fileUrl>("FileUrl", Kind::ExactText, kNoPresence),
    field<C, &C::fileMd5>("fileMd5", Kind::AsIs, kNoPresence),
    field<C, &C::localVideoOutPath>("LocalVideoOutPath", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"MessageVideoModel", kFields};
}  // namespace message_video_model_table
}  // namespace

MessageVideoModel& MessageVideoModel::fromJson(const Json& json) {
  progress = 0;
  readFields(this, message_video_model_table::kTable, json);
  return *this;
}

Json MessageVideoModel::toJson() const {
  return writeFields(this, message_video_model_table::kTable);
}
