#include "models/work_bench_data/work_bench_title_data.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kWorkBenchTitleDataFields[] = {
    field<WorkBenchTitleData, &WorkBenchTitleData::title>("title", Kind::ExactText),
    field<WorkBenchTitleData, &WorkBenchTitleData::url>("url", Kind::ExactText),
    field<WorkBenchTitleData, &WorkBenchTitleData::pageId>("pageId", Kind::ExactInt),
    field<WorkBenchTitleData, &WorkBenchTitleData::canClose>("canClose", Kind::Flag),
};
constexpr FieldTable kWorkBenchTitleDataTable{"WorkBenchTitleData", kWorkBenchTitleDataFields};

}  // namespace

Json WorkBenchTitleData::toJson() const {
  return writeFields(this, kWorkBenchTitleDataTable);
}
