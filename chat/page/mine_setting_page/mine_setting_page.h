// The mobile settings page ("page/mineSettingPage"): the way to the
// notification switches, the cache size and its clearing, the moments reminder
// switch, the about page and logout.
#pragma once

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>

struct MineSettingState {
  std::optional<QString> cacheFileSize;
  bool momentNotice = false;
  MineSettingState clone() const { return *this; }
};

namespace MineSettingAction {
inline constexpr const char* action = "MineSettingAction.action";
inline constexpr const char* updateCacheFileSize =
    "MineSettingAction.updateCacheFileSize";  // std::optional<QString>
inline constexpr const char* updateMomentNotice = "MineSettingAction.updateMomentNotice";  // bool
inline constexpr const char* setMomentNotcie = "MineSettingAction.setMomentNotcie";        // bool
inline constexpr const char* logout = "MineSettingAction.logout";                          // none
}  // namespace MineSettingAction

class MineSettingActionCreator {
 public:
  static platform::pages::Action updateCacheFileSize(std::optional<QString> size);
  static platform::pages::Action updateMomentNotice(bool on);
  static platform::pages::Action setMomentNotcie(bool on);
  static platform::pages::Action logout();
};

class MineSettingPage {
 public:
  static constexpr const char* kRoute = "page/mineSettingPage";
  static std::shared_ptr<platform::pages::Page<MineSettingState>> create();
};

void registerMineSettingPage();
