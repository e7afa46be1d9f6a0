// The personal area of the mobile layout ("page/minePage"): the own card
// (avatar, name, user ID, signature), the server's personal entries and the
// settings row. Reloads the card on "REFRESH_PERSONAL_INFO".
#pragma once

#include "models/card_model.h"
#include "models/my_configs.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct MineState {
  std::optional<CardInfo> userInfo;
  bool isAppstore = false;
  std::vector<MyConfigs> myInformationList;
  MineState clone() const { return *this; }
};

namespace MineAction {
inline constexpr const char* action = "MineAction.action";
inline constexpr const char* updateInfo = "MineAction.updateInfo";        // std::optional<CardInfo>
inline constexpr const char* setIsAppstore = "MineAction.setIsAppstore";  // bool
inline constexpr const char* setMyInformationList =
    "MineAction.setMyInformationList";                                  // vector<MyConfigs>
inline constexpr const char* updateAvatar = "MineAction.updateAvatar";  // none
}  // namespace MineAction

class MineActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action updateInfo(std::optional<CardInfo> card);
  static platform::pages::Action setIsAppstore(bool on);
  static platform::pages::Action setMyInformationList(std::vector<MyConfigs> list);
  static platform::pages::Action updateAvatar();
};

class MinePage {
 public:
  static constexpr const char* kRoute = "page/minePage";
  // The settings row's icon address (a setting).
  static QString settingIconUrl;
  static std::shared_ptr<platform::pages::Page<MineState>> create();
  // What a tap on an entry does with its link: http, https and mailto open
  // through the scheme dispatcher; the client's own "zorvi://" links open
  // nothing here and are logged.
  static void openEntry(const MyConfigs& entry);
};

void registerMinePage();
