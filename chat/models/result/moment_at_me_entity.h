// The mention list of the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"

// A withdrawn mention.
class MomentAtMeDeleteAtList : public MomentDeleteItem,
                               public JsonConvert<MomentAtMeDeleteAtList> {};

// One notice-like item: a mention, or an entry of the read-mark and search answers.
class MomentAtMeNewAtList : public MomentBaseItem, public JsonConvert<MomentAtMeNewAtList> {};

// One page of the mention list.
class MomentAtMeEntity : public JsonConvert<MomentAtMeEntity> {
 public:
  std::optional<std::vector<MomentAtMeDeleteAtList>> deleteAtList;
  std::optional<std::vector<MomentAtMeNewAtList>> newAtList;
};
