#include "models/search_response_simple/info.h"

#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace info_table {
using C = Info;
constexpr Field kFields[] = {
    field<C, &C::content>("content", Kind::ExactText),
    field<C, &C::icon>("icon", Kind::ExactText),
    field<C, &C::label>("label", Kind::ExactText),
    field<C, &C::name>("name", Kind::ExactText),
    field<C, &C::pinyin>("pinyin", Kind::ExactText),
    field<C, &C::zorviname>("zorviname", Kind::ExactText),
    field<C, &C::uri>("uri", Kind::ExactText),
    field<C, &C::hit>("hit", Kind::TextList),
    field<C, &C::todoType>("todoType", Kind::ExactInt),
    field<C, &C::groupId>("groupId", Kind::ExactText),
    field<C, &C::groupLabel>("groupLabel", Kind::ExactText),
    field<C, &C::resultType>("resultType", Kind::ExactInt),
};
constexpr FieldTable kTable{"Info", kFields};
}  // namespace info_table
}  // namespace

Info Info::fromJson(const Json& map) {
  Info info;
  readFields(&info, info_table::kTable, map);
  return info;
}

Json Info::toJson() const {
  return writeFields(this, info_table::kTable);
}

Info Info::copyWith(std::optional<std::string> newGroupId,
                    std::optional<std::string> newGroupLabel,
                    std::optional<std::int64_t> newResultType,
                    std::optional<std::vector<std::string>> newHit,
                    std::optional<std::string> newZorviname) const {
  Info copy = *this;
  if (newGroupId)
    copy.groupId = std::move(newGroupId);
  if (newGroupLabel)
    copy.groupLabel = std::move(newGroupLabel);
  if (newResultType)
    copy.resultType = newResultType;
  if (newHit)
    copy.hit = std::move(newHit);
  if (newZorviname)
    copy.zorviname = std::move(newZorviname);
  return copy;
}
