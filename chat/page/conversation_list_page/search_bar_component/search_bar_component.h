// The strip above the desktop conversation list: a search field that only
// opens the search page in an overlay, and the button that opens the window
// for creating a group.
#pragma once

#include "platform/pages/page.h"

#include <memory>

class QWidget;

// Each opening builds the search page afresh, so the bar keeps no search of
// its own; `opened` counts the openings.
struct SearchBarState {
  int opened = 0;
};

namespace SearchBarAction {
inline constexpr const char* refresh = "searchBar/refresh";
inline constexpr const char* opened = "searchBar/opened";
}  // namespace SearchBarAction

class SearchBarComponent {
 public:
  static std::shared_ptr<platform::pages::Component<SearchBarState>> create();
  // Opens the search page in the overlay over the window of `context`; the
  // page's widget (null without a navigator).
  static QWidget* openSearch(QWidget* context);
  // The overlay's place: 500 wide, 60 from the left, from the top to 200 above
  // the bottom of a window `height` high.
  static QRect overlayRect(int height);
};

namespace SearchBarActionCreator {
platform::pages::Action refresh();
}
