// The user texts of the casting app's error values.
#pragma once

#include <QString>
#include <optional>

namespace lumora::app {

class LumoraCommon {
 public:
  // The text for a UIErrorCode; no text for 14, 17 and codes outside the table.
  static std::optional<QString> UIErrorInfoForUIErrorCode(int code);
};

}  // namespace lumora::app
