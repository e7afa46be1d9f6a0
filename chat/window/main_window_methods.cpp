#include "window/main_window_methods.h"

#include "manager/group_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "models/card_model.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/request/set_group_card_request.h"
#include "models/result/ops_user_info_entity.h"
#include "models/user_profile/user_profile.h"
#include "models/zorvi_base_info.h"
#include "module/recent_conversation_list.h"
#include "page/user_card_page/user_card_page.h"
#include "provider/convert/conversation_convert.h"
#include "tools/scheme_utils.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/window_opener.h"
#include "window/window_states.h"

#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

namespace main_window_methods {
namespace {

using Handler = platform::windows::WindowHub::MethodHandler;

QString mwmText(const Json& json) {
  return QString::fromStdString(json.dump());
}

// The argument as a text; null counts as the empty text, anything else fails.
QString mwmString(const QVariant& v) {
  if (!v.isValid() || v.isNull())
    return QString();
  if (v.typeId() != QMetaType::QString)
    throw std::invalid_argument("the argument is not a text");
  return v.toString();
}

QVariantMap mwmMap(const QVariant& v) {
  if (v.typeId() != QMetaType::QVariantMap)
    throw std::invalid_argument("the argument is not a map");
  return v.toMap();
}

QString mwmKey(const QVariantMap& m, const char* key) {
  return mwmString(m.value(QString::fromLatin1(key)));
}

QCoro::Task<QVariant> queryRecentConversation(QVariant) {
  std::vector<RecentConversation> rows = co_await IMDbManager::instance().selectSessionList(true);
  std::vector<std::shared_ptr<Conversation>> list =
      co_await ConversationConvert::getConversation(std::move(rows));
  QVariantList out;
  for (const auto& c : list)
    out << mwmText(c->toMap());
  co_return out;
}

QCoro::Task<QVariant> queryRecentConversationInGroup(QVariant arg) {
  const std::string groupId = mwmString(arg).toStdString();
  std::vector<std::string> ids =
      co_await IMDbManager::instance().selectChatInGroupListByGroupid(groupId);
  QVariantList out;
  for (const auto& id : ids)
    out << QString::fromStdString(id);
  co_return out;
}

QCoro::Task<QVariant> searchUserByText(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  const QString groupId = mwmKey(m, "groupId");
  const QString text = mwmKey(m, "searchText");
  std::vector<CardInfo> cards =
      co_await ImUsercardManager::instance().selectUserListBySearchText(groupId, text);
  QVariantList out;
  for (const auto& c : cards)
    out << mwmText(c.toMap());
  co_return out;
}

QCoro::Task<QVariant> getUserInfoByUserIdFromPC(QVariant arg) {
  const QString jid = mwmString(arg);
  CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(jid);
  co_return mwmText(card.toMap());
}

QCoro::Task<QVariant> getUserInfoMapByUserIdFromPC(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  QStringList ids;
  for (const QVariant& v : m.value("jidList").toList())
    ids << mwmString(v);
  std::map<QString, CardInfo> cards =
      co_await ImUsercardManager::instance().getUserInfoByUserIdsFromLocal(ids);
  Json out = Json::object();
  for (const auto& [jid, card] : cards)
    out[jid.toStdString()] = card.toMap().dump();
  co_return mwmText(out);
}

QStringList mwmTexts(const QVariant& v) {
  QStringList out;
  for (const QVariant& e : v.toList())
    out << mwmString(e);
  return out;
}

QCoro::Task<QVariant> createGroupFromPC(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  co_await GroupManager::instance().createGroup(
      mwmTexts(m.value("inviteList")), mwmKey(m, "memberNames"), mwmKey(m, "customGroupName"));
  co_return QVariant();
}

QCoro::Task<QVariant> addGroupMemberFromPC(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  co_await GroupManager::instance().addGroupMember(mwmTexts(m.value("inviteList")),
                                                   mwmKey(m, "groupId"));
  co_return QVariant();
}

QCoro::Task<QVariant> getGroupCardInfoFromDB(QVariant arg) {
  const QString groupId = mwmString(arg);
  std::optional<CardInfo> card =
      co_await ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(groupId);
  co_return card ? mwmText(card->toMap()) : QStringLiteral("null");
}

QCoro::Task<QVariant> getLocalUserCardInfoFromPC(QVariant arg) {
  const QString jid = mwmString(arg);
  std::optional<CardInfo> card =
      co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
  co_return card ? mwmText(card->toMap()) : QStringLiteral("null");
}

QCoro::Task<QVariant> getNetUserCardInfoFromPC(QVariant arg) {
  const QString jid = mwmString(arg);
  CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(jid, true);
  co_return mwmText(card.toMap());
}

QCoro::Task<QVariant> getGroupNotificationStatus(QVariant arg) {
  const std::string groupId = mwmString(arg).toStdString();
  const std::string key = "kNoticeStickJidDic";
  std::vector<ClientConfigData> rows =
      co_await IMDbManager::instance().selectUserConfigByKey(key, groupId);
  co_return rows.empty();
}

QCoro::Task<QVariant> getGroupStickStatus(QVariant arg) {
  const std::string groupId = mwmString(arg).toStdString();
  const std::string key = "kStickJidDic";
  const std::string subkey = groupId + "<>" + groupId;
  std::vector<ClientConfigData> rows =
      co_await IMDbManager::instance().selectUserConfigByKey(key, subkey);
  co_return !rows.empty();
}

QCoro::Task<QVariant> setGroupCard(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  const QString muc = mwmKey(m, "muc_name");
  const QString pic = mwmKey(m, "pic");
  const QString nick = mwmKey(m, "nick");
  const QString title = mwmKey(m, "title");
  const QString desc = mwmKey(m, "desc");
  const bool ok = co_await ImHttpManager::setSingleGroupCard(muc, pic, nick, title, desc);
  co_return ok;
}

QCoro::Task<QVariant> quitGroup(QVariant arg) {
  const QString groupId = mwmString(arg);
  co_await ImMessageManager::sendLeaveGroupMessage(groupId);
  co_return QVariant();
}

QCoro::Task<QVariant> destroyGroup(QVariant arg) {
  const QString groupId = mwmString(arg);
  co_await ImMessageManager::sendDestroyGroupMessage(groupId);
  co_return QVariant();
}

QCoro::Task<QVariant> setGroupNotificationStatus(QVariant arg) {
  const Json m = Json::parse(mwmString(arg).toStdString());
  if (!m.is_object() || !m.contains("groupId") || !m.contains("targetStatus"))
    co_return false;
  if (!m["groupId"].is_string() || !m["targetStatus"].is_boolean())
    throw std::invalid_argument("groupId must be a text and targetStatus a bool");
  const bool on = m["targetStatus"].get<bool>();
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData change;
  change.username = info.userName.toStdString();
  change.host = info.domain.toStdString();
  change.key = "kNoticeStickJidDic";
  change.operatePlat = "Mac";
  change.subkey = m["groupId"].get<std::string>();
  change.resource = info.jidModel.resource.value_or(QString()).toStdString();
  // Notifications on removes the mute entry; off sets it.
  change.type = on ? 2 : 1;
  change.value = on ? "0" : "1";
  std::optional<ClientConfigResult> result = co_await ImHttpManager::setClientConfig(change);
  if (!result)
    co_return false;
  EventBus::instance().commit(QStringLiteral("RELOAD_CONVERSATION_LIST"), QString());
  EventBus::instance().commit(QStringLiteral("update_my_group_list"),
                              QStringLiteral("updateNotificationStatus"));
  co_return true;
}

QCoro::Task<QVariant> getGroupPermission(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  const std::string groupId = mwmKey(m, "groupId").toStdString();
  const std::string userId = mwmKey(m, "userId").toStdString();
  if (groupId.empty() || userId.empty())
    co_return QVariant::fromValue<qint64>(-1);
  const std::int64_t level =
      co_await IMDbManager::instance().queryGroupMemberPermissionsByGroupIdAndMemberId(groupId,
                                                                                       userId);
  co_return QVariant::fromValue<qint64>(level);
}

QCoro::Task<QVariant> getOpsInfoFromPC(QVariant arg) {
  const QString jid = mwmString(arg);
  std::optional<OpsUserInfoEntity> info = co_await ImHttpManager::getOpsUserInfo(jid);
  co_return info ? mwmText(info->toMap()) : QString();
}

QCoro::Task<QVariant> starManStatus(QVariant arg) {
  const QString id = mwmString(arg);
  auto read = UserCardPage::getStarManStatusFromPC(id);
  const bool on = co_await std::move(read);
  co_return on;
}

QCoro::Task<QVariant> changeStarMan(QVariant arg) {
  const QVariantMap m = mwmMap(arg);
  auto change = UserCardPage::changeStarManFromPC(m);
  const bool on = co_await std::move(change);
  co_return on;
}

QCoro::Task<QVariant> phoneNumber(QVariant arg) {
  const QString id = mwmString(arg);
  auto lookUp = UserCardPage::getPhoneNumberFromPC(id);
  std::optional<QString> number = co_await std::move(lookUp);
  co_return number ? QVariant(*number) : QVariant::fromValue(nullptr);
}

QCoro::Task<QVariant> sendMessage(QVariant arg) {
  UserCardPage::sendMessageFromPC(mwmString(arg));
  co_return QVariant();
}

QCoro::Task<QVariant> saveMood(QVariant arg) {
  const QString text = mwmString(arg);
  co_await ImHttpManager::saveMood(text);
  co_return QVariant();
}

QCoro::Task<QVariant> loggedInUserName(QVariant) {
  co_return ZorviBaseInfo::_instance().userName;
}

// Methods whose whole effect is an event for the main window's pages.
Handler mwmCommit(const char* event, bool mapArgument) {
  const QString name = QString::fromLatin1(event);
  return [name, mapArgument](QVariant arg) -> QCoro::Task<QVariant> {
    if (mapArgument) {
      const QVariantMap m = mwmMap(arg);
      EventBus::instance().commit(name, m);
    } else {
      const QString text = mwmString(arg);
      EventBus::instance().commit(name, text);
    }
    co_return QVariant();
  };
}

QCoro::Task<QVariant> copyImageToEditor(QVariant arg) {
  return PCScreenCaptureManager::instance().copyImageToEditorInMainWindow(std::move(arg));
}

QCoro::Task<QVariant> clipBoardSetData(QVariant arg) {
  return PCScreenCaptureManager::instance().clipBoardSetDataInMainWindow(std::move(arg));
}

QCoro::Task<QVariant> captureWindowClose(QVariant arg) {
  return PCScreenCaptureManager::instance().captureWindowClose(std::move(arg));
}

// A window a secondary window asks for (only the main window creates windows):
// a favourite's detail or a picture, with its frame; anything else is refused.
QCoro::Task<QVariant> openWindowFromPc(QVariant arg) {
  // The asking window, read before the first wait.
  const std::int64_t opener = MultipleWindowUtils::callingWindow();
  QCoro::Task<std::int64_t> opening = window_opener::openHere(mwmMap(arg), opener);
  const std::int64_t made = co_await std::move(opening);
  co_return QVariant::fromValue<qint64>(made);
}

// A scheme text a secondary window read (a QR code in the photo window), acted
// on here as the user's action.
QCoro::Task<QVariant> sendSchemeFromPc(QVariant arg) {
  const QString text = mwmString(arg);
  if (!text.isEmpty())
    SchemeUtils::sendScheme(text);
  co_return QVariant();
}

const std::map<QString, Handler>& mwmTable() {
  static const std::map<QString, Handler> table = {
      {"queryRecentConversation", queryRecentConversation},
      {"queryRecentConversationInGroup", queryRecentConversationInGroup},
      {"searchUserByText", searchUserByText},
      {"getUserInfoByUserIdFromPC", getUserInfoByUserIdFromPC},
      {"getUserInfoMapByUserIdFromPC", getUserInfoMapByUserIdFromPC},
      {"createGroupFromPC", createGroupFromPC},
      {"addGroupMemberFromPC", addGroupMemberFromPC},
      {"getGroupCardInfoFromDB", getGroupCardInfoFromDB},
      {"getGroupNotificationStatus", getGroupNotificationStatus},
      {"getGroupStickStatus", getGroupStickStatus},
      {"setGroupCard", setGroupCard},
      {"quitGroup", quitGroup},
      {"setGroupNotificationStatus", setGroupNotificationStatus},
      {"destroyGroup", destroyGroup},
      {"getGroupPermission", getGroupPermission},
      {"getLocalUserCardInfoFromPC", getLocalUserCardInfoFromPC},
      {"getNetUserCardInfoFromPC", getNetUserCardInfoFromPC},
      {"getStarManStatusFromPC", starManStatus},
      {"getOpsInfoFromPC", getOpsInfoFromPC},
      {"changeStarManFromPC", changeStarMan},
      {"getPhoneNumberFromPC", phoneNumber},
      {"SEND_MESSAGE_FROM_PC", sendMessage},
      {"SAVE_MOOD", saveMood},
      {"GET_LOGINED_USER_NAME", loggedInUserName},
      {"OPEN_AVATAR_WINDOW", mwmCommit("PC_SHOW_AVATAR_DIALOG", true)},
      {"OPEN_DEPARTMENT_FROM_PC", mwmCommit("OPEN_DEPARTMENT", false)},
      {"copy_image_to_editor", copyImageToEditor},
      {"CLIPBOARD_SETDATA", clipBoardSetData},
      {"CAPTURE_WINDOW_CLOSE", captureWindowClose},
      {"OPEN_WINDOW_FROM_PC", openWindowFromPc},
      {"SEND_SCHEME_FROM_PC", sendSchemeFromPc},
  };
  return table;
}

}  // namespace

Handler onMethodCall(const QString& name) {
  const auto& table = mwmTable();
  auto it = table.find(name);
  return it == table.end() ? Handler() : it->second;
}

QStringList names() {
  QStringList out;
  for (const auto& [name, handler] : mwmTable())
    out << name;
  return out;
}

}  // namespace main_window_methods
