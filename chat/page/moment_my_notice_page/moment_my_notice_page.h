// The user's unread moments notices, newest first (route
// "page/momentMyNoticePage", {"unreadCount": n}): shown once, marked read up to
// the newest shown, each opening its post.
#pragma once

#include "models/result/moment_notice_item.h"
#include "page/moment_mine_page/moment_notice_rows.h"

#include "platform/pages/page.h"

#include <memory>
#include <vector>

struct MomentMyNoticeState {
  std::shared_ptr<std::vector<MomentNoticeItem>> noticeList =
      std::make_shared<std::vector<MomentNoticeItem>>();
  std::int64_t unreadCount = 0;
  MomentUserObjPtr userObj = std::make_shared<MomentUserObj>();
  MomentDetailsPtr momentDetails = std::make_shared<MomentDetailsMap>();
  std::uint64_t version = 0;
};

namespace MomentMyNoticeAction {
inline constexpr const char* action = "momentMyNotice/action";
inline constexpr const char* updateNoticeList = "momentMyNotice/updateNoticeList";
inline constexpr const char* updateUserObj = "momentMyNotice/updateUserObj";
inline constexpr const char* updatteMomentDetails = "momentMyNotice/updatteMomentDetails";
}  // namespace MomentMyNoticeAction

class MomentMyNoticeActionCreator {
 public:
  static platform::pages::Action updateNoticeList(
      std::shared_ptr<std::vector<MomentNoticeItem>> list);
  static platform::pages::Action updateUserObj(MomentUserObjPtr users);
  static platform::pages::Action updatteMomentDetails(MomentDetailsPtr posts);
};

class MomentMyNoticePage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentMyNoticeState>> create();
};

// Opens the detail page of a row's post from `from` (nothing while the post is unknown).
void openMomentDetailOf(QWidget* from, const MomentDetailsMap& posts, const QString& uuid);
