// The process-wide last-error text: the context sets it when it refuses a cast at once, and
// the casting app reads it to show why.
#pragma once

#include <string>

namespace lumora::error {

// Replaces the text.
void SetMsg(const std::string& text);
// A copy of the text (empty until the first SetMsg).
std::string Msg();

}  // namespace lumora::error
