// The hot-post ranking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

class MomentHotTopRows : public JsonConvert<MomentHotTopRows> {
 public:
  std::optional<std::int64_t> commentNum;
  std::optional<std::int64_t> createTime;
  std::optional<std::int64_t> deleteFlag;
  std::optional<std::string> headImg;  // none or empty: the row has no picture
  std::optional<std::int64_t> hotPostId;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> originTitle;
  std::optional<std::int64_t> postCreateTime;
  std::optional<std::string> postUid;  // the post's uuid
  std::optional<std::string> showTitle;
  std::optional<std::int64_t> updateTime;
  std::optional<std::int64_t> weight;
};

// One page of the hot-post ranking.
class MomentHotTopEntity : public JsonConvert<MomentHotTopEntity> {
 public:
  std::optional<std::int64_t> pageCount;
  std::optional<std::vector<MomentHotTopRows>> rows;
  std::optional<std::int64_t> total;
};
