#include "manager/group_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "tools/progress_dialog.h"
#include "tools/uuid_v1.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"

#include <any>
#include <memory>

namespace {

QString gmText(const std::any& payload) {
  if (const auto* s = std::any_cast<QString>(&payload))
    return *s;
  if (const auto* t = std::any_cast<std::string>(&payload))
    return QString::fromStdString(*t);
  return QString();
}

}  // namespace

GroupManager& GroupManager::instance() {
  static GroupManager m;
  return m;
}

GroupManager::GroupManager() : newGroupId(uuidV1Hex) {
  auto& bus = EventBus::instance();
  // The IM connection replaced a group's stored members.
  bus.addEvent(QStringLiteral("group_get_members"),
               [this](const QString&, const std::any& payload, const std::any&) {
                 const QString id = gmText(payload);
                 if (!id.isEmpty())
                   groupMemberSyncSuccess(id);
               });
  bus.addEvent(QStringLiteral("login_sync_done"),
               [this](const QString&, const std::any&, const std::any&) { loginComplete(); });
  bus.addEvent(QStringLiteral("create_group"),
               [this](const QString&, const std::any& payload, const std::any&) {
                 platform::async::spawn(groupCreated(gmText(payload)));
               });
  bus.addEvent(QStringLiteral("group_invite_v2"),
               [this](const QString&, const std::any& payload, const std::any&) {
                 invitationAnswered(gmText(payload));
               });
  bus.addEvent(QStringLiteral("group_invite_v2_failed"),
               [this](const QString&, const std::any& payload, const std::any&) {
                 invitationRefused(gmText(payload));
               });
}

bool GroupManager::checkGroupMemberIsSync(const QString& groupId) const {
  const auto it = groupMemberSyncMap_.find(groupId);
  return it != groupMemberSyncMap_.end() && it->second;
}

void GroupManager::groupMemberSyncSuccess(const QString& groupId) {
  groupMemberSyncMap_[groupId] = true;
}

void GroupManager::loginComplete() {
  for (auto& [id, synced] : groupMemberSyncMap_)
    synced = false;
}

void GroupManager::resetForTest() {
  groupMemberSyncMap_.clear();
  pendingGroupCards_.clear();
  newGroupId = uuidV1Hex;
  hideGroupBarInfo = false;
  hideTopRightIconSwitchInfo = false;
}

QCoro::Task<void> GroupManager::createGroup(QStringList inviteList,
                                            QString memberNames,
                                            QString customGroupName) {
  const QString groupJid = JidParseUtil::groupIdToJid(newGroupId());
  SetGroupCardData card;
  card.mucName = groupJid.toStdString();
  card.pic = (ZorviNavConfig::fileurl +
              QStringLiteral("/file/v2/download/perm/2227ff2e304cb44a1980e9c1a3d78164.png"))
                 .toStdString();
  auto ownRead =
      ImUsercardManager::instance().getUserInfoByUserId(ZorviBaseInfo::_instance().getFullJid());
  const CardInfo own = co_await std::move(ownRead);
  const QString ownName = QString::fromStdString(own.name.value_or(std::string()));
  const QString name =
      customGroupName.isEmpty() ? ownName + QLatin1Char(',') + memberNames : customGroupName;
  card.nick = name.toStdString();
  card.title = std::string("欢迎加入");
  card.desc = std::string("没有公告");
  for (const QString& user : inviteList)
    card.members.push_back(user.toStdString());
  pendingGroupCards_[groupJid] = std::move(card);
  Log::d(QStringLiteral("创建群: ") + groupJid);
  co_await ImMessageManager::sendCreateGroupMessage(groupJid);
}

QCoro::Task<void> GroupManager::addGroupMember(QStringList inviteList, QString groupId) {
  co_await ImMessageManager::inviteUserV2Message(std::move(groupId), std::move(inviteList));
}

QCoro::Task<void> GroupManager::groupCreated(QString groupJid) {
  const auto it = pendingGroupCards_.find(groupJid);
  if (it == pendingGroupCards_.end())
    co_return;
  // Taken out once handled: a repeated confirmation invites nobody twice.
  SetGroupCardData card = std::move(it->second);
  pendingGroupCards_.erase(it);
  QStringList invitees;
  for (const std::string& m : card.members)
    invitees << QString::fromStdString(m);
  std::vector<SetGroupCardData> cards{card};
  auto write = ImHttpManager::setGroupCard(std::move(cards));
  const bool written = co_await std::move(write);
  if (!written) {
    // A group without its card is an orphan on the server: it goes again.
    Log::w(QStringLiteral("群名片写入失败, 销毁群: ") + groupJid);
    co_await ImMessageManager::sendDestroyGroupMessage(groupJid);
    ToastUtils::show(QStringLiteral("创建群失败，请重试"));
    ProgressDialog::dismiss(nullptr);
    co_return;
  }
  co_await ImMessageManager::inviteUserV2Message(groupJid, invitees);
}

void GroupManager::invitationAnswered(const QString& groupJid) {
  Log::d(QStringLiteral("加入群成功 ") + groupJid);
  ToastUtils::show(QStringLiteral("加入群成功"));
  auto c =
      std::make_shared<Conversation>(groupJid, QString(), 0, QString(), QString(), groupJid, 0, 1);
  EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                              std::shared_ptr<Conversation>(c));
}

void GroupManager::invitationRefused(const QString& groupJid) {
  Log::w(QStringLiteral("邀请入群失败: ") + groupJid);
  ToastUtils::show(QStringLiteral("邀请入群失败，请重试"));
  ProgressDialog::dismiss(nullptr);
}
