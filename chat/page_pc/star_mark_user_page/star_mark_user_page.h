// The desktop star list ("pcPage/starMarkUserPage"): the signed-in user's star-marked colleagues
// from the local configuration table, sorted by the first letter of their names' pinyin. A tap
// selects, a double tap opens the chat, the menu opens the card window or removes the star.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct StarMarkUserPageState {
  std::vector<CardInfo> userInfoList;
  CardInfo currentUserInfo;
};

enum class StarListMenuItems { MENU_DETAIL_STAR, MENU_DELETE_STAR };

namespace StarMarkUserPageAction {
inline constexpr const char* setUserInfoList = "starMarkUser/setUserInfoList";        // cards
inline constexpr const char* setCurrentUserInfo = "starMarkUser/setCurrentUserInfo";  // CardInfo
inline constexpr const char* setStartMark = "starMarkUser/setStartMark";  // StarMarkChange
}  // namespace StarMarkUserPageAction

// The payload of setStartMark: {"conversation": card, "isOn": flag}; a missing flag is false.
struct StarMarkChange {
  CardInfo conversation;
  std::optional<bool> isOn;
};

class StarMarkUserPageActionCreator {
 public:
  static platform::pages::Action setUserInfoList(std::vector<CardInfo> cards);
  static platform::pages::Action setCurrentUserInfo(CardInfo card);
  static platform::pages::Action setStartMark(StarMarkChange change);
};

class StarMarkUserPagePage {
 public:
  using Ctx = platform::pages::Context<StarMarkUserPageState>;
  static std::shared_ptr<platform::pages::Page<StarMarkUserPageState>> create();

  // The one-character sort key: the first character of the name's toneless pinyin, empty
  // for an empty or absent name.
  static QString sortKey(const CardInfo& card);
  // Stable by key; keys compare by UTF-16 code unit, the empty key first.
  static void userListSort(std::vector<CardInfo>& cards);
  // The department line: the stored path less its first "/segment/".
  static QString departmentText(const CardInfo& card);
  // The name line: name, else user id, else nothing.
  static QString nameText(const CardInfo& card);
  // The card window's frame on a work area (left, top, width, height); all zero without one.
  static QRectF windowFrameForCard(std::optional<QRectF> workArea);
  // What a menu entry does for the card it was opened on.
  static void onMenuItem(const Ctx& ctx, const CardInfo& card, StarListMenuItems item);
  // Opens the user card window of the card (under the veil of the main window).
  static QCoro::Task<void> openCreateUserCard(CardInfo card);
};

// Attaches the contact pages to their routes.
void registerContactPages();
