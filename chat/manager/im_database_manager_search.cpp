// The local user and group search of the search box and the member pickers.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/search_response_simple/info.h"

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Rows;

namespace {

// The section of a local entry; its chat id is its JID.
void setSection(Info& info, const char* groupId, const char* groupLabel, std::int64_t type) {
  info.groupId = groupId;
  info.groupLabel = groupLabel;
  info.resultType = type;
  if (info.uri)
    info.zorviname = info.uri;
}

}  // namespace

QCoro::Task<std::vector<Info>> IMDbManager::searchUserAndGroupByKeyword(std::string keyword) {
  Database db = co_await getDatabase();
  // The keyword as typed: its own "%" and "_" stay wildcards. It is bound.
  const std::string pattern = "%" + keyword + "%";
  std::vector<Info> results;

  std::string userSql =
      "select xmppid as uri, name as name, descinfo as content, headsrc as icon, (select "
      "last_update_time from IM_Sessionlist where conversationid = xmppid) as lasttime from "
      "IM_User as a Where (userid like ? or name like  ? or search_index like ?) order by userid, "
      "lasttime ";
  Args userArgs{pattern, pattern, pattern};
  Rows users = co_await db.rawQuery(std::move(userSql), std::move(userArgs));
  // A short keyword can match the whole organisation: the section fields are
  // set in place (what copyWith gives) rather than by copying every entry.
  results.reserve(users.size());
  for (auto& row : users) {
    row.erase("lasttime");
    Info info = Info::fromJson(row);
    setSection(info, "Q01", "联系人", 1);
    results.push_back(std::move(info));
  }

  // The joins are written flat, which gives the same rows (a member row without
  // a user row still counts): nested in parentheses, SQLite first copied every
  // member of every group with its user into a table of its own and indexed it,
  // on every keystroke.
  std::string groupSql =
      "select a.groupid as uri, a.name as label, group_concat(case when (b.memberid like ? or "
      "c.name like ?) then c.name || '(' || c.userid || ')' end) as content, a.headsrc as icon, "
      "(select last_update_time from IM_SessionList where conversationid = a.groupid) as lasttime "
      "from IM_Group as a left join IM_Group_Member as b on a.groupid = b.groupid left join "
      "IM_User as c on b.memberid = c.xmppid where (a.name like ? or a.groupid like ? or "
      "b.memberid "
      "like ? or c.name like ? or label like ?) group by a.groupid order by lasttime desc";
  Args groupArgs{pattern, pattern, pattern, pattern, pattern, pattern, pattern};
  Rows groups = co_await db.rawQuery(std::move(groupSql), std::move(groupArgs));
  results.reserve(results.size() + groups.size());
  for (auto& row : groups) {
    row.erase("lasttime");
    Info info = Info::fromJson(row);
    setSection(info, "Q02", "群组", 6);
    if (info.content)
      info.hit = std::vector<std::string>{*info.content};
    results.push_back(std::move(info));
  }
  co_return results;
}

QCoro::Task<std::vector<UserInfoDbEntity>> IMDbManager::selectUserListBySearchText(
    std::string groupId,
    std::string text) {
  Database db = co_await getDatabase();
  const std::string pattern = "%" + text + "%";
  std::string sql =
      "select userid, xmppid, name, descinfo, headsrc, search_index, last_update_time, "
      "increment_version, (case when xmppid in (select memberid from IM_Group_Member where "
      "groupid = ?) then 1 else 0 end) as isInGroup from IM_User as a where (userid like ? or "
      "name like ? or search_index like ?) order by userid limit 100";
  Args args{groupId, pattern, pattern, pattern};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  co_return userInfoDbEntitiesFromRows(std::move(rows));
}
