#include "models/result/update_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kUpdateResultFields[] = {
    field<UpdateResult, &UpdateResult::version>("version", Kind::StrictInt),
    field<UpdateResult, &UpdateResult::platform>("platform", Kind::ExactText, kNoPresence),
    field<UpdateResult, &UpdateResult::message>("message", Kind::ExactText, kNoPresence),
    field<UpdateResult, &UpdateResult::forceUpdate>("forceUpdate", Kind::Flag, kNoPresence),
    field<UpdateResult, &UpdateResult::linkUrl>("linkUrl", Kind::ExactText, kNoPresence),
    field<UpdateResult, &UpdateResult::fileSize>("fileSize", Kind::StrictInt),
    field<UpdateResult, &UpdateResult::md5>("md5", Kind::ExactText, kNoPresence),
    field<UpdateResult, &UpdateResult::isUpdated>("isUpdated", Kind::Flag, kNoPresence),
    field<UpdateResult, &UpdateResult::istesting>("istesting", Kind::Flag, kNoPresence),
};
constexpr const char* kUpdateResultOrder[] = {"version", "fileSize",  "platform",
                                              "message", "md5",       "forceUpdate",
                                              "linkUrl", "isUpdated", "istesting"};
constexpr FieldTable kUpdateResultTable{"UpdateResult", kUpdateResultFields, kUpdateResultOrder};

}  // namespace

UpdateResult& updateResultFromJson(UpdateResult& data, const Json& json) {
  readFields(&data, kUpdateResultTable, json);
  return data;
}

Json updateResultToJson(const UpdateResult& entity) {
  return writeFields(&entity, kUpdateResultTable);
}
