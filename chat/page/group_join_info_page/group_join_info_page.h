// Joining a group from its link or QR code ("page/groupJoinInfoPage",
// argument {"groupId": group JID}), shown in a 350 x 600 dialog: the group's
// avatar and name and "加入群聊", which asks the server to add the signed-in
// user; the server's confirmation closes the dialog.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>

struct GroupJoinInfoComponentState {
  QString groupId;
  std::optional<CardInfo> cardInfo;
  GroupJoinInfoComponentState clone() const { return *this; }
};

struct GroupJoinInfoState {
  GroupJoinInfoComponentState componentState;
  GroupJoinInfoState clone() const { return *this; }
};

namespace GroupJoinInfoAction {
inline constexpr const char* updateGroupInfo = "GroupJoinInfoAction.updateGroupInfo";
inline constexpr const char* joinGroup = "GroupJoinInfoAction.joinGroup";
}  // namespace GroupJoinInfoAction

class GroupJoinInfoPage {
 public:
  static constexpr const char* kRoute = "page/groupJoinInfoPage";
  static std::shared_ptr<platform::pages::Page<GroupJoinInfoState>> create();
};
