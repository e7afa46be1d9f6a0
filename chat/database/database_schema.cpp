#include "database/database_schema.h"

#include "platform/async/spawn.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace db_schema {
namespace {

using platform::sql::Args;
using platform::sql::DatabaseException;
using platform::sql::Transaction;

// ---- tables ----

constexpr const char* kUser =
    "CREATE TABLE IF NOT EXISTS IM_User (userid TEXT, xmppid TEXT PRIMARY KEY, name TEXT, "
    "gender TEXT, descinfo TEXT, headsrc TEXT, search_index TEXT, mood TEXT, type TEXT, "
    "user_info BLOB, last_update_time INTEGER, increment_version INTEGER, extended_flag BLOB, "
    "isvisible INTEGER DEFAULT 1)";
constexpr const char* kCacheData =
    "CREATE TABLE IF NOT EXISTS IM_Cache_Data (cache_key TEXT, type int, cache_value TEXT, "
    "valueInt INTEGER DEFAULT 0, primary key(cache_key, type))";
constexpr const char* kGroup =
    "CREATE TABLE IF NOT EXISTS IM_Group (groupid TEXT PRIMARY KEY, name TEXT, introduce TEXT, "
    "headsrc TEXT, topic TEXT, increment_version INTEGER, last_update_time INTEGER, "
    "extended_flag BLOB)";
constexpr const char* kGroupMember =
    "CREATE TABLE IF NOT EXISTS IM_Group_Member (memberid TEXT, groupid TEXT, name TEXT, "
    "affiliation TEXT, last_update_time INTEGER, extended_flag BLOB, "
    "primary key(memberid, groupid))";
constexpr const char* kMessage =
    "CREATE TABLE IF NOT EXISTS IM_Message (msgid TEXT PRIMARY KEY, xmppid TEXT, "
    "platform INTEGER, m_from TEXT, m_to TEXT, content TEXT, type INTEGER, status INTEGER, "
    "direction INTEGER, read_flag INTEGER DEFAULT 0, last_update_time INTEGER, "
    "messasge_raw TEXT, realjid TEXT, backup_info TEXT, extend_info TEXT, extend_flag BLOB)";
constexpr const char* kSessionList =
    "CREATE TABLE IF NOT EXISTS IM_SessionList (conversationid TEXT, realjid TEXT, "
    "last_message_id TEXT, chat_type INTEGER, last_update_time INTEGER, "
    "unread_count INTEGER DEFAULT 0, primary key(conversationid))";
constexpr const char* kUserConfig =
    "CREATE TABLE IF NOT EXISTS IM_USER_CONFIG (pkey text, subkey text, value text, "
    "version INTEGER default 0, isdel INTEGER default 0, primary key (pkey, subkey))";
constexpr const char* kMoment =
    "CREATE TABLE IF NOT EXISTS IM_Belmo_Moment (id INTEGER, uuid TEXT PRIMARY KEY, owner TEXT, "
    "owner_host TEXT, isAnonymous INTEGER, anonymousName TEXT, anonymousPhoto TEXT, "
    "channelId INTEGER, createTime INTEGER DEFAULT 0, updateTime INTEGER DEFAULT 0, "
    "content INTEGER, atList TEXT, likeNum INTEGER, commentsNum INTEGER, review_status INTEGER, "
    "isDelete INTEGER, isLike INTEGER, postType INTEGER DEFAULT 1, "
    "attachCommentListString TEXT, tagList TEXT)";
// The comment columns from anonymousName to superParentUUID, shared by both tables.
#define ZV_COMMENT_COLUMNS                                                                  \
  "anonymousName TEXT, anonymousPhoto TEXT, commentUUID TEXT PRIMARY KEY, content TEXT, "   \
  "createTime INTEGER DEFAULT 0, fromHost TEXT, fromUser TEXT, id INTEGER, "                \
  "isAnonymous INTEGER, isDelete INTEGER, isLike INTEGER, likeNum INTEGER, "                \
  "parentCommentUUID TEXT, postUUID TEXT, reviewStatus INTEGER, toHost TEXT, toUser TEXT, " \
  "updateTime INTEGER DEFAULT 0, toisAnonymous INTEGER, toAnonymousName TEXT, "             \
  "toAnonymousPhoto TEXT, superParentUUID TEXT"
constexpr const char* kMomentComment =
    "CREATE TABLE IF NOT EXISTS IM_Belmo_Moment_Comment (" ZV_COMMENT_COLUMNS
    ", newChildString TEXT, commentStatus INTEGER DEFAULT 0, atList TEXT)";
constexpr const char* kMomentOutComment =
    "CREATE TABLE IF NOT EXISTS IM_Belmo_Moment_Out_Comment (" ZV_COMMENT_COLUMNS
    ", commentStatus INTEGER DEFAULT 0)";
#undef ZV_COMMENT_COLUMNS
constexpr const char* kMomentNotice =
    "CREATE TABLE IF NOT EXISTS IM_Belmo_Moment_Notice (eventType INTEGER, userFrom TEXT, "
    "userFromHost TEXT, userTo TEXT, userToHost TEXT, fromIsAnonymous INTEGER, "
    "fromAnonymousName TEXT, fromAnonymousPhoto TEXT, toIsAnonymous INTEGER, "
    "toAnonymousName TEXT, toAnonymousPhoto TEXT, content TEXT, postUUID TEXT, "
    "uuid TEXT PRIMARY KEY, createTime INTEGER DEFAULT 0, readState INTEGER DEFAULT 0)";
constexpr const char* kMomentChannel =
    "CREATE TABLE IF NOT EXISTS IM_Belmo_Moment_Channel (id INTEGER PRIMARY KEY, name TEXT, "
    "orderId INTEGER, status INTEGER, createTime INTEGER DEFAULT 0, "
    "updateTime INTEGER DEFAULT 0, description TEXT, owner TEXT)";
constexpr const char* kTodo =
    "CREATE TABLE IF NOT EXISTS IM_Message_Todo_V2 (msgid TEXT PRIMARY KEY, "
    "conversation_id text, delete_status INTEGER DEFAULT 0, complete_status INTEGER DEFAULT 0, "
    "source INTEGER DEFAULT 0)";

// ---- indexes ----

constexpr const char* kIxUserSearch =
    "CREATE INDEX IF NOT EXISTS IX_IM_USER_USERID_NAME_SEARCH_INDEX ON IM_User "
    "(userid, name, search_index)";
constexpr const char* kIxUserXmppid =
    "CREATE INDEX IF NOT EXISTS IX_IM_USER_XMPPID ON IM_User (xmppid)";
constexpr const char* kIxCacheKeyType =
    "CREATE INDEX IF NOT EXISTS IX_IM_CACHE_DATA_CACHE_KEY_TYPE ON IM_Cache_Data "
    "(cache_key, type)";
constexpr const char* kIxGroupId =
    "CREATE INDEX IF NOT EXISTS IX_IM_GROUP_GROUPID ON IM_Group (groupid)";
constexpr const char* kIxMemberId =
    "CREATE INDEX IF NOT EXISTS IX_IM_GROUP_MEMBER_MEMBERID ON IM_Group_Member (memberid)";
constexpr const char* kIxMemberGroupId =
    "CREATE INDEX IF NOT EXISTS IX_IM_GROUP_MEMBER_GROUPID ON IM_Group_Member (groupid)";
constexpr const char* kIxMemberGroupMember =
    "CREATE INDEX IF NOT EXISTS IX_IM_GROUP_MEMBER_GROUPID_MEMBERID ON IM_Group_Member "
    "(groupid, memberid)";
constexpr const char* kIxMessageXmppRealjid =
    "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_REALJID ON IM_Message (xmppid, realjid)";
constexpr const char* kIxMessageXmppRealjidFrom =
    "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_REALJID_FROM_TYPE_READFLAG ON IM_Message "
    "(xmppid, realjid, m_from, type, read_flag)";
constexpr const char* kIxMessageIndexColumn =
    "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_INDEX_COLUMN ON IM_Message "
    "(type, direction, xmppid, read_flag, realjid)";
constexpr const char* kIxMessageStatus =
    "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_STATUS ON IM_Message (status)";
constexpr const char* kIxSessionMessageId =
    "CREATE INDEX IF NOT EXISTS IX_IM_SESSION_MESSAGEID ON IM_SessionList (last_message_id)";
constexpr const char* kIxSessionConverId =
    "CREATE INDEX IF NOT EXISTS IX_IM_SESSION_CONVERID ON IM_SessionList (conversationid)";
constexpr const char* kIxConfigPkeyIsdel =
    "CREATE INDEX IF NOT EXISTS IX_IM_USER_CONFIG_PKEY_ISDEL ON IM_USER_CONFIG (pkey, isdel)";
constexpr const char* kIxConfigPkeySubkeyIsdel =
    "CREATE INDEX IF NOT EXISTS IX_IM_USER_CONFIG_PKEY_SUBKEY_ISDEL ON IM_USER_CONFIG "
    "(pkey, subkey, isdel)";
constexpr const char* kIxConfigSubkeyIsdel =
    "CREATE INDEX IF NOT EXISTS IX_IM_USER_CONFIG_SUBKEY_ISDEL ON IM_USER_CONFIG "
    "(subkey, isdel)";
constexpr const char* kIxMomentStatus =
    "CREATE INDEX IF NOT EXISTS Ww_uuid_status_isdel ON IM_Belmo_Moment "
    "(review_status, isDelete)";
constexpr const char* kIxMomentChannel =
    "CREATE INDEX IF NOT EXISTS Ww_uuid_status_isdel_channelid ON IM_Belmo_Moment "
    "(review_status, isDelete, channelId)";
constexpr const char* kIxMomentOwner =
    "CREATE INDEX IF NOT EXISTS Ww_uuid_status_isanony_isdel_owner_host ON IM_Belmo_Moment "
    "(review_status, isAnonymous, isDelete, owner, owner_host)";
constexpr const char* kIxCommentPost =
    "CREATE INDEX IF NOT EXISTS BELMO_MOMENT_COMMENT_STATUS_ISDEL_PUUID ON "
    "IM_Belmo_Moment_Comment (reviewStatus, isDelete, postUUID)";
constexpr const char* kIxNoticeState =
    "CREATE INDEX IF NOT EXISTS bm_readState_eventType ON IM_Belmo_Moment_Notice "
    "(readState, eventType)";
constexpr const char* kIxChannelStatus =
    "CREATE INDEX IF NOT EXISTS bm_moment_channel_status ON IM_Belmo_Moment_Channel (status)";

// ---- triggers ----

// A message is someone else's when its sender differs from the stored own JID;
// without that row the test is NULL and nothing changes.
#define ZV_OTHERS_MESSAGE                                                                 \
  "conversationid = new.xmppid and realjid = new.realjid and new.m_from <> "              \
  "(select cache_value from IM_Cache_Data where cache_key = 'USER_ID' and type = 1) and " \
  "new.direction <> 1"
constexpr const char* kTriggerInsertV2 =
    "create trigger if not exists sessionlist_unread_insert_version_2 after insert on "
    "IM_Message for each row begin update IM_SessionList set unread_count = case when "
    "new.read_flag <> 2 then unread_count + 1 else unread_count end where " ZV_OTHERS_MESSAGE
    "; end";
constexpr const char* kTriggerUpdateV2 =
    "create trigger if not exists sessionlist_unread_update_version_2 after update of read_flag "
    "on IM_Message for each row begin update IM_SessionList set unread_count = case "
    "when new.read_flag = 2 and old.read_flag <> 2 then "
    "(case when unread_count > 0 then unread_count - 1 else 0 end) "
    "when new.read_flag <> 2 and old.read_flag = 2 then unread_count + 1 "
    "else unread_count end where " ZV_OTHERS_MESSAGE "; end";
// First generation: the read bit instead of the value 2.
constexpr const char* kTriggerInsertV1 =
    "create trigger if not exists sessionlist_unread_insert after insert on IM_Message "
    "for each row begin update IM_SessionList set unread_count = case when "
    "(new.read_flag & 2) <> 2 then unread_count + 1 else unread_count end where " ZV_OTHERS_MESSAGE
    "; end";
constexpr const char* kTriggerUpdateV1 =
    "create trigger if not exists sessionlist_unread_update after update of read_flag on "
    "IM_Message for each row begin update IM_SessionList set unread_count = case "
    "when (new.read_flag & 2) = 2 and (old.read_flag & 2) <> 2 then "
    "(case when unread_count > 0 then unread_count - 1 else 0 end) "
    "when (new.read_flag & 2) <> 2 and (old.read_flag & 2) = 2 then unread_count + 1 "
    "else unread_count end where " ZV_OTHERS_MESSAGE "; end";
#undef ZV_OTHERS_MESSAGE
constexpr const char* kTriggerLastTimeInsert =
    "create trigger if not exists lastupdatetime_insert after insert on IM_Message "
    "for each row begin update IM_Cache_Data set valueInt = new.last_update_time where "
    "cache_key = 'lastMessageTime' and type = 3 and valueInt < new.last_update_time and "
    "new.status = 2; end";
constexpr const char* kTriggerLastTimeUpdate =
    "create trigger if not exists lastupdatetime_update after update of status on IM_Message "
    "for each row begin update IM_Cache_Data set valueInt = new.last_update_time where "
    "cache_key = 'lastMessageTime' and type = 3 and valueInt < new.last_update_time and "
    "old.status <> 2 and new.status = 2; end";

// The record search's index: every pair of neighbouring characters of a
// message's text and extension data (the "bigram" tokenizer of the SQL layer),
// over the message table itself, so that it stores no second copy of the text.
// The triggers keep it in step with every insert, edit, recall and delete; a
// replaced row is removed through the delete trigger (the connection turns on
// recursive triggers for that).
constexpr const char* kMessageSearch =
    "CREATE VIRTUAL TABLE IF NOT EXISTS IM_Message_Search USING fts4(content=\"IM_Message\", "
    "content, extend_info, tokenize=bigram, matchinfo=fts3)";
constexpr const char* kTriggerSearchInsert =
    "create trigger if not exists message_search_insert after insert on IM_Message begin "
    "insert into IM_Message_Search (docid, content, extend_info) values (new.rowid, "
    "new.content, new.extend_info); end";
constexpr const char* kTriggerSearchDelete =
    "create trigger if not exists message_search_delete before delete on IM_Message begin "
    "delete from IM_Message_Search where docid = old.rowid; end";
constexpr const char* kTriggerSearchUpdateBefore =
    "create trigger if not exists message_search_update_before before update of content, "
    "extend_info on IM_Message begin delete from IM_Message_Search where docid = old.rowid; end";
constexpr const char* kTriggerSearchUpdateAfter =
    "create trigger if not exists message_search_update_after after update of content, "
    "extend_info on IM_Message begin insert into IM_Message_Search (docid, content, "
    "extend_info) values (new.rowid, new.content, new.extend_info); end";
// Indexes the messages a file already holds.
constexpr const char* kMessageSearchBackfill =
    "insert into IM_Message_Search (IM_Message_Search) values ('rebuild')";

constexpr const char* kSeedRow =
    "insert or replace into IM_Cache_Data (cache_key,type,valueInt) values (?,?,?)";

constexpr const char* kRecountUnread =
    "update IM_SessionList set unread_count = (select count(1) from IM_Message as a where  "
    "2<>(read_flag & 2) and a.m_from <> (select cache_value from IM_Cache_Data where cache_key "
    "= 'USER_ID' and type = 1) and IM_SessionList.conversationid = a.xmppid)";

// Runs `sql`; a failure whose message contains `tolerated` (when given) goes
// to the unhandled-error handler and the step goes on, any other one fails it.
QCoro::Task<void> run(Transaction txn, std::string sql, const char* tolerated = nullptr) {
  std::exception_ptr error;
  try {
    co_await txn.execute(sql);
  } catch (const DatabaseException& e) {
    if (!tolerated || e.message().find(tolerated) == std::string::npos)
      throw;
    error = std::current_exception();
  }
  if (error)
    platform::async::reportUnhandled(error);
}

// The search index and its triggers; `backfill` indexes the rows already
// there. Any failure fails the step: a file without its index would find
// nothing for the keywords the index serves.
QCoro::Task<void> createMessageSearch(Transaction txn, bool backfill) {
  const char* const statements[] = {kMessageSearch, kTriggerSearchInsert, kTriggerSearchDelete,
                                    kTriggerSearchUpdateBefore, kTriggerSearchUpdateAfter};
  for (const char* sql : statements)
    co_await txn.execute(sql);
  if (backfill)
    co_await txn.execute(kMessageSearchBackfill);
}

}  // namespace

const std::vector<std::string>& tableNames() {
  static const std::vector<std::string> names = {
      "IM_User",
      "IM_Cache_Data",
      "IM_Group",
      "IM_Group_Member",
      "IM_Message",
      "IM_SessionList",
      "IM_USER_CONFIG",
      "IM_Belmo_Moment",
      "IM_Belmo_Moment_Comment",
      "IM_Belmo_Moment_Out_Comment",
      "IM_Belmo_Moment_Notice",
      "IM_Belmo_Moment_Channel",
      "IM_Message_Todo_V2",
      "IM_Message_Search",
  };
  return names;
}

const char* searchIndexBackfill() {
  return kMessageSearchBackfill;
}

const std::vector<std::string>& searchIndexTables() {
  static const std::vector<std::string> names = {
      "IM_Message_Search_segments",
      "IM_Message_Search_segdir",
      "IM_Message_Search_stat",
  };
  return names;
}

const std::vector<std::string>& indexNames() {
  static const std::vector<std::string> names = {
      "IX_IM_USER_USERID_NAME_SEARCH_INDEX",
      "IX_IM_USER_XMPPID",
      "IX_IM_CACHE_DATA_CACHE_KEY_TYPE",
      "IX_IM_GROUP_GROUPID",
      "IX_IM_GROUP_MEMBER_MEMBERID",
      "IX_IM_GROUP_MEMBER_GROUPID",
      "IX_IM_GROUP_MEMBER_GROUPID_MEMBERID",
      "IX_IM_MESSAGE_XMPPID_REALJID",
      "IX_IM_MESSAGE_XMPPID_REALJID_FROM_TYPE_READFLAG",
      "IX_IM_MESSAGE_INDEX_COLUMN",
      "IX_IM_SESSION_MESSAGEID",
      "IX_IM_SESSION_CONVERID",
      "IX_IM_USER_CONFIG_PKEY_ISDEL",
      "IX_IM_USER_CONFIG_PKEY_SUBKEY_ISDEL",
      "IX_IM_USER_CONFIG_SUBKEY_ISDEL",
      "Ww_uuid_status_isdel",
      "Ww_uuid_status_isdel_channelid",
      "Ww_uuid_status_isanony_isdel_owner_host",
      "BELMO_MOMENT_COMMENT_STATUS_ISDEL_PUUID",
      "bm_readState_eventType",
      "bm_moment_channel_status",
  };
  return names;
}

const std::vector<std::string>& triggerNames() {
  static const std::vector<std::string> names = {
      "sessionlist_unread_insert_version_2",
      "sessionlist_unread_update_version_2",
      "lastupdatetime_insert",
      "lastupdatetime_update",
      "message_search_insert",
      "message_search_delete",
      "message_search_update_before",
      "message_search_update_after",
  };
  return names;
}

QCoro::Task<void> createSchema(Transaction txn, SchemaLog log) {
  if (log.d)
    log.d(QStringLiteral("数据库初始化 _onCreate"));
  const char* const before[] = {
      kUser,
      kIxUserSearch,
      kIxUserXmppid,
      kCacheData,
      kIxCacheKeyType,
      kGroup,
      kIxGroupId,
      kGroupMember,
      kIxMemberId,
      kIxMemberGroupId,
      kIxMemberGroupMember,
      kMessage,
      kIxMessageXmppRealjid,
      kIxMessageXmppRealjidFrom,
      kIxMessageIndexColumn,
      kSessionList,
      kIxSessionMessageId,
      kIxSessionConverId,
      kTriggerInsertV2,
      kTriggerUpdateV2,
      kUserConfig,
      kIxConfigPkeyIsdel,
      kIxConfigPkeySubkeyIsdel,
      kIxConfigSubkeyIsdel,
  };
  for (const char* sql : before)
    co_await txn.execute(sql);
  const Args seed{std::string("lastMessageTime"), 3, 0};
  co_await txn.rawInsert(kSeedRow, seed);
  const char* const after[] = {
      kTriggerLastTimeInsert,
      kTriggerLastTimeUpdate,
      kMoment,
      kIxMomentStatus,
      kIxMomentChannel,
      kIxMomentOwner,
      kMomentComment,
      kIxCommentPost,
      kMomentOutComment,
      kMomentNotice,
      kIxNoticeState,
      kMomentChannel,
      kIxChannelStatus,
      kTodo,
  };
  for (const char* sql : after)
    co_await txn.execute(sql);
  co_await createMessageSearch(txn, false);
}

QCoro::Task<void> upgradeSchema(Transaction txn, int oldVersion, int newVersion, SchemaLog log) {
  if (log.d)
    log.d(
        QStringLiteral("数据库升级 oldVersion:%1, newVersion:%2").arg(oldVersion).arg(newVersion));
  if (oldVersion < 3) {
    const std::int64_t changed = co_await txn.rawUpdate(kRecountUnread);
    if (log.d)
      log.d(QStringLiteral("数据库升级 update unread count result:%1").arg(changed));
    co_await run(txn, "drop trigger if exists sessionlist_unread_insert;");
    co_await run(txn, "drop trigger if exists sessionlist_unread_update;");
    co_await run(txn, kTriggerInsertV1);
    co_await run(txn, kTriggerUpdateV1);
  }
  if (oldVersion < 4) {
    const char* const step1[] = {kMoment,        kIxMomentStatus, kIxMomentChannel,
                                 kIxMomentOwner, kMomentComment,  kMomentOutComment,
                                 kMomentNotice,  kIxNoticeState};
    for (const char* sql : step1)
      co_await run(txn, sql);
  }
  if (oldVersion < 5)
    co_await run(txn, kIxMessageIndexColumn);
  if (oldVersion < 6) {
    // Every stored notice is dropped with its table.
    co_await run(txn, "drop table IM_Belmo_Moment_Notice", "no such table:");
    co_await run(txn, kMomentNotice);
    co_await run(txn, kIxNoticeState);
  }
  if (oldVersion < 7) {
    co_await run(txn, "drop trigger if exists sessionlist_unread_insert;");
    co_await run(txn, "drop trigger if exists sessionlist_unread_update;");
    co_await run(txn, kTriggerInsertV1);
    co_await run(txn, kTriggerUpdateV1);
  }
  if (oldVersion < 8) {
    co_await run(txn, "ALTER TABLE IM_Belmo_Moment ADD COLUMN channelId INTEGER;",
                 "duplicate column name:");
    co_await run(txn, kIxMomentChannel);
    co_await run(txn, kMomentChannel);
    co_await run(txn, kIxChannelStatus);
  }
  if (oldVersion < 9) {
    if (log.f)
      log.f(QStringLiteral("数据库更新version = 9"));
    const char* const step2[] = {
        "DROP INDEX IX_IM_MESSAGE_MSGID;", "DROP INDEX IX_IM_MESSAGE_INDEX_TYPE_DIR_XMPP_READFLAG;",
        "DROP INDEX IX_IM_MESSAGE_XMPPID_CONTENT;", "DROP INDEX IX_IM_MESSAGE_XMPPID_READFLAG;"};
    for (const char* sql : step2)
      co_await run(txn, sql, "no such index:");
  }
  if (oldVersion < 10) {
    if (log.f)
      log.f(QStringLiteral("数据库更新version = 10"));
    co_await run(txn, kIxMessageStatus);
  }
  if (oldVersion < 11) {
    if (log.f)
      log.f(QStringLiteral("数据库更新version = 11"));
    const char* const step3[] = {"DROP TRIGGER IF EXISTS sessionlist_unread_insert;",
                                 "DROP TRIGGER IF EXISTS sessionlist_unread_insert_version_2;",
                                 "DROP TRIGGER IF EXISTS sessionlist_unread_update;",
                                 "DROP TRIGGER IF EXISTS sessionlist_unread_update_version_2;",
                                 kTriggerInsertV2,
                                 kTriggerUpdateV2};
    for (const char* sql : step3)
      co_await run(txn, sql);
  }
  if (oldVersion < 12)
    co_await run(txn, "update IM_Message set read_flag = 2 where read_flag > 2");
  if (oldVersion < 14)
    co_await run(txn, kTodo);
  if (oldVersion < 15) {
    if (log.f)
      log.f(QStringLiteral("数据库更新version = 15"));
    co_await createMessageSearch(txn, true);
  }
}

}  // namespace db_schema
