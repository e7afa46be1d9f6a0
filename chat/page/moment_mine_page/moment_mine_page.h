// The user's own activity in the moments feed (route "page/momentMinePage"):
// my posts (the feed list of the user's posts), my replies, and the mentions
// of me.
#pragma once

#include "models/result/moment_at_me_entity.h"
#include "models/result/moment_my_reply_entity.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "page/moment_mine_page/moment_notice_rows.h"

#include "platform/pages/page.h"

#include <QStringList>

struct MomentMyMomentState {
  MomentListState listState;
};

struct MomentAtMeState {
  CardInfo localUser;
  std::shared_ptr<std::vector<MomentAtMeNewAtList>> atMeList =
      std::make_shared<std::vector<MomentAtMeNewAtList>>();
  bool isAll = false;
  bool isLoading = false;
  MomentUserObjPtr userObj = std::make_shared<MomentUserObj>();
  MomentDetailsPtr momentDetails = std::make_shared<MomentDetailsMap>();
};

struct MomentMyReplyState {
  CardInfo localUser;
  std::shared_ptr<std::vector<MomentMyReplyNewComment>> replyList =
      std::make_shared<std::vector<MomentMyReplyNewComment>>();
  bool isAll = false;
  MomentDetailsPtr momentDetails = std::make_shared<MomentDetailsMap>();
};

struct MomentMineState {
  MomentMyReplyState myReplyState;
  MomentAtMeState atMeState;
  MomentMyMomentState myMomentState;
  CardInfo localUser;
  QStringList tabTitles = {QStringLiteral("我的鹭圈"), QStringLiteral("我的回复"),
                           QStringLiteral("@提到我")};
  bool tabCtrl = false;  // the tabs exist once the user's card has come
  // The my-replies tab's next-page guard.
  std::shared_ptr<bool> replyListLoading = std::make_shared<bool>(false);
  std::uint64_t version = 0;
};

namespace MomentMineAction {
inline constexpr const char* action = "momentMine/action";
inline constexpr const char* updateLocalUser = "momentMine/updateLocalUser";
inline constexpr const char* updateTabCtrl = "momentMine/updateTabCtrl";
}  // namespace MomentMineAction

namespace MomentAtMeAction {
inline constexpr const char* initAtMeList = "momentAtMe/initAtMeList";
inline constexpr const char* getMoreAtMeList = "momentAtMe/getMoreAtMeList";
inline constexpr const char* updateAtMeList = "momentAtMe/updateAtMeList";
inline constexpr const char* updateIsAll = "momentAtMe/updateIsAll";
inline constexpr const char* updateIsLoading = "momentAtMe/updateIsLoading";
inline constexpr const char* updateUserObj = "momentAtMe/updateUserObj";
inline constexpr const char* updatteMomentDetails = "momentAtMe/updatteMomentDetails";
}  // namespace MomentAtMeAction

namespace MomentMyReplyAction {
inline constexpr const char* initReplyList = "momentMyReply/initReplyList";
inline constexpr const char* getMoreReplyList = "momentMyReply/getMoreReplyList";
inline constexpr const char* updateReplyList = "momentMyReply/updateReplyList";
inline constexpr const char* updateIsAll = "momentMyReply/updateIsAll";
inline constexpr const char* updatteMomentDetails = "momentMyReply/updatteMomentDetails";
}  // namespace MomentMyReplyAction

class MomentMinePage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentMineState>> create();
  static constexpr int kPageSize = 20;
};
