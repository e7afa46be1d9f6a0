// The dark rail at the left edge of the desktop home: the user's avatar, one
// entry per pane with the unread and to-do badges, and the header menu.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct StatusBarState {
  std::optional<CardInfo> card;
  int index = 0;
  int calendarId = -1;
  int scheduleId = -1;
  int unreadCount = 0;
  int allTodoCount = 0;
  bool updateRedPoint = false;
  bool structureVisible = false;
};

enum class StatusMenuItems { MY_PROFILE, CHECK_UPDATE, COMMON_LOGOUT, ABOUT };

namespace StatusBarAction {
inline constexpr const char* setCard = "statusBar/setCard";  // std::optional<CardInfo>
inline constexpr const char* setCurrentTabIndex = "statusBar/setCurrentTabIndex";    // int
inline constexpr const char* setCalendarID = "statusBar/setCalendarID";              // int
inline constexpr const char* setScheduleId = "statusBar/setScheduleId";              // int
inline constexpr const char* updateUnreadCount = "statusBar/updateUnreadCount";      // int
inline constexpr const char* updateAllTodoCount = "statusBar/updateAllTodoCount";    // int
inline constexpr const char* setUpdateRedPoint = "statusBar/setUpdateRedPoint";      // bool
inline constexpr const char* setStructureVisible = "statusBar/setStructureVisible";  // bool
inline constexpr const char* toTodoTab = "statusBar/toTodoTab";
inline constexpr const char* toCalendarTab = "statusBar/toCalendarTab";
}  // namespace StatusBarAction

class StatusBarActionCreator {
 public:
  static platform::pages::Action setCard(std::optional<CardInfo> card);
  static platform::pages::Action setCurrentTabIndex(int index);
  static platform::pages::Action setCalendarID(int id);
  static platform::pages::Action setScheduleId(int id);
  static platform::pages::Action updateUnreadCount(int count);
  static platform::pages::Action updateAllTodoCount(int count);
  static platform::pages::Action setUpdateRedPoint(bool on);
  static platform::pages::Action setStructureVisible(bool on);
  static platform::pages::Action toTodoTab();
  static platform::pages::Action toCalendarTab();
};

// What a badge shows: its text and its widest width.
struct StatusBarBadge {
  QString text;
  int maxWidth = 22;
};

class StatusBarComponent {
 public:
  static std::shared_ptr<platform::pages::Component<StatusBarState>> create();
  // The sessions badge (none below 1) and the to-do badge (none at 0).
  static std::optional<StatusBarBadge> unreadBadge(int count);
  static std::optional<StatusBarBadge> todoBadge(int count);
  // The staff calendar's address: the setting when set, else the client
  // configuration's "calendarUrl" (empty without either).
  static QString calendarUrl();
};

// The common step of every rail entry, the avatar and the title bar's
// organisation button: closes the record search and the combined-record
// views, hides the native web views and clears the open group plug-in.
void commonStatusBarTapAction(const std::function<void(const platform::pages::Action&)>& dispatch);
