// The mobile home page's state: the selected tab and the page view that
// follows it, the tabs' badges, the moments permission that picks the five- or
// four-tab layout, the workbench's reorder mode and the access-card overlay.
#pragma once

#include "res/theme_mode.h"
#include "utils/event_bus.h"

#include "platform/async/clock.h"
#include "platform/pages/action.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Moves the page view of the tabs. The view attaches itself when it is built;
// the controller keeps the page it was last moved to.
class HomePageController {
 public:
  int page() const { return page_; }
  // Shows `page` at once (no animation); the view reports the change back.
  void jumpToPage(int page) {
    page_ = page;
    if (onJump)
      onJump(page);
  }
  std::function<void(int)> onJump;

 private:
  int page_ = 0;
};

// What one page instance registered on the event bus, and its delayed steps;
// filled in place by the page start and emptied by its end.
struct HomeLifecycle {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  platform::async::Timer overlayRemoval;  // 300 ms after a dismiss
  platform::async::Timer slideIn;         // the frame after the overlay shows
  platform::async::Timer dialogClose;     // 3 s after a log upload starts
  std::int64_t momentEnteredMs = 0;       // when the moments tab was entered
};

struct HomeState {
  std::shared_ptr<HomePageController> pageController;
  int tabIndex = 0;
  int unreadCount = 0;
  int discoverUnreadCount = 0;
  int circleUnreadCount = 0;
  bool momentPermission = true;
  bool momentNotice = false;
  bool momentShowTop = false;
  bool todoReorderable = false;
  bool showAccessOverLay = false;
  bool accessAnimationInOrOut = false;
  double dragPosition = -99999;
  // The global store's fields, kept current by it.
  std::string loginStatus;
  std::optional<ThemeMode> themeMode;
  std::shared_ptr<HomeLifecycle> lifecycle;

  HomeState clone() const { return *this; }
};

namespace HomeAction {
inline constexpr const char* setTabIndex = "home/setTabIndex";                              // int
inline constexpr const char* jumpToPage = "home/jumpToPage";                                // int
inline constexpr const char* updateUnreadCount = "home/updateUnreadCount";                  // int
inline constexpr const char* updateDiscoverUnreadCount = "home/updateDiscoverUnreadCount";  // int
inline constexpr const char* updateCircleUnreadCount = "home/updateCircleUnreadCount";      // int
inline constexpr const char* updateMomentPermission = "home/updateMomentPermission";        // bool
inline constexpr const char* updateMomentNotice = "home/updateMomentNotice";                // bool
inline constexpr const char* updateMomentShowTop = "home/updateMomentShowTop";              // bool
inline constexpr const char* updateTodoReorderable = "home/updateTodoReorderable";          // bool
inline constexpr const char* setShowAccessOverLay = "home/setShowAccessOverLay";            // bool
inline constexpr const char* accessAnimationInOrOut = "home/accessAnimationInOrOut";        // bool
inline constexpr const char* setDragPosition = "home/setDragPosition";  // double
inline constexpr const char* allRead = "home/allRead";
inline constexpr const char* sendLogFile = "home/sendLogFile";
}  // namespace HomeAction

// A payload left out stands for the reducer's default.
class HomeActionCreator {
 public:
  static platform::pages::Action setTabIndex(std::optional<int> index);
  static platform::pages::Action jumpToPage(int tab);
  static platform::pages::Action updateUnreadCount(int count);
  static platform::pages::Action updateDiscoverUnreadCount(int count);
  static platform::pages::Action updateCircleUnreadCount(int count);
  static platform::pages::Action updateMomentPermission(std::optional<bool> permitted);
  static platform::pages::Action updateMomentNotice(bool on);
  static platform::pages::Action updateMomentShowTop(bool on);
  static platform::pages::Action updateTodoReorderable(bool on);
  static platform::pages::Action setShowAccessOverLay(std::optional<bool> shown);
  static platform::pages::Action setAccessAnimationInOrOut(std::optional<bool> in);
  static platform::pages::Action setDragPosition(std::optional<double> delta);
  static platform::pages::Action allRead();
  static platform::pages::Action sendLogFile();
};

namespace home_page {

// The entries of the messages tab's more menu.
enum class ActionItems { QR_SCAN, CREATE_GROUP, ONE_KEY_READ, SEND_LOG, STAR_MAN };

}  // namespace home_page
