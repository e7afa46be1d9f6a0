// One result tab of the search page: the page's results turned into rows under
// section headers, the more rows, the chat records merged into the all tab,
// replies of older queries ignored, the keyboard highlight and the opening of
// the conversation behind a row.
#pragma once

#include "page/search_page/search_state.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Conversation;

namespace SearchTabAction {
inline constexpr const char* searchHandlerResult = "searchTab/searchHandlerResult";
inline constexpr const char* searchHandlerRecoderResult = "searchTab/searchHandlerRecoderResult";
inline constexpr const char* searchResult = "searchTab/searchResult";
inline constexpr const char* searchRecoderResult = "searchTab/searchRecoderResult";
inline constexpr const char* setCurrentSelectIndex = "searchTab/setCurrentSelectIndex";
inline constexpr const char* onKeyboardDown = "searchTab/onKeyboardDown";
// A tap on row N of the tab on screen.
inline constexpr const char* tapRow = "searchTab/tapRow";
// A tap on a chat-record filter label (RecoderType).
inline constexpr const char* tapRecoderFilter = "searchTab/tapRecoderFilter";
}  // namespace SearchTabAction

// A server result on its way to the tabs.
struct SearchServerResult {
  std::optional<std::int64_t> searchTime;
  QString text;
  std::vector<SearchResponseSimple> result;
  SearchTabType searchType = SearchTabType::all;
  bool failed = false;  // the server's answer failed or could not be read
};

// A page of chat records on its way to the tabs.
struct SearchRecoderResult {
  QString text;
  std::vector<std::shared_ptr<ConverstationRecoderEntity>> recoderResult;
  bool refresh = true;
  bool hasMore = false;
  SearchTabType searchType = SearchTabType::all;
  std::optional<std::int64_t> searchTime;
};

// What a tab's effects hand to its reducers. `empty` is the home's refresh
// (an empty map), which changes nothing.
struct SearchRowPayload {
  bool empty = false;
  QString text;
  std::vector<SearchResponseSimple> dataSource;
  std::vector<Info> convertData;
  SearchTabType searchType = SearchTabType::all;
  std::int64_t searchTime = 0;
  // The records loaded so far (chat-record results, and server results that
  // merged them); absent leaves the tab's list.
  std::optional<std::vector<std::shared_ptr<ConverstationRecoderEntity>>> recoderList;
  std::optional<bool> serverFailed;
};

class SearchTabComponent {
 public:
  static std::shared_ptr<platform::pages::Component<SearchTabState>> create();

  // The rows of a server result for `tab`; nothing when it is dropped or not
  // this tab's.
  static std::optional<SearchRowPayload> serverRows(const SearchTabState& tab,
                                                    const SearchServerResult& r);
  // The rows of a chat-record result for `tab`; nothing when it is not used.
  static std::optional<SearchRowPayload> recoderRows(const SearchTabState& tab,
                                                     const SearchRecoderResult& r);
  // The tab after a row payload (the same state when the payload is not applied).
  static SearchTabState apply(const SearchTabState& tab, const SearchRowPayload& p);
  // The conversation a row opens; nothing for rows that open none (more rows,
  // empty rows, rows without what they need).
  static std::optional<Conversation> conversationFor(const Info& row);
  // The rows a tab shows (none when they belong to another text).
  static const std::vector<Info>& shownRows(const SearchTabState& tab);
  // The chat-record section ("@03") with its rows.
  static SearchResponseSimple recoderSection(bool hasMore);
};
