// The mobile star list ("page/StarManPage"): the star-marked colleagues in database order; a tap
// opens the person's card page.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <memory>
#include <optional>
#include <vector>

struct StarManState {
  std::vector<CardInfo> starList;
};

namespace StarManAction {
inline constexpr const char* action = "starMan/action";
inline constexpr const char* changeStarList = "starMan/changeStarList";  // optional cards
inline constexpr const char* toUserCardPage = "starMan/toUserCardPage";  // QString JID
inline constexpr const char* toSetStarMan = "starMan/toSetStarMan";
}  // namespace StarManAction

class StarManActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action changeStarList(std::optional<std::vector<CardInfo>> list);
  static platform::pages::Action toUserCardPage(QString jid);
  static platform::pages::Action toSetStarMan();
};

class StarManPage {
 public:
  static std::shared_ptr<platform::pages::Page<StarManState>> create();
};
