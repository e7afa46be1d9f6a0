// The group service's record of which groups have had their member list
// fetched since the last login. The conversation view asks it before it
// downloads a group's members and tells it after a download that gave some.
#pragma once

#include <QString>

#include <map>

class GroupManager {
 public:
  static GroupManager& instance();

  // True only when the group's members were marked synchronised since the
  // last "login_sync_done".
  bool checkGroupMemberIsSync(const QString& groupId) const;
  void groupMemberSyncSuccess(const QString& groupId);

  void resetForTest() { groupMemberSyncMap_.clear(); }

 private:
  GroupManager();
  // Every finished login synchronisation (reconnections too) turns all flags
  // off, so each group's members are fetched again when it is next opened.
  void loginComplete();

  std::map<QString, bool> groupMemberSyncMap_;
};
