// The group store: IM_Group cards, the group-list synchronisation and the
// member lists of IM_Group_Member.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/group_list_data_response.h"
#include "models/result/group_member.h"
#include "models/zorvi_base_info.h"
#include "utils/log.h"

#include <functional>
#include <set>

using im_store::textOrNull;
using platform::sql::Args;
using platform::sql::Batch;
using platform::sql::Database;
using platform::sql::Rows;
using platform::sql::Transaction;
using platform::sql::Value;

namespace {

std::string groupJid(const GroupData& g) {
  return g.M.value_or(std::string()) + "@" + g.D.value_or(std::string());
}

// Everything stored for a group: its card, its members, its conversation row
// and its messages. A group the user left is no longer reported as joined.
void addGroupDeletes(Batch& batch, const std::string& jid) {
  batch.rawDelete("Delete from IM_Group Where  groupid = ? ", Args{jid});
  batch.rawDelete("Delete from IM_SessionList where conversationid = ?", Args{jid});
  batch.rawDelete("Delete from IM_Message Where xmppid = ?", Args{jid});
  batch.rawDelete("delete from IM_Group_Member where groupid = ?", Args{jid});
}

std::string resultsText(const std::vector<Value>& results) {
  Json list = Json::array();
  for (const auto& r : results)
    list.push_back(r);
  return list.dump();
}

constexpr const char* kMemberColumns =
    "a.memberid as memberId, a.groupid as groupId, a.affiliation, a.last_update_time as "
    "lastUpdateTime, b.search_index as fuzzy, b.name, b.headsrc";

}  // namespace

QCoro::Task<std::vector<GroupInfoDbEntity>> IMDbManager::getGroupInfos(
    std::vector<std::string> groupIds) {
  std::vector<std::string> ids = im_store::filterListIds(groupIds);
  if (ids.empty())
    co_return std::vector<GroupInfoDbEntity>{};
  Database db = co_await getDatabase();
  std::string prefix =
      "Select groupid, name, introduce, headsrc, topic, last_update_time, increment_version from "
      "IM_Group Where groupid in (";
  Rows rows = co_await im_store::queryIdsInParts(db, std::move(prefix), std::move(ids));
  co_return fromJsonAsT<std::vector<GroupInfoDbEntity>>(im_store::rowsToJson(rows));
}

QCoro::Task<std::optional<GroupInfoDbEntity>> IMDbManager::getGroupInfosByGrouopId(
    std::string groupId) {
  std::vector<std::string> one{std::move(groupId)};
  std::vector<GroupInfoDbEntity> found = co_await getGroupInfos(std::move(one));
  if (found.empty())
    co_return std::nullopt;
  co_return std::move(found.front());
}

QCoro::Task<bool> IMDbManager::batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups) {
  if (Log::level().value <= LogLevels::FINEST.value) {
    Json list = Json::array();
    for (const auto& g : groups)
      list.push_back(groupInfoDBDataToJson(g));
    Log::f(QStringLiteral("更新群名片数据:") + QString::fromStdString(list.dump()));
  }
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  for (const auto& g : groups) {
    batch.rawInsert(
        "insert or replace into IM_Group (groupid, name, introduce, headsrc, topic, "
        "increment_version, last_update_time) values(?, ?, ?, ?, ?, ?, ?)",
        Args{textOrNull(g.groupid), textOrNull(g.name), textOrNull(g.introduce),
             textOrNull(g.headsrc), textOrNull(g.topic), textOrNull(g.incrementVersion),
             textOrNull(g.lastUpdateTime)});
  }
  std::vector<Value> results;
  if (batch.size() > 0)
    results = co_await batch.commit();
  Log::f(QStringLiteral("更新群名片") + QString::fromStdString(resultsText(results)));
  co_return true;
}

QCoro::Task<std::int64_t> IMDbManager::getLastGroupUpdataeTime() {
  Database db = co_await getDatabase();
  std::string sql = "select Max(last_update_time) as time from IM_Group;";
  Rows rows = co_await db.rawQuery(std::move(sql));
  if (rows.empty())
    co_return 0;
  co_return im_store::intValue(rows.front()["time"]).value_or(0);
}

QCoro::Task<void> IMDbManager::updataGroupList(std::vector<GroupData> present,
                                               std::vector<GroupData> gone) {
  Database db = co_await getDatabase();
  // One batch, one transaction. Insert-if-new then update equals the
  // update-else-insert of the list: a new group holds only its id and time.
  Batch batch = db.batch();
  for (const auto& g : present) {
    const std::string jid = groupJid(g);
    batch.rawInsert("insert or ignore into IM_Group (groupid,last_update_time) values(?,?);",
                    Args{jid, textOrNull(g.T)});
    batch.rawUpdate("update IM_Group set last_update_time = ?  where groupid = ?",
                    Args{textOrNull(g.T), jid});
  }
  for (const auto& g : gone)
    addGroupDeletes(batch, groupJid(g));
  if (batch.size() == 0)
    co_return;
  const std::vector<Value> results = co_await batch.commit();
  std::size_t i = 0;
  for (std::size_t n = 0; n < present.size(); ++n, i += 2) {
    const std::int64_t inserted = im_store::intValue(results[i]).value_or(0);
    if (inserted != 0)
      Log::f(QStringLiteral("插入群组: ") + QString::number(inserted));
    else
      Log::f(QStringLiteral("更新群组: ") +
             QString::number(im_store::intValue(results[i + 1]).value_or(0)));
  }
  for (std::size_t n = 0; n < gone.size(); ++n, i += 4) {
    Log::f(QStringLiteral("删除群组: delGroup:") + QString::fromStdString(results[i].dump()) +
           QStringLiteral(" , delSes: ") + QString::fromStdString(results[i + 1].dump()) +
           QStringLiteral(" , delMsg : ") + QString::fromStdString(results[i + 2].dump()));
  }
}

QCoro::Task<void> IMDbManager::deleteGroupAndSessionListByGroupId(std::string groupId) {
  Database db = co_await getDatabase();
  Batch batch = db.batch();
  addGroupDeletes(batch, groupId);
  co_await batch.commit();
}

QCoro::Task<std::vector<GroupMember>> IMDbManager::selectGroupMemberByGroupId(std::string groupId) {
  Database db = co_await getDatabase();
  std::string sql = std::string("select ") + kMemberColumns +
                    " from IM_Group_Member as a left join IM_User as b on a.memberid = b.xmppid  "
                    "WHERE groupid = ? order by affiliation";
  Args args{groupId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  co_return fromJsonAsT<std::vector<GroupMember>>(im_store::rowsToJson(rows));
}

QCoro::Task<std::vector<GroupMember>> IMDbManager::selectGroupMemberByGroupIdForm(
    std::string groupId) {
  Database db = co_await getDatabase();
  std::string sql = std::string("SELECT DISTINCT ") + kMemberColumns +
                    " FROM IM_Group_Member a JOIN IM_User b ON a.memberid = b.xmppid "
                    "JOIN IM_Message c ON a.groupid = c.xmppid AND a.memberid = c.m_from "
                    "WHERE a.groupid = ? ORDER BY a.affiliation;";
  Args args{groupId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  co_return fromJsonAsT<std::vector<GroupMember>>(im_store::rowsToJson(rows));
}

QCoro::Task<void> IMDbManager::resetGroupMembers(std::vector<GroupMember> members) {
  if (members.empty())
    co_return;
  Database db = co_await getDatabase();
  const std::string group = members.front().groupId.value_or(std::string());
  std::set<std::string> keep;
  for (const auto& m : members) {
    if (m.memberId)
      keep.insert(*m.memberId);
  }
  // The stale members are found inside the transaction and deleted one by one,
  // so a list of any length stays within the limit of bound parameters.
  auto body = [&](Transaction txn) -> QCoro::Task<void> {
    std::string sql = "select memberid from IM_Group_Member where groupid = ?";
    Args args{group};
    const Rows stored = co_await txn.rawQuery(std::move(sql), std::move(args));
    Batch batch = txn.batch();
    for (const auto& m : members) {
      batch.rawInsert(
          "insert or replace into IM_Group_Member (groupid, memberid , affiliation, "
          "last_update_time) values(?, ?, ?, ?);",
          Args{textOrNull(m.groupId), textOrNull(m.memberId), textOrNull(m.affiliation),
               textOrNull(m.lastUpdateTime)});
    }
    for (const auto& row : stored) {
      const Json& id = row["memberid"];
      if (id.is_string() && keep.count(id.get<std::string>()))
        continue;
      batch.rawDelete("delete from IM_Group_Member where groupid = ? and memberid = ?",
                      Args{group, id});
    }
    co_await batch.commit();
  };
  const std::function<QCoro::Task<void>(Transaction)> fn = body;
  co_await db.transaction(fn);
}

QCoro::Task<void> IMDbManager::insertOrUpdateGroupMember(GroupMember member) {
  Database db = co_await getDatabase();
  im_store::issueUnawaited(
      db.rawInsert("insert or replace into IM_Group_Member (groupid, memberid , affiliation, "
                   "last_update_time) values(?, ?, ?, ?);",
                   Args{textOrNull(member.groupId), textOrNull(member.memberId),
                        textOrNull(member.affiliation), textOrNull(member.lastUpdateTime)}),
      QStringLiteral("insertOrUpdateGroupMember"));
}

QCoro::Task<void> IMDbManager::deleteGroupMember(GroupMember member) {
  Database db = co_await getDatabase();
  im_store::issueUnawaited(
      db.rawDelete("delete from IM_Group_Member where groupid = ? and memberid = ?",
                   Args{textOrNull(member.groupId), textOrNull(member.memberId)}),
      QStringLiteral("deleteGroupMember"));
}

QCoro::Task<std::int64_t> IMDbManager::queryGroupMemberPermissionsByGroupIdAndMemberId(
    std::string groupId,
    std::string memberId) {
  if (groupId.empty() || memberId.empty())
    co_return -1;
  Database db = co_await getDatabase();
  std::string sql = "select affiliation from IM_Group_Member where groupid = ? and memberid = ?";
  Args args{groupId, memberId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  if (rows.empty())
    co_return -1;
  // A row without a level (a join message that carried none) counts as no level.
  co_return im_store::intValue(rows.front()["affiliation"]).value_or(-1);
}

QCoro::Task<bool> IMDbManager::checkIsInGroup(std::string groupId) {
  Database db = co_await getDatabase();
  std::string sql = "select * from IM_Group_Member Where groupid  = ? and memberid = ?";
  Args args{groupId, ZorviBaseInfo::_instance().getFullJid().toStdString()};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  co_return !rows.empty();
}

QCoro::Task<std::vector<std::string>> IMDbManager::selectAllIsUndisturbGroupId() {
  Database db = co_await getDatabase();
  std::string sql =
      "select b.groupid from IM_Group as b LEFT JOIN IM_USER_CONFIG as a on a.subkey = b.groupid "
      "where a.pkey ='kNoticeStickJidDic';";
  Rows rows = co_await db.rawQuery(std::move(sql));
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const Json& id = row["groupid"];
    if (id.is_string())
      ids.push_back(id.get<std::string>());
  }
  co_return ids;
}

QCoro::Task<std::vector<std::string>> IMDbManager::selectChatInGroupListByGroupid(
    std::string groupId) {
  Database db = co_await getDatabase();
  std::string sql =
      "select conversationid from IM_SessionList where chat_type = 0 and conversationid in "
      "(select memberid from IM_Group_Member where groupid = ?)";
  Args args{groupId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const Json& id = row["conversationid"];
    ids.push_back(id.is_string() ? id.get<std::string>() : std::string());
  }
  co_return ids;
}
