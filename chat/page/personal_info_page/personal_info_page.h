// The signed-in user's details ("page/personalInfoPage"): avatar, name,
// employee number, user ID, department and signature; the avatar can be viewed
// or replaced, the signature row opens the signature editor.
#pragma once

#include "models/card_model.h"
#include "models/result/ops_user_info_entity.h"

#include "platform/pages/page.h"

#include <memory>
#include <optional>

struct PersonalInfoState {
  std::optional<CardInfo> userInfo;
  std::optional<OpsUserInfoEntity> opsUserInfo;
  bool isAppStore = false;
  PersonalInfoState clone() const { return *this; }
};

namespace PersonalInfoAction {
inline constexpr const char* action = "PersonalInfoAction.action";
inline constexpr const char* updateInfo = "PersonalInfoAction.updateInfo";  // optional<CardInfo>
inline constexpr const char* updateOpsInfo =
    "PersonalInfoAction.updateOpsInfo";  // optional<OpsUserInfoEntity>
inline constexpr const char* setIsAppStore = "PersonalInfoAction.setIsAppStore";  // bool
inline constexpr const char* updateAvatar = "PersonalInfoAction.updateAvatar";    // none
}  // namespace PersonalInfoAction

class PersonalInfoActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action updateInfo(std::optional<CardInfo> card);
  static platform::pages::Action updateOpsInfo(std::optional<OpsUserInfoEntity> info);
  static platform::pages::Action setIsAppStore(bool on);
  static platform::pages::Action updateAvatar();
};

class PersonalInfoPage {
 public:
  static constexpr const char* kRoute = "page/personalInfoPage";
  static std::shared_ptr<platform::pages::Page<PersonalInfoState>> create();
};

void registerPersonalInfoPage();
