// The hot posts ranking (route "page/momentHotTopPage"): the first five rows
// with their coloured ranks and a button that unfolds the rest; further pages
// load near the end of the list until the service's total is reached.
#pragma once

#include "models/result/moment_hot_top_entity.h"

#include "platform/pages/page.h"

#include <QColor>

#include <array>
#include <memory>

struct MomentHotTopState {
  bool isShowFive = true;
  bool isLoading = false;
  QString loadStatus = QStringLiteral("加载中...");
  std::shared_ptr<MomentHotTopEntity> hotTopData;
  std::uint64_t version = 0;
};

namespace MomentHotTopAction {
inline constexpr const char* action = "momentHotTop/action";
inline constexpr const char* getHotList = "momentHotTop/getHotList";
inline constexpr const char* getHotListMore = "momentHotTop/getHotListMore";
inline constexpr const char* updateHotTopData = "momentHotTop/updateHotTopData";
inline constexpr const char* updateIsLoading = "momentHotTop/updateIsLoading";
inline constexpr const char* updateIsShowFive = "momentHotTop/updateIsShowFive";
inline constexpr const char* updateLoadStatus = "momentHotTop/updateLoadStatus";
}  // namespace MomentHotTopAction

class MomentHotTopPage {
 public:
  // The page size of every request.
  static constexpr int kPageSize = 10;
  static const std::array<QColor, 5>& topNumColor();
  static std::shared_ptr<platform::pages::Page<MomentHotTopState>> create();
  // Items of the list: rows, the unfold button and the last item (see the view).
  static int itemCount(const MomentHotTopState& s);
};

void registerMomentHotTopPage();
