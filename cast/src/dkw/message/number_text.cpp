#include "dkw/message/number_text.h"

#include <cstdint>
#include <sstream>

#include "dkw/message/dkw_value.h"

namespace lumora::base {

template <typename T>
T ToNumber(const std::string& text) {
  T value = 0;
  std::istringstream in(text);
  in >> value;
  return value;
}

template <typename T>
std::string ToString(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

#define DKW_NUMBER_TEXT(T)                         \
  template T ToNumber<T>(const std::string& text); \
  template std::string ToString<T>(const T& value);
DKW_NUMBER_TEXT(int32_t)
DKW_NUMBER_TEXT(uint32_t)
DKW_NUMBER_TEXT(int64_t)
DKW_NUMBER_TEXT(uint64_t)
DKW_NUMBER_TEXT(float)
DKW_NUMBER_TEXT(double)
#undef DKW_NUMBER_TEXT

std::string DkwValue::ToString() const {
  if (auto* v = Get<int32_t>())
    return base::ToString(*v);
  if (auto* v = Get<uint32_t>())
    return base::ToString(*v);
  if (auto* v = Get<int64_t>())
    return base::ToString(*v);
  if (auto* v = Get<uint64_t>())
    return base::ToString(*v);
  if (auto* v = Get<double>())
    return base::ToString(*v);
  if (auto* v = Get<float>())
    return base::ToString(*v);
  if (auto* v = Get<std::string>())
    return *v;
  return std::string();
}

}  // namespace lumora::base
