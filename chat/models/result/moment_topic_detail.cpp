#include "models/result/moment_topic_detail.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace moment_topic_detail_table {
using C = MomentTopicDetail;
constexpr Field kFields[] = {
    field<C, &C::activeUserTotal>("activeUserTotal", Kind::ExactInt),
    field<C, &C::description>("description", Kind::ExactText),
    field<C, &C::postTotal>("postTotal", Kind::ExactInt),
    field<C, &C::tagId>("tagId", Kind::ExactInt),
    field<C, &C::tagTitle>("tagTitle", Kind::ExactText),
    field<C, &C::topicBGColor>("topicBGColor", Kind::ExactText),
    field<C, &C::topicColor>("topicColor", Kind::ExactText),
    field<C, &C::users>("users", Kind::ExactTextList, kEmptyWhenAbsent),
};
constexpr FieldTable kTable{"MomentTopicDetail", kFields};
}  // namespace moment_topic_detail_table
}  // namespace

MomentTopicDetail::MomentTopicDetail(const Json& json) {
  readFields(this, moment_topic_detail_table::kTable, json);
}

Json MomentTopicDetail::toJson() const {
  return writeFields(this, moment_topic_detail_table::kTable);
}
