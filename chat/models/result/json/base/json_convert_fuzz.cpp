// Feeds arbitrary JSON text to every registered model class, one at a time and
// as a list, and checks that a model's map reads back into the same map: the
// first byte picks the class and the path, the rest is the JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/result/json/base/json_convert_content.h"

namespace {

const std::vector<const std::type_info*>& jcfTypes() {
  static const std::vector<const std::type_info*> kTypes = [] {
    std::vector<const std::type_info*> types;
    for (const std::string& name : json_convert::registryNames())
      types.push_back(json_convert::registeredType(name));
    return types;
  }();
  return kTypes;
}

// A model's map read back by its own class gives the same map again.
void jcfCheckRoundTrip(const JsonModel& model) {
  const auto* convertible = dynamic_cast<const JsonConvertBase*>(&model);
  if (!convertible)
    return;
  Json first;
  try {
    first = convertible->toJson();
  } catch (const JsonTypeError&) {
    return;  // a class without a to-JSON function
  }
  auto again = json_convert::makeSingle(typeid(model), first);
  if (!again)
    __builtin_trap();
  const Json second = static_cast<const JsonConvertBase&>(*again).toJson();
  if (first != second) {
    std::fprintf(stderr, "%s: %s\n  became %s\n", typeid(model).name(), first.dump().c_str(),
                 second.dump().c_str());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const auto& types = jcfTypes();
  const std::size_t pick = data[0] % (types.size() * 2);
  const std::type_info& type = *types[pick / 2];
  const bool asList = pick % 2 == 1;
  const Json input = Json::parse(data + 1, data + size, nullptr, false);
  // The list path is taken for lists only, as the callers take it.
  if (input.is_discarded() || (asList && !input.is_array()))
    return 0;
  try {
    if (asList) {
      for (const auto& model : json_convert::makeList(type, true, true, input))
        jcfCheckRoundTrip(*model);
    } else {
      auto model = json_convert::makeSingle(type, input);
      if (!model)
        __builtin_trap();
      jcfCheckRoundTrip(*model);
    }
  } catch (const JsonConvertError&) {
    // Refusing what does not fit is the expected answer to most inputs.
  }
  return 0;
}
