// The moments feed's cache: posts, channels, comments, notices and the feed's
// two switches.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "models/dbmodel/moment_comment_item_db_entity.h"
#include "models/dbmodel/moment_list_item_db_entity.h"
#include "models/result/moment_base_item.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_notice_item.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"

using platform::sql::Args;
using platform::sql::Batch;
using platform::sql::Database;
using platform::sql::Rows;
using platform::sql::Value;

namespace {

// The feed's binding rule: every value as text, a missing one as the text
// "null" (which readers of whole-number fields take as no value).
Value bound(const std::optional<std::int64_t>& n) {
  return n ? Value(std::to_string(*n)) : Value("null");
}
Value bound(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value("null");
}
Value boundOr(const std::optional<std::string>& text, const char* fallback) {
  return Value(text.value_or(fallback));
}
Value boundOr(const std::optional<std::int64_t>& n, std::int64_t fallback) {
  return Value(std::to_string(n.value_or(fallback)));
}

QCoro::Task<void> commitLogged(Batch batch, QString logText) {
  if (batch.size() == 0)
    co_return;
  const std::vector<Value> results = co_await batch.commit();
  Json list = Json::array();
  for (const auto& r : results)
    list.push_back(r);
  Log::f(logText + QString::fromStdString(list.dump()));
}

std::vector<MomentCircleNewPost> postsOf(const Rows& rows) {
  const auto entities =
      fromJsonAsT<std::vector<MomentListItemDBEntity>>(im_store::rowsToJson(rows));
  std::vector<MomentCircleNewPost> posts;
  posts.reserve(entities.size());
  for (const auto& e : entities)
    posts.push_back(momentListItemDBEntityToMomentCircleNewPost(e));
  return posts;
}

bool hasKey(const std::optional<std::string>& key) {
  return key && !key->empty();
}

}  // namespace

// ---- Posts and channels ----

QCoro::Task<void> IMDbManager::insertBelmoMomentList(std::vector<MomentCircleNewPost> posts) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& post : posts) {
    // A post without its key would be merged with every other such post into
    // one "null" row: it is left out instead.
    if (!hasKey(post.uuid)) {
      Log::w("鹭圈列表入库 skipped a post without uuid");
      continue;
    }
    const MomentListItemDBEntity e = momentListItemDBEntityFromMomentCircleNewPost(post);
    batch.rawInsert(
        "INSERT or REPLACE INTO IM_Belmo_Moment (id,uuid,owner,owner_host, isAnonymous, "
        "anonymousName, anonymousPhoto, channelId, createTime, updateTime, content,atList, "
        "likeNum, commentsNum, review_status,isLike,isDelete,postType,attachCommentListString,"
        "tagList) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        Args{bound(e.id),
             bound(e.uuid),
             bound(e.owner),
             bound(e.ownerHost),
             bound(e.isAnonymous),
             bound(e.anonymousName),
             bound(e.anonymousPhoto),
             bound(e.channelId),
             bound(e.createTime),
             bound(e.updateTime),
             bound(e.content),
             bound(e.atList),
             bound(e.likeNum),
             bound(e.commentsNum),
             bound(e.reviewStatus),
             bound(e.isLike),
             bound(e.isDelete),
             bound(e.postType),
             bound(e.attachCommentListString),
             boundOr(e.tagList, "")});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈列表入库 result :"));
}

QCoro::Task<void> IMDbManager::updateBelmoMomentDeleteList(std::vector<MomentDeleteItem> deleted) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& d : deleted) {
    batch.rawUpdate("update IM_Belmo_Moment set isDelete = ? WHERE id = ?",
                    Args{bound(d.isDelete), bound(d.id)});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈列表更新delete result :"));
}

QCoro::Task<std::vector<MomentCircleNewPost>> IMDbManager::selectHistoryBelmoMoment(
    std::optional<std::int64_t> channelId,
    std::optional<std::string> searchId) {
  Database db = co_await getDatabase();
  std::string sql;
  Args args;
  if (searchId && !searchId->empty()) {
    const QString jid = QString::fromStdString(*searchId);
    sql =
        "SELECT * FROM IM_Belmo_Moment where review_status = 2 and isAnonymous = 0 and isDelete = "
        "0 and owner = ? and owner_host = ? ORDER BY createTime DESC Limit ?,?";
    args = Args{JidParseUtil::parseId(jid).toStdString(),
                JidParseUtil::parseDomain(jid).toStdString(), 0, 20};
  } else if (!channelId) {
    sql =
        "SELECT * FROM IM_Belmo_Moment where review_status = 2 and isDelete = 0 ORDER BY "
        "createTime DESC Limit ?,?";
    args = Args{0, 20};
  } else {
    sql =
        "SELECT * FROM IM_Belmo_Moment where review_status = 2 and isDelete = 0 and channelId = ? "
        "ORDER BY createTime DESC Limit ?,?";
    args = Args{*channelId, 0, 20};
  }
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  co_return postsOf(rows);
}

QCoro::Task<std::optional<MomentCircleNewPost>> IMDbManager::selectBelmoMomentByUUID(
    std::string uuid) {
  Database db = co_await getDatabase();
  std::string sql = "SELECT * FROM IM_Belmo_Moment where uuid = ?";
  Args args{uuid};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  std::vector<MomentCircleNewPost> posts = postsOf(rows);
  if (posts.empty())
    co_return std::nullopt;
  co_return std::move(posts.front());
}

QCoro::Task<void> IMDbManager::insertMomentChannel(std::vector<MomentChannelEntity> channels) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& c : channels) {
    batch.rawInsert(
        "insert or replace into IM_Belmo_Moment_Channel (id , name, orderId, status, createTime, "
        "updateTime, description, owner) values (?,?,?,?,?,?,?,?)",
        Args{bound(c.id), bound(c.name), bound(c.orderId), bound(c.status), bound(c.createTime),
             bound(c.updateTime), bound(c.description), bound(c.owner)});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈频道入库 result :"));
}

QCoro::Task<std::vector<MomentChannelEntity>> IMDbManager::selectMomentChannel() {
  Database db = co_await getDatabase();
  std::string sql = "select * from IM_Belmo_Moment_Channel order by orderId asc";
  Rows rows = co_await db.rawQuery(std::move(sql));
  co_return fromJsonAsT<std::vector<MomentChannelEntity>>(im_store::rowsToJson(rows));
}

// ---- Comments ----

QCoro::Task<void> IMDbManager::insertBelmoMomentComments(
    std::vector<MomentCommentEntity> comments) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& comment : comments) {
    if (!hasKey(comment.commentUUID)) {
      Log::w("鹭圈评论入库 skipped a comment without commentUUID");
      continue;
    }
    const MomentCommentItemDBEntity e = momentCommentItemDBEntityFromMomentNewComment(comment);
    batch.rawInsert(
        "INSERT or REPLACE INTO IM_Belmo_Moment_Comment (anonymousName,anonymousPhoto,commentUUID,"
        "content, createTime, fromHost, fromUser, id, isAnonymous, isDelete,isLike, likeNum, "
        "parentCommentUUID, postUUID,reviewStatus,toHost,toUser,updateTime,toisAnonymous,"
        "toAnonymousName,toAnonymousPhoto,superParentUUID,newChildString,commentStatus,atList) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        Args{boundOr(e.anonymousName, ""),
             boundOr(e.anonymousPhoto, ""),
             boundOr(e.commentUUID, ""),
             boundOr(e.content, ""),
             boundOr(e.createTime, 0),
             boundOr(e.fromHost, ""),
             boundOr(e.fromUser, ""),
             boundOr(e.id, 0),
             bound(e.isAnonymous),
             bound(e.isDelete),
             bound(e.isLike),
             bound(e.likeNum),
             boundOr(e.parentCommentUUID, ""),
             boundOr(e.postUUID, ""),
             bound(e.reviewStatus),
             boundOr(e.toHost, ""),
             boundOr(e.toUser, ""),
             bound(e.updateTime),
             bound(e.toisAnonymous),
             bound(e.toAnonymousName),
             bound(e.toAnonymousPhoto),
             bound(e.superParentUUID),
             boundOr(e.newChildString, ""),
             bound(e.commentStatus),
             boundOr(e.atList, "")});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈评论入库 result :"));
}

QCoro::Task<void> IMDbManager::updateBelmoMomentComments(std::vector<MomentDeleteItem> deleted) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& d : deleted) {
    batch.rawUpdate("update IM_Belmo_Moment_Comment set isDelete = ? where id = ?",
                    Args{bound(d.isDelete), bound(d.id)});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈评论更新 result :"));
}

QCoro::Task<std::vector<MomentCommentEntity>> IMDbManager::selectHistoryBelmoMomentComment(
    std::string postUuid) {
  Database db = co_await getDatabase();
  std::string sql =
      "SELECT * FROM IM_Belmo_Moment_Comment where reviewStatus = ? and isDelete = ? and postUUID "
      "= ? ORDER BY createTime DESC Limit ?,?";
  Args args{0, 0, postUuid, 0, 20};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  const auto entities =
      fromJsonAsT<std::vector<MomentCommentItemDBEntity>>(im_store::rowsToJson(rows));
  std::vector<MomentCommentEntity> comments;
  comments.reserve(entities.size());
  for (const auto& e : entities)
    comments.push_back(momentListItemDBEntityToMomentNewComment(e));
  co_return comments;
}

// ---- Notices ----

namespace {

// Counted notices: the kinds the badge and the notice page show.
constexpr const char* kCountedTypes = "(eventType=1 or eventType=3 or eventType=4)";

// A stored "null" in a whole-number column reads as no value, so reading the
// notices never fails on a notice that came without one.
MomentNoticeItem noticeOf(Json row) {
  for (const char* key :
       {"eventType", "fromIsAnonymous", "toIsAnonymous", "createTime", "readState"}) {
    auto it = row.find(key);
    if (it != row.end() && it->is_string() && !im_store::intValue(*it))
      *it = nullptr;
  }
  return fromJsonAsT<MomentNoticeItem>(row);
}

}  // namespace

QCoro::Task<void> IMDbManager::insertBelmoMomentNoticeList(std::vector<MomentBaseItem> notices,
                                                           bool allRead) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& n : notices) {
    const std::int64_t readState = allRead ? 1 : n.readState.value_or(0);
    batch.rawInsert(
        "INSERT or IGNORE INTO IM_Belmo_Moment_Notice (eventType,userFrom,userFromHost,userTo,"
        "userToHost,fromIsAnonymous,fromAnonymousName,fromAnonymousPhoto,toIsAnonymous,"
        "toAnonymousName,toAnonymousPhoto,content,postUUID,uuid,createTime,readState) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Args{bound(n.eventType), bound(n.userFrom), bound(n.userFromHost), bound(n.userTo),
             bound(n.userToHost), bound(n.fromIsAnonymous), bound(n.fromAnonymousName),
             bound(n.fromAnonymousPhoto), bound(n.toIsAnonymous), bound(n.toAnonymousName),
             bound(n.toAnonymousPhoto), bound(n.content), bound(n.postUUID), bound(n.uuid),
             bound(n.createTime), std::to_string(readState)});
  }
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈通知列表入库 result :"));
}

QCoro::Task<void> IMDbManager::updateBelmoMomentNoticeDeleteList(
    std::vector<MomentDeleteItem> deleted) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& d : deleted)
    batch.rawDelete("delete from IM_Belmo_Moment_Notice WHERE uuid = ?", Args{bound(d.uuid)});
  co_await commitLogged(std::move(batch), QStringLiteral("鹭圈通知列表更新delete result :"));
}

QCoro::Task<void> IMDbManager::updateBelmoMomentNoticeByEventType(std::string eventType) {
  Database db = co_await getDatabase();
  std::string sql = "delete from IM_Belmo_Moment_Notice  WHERE eventType = ?";
  Args args{eventType};
  const std::int64_t n = co_await db.rawDelete(std::move(sql), std::move(args));
  Log::f(QStringLiteral("鹭圈通知列表更新delete result :") + QString::number(n));
}

QCoro::Task<void> IMDbManager::updateMomentNoticeReadTime(std::int64_t timeMs) {
  Database db = co_await getDatabase();
  std::string sql = "update IM_Belmo_Moment_Notice set readstate =1 WHERE createTime<= ?";
  Args args{timeMs};
  const std::int64_t n = co_await db.rawUpdate(std::move(sql), std::move(args));
  Log::f(QStringLiteral("updateMomentNoticeReadTime ") + QString::number(n));
}

QCoro::Task<std::vector<MomentNoticeItem>> IMDbManager::selectMomentNotice(std::int64_t count) {
  Database db = co_await getDatabase();
  std::string sql = std::string("SELECT * FROM IM_Belmo_Moment_Notice where readstate = 0 and ") +
                    kCountedTypes + " ORDER BY createTime DESC Limit ?, ?";
  Args args{0, count};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  std::vector<MomentNoticeItem> notices;
  notices.reserve(rows.size());
  for (auto& row : rows)
    notices.push_back(noticeOf(std::move(row)));
  co_return notices;
}

QCoro::Task<std::int64_t> IMDbManager::selectMomentNoticeUnreadCount() {
  Database db = co_await getDatabase();
  std::string sql =
      std::string("select count(1) as count from IM_Belmo_Moment_Notice where readstate = 0 and ") +
      kCountedTypes;
  Rows rows = co_await db.rawQuery(std::move(sql));
  if (rows.empty())
    co_return 0;
  co_return im_store::intValue(rows.front()["count"]).value_or(0);
}

QCoro::Task<Json> IMDbManager::getLastMomentNotice() {
  Database db = co_await getDatabase();
  std::string sql =
      "select createTime,uuid from IM_Belmo_Moment_Notice where (eventType = 1 or eventType = 3 "
      "or eventType = 4) order by createTime desc limit 1";
  Rows rows = co_await db.rawQuery(std::move(sql));
  if (rows.empty())
    co_return Json::object();
  co_return rows.front();
}

// ---- The feed's switches ----

namespace {

// The cache_value of a switch row: none without a row, else whether it is "1".
QCoro::Task<std::optional<bool>> readSwitch(Database db, const char* key, int type) {
  std::string sql = "select cache_value from IM_Cache_Data  where cache_key = ? and type = ?";
  Args args{key, type};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  if (rows.empty())
    co_return std::nullopt;
  const Json& value = rows.front()["cache_value"];
  if (value.is_null())
    co_return std::nullopt;
  co_return value.is_string() && value.get<std::string>() == "1";
}

}  // namespace

QCoro::Task<bool> IMDbManager::selectMomentNoticeConfig() {
  Database db = co_await getDatabase();
  const std::optional<bool> on = co_await readSwitch(db, "momentNotice", 8);
  co_return on.value_or(false);
}

QCoro::Task<void> IMDbManager::insertMomentNoticeConfig(std::int64_t value) {
  Database db = co_await getDatabase();
  im_store::issueUnawaited(
      db.rawInsert("insert or replace into IM_Cache_Data (cache_key,type,cache_value) values "
                   "(?,?,?)",
                   Args{"momentNotice", 8, value}),
      QStringLiteral("insertMomentNoticeConfig"));
}

QCoro::Task<std::optional<bool>> IMDbManager::selectMomentPermissions() {
  Database db = co_await getDatabase();
  co_return co_await readSwitch(db, "momentPermission", 7);
}
