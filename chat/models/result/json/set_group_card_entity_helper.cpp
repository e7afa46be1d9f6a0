#include "models/result/json/set_group_card_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/set_group_card_result.h"

using namespace json_fields;

namespace {

constexpr Field kSetGroupCardDataResultFields[] = {
    field<SetGroupCardDataResult, &SetGroupCardDataResult::mucName>("muc_name", Kind::Text),
    field<SetGroupCardDataResult, &SetGroupCardDataResult::version>("version", Kind::Text),
    field<SetGroupCardDataResult, &SetGroupCardDataResult::showName>("show_name", Kind::Text),
    field<SetGroupCardDataResult, &SetGroupCardDataResult::mucTitle>("muc_title", Kind::Text),
    field<SetGroupCardDataResult, &SetGroupCardDataResult::mucDesc>("muc_desc", Kind::Text),
    field<SetGroupCardDataResult, &SetGroupCardDataResult::updateTime>("update_time", Kind::Text),
};
constexpr FieldTable kSetGroupCardDataResultTable{"SetGroupCardDataResult",
                                                  kSetGroupCardDataResultFields};

}  // namespace

SetGroupCardDataResult& setGroupCardDataFromJson(SetGroupCardDataResult& data, const Json& json) {
  readFields(&data, kSetGroupCardDataResultTable, json);
  return data;
}

Json setGroupCardDataToJson(const SetGroupCardDataResult& entity) {
  return writeFields(&entity, kSetGroupCardDataResultTable);
}
