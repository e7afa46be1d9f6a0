#include "models/dbmodel/message_file_model.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace message_file_model_table {
using C = MessageFileModel;
constexpr Field kFields[] = {
    field<C, &C::fileId>("FILEID", Kind::ExactText, kNoPresence),
    field<C, &C::fileMd5>("FILEMD5", Kind::ExactText, kNoPresence),
    field<C, &C::fileName>("FileName", Kind::ExactText, kNoPresence),
    field<C, &C::fileSize>("FileSize", Kind::ExactText, kNoPresence),
    field<C, &C::downloadUrl>("HttpUrl", Kind::ExactText, kNoPresence),
    field<C, &C::localFilePath>("LocalFilePath", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTable{"MessageFileModel", kFields};
}  // namespace message_file_model_table
}  // namespace

MessageFileModel& MessageFileModel::fromJson(const Json& json) {
  downloadProgress = 0;
  readFields(this, message_file_model_table::kTable, json);
  return *this;
}

Json MessageFileModel::toJson() const {
  return writeFields(this, message_file_model_table::kTable);
}
