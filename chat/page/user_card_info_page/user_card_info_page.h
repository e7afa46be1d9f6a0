// The information page of a one-to-one conversation ("page/userCardInfoPage",
// arguments {"userId": the other person's JID, "imageUrl", "userName"}): the
// person with a way to the card, a group chat started from the person, the mute
// and stick-on-top switches, and the history's search and clearing.
#pragma once

#include "platform/pages/page.h"

#include <QString>

#include <memory>

struct UserCardInfoState {
  QString userId;
  QString imageUrl;
  QString userName;
  bool notificationOpen = true;
  // On until the stored state has been read.
  bool stickTop = true;

  UserCardInfoState clone() const { return *this; }
};

namespace UserCardInfoAction {
inline constexpr const char* updateNotificationOpen =
    "userCardInfo/updateNotificationOpen";                                              // bool
inline constexpr const char* updateStickTop = "userCardInfo/updateStickTop";            // bool
inline constexpr const char* setNotificationOpen = "userCardInfo/setNotificationOpen";  // bool
inline constexpr const char* setStickTop = "userCardInfo/setStickTop";                  // bool
inline constexpr const char* jumpToPersonalInfo = "userCardInfo/jumpToPersonalInfo";
inline constexpr const char* jumpToGroupMemberManage = "userCardInfo/jumpToGroupMemberManage";
inline constexpr const char* jumpToSearchHistory = "userCardInfo/jumpToSearchHistory";
inline constexpr const char* clearChatRecord = "userCardInfo/clearChatRecord";
}  // namespace UserCardInfoAction

class UserCardInfoActionCreator {
 public:
  static platform::pages::Action updateNotificationOpen(bool on);
  static platform::pages::Action updateStickTop(bool on);
  static platform::pages::Action setNotificationOpen(bool wanted);
  static platform::pages::Action setStickTop(bool wanted);
  static platform::pages::Action jumpToPersonalInfo();
  static platform::pages::Action jumpToGroupMemberManage();
  static platform::pages::Action jumpToSearchHistory();
  static platform::pages::Action clearChatRecord();
};

class UserCardInfoPage {
 public:
  static constexpr const char* kRoute = "page/userCardInfoPage";
  static std::shared_ptr<platform::pages::Page<UserCardInfoState>> create();
};

// Attaches the page to its route.
void registerUserCardInfoPage();
