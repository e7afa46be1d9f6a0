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

#include "manager/im_message_store_types.h"
#include "network/received_store.h"

class DbHelper;
class CardInfo;
class GroupData;
class GroupInfoDbEntity;
class GroupMember;
class IncrementUserEntity;
class Info;
class LocalSearchResult;
class ConverstationRecoderEntity;
class MomentBaseItem;
class MomentChannelEntity;
class MomentCircleNewPost;
class MomentCommentEntity;
class MomentDeleteItem;
class MomentNoticeItem;
class UserInfoDbEntity;

// "db not init": a store operation before initDB or after closeDB.
class DbNotInitError : public std::runtime_error {
 public:
  DbNotInitError() : std::runtime_error("db not init") {}
};

class IMDbManager : public ReceivedStore {
 public:
  static IMDbManager& instance();

  // Prepares the file of `userName` on the navigation's domain and address
  // without touching it. A different account's file that is open is closed first.
  QCoro::Task<void> initDB(QString userName);
  // The encrypted file initDB(userName) prepares, on the current navigation.
  static QString databaseFilePath(const QString& userName);
  // The open connection; the first call opens the file.
  QCoro::Task<platform::sql::Database> getDatabase();
  // Waits for the close and forgets the file.
  QCoro::Task<void> closeDB();

  bool isInitialised() const { return initialised_; }
  // The current helper, for checks of its file name.
  const DbHelper* helper() const { return dbHelper_.get(); }

  // ---- Messages, history, sessions, read marks and the small stores ----
  // Ids and texts are std::string like the models' fields. Operations marked
  // "not awaited" issue their statement and complete; a failure of that
  // statement goes to the log and to the unhandled-error handler.

  // Message writes (im_database_manager_messages.cpp).
  // `receiver` true: a received message, insert or ignore (a message received
  // again keeps its stored row, read state included); false: an own message,
  // insert or replace (sent again with the same id replaces the row).
  QCoro::Task<void> insertChatMessage(ZVMessageModel model, bool receiver) override;
  // An acknowledgement: status and read flag only rise; time is the model's. Not awaited.
  QCoro::Task<void> updateMessageStatus(ZVMessageModel model) override;
  // Messages still sending at login become failed.
  QCoro::Task<void> updateMessageStateFailed();
  // Turns the stored message into the revoke notice. Not awaited.
  QCoro::Task<void> updateRevokeMessage(ZVMessageModel model) override;
  // Rows changed; 0 without a statement when either value is absent or empty.
  QCoro::Task<std::int64_t> updateExtendInfoInMessages(std::optional<std::string> msgId,
                                                       std::optional<std::string> extendInfo);
  // Every message of the conversation, whatever its realjid. Not awaited.
  QCoro::Task<void> deleteChatRecordByXmppid(std::string conversationId);
  // True when at least one row was deleted.
  QCoro::Task<bool> deleteChatRecordByMsgIds(std::vector<std::string> msgIds);
  // Conversation type 0; none when the id is not stored.
  QCoro::Task<std::optional<ZVMessageModel>> queryMessageById(std::string msgId) override;
  // {"xmppid": text, "chat_type": integer} of a stored message whose
  // conversation has a session row, else an empty map.
  QCoro::Task<Json> messageExist(std::string msgId);
  // A page of single-chat history in one transaction: true when all of it was
  // stored; false (reported and logged, nothing stored) after a failure.
  // `ownJid`: user@domain. `historyPage` true writes no session rows.
  QCoro::Task<bool> batchInsertChatMessages(std::vector<ChatMessageData> list,
                                            std::string ownJid,
                                            bool historyPage);
  // A page of group history in one transaction; a failure is passed on.
  // Session rows are written unless `historyPage`, or when `newestPage`.
  QCoro::Task<bool> batchInsertGroupMessages(std::vector<GroupMessageData> list,
                                             std::string ownJid,
                                             bool historyPage,
                                             bool newestPage = false);

  // History queries (im_database_manager_history.cpp). Newest first unless
  // said otherwise; messages of equal time are ordered by msgid, so pages and
  // windows never repeat or skip one.
  // At most `count` messages; inserts at position 0 of `moreFlags` whether
  // older ones exist.
  QCoro::Task<std::vector<ZVMessageModel>> selectHistoryMessagesFirstTime(
      std::string xmppid,
      std::string realJid,
      int count,
      std::vector<bool>& moreFlags);
  QCoro::Task<std::vector<ZVMessageModel>> selectGroupHistoryMessagesFirstTime(
      std::string groupId,
      std::string groupJid,
      int count,
      std::vector<bool>& moreFlags);
  // The page of 20 at `offset`.
  QCoro::Task<std::vector<ZVMessageModel>> selectHistoryMessages(std::string xmppid,
                                                                 std::string realJid,
                                                                 int offset);
  QCoro::Task<std::vector<ZVMessageModel>> selectGroupHistoryMessages(std::string groupId,
                                                                      std::string groupJid,
                                                                      int offset);
  // Up to 20 messages strictly before `time` (direction not 0, newest first)
  // or strictly after it (direction 0, oldest first). `time` is decimal text.
  // With `edgeMsgId`, the id of the message at `time` that the caller holds at
  // that edge, messages of that same time on the far side of it are included.
  QCoro::Task<std::vector<ZVMessageModel>> selectUserMsgRecoder(
      std::string xmppid,
      std::string realJid,
      std::string time,
      int direction,
      std::optional<std::string> edgeMsgId = std::nullopt);
  QCoro::Task<std::vector<ZVMessageModel>> selectGroupMsgRecoder(
      std::string groupId,
      std::string groupJid,
      std::string time,
      int direction,
      std::optional<std::string> edgeMsgId = std::nullopt);
  // The anchor and up to `limit` - 1 before it (direction not 0, newest first),
  // or up to `limit` after it (direction 0, oldest first).
  QCoro::Task<std::vector<ZVMessageModel>> selectUserMsgRecoderById(std::string xmppid,
                                                                    std::string realJid,
                                                                    int limit,
                                                                    int direction,
                                                                    std::string anchorMsgId);
  QCoro::Task<std::vector<ZVMessageModel>> selectGroupMsgRecoderById(std::string groupId,
                                                                     std::string groupJid,
                                                                     int limit,
                                                                     int direction,
                                                                     std::string anchorMsgId);
  // Up to ten before `time` and ten from it on, ascending, conversation type 0.
  QCoro::Task<std::vector<ZVMessageModel>> selectHistoryStatusMessages(std::string conversationId,
                                                                       std::string time);
  // Newest first; an empty list gives an empty list.
  QCoro::Task<std::vector<ZVMessageModel>> selectMessagesById(std::vector<std::string> msgIds);

  // Session list (im_database_manager_sessions.cpp).
  // Writes the conversation's row after its message was stored.
  QCoro::Task<void> insertSessionList(ZVMessageModel model) override;
  // One job and one transaction for the whole list: a burst of received
  // messages pays one commit instead of two per message.
  QCoro::Task<void> insertReceivedMessages(std::vector<ZVMessageModel> models) override;
  QCoro::Task<std::optional<std::int64_t>> queryMessageReadFlagById(std::string msgId);
  // Stuck conversations first, then newest first.
  QCoro::Task<std::vector<RecentConversation>> selectSessionList(bool isOnlySingleChat = false);
  // Unread messages of the conversations that are not muted.
  QCoro::Task<std::int64_t> searchUnreadTotal();
  // Rows changed (0 when the count already was 0).
  QCoro::Task<std::int64_t> updateSessionListUnreadCount(std::string conversationId);
  // The session row and the conversation's messages, in one batch.
  QCoro::Task<std::vector<Json>> deleteSessionByConversationIdAndRealjid(std::string conversationId,
                                                                         std::string realJid);
  // Stick-top records ("kStickJidDic" entries) make their session rows exist.
  QCoro::Task<void> updateSessionListByTop(std::vector<Infos> records);
  // Marks every message of others read and every count 0. Not awaited.
  QCoro::Task<void> updateAllRead();

  // Read marks (im_database_manager_read.cpp). A read flag never moves back
  // from read to unread.
  QCoro::Task<void> updateChatMessageReadFlag(ZVMessageModel mark) override;
  QCoro::Task<void> updateGroupMessageReadFlag(ZVMessageModel mark) override;
  QCoro::Task<void> updateGroupReadMarkTime(std::string time) override;
  QCoro::Task<std::int64_t> getGroupReadMarkTime();
  QCoro::Task<std::int64_t> getLastMessageTime();
  QCoro::Task<bool> updateGroupReadMark(std::vector<GroupReadMarkEntity> marks);
  QCoro::Task<bool> updateChatReadFlag(std::vector<ChatReadFlagEntity> flags);
  // Rows {"msgid": ...} of unread messages of others, at most `limit`.
  QCoro::Task<std::vector<Json>> selectUnreadMessageIdsByXmppid(std::string conversationId,
                                                                int limit) override;
  // `ids`: maps with the key "id".
  QCoro::Task<void> updateSingleReadStatus(std::vector<Json> ids);
  QCoro::Task<void> updateGroupReadStatus(std::string groupId, std::int64_t time);
  QCoro::Task<std::int64_t> getLastMessageTimeByConvId(std::string conversationId);

  // Small stores (im_database_manager_cache.cpp).
  // Records the own JID the unread triggers compare with; opens the file.
  QCoro::Task<void> insertUserConfig(std::string jid);
  QCoro::Task<std::vector<ClientConfigData>> selectUserConfigByKey(
      std::string pkey,
      std::optional<std::string> subkey = std::nullopt);
  QCoro::Task<bool> updateUserConfig(ClientConfigResult result);
  QCoro::Task<std::int64_t> selectUserConfigVersion() override;
  QCoro::Task<void> updatePushSettingState(std::int64_t flag);
  // Sets (on == 1) or clears the bits of `bit`; a missing row starts from 0.
  QCoro::Task<void> setPushFlag(std::int64_t bit, std::int64_t on);
  QCoro::Task<std::int64_t> getPushState();
  QCoro::Task<std::vector<TodoStatus>> batchGetTodoStatus(std::vector<std::string> msgIds);
  QCoro::Task<void> insertTodoStatus(std::vector<TodoStatus> statuses);
  QCoro::Task<std::vector<std::string>> selectCalendarScheduleTimes();
  // Not awaited.
  QCoro::Task<void> inserCalendarScheduleTimes(std::string jsonList) override;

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
  QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups) override;
  QCoro::Task<std::int64_t> getLastGroupUpdataeTime();
  QCoro::Task<void> updataGroupList(std::vector<GroupData> present, std::vector<GroupData> gone);
  // Drops the group with its members, its conversation row and its messages.
  QCoro::Task<void> deleteGroupAndSessionListByGroupId(std::string groupId) override;
  QCoro::Task<std::vector<GroupMember>> selectGroupMemberByGroupId(std::string groupId);
  // Members who sent at least one stored message of the group.
  QCoro::Task<std::vector<GroupMember>> selectGroupMemberByGroupIdForm(std::string groupId);
  // Replaces the member list of the group of the first member; empty: no change.
  QCoro::Task<void> resetGroupMembers(std::vector<GroupMember> members) override;
  // Issued at once; completes without waiting for the statement.
  QCoro::Task<void> insertOrUpdateGroupMember(GroupMember member) override;
  QCoro::Task<void> deleteGroupMember(GroupMember member) override;
  // The member's level, or -1 (empty JIDs, no row, no level).
  QCoro::Task<std::int64_t> queryGroupMemberPermissionsByGroupIdAndMemberId(std::string groupId,
                                                                            std::string memberId);
  QCoro::Task<bool> checkIsInGroup(std::string groupId);
  QCoro::Task<std::vector<std::string>> selectAllIsUndisturbGroupId();
  QCoro::Task<std::vector<std::string>> selectChatInGroupListByGroupid(std::string groupId);

  // Chat-record filters of one conversation: pages of 50 from `offset`,
  // newest first. A keyword (its "%" and "_" literal) matches without regard
  // to ASCII case; `dateRange` of exactly two dates (ms) covers the start to
  // the end of the end's day; `sender` matches the sender's name.
  QCoro::Task<std::vector<LocalSearchResult>> filterLinkMessagesById(std::string keyword,
                                                                     std::string conversationId,
                                                                     std::int64_t offset);
  QCoro::Task<std::vector<LocalSearchResult>> filterImageMessageById(std::string conversationId,
                                                                     std::int64_t offset);
  QCoro::Task<std::vector<LocalSearchResult>> filterFileMessagesById(std::string keyword,
                                                                     std::string conversationId,
                                                                     std::int64_t offset);
  QCoro::Task<std::vector<LocalSearchResult>> filterAllMessagesById(std::string keyword,
                                                                    std::string conversationId,
                                                                    std::int64_t offset);
  QCoro::Task<std::vector<LocalSearchResult>> messageHitoryFilterLinkMessagesById(
      std::string keyword,
      std::string conversationId,
      std::int64_t offset,
      std::vector<std::int64_t> dateRange,
      std::string sender);
  QCoro::Task<std::vector<LocalSearchResult>> messageHitoryFilterImageMessageById(
      std::string conversationId,
      std::int64_t offset,
      std::vector<std::int64_t> dateRange);
  QCoro::Task<std::vector<LocalSearchResult>> messageHitoryFilterFileMessagesById(
      std::string keyword,
      std::string conversationId,
      std::int64_t offset,
      std::vector<std::int64_t> dateRange,
      std::string sender);
  QCoro::Task<std::vector<LocalSearchResult>> messageHitoryFilterAllMessagesById(
      std::string keyword,
      std::string conversationId,
      std::int64_t offset,
      std::vector<std::int64_t> dateRange,
      std::string sender);
  // The 200 messages nearest to `timeMs` on one side, newest first.
  QCoro::Task<std::vector<LocalSearchResult>> showContextMessagesById(std::string conversationId,
                                                                      std::int64_t timeMs,
                                                                      bool older);
  QCoro::Task<std::vector<LocalSearchResult>> selectMsgEarliestDate(std::string conversationId);
  // The chat-record search over all conversations; kind 1 links, 2 files.
  QCoro::Task<std::vector<ConverstationRecoderEntity>> selectConverstationRecoder(
      std::string keyword,
      std::int64_t offset,
      std::int64_t kind,
      std::int64_t pageSize);
  QCoro::Task<std::string> getContactNameByXmppid(std::string jid);
  QCoro::Task<std::string> getGroupNameByXmppid(std::string groupId);
  // {"@all": [msgid...], "@me": [msgid...]} of the unread received mentions.
  QCoro::Task<platform::sql::Value> queryHavingAtMeMessage(std::string conversationId);
  // The msgids listed under `key` ("@all" or "@me") in that answer.
  static std::vector<QString> mentionIds(const platform::sql::Value& marks, const char* key);
  QCoro::Task<platform::sql::Rows> searchImageMsgList(std::string conversationId);

  // Local search: matching users (section "Q01"), then groups ("Q02").
  QCoro::Task<std::vector<Info>> searchUserAndGroupByKeyword(std::string keyword);
  // At most 100 users, with "isInGroup" for the given group.
  QCoro::Task<std::vector<UserInfoDbEntity>> selectUserListBySearchText(std::string groupId,
                                                                        std::string text);

  // Moments posts and channels. Lists are written as one batch each; values
  // are stored as text, a missing one as "null"; a post without uuid is refused.
  QCoro::Task<void> insertBelmoMomentList(std::vector<MomentCircleNewPost> posts);
  QCoro::Task<void> updateBelmoMomentDeleteList(std::vector<MomentDeleteItem> deleted);
  // The 20 newest visible posts: of one user (`searchId`, a JID), else of the
  // channel, else of all channels.
  QCoro::Task<std::vector<MomentCircleNewPost>> selectHistoryBelmoMoment(
      std::optional<std::int64_t> channelId,
      std::optional<std::string> searchId = std::nullopt);
  QCoro::Task<std::optional<MomentCircleNewPost>> selectBelmoMomentByUUID(
      std::string uuid) override;
  QCoro::Task<void> insertMomentChannel(std::vector<MomentChannelEntity> channels);
  QCoro::Task<std::vector<MomentChannelEntity>> selectMomentChannel();

  // Moments comments, notices and the feed's switches. A comment without
  // commentUUID is refused.
  QCoro::Task<void> insertBelmoMomentComments(std::vector<MomentCommentEntity> comments);
  QCoro::Task<void> updateBelmoMomentComments(std::vector<MomentDeleteItem> deleted);
  // The 20 newest live comments of a post.
  QCoro::Task<std::vector<MomentCommentEntity>> selectHistoryBelmoMomentComment(
      std::string postUuid);
  // A notice already stored (same uuid) is ignored; `allRead` stores them read.
  QCoro::Task<void> insertBelmoMomentNoticeList(std::vector<MomentBaseItem> notices,
                                                bool allRead) override;
  QCoro::Task<void> updateBelmoMomentNoticeDeleteList(std::vector<MomentDeleteItem> deleted);
  QCoro::Task<void> updateBelmoMomentNoticeByEventType(std::string eventType);
  // Every notice created at or before `timeMs` becomes read.
  QCoro::Task<void> updateMomentNoticeReadTime(std::int64_t timeMs);
  // The newest unread notices of the counted kinds (1, 3, 4), at most `count`.
  QCoro::Task<std::vector<MomentNoticeItem>> selectMomentNotice(std::int64_t count);
  QCoro::Task<std::int64_t> selectMomentNoticeUnreadCount();
  // {"createTime", "uuid"} of the newest counted notice, or an empty map.
  QCoro::Task<platform::sql::Value> getLastMomentNotice();
  QCoro::Task<bool> selectMomentNoticeConfig() override;
  // Issued at once; completes without waiting for the statement.
  QCoro::Task<void> insertMomentNoticeConfig(std::int64_t value);
  // None when no permission row is stored.
  QCoro::Task<std::optional<bool>> selectMomentPermissions() override;

  // ---- end of directory and feed ----

 private:
  IMDbManager() = default;
  static IMDbManager* _instance;
  bool initialised_ = false;
  std::shared_ptr<DbHelper> dbHelper_;
};
