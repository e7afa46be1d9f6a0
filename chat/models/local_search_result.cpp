#include "models/local_search_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace local_search_result_table {

using C = LocalSearchResult;
constexpr Field kFields[] = {
    field<C, &C::type>("type", Kind::ExactInt, kRequired),
    field<C, &C::direction>("direction", Kind::ExactInt),
    field<C, &C::status>("status", Kind::ExactInt),
    field<C, &C::readFlag>("read_flag", Kind::ExactInt),
    field<C, &C::msgid>("msgid", Kind::ExactText, kRequired),
    field<C, &C::xmppid>("xmppid", Kind::ExactText, kRequired),
    field<C, &C::mFrom>("m_from", Kind::ExactText, kRequired),
    field<C, &C::name>("name", Kind::ExactText),
    field<C, &C::headsrc>("headsrc", Kind::ExactText),
    field<C, &C::lastUpdateTime>("last_update_time", Kind::ExactInt, kRequired),
    field<C, &C::platform>("platform", Kind::ExactInt),
    field<C, &C::content>("content", Kind::ExactText, kRequired),
    field<C, &C::extendInfo>("extend_info", Kind::ExactText),
    field<C, &C::backupInfo>("backup_info", Kind::ExactText),
};
constexpr FieldTable kTable{"LocalSearchResult", kFields};

}  // namespace local_search_result_table
}  // namespace

LocalSearchResult LocalSearchResult::fromJson(const Json& row) {
  LocalSearchResult r;
  r.status = 1;  // a row without a status counts as still sending
  readFields(&r, local_search_result_table::kTable, row);
  r.fromRecordSearch = true;
  r.attachExtendBody();
  return r;
}
