#include "models/contack_list/MyGroupManageData.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace my_group_manage_table {
using C = MyGroupManageData;
constexpr Field kFields[] = {
    field<C, &C::mucName>("mucName", Kind::ExactText, kNoPresence),
    field<C, &C::showName>("showName", Kind::ExactText, kNoPresence),
    field<C, &C::mucPic>("mucPic", Kind::ExactText, kNoPresence),
    field<C, &C::content>("content", Kind::ExactText, kNoPresence),
    field<C, &C::time>("time", Kind::ExactInt, kNoPresence),
    field<C, &C::isUndisturb>("isUndisturb", Kind::Flag, kNoPresence),
};
constexpr const char* kWriteOrder[] = {"mucName", "time",   "showName",
                                       "content", "mucPic", "isUndisturb"};
constexpr FieldTable kTable{"MyGroupManageData", kFields, kWriteOrder};
}  // namespace my_group_manage_table
}  // namespace

MyGroupManageData MyGroupManageData::fromJson(const Json& json) {
  MyGroupManageData data;
  readFields(&data, my_group_manage_table::kTable, json);
  return data;
}

Json MyGroupManageData::toJson() const {
  return writeFields(this, my_group_manage_table::kTable);
}
