#include "models/work_bench_configs/work_bench_configs.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
namespace work_bench_configs_table {
using C = WorkBenchConfigs;
constexpr Field kFields[] = {
    field<C, &C::id>("id", Kind::ExactInt, kNoPresence),
    field<C, &C::category>("category", Kind::ExactText, kNoPresence),
    field<C, &C::categorySort>("categorySort", Kind::ExactInt, kNoPresence),
    field<C, &C::children>("children", Kind::ObjectList, kNoPresence),
};
constexpr FieldTable kTable{"WorkBenchConfigs", kFields};
}  // namespace work_bench_configs_table
}  // namespace

WorkBenchConfigs WorkBenchConfigs::fromJson(const Json& json) {
  WorkBenchConfigs data;
  readFields(&data, work_bench_configs_table::kTable, json);
  return data;
}

Json WorkBenchConfigs::toJson() const {
  return writeFields(this, work_bench_configs_table::kTable);
}
