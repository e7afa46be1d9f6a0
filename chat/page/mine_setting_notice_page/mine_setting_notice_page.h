// The push-notification switches ("page/mineSettingNoticePage"): five bits of
// one set kept on the push server and mirrored in the "pushFlag" row.
#pragma once

#include "platform/pages/page.h"

#include <cstdint>
#include <memory>

struct MineSettingNoticeState {
  std::int64_t pushState = 0;
  bool onlineNotice = false;   // bit 2
  bool soundNotice = false;    // bit 4
  bool vibrateNotice = false;  // bit 8
  bool pushOpen = false;       // bit 16
  bool showDetail = false;     // bit 1
  MineSettingNoticeState clone() const { return *this; }
};

namespace MineSettingNoticeAction {
inline constexpr const char* action = "MineSettingNoticeAction.action";
inline constexpr const char* updatePushStatus =
    "MineSettingNoticeAction.updatePushStatus";  // int64
// {"index": the bit, "toogle": the wanted position} as a QVariantMap
inline constexpr const char* updatePushStatusByIndex =
    "MineSettingNoticeAction.updatePushStatusByIndex";
}  // namespace MineSettingNoticeAction

class MineSettingNoticeActionCreator {
 public:
  static platform::pages::Action updatePushStatus(std::int64_t flags);
  static platform::pages::Action updatePushStatusByIndex(int index, bool toogle);
};

class MineSettingNoticePage {
 public:
  static constexpr const char* kRoute = "page/mineSettingNoticePage";
  static std::shared_ptr<platform::pages::Page<MineSettingNoticeState>> create();
};

void registerMineSettingNoticePage();
