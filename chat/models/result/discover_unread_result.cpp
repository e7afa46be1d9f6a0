#include "models/result/discover_unread_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kDiscoverUnreadResultFields[] = {
    field<DiscoverUnreadResult, &DiscoverUnreadResult::fid>("fid", Kind::StrictInt),
    field<DiscoverUnreadResult, &DiscoverUnreadResult::unreadNum>("unread_num", Kind::StrictInt),
    field<DiscoverUnreadResult, &DiscoverUnreadResult::username>("username",
                                                                 Kind::ExactText,
                                                                 kNoPresence),
};
constexpr FieldTable kDiscoverUnreadResultTable{"DiscoverUnreadResult",
                                                kDiscoverUnreadResultFields};

}  // namespace

DiscoverUnreadResult& discoverUnreadResultFromJson(DiscoverUnreadResult& data, const Json& json) {
  readFields(&data, kDiscoverUnreadResultTable, json);
  return data;
}

Json discoverUnreadResultToJson(const DiscoverUnreadResult& entity) {
  return writeFields(&entity, kDiscoverUnreadResultTable);
}
