// The search page's state and the state of its four result tabs. Shared by the
// page, its tabs and the desktop search bar that opens it.
#pragma once

#include "models/search_response_simple/search_response_simple.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ConverstationRecoderEntity;

enum class SearchTabType { user = 0, group = 1, recoder = 2, all = 3 };
enum class RecoderType { all = 0, link = 1, file = 2 };
enum class SearchActionKeyEvent { UP = 0, DOWN = 1, ENTER = 2 };

// The search field's text, shared by the page and every tab ("the input").
struct SearchTextController {
  QString text;
};
using SearchTextControllerPtr = std::shared_ptr<SearchTextController>;

// The search kind a tab's queries carry (user 1, group 6, recoder 8, all 63).
int searchKindOf(SearchTabType type);

struct SearchTabState {
  SearchTextControllerPtr controller;
  SearchTabType type = SearchTabType::user;
  QString text;  // the search text the rows belong to
  std::vector<SearchResponseSimple> dataSource;
  std::vector<std::shared_ptr<ConverstationRecoderEntity>> recoderList;
  std::vector<Info> convertData;
  RecoderType recoderType = RecoderType::all;
  int currentSelectIndex = 0;
  std::int64_t searchTime = 0;
  // Whether the server's last answer for these rows failed (shown as a note;
  // the chat records and the open-by-ID row stay).
  bool serverFailed = false;
  // Set by the page's connector: the tab on screen, the only one that takes
  // results and keys.
  bool mounted = false;

  QString input() const { return controller ? controller->text : QString(); }
  void clearAllDate() {
    dataSource.clear();
    recoderList.clear();
    convertData.clear();
  }
};

struct SearchState {
  SearchTextControllerPtr controller;
  SearchTabState allTabState, userTabState, groupTabState, recoderTabState;
  SearchTabType currentSearchType = SearchTabType::user;
  // The selected tab index once the start-up effect has made the tab bar; -1 before.
  int tabController = -1;

  static SearchState initial();
  const SearchTabState& getCurrentSearchTabState() const;
  SearchTabState& tab(SearchTabType type);
  const SearchTabState& tab(SearchTabType type) const;
};
