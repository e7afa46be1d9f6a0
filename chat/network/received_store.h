// The reads and writes of the chat database that received traffic makes:
// messages and their sessions, acknowledgements, read marks and revokes,
// group changes and members, the configuration version, calendar times and
// moments notices. The chat database implements it and the IM connection
// hands it to the dispatcher it makes, so the parsers never reach up for the
// database manager.
#pragma once

#include "models/json_value.h"
#include "models/zv_message_model.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class GroupInfoDbEntity;
class GroupMember;
class MomentBaseItem;
class MomentCircleNewPost;

class ReceivedStore {
 public:
  virtual ~ReceivedStore() = default;

  // Messages (`receiver`: stored as received) and their conversation rows.
  virtual QCoro::Task<void> insertChatMessage(ZVMessageModel model, bool receiver) = 0;
  virtual QCoro::Task<void> insertSessionList(ZVMessageModel model) = 0;
  // Received messages and their conversation rows, in order: for each, what
  // insertChatMessage (as received) and insertSessionList write. A store may
  // write them all in one transaction.
  virtual QCoro::Task<void> insertReceivedMessages(std::vector<ZVMessageModel> models) {
    for (ZVMessageModel& model : models) {
      co_await insertChatMessage(model, true);
      co_await insertSessionList(std::move(model));
    }
  }
  virtual QCoro::Task<void> updateMessageStatus(ZVMessageModel model) = 0;
  virtual QCoro::Task<void> updateRevokeMessage(ZVMessageModel model) = 0;
  virtual QCoro::Task<std::optional<ZVMessageModel>> queryMessageById(std::string msgId) = 0;

  // Read marks: rows {"msgid": ...} of unread messages of others, at most `limit`.
  virtual QCoro::Task<std::vector<Json>> selectUnreadMessageIdsByXmppid(std::string conversationId,
                                                                        int limit) = 0;
  virtual QCoro::Task<void> updateChatMessageReadFlag(ZVMessageModel mark) = 0;
  virtual QCoro::Task<void> updateGroupMessageReadFlag(ZVMessageModel mark) = 0;
  virtual QCoro::Task<void> updateGroupReadMarkTime(std::string time) = 0;

  // Groups and their members.
  virtual QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups) = 0;
  virtual QCoro::Task<void> deleteGroupAndSessionListByGroupId(std::string groupId) = 0;
  virtual QCoro::Task<void> resetGroupMembers(std::vector<GroupMember> members) = 0;
  virtual QCoro::Task<void> insertOrUpdateGroupMember(GroupMember member) = 0;
  virtual QCoro::Task<void> deleteGroupMember(GroupMember member) = 0;

  // The stored client-configuration version, and the calendar's schedule times.
  virtual QCoro::Task<std::int64_t> selectUserConfigVersion() = 0;
  virtual QCoro::Task<void> inserCalendarScheduleTimes(std::string jsonList) = 0;

  // Moments: the user's permission, the notice switch, stored posts and notices.
  virtual QCoro::Task<std::optional<bool>> selectMomentPermissions() = 0;
  virtual QCoro::Task<bool> selectMomentNoticeConfig() = 0;
  virtual QCoro::Task<std::optional<MomentCircleNewPost>> selectBelmoMomentByUUID(
      std::string uuid) = 0;
  virtual QCoro::Task<void> insertBelmoMomentNoticeList(std::vector<MomentBaseItem> notices,
                                                        bool allRead) = 0;

 protected:
  ReceivedStore() = default;
  ReceivedStore(const ReceivedStore&) = default;
  ReceivedStore& operator=(const ReceivedStore&) = default;
};
