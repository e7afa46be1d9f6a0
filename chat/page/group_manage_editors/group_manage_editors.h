// A group's public profile: the name, notice and introduction editors
// ("page/groupManageName", "page/groupManageNotice",
// "page/groupManageIntroduce", arguments "groupId" and the value as opened)
// and the QR card ("page/groupManageQRCode", argument "groupCardInfo", a
// CardInfo). An editor sends the whole card (the other values from the local
// card) and closes with the saved text as its route's result.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>

// Which value an editor changes.
enum class GroupProfileField { name, notice, introduce };

struct GroupManageEditorState {
  GroupProfileField field = GroupProfileField::name;
  std::optional<QString> groupId;
  std::optional<QString> value;
  GroupManageEditorState clone() const { return *this; }
};

struct GroupManageQRCodeState {
  std::optional<CardInfo> groupCardInfo;
  GroupManageQRCodeState clone() const { return *this; }
};

namespace GroupManageNameAction {
inline constexpr const char* changeGroupName = "GroupManageNameAction.changeGroupName";
}
namespace GroupManageNoticeAction {
inline constexpr const char* changeGroupNotice = "GroupManageNoticeAction.changeGroupNotice";
}
namespace GroupManageIntroduceAction {
inline constexpr const char* changeGroupIntroduce =
    "GroupManageIntroduceAction.changeGroupIntroduce";
}

class GroupManageEditors {
 public:
  static std::shared_ptr<platform::pages::Page<GroupManageEditorState>> create(
      GroupProfileField field);
  static std::shared_ptr<platform::pages::Page<GroupManageQRCodeState>> createQRCode();
  // The route of each editor and of the QR card.
  static const char* routeOf(GroupProfileField field);
  static constexpr const char* kQRCodeRoute = "page/groupManageQRCode";
};
