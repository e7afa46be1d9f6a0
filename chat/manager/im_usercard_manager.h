// User and group cards. The lookups are declared here with bodies that find
// no card; the signed-in desktop home installs the manager that reads the
// card cache, the local store and the server.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "models/card_model.h"
#include "models/result/group_member.h"

class ImUsercardManager {
 public:
  virtual ~ImUsercardManager() = default;

  static ImUsercardManager& instance();
  // Installs `manager` (not owned); nullptr goes back to the one that finds no card.
  static void install(ImUsercardManager* manager);

  // The card from the card cache or the local store; never asks the server.
  virtual QCoro::Task<std::optional<CardInfo>> getUserInfoByUserIdFromLocal(QString userJid);
  virtual QCoro::Task<std::optional<CardInfo>> getGroupInfoByGroupIdFromLocal(QString groupId);
  // Never none: without any card, a card whose name, userId and xmppId are
  // the JID (for a group: whose name is the group id).
  virtual QCoro::Task<CardInfo> getUserInfoByUserId(QString userJid, bool serverFirst);
  virtual QCoro::Task<CardInfo> getGroupInfoByGroupId(QString groupId, bool serverFirst);
  // The group's member list; empty on failure.
  virtual QCoro::Task<std::vector<GroupMember>> getGroupMembers(QString groupId);
};
