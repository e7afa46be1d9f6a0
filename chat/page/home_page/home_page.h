// The mobile client's main screen ("page/homePage", and "page/foundPage" with a
// page object of its own): a title bar that follows the selected tab and the
// connection state, the tabs' pages built by route, and the bottom bar with
// its badges. Users with the moments feed get five tabs and a round button in
// the middle that slides the access card up over the screen; the others get
// four tabs with the access card as a tab of its own.
#pragma once

#include "page/home_page/home_state.h"
#include "page/todo_page/todo_header_items.h"

#include "platform/pages/page.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One tab of a layout.
struct HomeTab {
  QString title;  // the title bar's text while the tab shows
  QString label;  // under the icon in the bottom bar
  QString route;  // the tab's page; empty for the five-tab layout's middle
  bool keepAlive = true;
};

class HomePage {
 public:
  static constexpr const char* kRoute = "page/homePage";
  static constexpr const char* kFoundRoute = "page/foundPage";
  static constexpr const char* kConversationListRoute = "page/conversationListPage";
  static constexpr const char* kTodoRoute = "page/todoPage";
  static constexpr const char* kAccessCodeRoute = "page/accessCodePage";
  static constexpr const char* kMomentRoute = "page/momentBelmoCirclePage";
  static constexpr const char* kMineRoute = "page/minePage";
  // A drag of the card ending below this (window coordinate) dismisses it.
  static constexpr double kDismissDropY = 200;
  static constexpr std::int64_t kOverlaySlideMs = 300;
  static constexpr std::int64_t kDoubleTapMs = 1000;
  static constexpr std::int64_t kLogDialogMs = 3000;
  static constexpr double kNoDrag = -99999;
  static constexpr double kDragStart = -99998;

  static std::shared_ptr<platform::pages::Page<HomeState>> create();

  // The tabs of the five-tab layout (moments permitted) or the four-tab one.
  static std::vector<HomeTab> tabs(bool momentPermission);
  // The title bar's text for the connection state and the selected tab.
  static QString title(const HomeState& s);
  // The card's full height on a screen `screenWidth` wide.
  static double accessCardHeight(double screenWidth);
  // Where the card sits in the body (top, height) for the state, on a screen
  // `screenHeight` high with a card `cardHeight` high at full size.
  static std::pair<double, double> cardPlacement(const HomeState& s,
                                                 double screenHeight,
                                                 double cardHeight);

  // The tap and refresh times of the tab bar are the module's, shared by both
  // page objects; a fresh window (or test) forgets them.
  static void resetTapTimes();
};

void registerHomePage();
