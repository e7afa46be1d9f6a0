// The search page ("page/searchPage"): the search field, the tab bar with its
// four result tabs, the keys, the quiet period of typing, and the two searches
// (the IM server's search service and the local chat records). On the desktop
// the search bar shows it in an overlay over the home.
#pragma once

#include "page/search_page/search_state.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <memory>

class QWidget;

namespace SearchActionType {
inline constexpr const char* searchAction = "search/searchAction";
inline constexpr const char* searchConverstationRecoder = "search/searchConverstationRecoder";
inline constexpr const char* changeSearchTab = "search/changeSearchTab";
inline constexpr const char* setTabControl = "search/setTabControl";
inline constexpr const char* clearAllResult = "search/clearAllResult";
inline constexpr const char* setCurrentSearchType = "search/setCurrentSearchType";
// The tab of this index is now on screen (the tab bar, changeSearchTab, the start).
inline constexpr const char* tabShown = "search/tabShown";
// The field's text changed (QString): the quiet period starts again.
inline constexpr const char* textChanged = "search/textChanged";
// The field was submitted (QString): the searches start at once.
inline constexpr const char* submitted = "search/submitted";
}  // namespace SearchActionType

struct SearchServerQuery {
  QString text;
  int action = 63;
  std::int64_t searchTime = 0;
  bool isLoadMore = false;
};

struct SearchRecoderQuery {
  QString text;
  int action = 63;
  std::int64_t start = 0;
  std::int64_t searchTime = 0;
};

class SearchPage {
 public:
  static std::shared_ptr<platform::pages::Page<SearchState>> create();
  // Closes the page that holds `widget` (its route, or the desktop overlay).
  static void close(QWidget* widget);
  // The chat-record section's default avatar address (a setting).
  static QString defaultPortrait();
  // How long typing must rest before a search starts.
  static constexpr std::int64_t quietPeriodMs = 500;
  // Whether the process-wide quiet-period timer is pending.
  static bool quietTimerPending();
};
