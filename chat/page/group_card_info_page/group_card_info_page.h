// One group's card in a window of its own ("page/groupCardInfoPage",
// arguments {"groupId": group JID, "userId": own full JID}): avatar, name,
// QR code, id and introduction; renaming and the introduction in place, the
// notification switch, leaving, destroying (owner only) and opening the chat.
// Everything is read and changed through the main window's window methods.
#pragma once

#include "models/card_model.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct GroupCardInfoState {
  QString groupId;
  QString userId;
  // 0 owner, 1 administrator, 2 member, -1 no member row, 4 not known yet.
  std::int64_t myAffiliation = 4;
  bool isNotificationOpen = true;
  bool isStickTop = true;
  std::optional<CardInfo> groupInfo;
  // Counts the cards received: the fields take a card's values when one
  // arrives, not at every rebuild, so a toggle keeps what is typed.
  std::int64_t cardSerial = 0;

  GroupCardInfoState clone() const { return *this; }
};

namespace GroupCardInfoAction {
inline constexpr const char* updateGroupInfo = "GroupCardInfoAction.updateGroupInfo";
inline constexpr const char* updateNotificationOpen = "GroupCardInfoAction.updateNotificationOpen";
inline constexpr const char* updateStickTop = "GroupCardInfoAction.updateStickTop";
inline constexpr const char* setMyAffiliation = "GroupCardInfoAction.setMyAffiliation";
inline constexpr const char* setNotificationOpen = "GroupCardInfoAction.setNotificationOpen";
inline constexpr const char* openChat = "GroupCardInfoAction.openChat";
inline constexpr const char* pcSetGroupCard = "GroupCardInfoAction.pcSetGroupCard";
inline constexpr const char* quitGroup = "GroupCardInfoAction.quitGroup";
inline constexpr const char* destroyGroup = "GroupCardInfoAction.destroyGroup";
}  // namespace GroupCardInfoAction

// The texts of the two fields when a save is asked for.
struct GroupCardFields {
  QString name;
  QString introduce;
};

class GroupCardInfoActionCreator {
 public:
  static platform::pages::Action updateGroupInfo(std::optional<CardInfo> card);
  static platform::pages::Action updateNotificationOpen(bool on);
  static platform::pages::Action updateStickTop(bool on);
  static platform::pages::Action setMyAffiliation(std::int64_t level);
  static platform::pages::Action setNotificationOpen(bool wanted);
  static platform::pages::Action openChat();
  static platform::pages::Action pcSetGroupCard(GroupCardFields fields);
  static platform::pages::Action quitGroup();
  static platform::pages::Action destroyGroup();
};

class GroupCardInfoPage {
 public:
  static constexpr const char* kRoute = "page/groupCardInfoPage";
  static std::shared_ptr<platform::pages::Page<GroupCardInfoState>> create();
  // The QR code's text: "zorvi://group?id=" and the group JID.
  static QString qrText(const QString& groupId);
};
