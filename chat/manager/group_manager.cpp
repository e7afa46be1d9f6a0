#include "manager/group_manager.h"

#include "utils/event_bus.h"

#include <any>

GroupManager& GroupManager::instance() {
  static GroupManager m;
  return m;
}

GroupManager::GroupManager() {
  auto& bus = EventBus::instance();
  // The IM connection replaced a group's stored members.
  bus.addEvent(QStringLiteral("group_get_members"),
               [this](const QString&, const std::any& payload, const std::any&) {
                 QString id;
                 if (const auto* s = std::any_cast<QString>(&payload))
                   id = *s;
                 else if (const auto* t = std::any_cast<std::string>(&payload))
                   id = QString::fromStdString(*t);
                 if (!id.isEmpty())
                   groupMemberSyncSuccess(id);
               });
  bus.addEvent(QStringLiteral("login_sync_done"),
               [this](const QString&, const std::any&, const std::any&) { loginComplete(); });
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
