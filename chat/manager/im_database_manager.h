// The one gateway to the chat database: every store operation starts with
// getDatabase.
#pragma once

#include "platform/sql/database.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class DbHelper;
class CardInfo;
class GroupData;
class GroupInfoDbEntity;
class GroupMember;
class IncrementUserEntity;
class UserInfoDbEntity;

// "db not init": a store operation before initDB or after closeDB.
class DbNotInitError : public std::runtime_error {
 public:
  DbNotInitError() : std::runtime_error("db not init") {}
};

class IMDbManager {
 public:
  static IMDbManager& instance();

  // Prepares the file of `userName` on the navigation's domain and address
  // without touching it. A different account's file that is open is closed first.
  QCoro::Task<void> initDB(QString userName);
  // The open connection; the first call opens the file.
  QCoro::Task<platform::sql::Database> getDatabase();
  // Waits for the close and forgets the file.
  QCoro::Task<void> closeDB();

  bool isInitialised() const { return initialised_; }
  // The current helper, for checks of its file name.
  const DbHelper* helper() const { return dbHelper_.get(); }

  // ---- Messages, history, sessions, read marks and the small stores ----

  // ---- end of messages and sessions ----

  // ---- Users, groups, organisation, records, search and moments ----

  // Users (IM_User). Ids with CJK ideographs or SQL punctuation are dropped.
  QCoro::Task<std::vector<UserInfoDbEntity>> getUserInfos(std::vector<std::string> jids);
  QCoro::Task<std::optional<UserInfoDbEntity>> getUserInfosByUserId(std::string jid);
  // Every user, ordered by userid.
  QCoro::Task<std::vector<UserInfoDbEntity>> getAllUser();
  // Fetched cards: a known user keeps its organisation fields.
  QCoro::Task<bool> batchInsertUserInfo(std::vector<UserInfoDbEntity> users);
  // One organisation synchronisation reply; `sentVersion` 0 is a first full load.
  QCoro::Task<bool> insertIncrementUserInfo(IncrementUserEntity entity, std::int64_t sentVersion);
  QCoro::Task<std::int64_t> getLastestIncrementUserVersion();
  QCoro::Task<std::vector<CardInfo>> selectStarContractAsCard();

  // Groups (IM_Group) and members (IM_Group_Member).
  QCoro::Task<std::vector<GroupInfoDbEntity>> getGroupInfos(std::vector<std::string> groupIds);
  QCoro::Task<std::optional<GroupInfoDbEntity>> getGroupInfosByGrouopId(std::string groupId);
  QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups);
  QCoro::Task<std::int64_t> getLastGroupUpdataeTime();
  QCoro::Task<void> updataGroupList(std::vector<GroupData> present, std::vector<GroupData> gone);
  // Drops the group with its members, its conversation row and its messages.
  QCoro::Task<void> deleteGroupAndSessionListByGroupId(std::string groupId);
  QCoro::Task<std::vector<GroupMember>> selectGroupMemberByGroupId(std::string groupId);
  // Members who sent at least one stored message of the group.
  QCoro::Task<std::vector<GroupMember>> selectGroupMemberByGroupIdForm(std::string groupId);
  // Replaces the member list of the group of the first member; empty: no change.
  QCoro::Task<void> resetGroupMembers(std::vector<GroupMember> members);
  // Issued at once; completes without waiting for the statement.
  QCoro::Task<void> insertOrUpdateGroupMember(GroupMember member);
  QCoro::Task<void> deleteGroupMember(GroupMember member);
  // The member's level, or -1 (empty JIDs, no row, no level).
  QCoro::Task<std::int64_t> queryGroupMemberPermissionsByGroupIdAndMemberId(std::string groupId,
                                                                            std::string memberId);
  QCoro::Task<bool> checkIsInGroup(std::string groupId);
  QCoro::Task<std::vector<std::string>> selectAllIsUndisturbGroupId();
  QCoro::Task<std::vector<std::string>> selectChatInGroupListByGroupid(std::string groupId);

  // ---- end of directory and feed ----

 private:
  IMDbManager() = default;
  static IMDbManager* _instance;
  bool initialised_ = false;
  std::shared_ptr<DbHelper> dbHelper_;
};
