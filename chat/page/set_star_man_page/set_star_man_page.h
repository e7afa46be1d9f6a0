// The mobile picker of star contacts ("page/SetStarManPage"): searches the local users and keeps
// the picked ones in a strip. How the picks would be stored is not settled, so it sends nothing.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct SetStarManState {
  QString title = QStringLiteral("添加星标联系人");
  std::map<std::string, CardInfo> selectedMap;
  std::vector<CardInfo> selectedList;
  std::vector<CardInfo> searchList;
  QString searchText;  // the search field's text
};

namespace SetStarManAction {
inline constexpr const char* action = "setStarMan/action";
inline constexpr const char* addUser = "setStarMan/addUser";                    // CardInfo
inline constexpr const char* removeUser = "setStarMan/removeUser";              // CardInfo
inline constexpr const char* setSearchList = "setStarMan/setSearchList";        // cards
inline constexpr const char* searchUserByText = "setStarMan/searchUserByText";  // QString
inline constexpr const char* addStarMan = "setStarMan/addStarMan";
}  // namespace SetStarManAction

class SetStarManActionCreator {
 public:
  static platform::pages::Action addUser(CardInfo card);
  static platform::pages::Action removeUser(CardInfo card);
  static platform::pages::Action setSearchList(std::vector<CardInfo> cards);
  static platform::pages::Action searchUserByText(QString text);
  static platform::pages::Action addStarMan();
};

class SetStarManPage {
 public:
  using Ctx = platform::pages::Context<SetStarManState>;
  static std::shared_ptr<platform::pages::Page<SetStarManState>> create();
  // Whether a result row shows ticked: picked, a group member, or the signed-in user.
  static bool isTicked(const SetStarManState& s, const CardInfo& card);
  // A tap on the result at `index`.
  static void onSearchListItemClick(const Ctx& ctx, std::size_t index);
};
