// The group service: creates groups and invites users (in the main window,
// asked by the member picker through window methods), remembers which groups
// had their member list fetched since the last login, and keeps the card of a
// group being created until the server confirms it.
#pragma once

#include "models/request/set_group_card_request.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>

class GroupManager {
 public:
  static GroupManager& instance();

  // True only when the group's members were marked synchronised since the
  // last "login_sync_done".
  bool checkGroupMemberIsSync(const QString& groupId) const;
  void groupMemberSyncSuccess(const QString& groupId);

  // A new group named `customGroupName` (or the own name, "," and
  // `memberNames`), its card kept until the server confirms, then written
  // whole before `inviteList` is invited. Completes once the create IQ is
  // sent or queued.
  QCoro::Task<void> createGroup(QStringList inviteList,
                                QString memberNames,
                                QString customGroupName);
  // One invitation IQ for all of `inviteList` to the group `groupId`.
  QCoro::Task<void> addGroupMember(QStringList inviteList, QString groupId);

  // Cards of groups whose creation the server has not confirmed yet.
  const std::map<QString, SetGroupCardData>& pendingGroupCards() const {
    return pendingGroupCards_;
  }

  // The desktop title bar's switches, read by the conversation model.
  bool hideGroupBarInfo = false;
  bool hideTopRightIconSwitchInfo = false;

  // The new group's id (tests give their own to know the JID in advance).
  std::function<QString()> newGroupId;

  void resetForTest();

 private:
  GroupManager();
  // Every finished login synchronisation (reconnections too) turns all flags
  // off, so each group's members are fetched again when it is next opened.
  void loginComplete();
  QCoro::Task<void> groupCreated(QString groupJid);
  void invitationAnswered(const QString& groupJid);
  void invitationRefused(const QString& groupJid);

  std::map<QString, bool> groupMemberSyncMap_;
  std::map<QString, SetGroupCardData> pendingGroupCards_;
};
