// One person's card ("page/userCardPage", argument {"userIdDomain": JID}):
// avatar, name and gender, mood (editable on the own card), employee number,
// user id, work e-mail, department, supervisor and mobile number, and the
// button that opens the chat.
//
// In a card window the page asks the main window for everything through window
// methods. Embedded in another page (the organisation tree), it is a slot of that
// page, its state a field of the host's state, and it calls the managers itself:
//
//   host->addSlot<UserCardState>("userCard", UserCardPage::create(),
//                                {[](const Host& h) { return h.userCard; },
//                                 [](Host& h, const UserCardState& c) { h.userCard = c; }});
//   ctx.dispatch(UserCardActionCreator::changeShowingUserFromStructure(jid));
//
// A card opened by route in the main window (which has no parent window) takes
// the embedded way too, so it shows the person instead of staying empty.
#pragma once

#include "models/card_model.h"
#include "models/result/ops_user_info_entity.h"

#include "platform/pages/page.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

struct UserCardState {
  std::optional<QString> userIdDomain;
  std::optional<CardInfo> info;
  std::optional<OpsUserInfoEntity> opsInfo;
  bool isStarMan = false;
  std::optional<QString> phoneNum;
  bool embeddedInStructure = false;
  // The own-mood field's text as last set from a card.
  QString moodText;
  QString loginedUserName;
  // Counts the initialisations: an answer that arrives after a newer one started
  // belongs to a person no longer shown and is dropped.
  std::int64_t loadSerial = 0;

  UserCardState clone() const { return *this; }
};

namespace UserCardAction {
inline constexpr const char* updateInfo = "userCard/updateInfo";            // CardInfo
inline constexpr const char* updateOpsInfo = "userCard/updateOpsInfo";      // OpsUserInfoEntity
inline constexpr const char* updateIsStarMan = "userCard/updateIsStarMan";  // std::optional<bool>
inline constexpr const char* updateXmppId = "userCard/updateXmppId";        // QString
inline constexpr const char* setPhoneNumPC = "userCard/setPhoneNumPC";  // std::optional<QString>
inline constexpr const char* updateEmbeddedInStructure =
    "userCard/updateEmbeddedInStructure";                                         // bool
inline constexpr const char* setLoginedUserName = "userCard/setLoginedUserName";  // QString
inline constexpr const char* getPhoneNum = "userCard/getPhoneNum";
inline constexpr const char* openChat = "userCard/openChat";
inline constexpr const char* openAvatarViewWindow = "userCard/openAvatarViewWindow";
inline constexpr const char* changeShowingUser = "userCard/changeShowingUser";  // QString
inline constexpr const char* changeShowingUserFromStructure =
    "userCard/changeShowingUserFromStructure";  // QString
// The view's taps and the mood field's focus.
inline constexpr const char* tapSupervisor = "userCard/tapSupervisor";
inline constexpr const char* tapDepartment = "userCard/tapDepartment";
inline constexpr const char* moodFocusLost = "userCard/moodFocusLost";  // QString: the field's text
// Starts an initialisation (counts it in `loadSerial`).
inline constexpr const char* beginLoad = "userCard/beginLoad";
}  // namespace UserCardAction

class UserCardActionCreator {
 public:
  static platform::pages::Action updateInfo(CardInfo card);
  static platform::pages::Action updateOpsInfo(OpsUserInfoEntity ops);
  static platform::pages::Action updateIsStarMan(std::optional<bool> on);
  static platform::pages::Action updateXmppId(QString jid);
  static platform::pages::Action setPhoneNumPC(std::optional<QString> number);
  static platform::pages::Action updateEmbeddedInStructure(bool on);
  static platform::pages::Action setLoginedUserName(QString name);
  static platform::pages::Action getPhoneNum();
  static platform::pages::Action openChat();
  static platform::pages::Action openAvatarViewWindow();
  static platform::pages::Action changeShowingUser(QString jid);
  static platform::pages::Action changeShowingUserFromStructure(QString jid);
  static platform::pages::Action tapSupervisor();
  static platform::pages::Action tapDepartment();
  static platform::pages::Action moodFocusLost(QString text);
};

class UserCardPage {
 public:
  static constexpr const char* kRoute = "page/userCardPage";

  static std::shared_ptr<platform::pages::Page<UserCardState>> create();

  // Whether the card shows the signed-in user (the user part equals the name).
  static bool isOwnCard(const UserCardState& s);
  // The work e-mail shown for a user id: the user part, "@" and the company's mail
  // domain (the setting below).
  static QString workEmail(const QString& userId);
  // The company mail domain ("ZORVI_MAIL_DOMAIN", default "zorvi.com").
  static QString companyMailDomain();
  static void setCompanyMailDomainForTest(std::optional<QString> domain);
  // The record shown when the look-up fails: leader and number "空".
  static OpsUserInfoEntity emptyOpsInfo();

  // The main window's operations for card windows (the embedded card calls them
  // directly).
  // Whether `id` is star-marked: a live "kStarContact" row with that subkey.
  static QCoro::Task<bool> getStarManStatusFromPC(QString id);
  // {"boolParam": wanted, "userIdDomain": id} -> the state now in force.
  static QCoro::Task<bool> changeStarManFromPC(QVariantMap change);
  // The mobile number of `id`, or none; the toasts of a failure show in this window.
  static QCoro::Task<std::optional<QString>> getPhoneNumberFromPC(QString id);
  // Opens (or creates) the single chat with `id` in the home and scrolls to it; an
  // empty id (a card that never arrived) opens nothing.
  static void sendMessageFromPC(const QString& id);
};

// Attaches the card to its route.
void registerUserCardPage();
