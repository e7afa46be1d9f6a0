// Numbers to and from text the way a standard string stream reads and writes them: reading
// takes the longest number at the start (after blanks) and gives 0 when there is none; writing
// uses the stream's default format (six significant digits for reals).
#pragma once

#include <string>

namespace lumora::base {

// Instantiated for int32_t, uint32_t, int64_t, uint64_t, float and double.
template <typename T>
T ToNumber(const std::string& text);
template <typename T>
std::string ToString(const T& value);

}  // namespace lumora::base
