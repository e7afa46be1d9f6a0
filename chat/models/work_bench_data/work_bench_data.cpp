#include "models/work_bench_data/work_bench_data.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kWorkBenchDataFields[] = {
    field<WorkBenchData, &WorkBenchData::groupName>("groupName", Kind::ExactText, kNoPresence),
    field<WorkBenchData, &WorkBenchData::groupId>("groupId", Kind::ExactInt, kNoPresence),
    field<WorkBenchData, &WorkBenchData::members>("members", Kind::ObjectList, kNoPresence),
    field<WorkBenchData, &WorkBenchData::groupIcon>("groupIcon", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kWorkBenchDataTable{"WorkBenchData", kWorkBenchDataFields};

}  // namespace

WorkBenchData WorkBenchData::fromJson(const Json& json) {
  WorkBenchData data;
  readFields(&data, kWorkBenchDataTable, json);
  return data;
}

Json WorkBenchData::toJson() const {
  return writeFields(this, kWorkBenchDataTable);
}
