#include "models/result/moment_notice_list_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentNoticeListResultFields[] = {
    field<MomentNoticeListResult, &MomentNoticeListResult::total>("total",
                                                                  Kind::StrictInt,
                                                                  kDecimal),
    field<MomentNoticeListResult, &MomentNoticeListResult::msgList>("msgList", Kind::ObjectList),
};
constexpr FieldTable kMomentNoticeListResultTable{"MomentNoticeListResult",
                                                  kMomentNoticeListResultFields};

}  // namespace

MomentNoticeListResult& momentNoticeListResultFromJson(MomentNoticeListResult& data,
                                                       const Json& json) {
  readFields(&data, kMomentNoticeListResultTable, json);
  return data;
}

Json momentNoticeListResultToJson(const MomentNoticeListResult& entity) {
  return writeFields(&entity, kMomentNoticeListResultTable);
}
