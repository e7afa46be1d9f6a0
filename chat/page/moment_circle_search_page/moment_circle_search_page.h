// Searching the moments feed by name or keyword (route
// "page/momentCircleSearchPage"): 800 ms after typing (two characters on) or
// on submit, pages of 20 as the list nears its end, a row opens its post.
#pragma once

#include "models/result/moment_at_me_entity.h"
#include "page/moment_mine_page/moment_notice_rows.h"

#include "platform/pages/page.h"

#include <QPointer>

#include <memory>
#include <vector>

class QLineEdit;

struct MomentCircleSearchState {
  std::shared_ptr<QPointer<QLineEdit>> textController = std::make_shared<QPointer<QLineEdit>>();
  std::shared_ptr<std::vector<MomentAtMeNewAtList>> searchResultList =
      std::make_shared<std::vector<MomentAtMeNewAtList>>();
  std::int64_t searchTime = 0;
  QString searchKey;
  bool isAll = false;
  bool isLoading = false;
  MomentUserObjPtr userObj = std::make_shared<MomentUserObj>();
  MomentDetailsPtr momentDetails = std::make_shared<MomentDetailsMap>();
  std::uint64_t version = 0;
};

namespace MomentCircleSearchAction {
inline constexpr const char* action = "momentCircleSearch/action";
inline constexpr const char* searchAction = "momentCircleSearch/searchAction";
inline constexpr const char* clearSearch = "momentCircleSearch/clearSearch";
inline constexpr const char* updateSearchTime = "momentCircleSearch/updateSearchTime";
inline constexpr const char* updateSearchKey = "momentCircleSearch/updateSearchKey";
inline constexpr const char* updateIsLoading = "momentCircleSearch/updateIsLoading";
inline constexpr const char* updateIsAll = "momentCircleSearch/updateIsAll";
inline constexpr const char* updateUserObj = "momentCircleSearch/updateUserObj";
inline constexpr const char* updatteMomentDetails = "momentCircleSearch/updatteMomentDetails";
inline constexpr const char* updateSearchResultList = "momentCircleSearch/updateSearchResultList";
inline constexpr const char* getMoreSearchList = "momentCircleSearch/getMoreSearchList";
}  // namespace MomentCircleSearchAction

class MomentCircleSearchActionCreator {
 public:
  static platform::pages::Action searchAction(QString key);
  static platform::pages::Action clearSearch();
};

class MomentCircleSearchPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentCircleSearchState>> create();
  // The shown text of a result's content (the post body's JSON text or plain text).
  static QString contentText(const QString& content);
  static constexpr int kPageSize = 20;
  static constexpr int kTypingDelayMs = 800;
};
