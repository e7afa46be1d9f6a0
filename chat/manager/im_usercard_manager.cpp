#include "manager/im_usercard_manager.h"

#include "utils/log.h"

namespace {
ImUsercardManager* g_usercardManager = nullptr;
}  // namespace

ImUsercardManager& ImUsercardManager::instance() {
  static ImUsercardManager standIn;
  return g_usercardManager ? *g_usercardManager : standIn;
}

void ImUsercardManager::install(ImUsercardManager* manager) {
  g_usercardManager = manager;
}

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::getUserInfoByUserIdFromLocal(QString) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::getGroupInfoByGroupIdFromLocal(QString) {
  co_return std::nullopt;
}

QCoro::Task<CardInfo> ImUsercardManager::getUserInfoByUserId(QString userJid, bool) {
  Log::w(QStringLiteral("未获取到名片"));
  CardInfo card;
  card.name = userJid.toStdString();
  card.userId = card.name;
  card.xmppId = card.name;
  co_return card;
}

QCoro::Task<CardInfo> ImUsercardManager::getGroupInfoByGroupId(QString groupId, bool) {
  Log::w(QStringLiteral("未获取到群名片"));
  CardInfo card;
  card.name = groupId.toStdString();
  co_return card;
}

QCoro::Task<std::vector<GroupMember>> ImUsercardManager::getGroupMembers(QString) {
  co_return std::vector<GroupMember>{};
}
