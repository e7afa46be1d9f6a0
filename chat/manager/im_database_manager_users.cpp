// The user store: IM_User, the organisation synchronisation's version and the
// star-marked contacts.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "models/card_model.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/result/increment_user_entity.h"
#include "models/result/json/increment_user_entity_helper.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"

#include <QDateTime>

#include <functional>
#include <optional>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Rows;
using platform::sql::Transaction;
using platform::sql::Value;

namespace {

constexpr const char* kIncrementVersionKey = "lastestIncrementUserVersion";

std::int64_t nowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

std::string jidOf(const std::optional<std::string>& name) {
  return JidParseUtil::usernameToJid(im_store::qstr(name)).toStdString();
}

}  // namespace

QCoro::Task<std::vector<UserInfoDbEntity>> IMDbManager::getUserInfos(
    std::vector<std::string> jids) {
  const std::vector<std::string> ids = im_store::filterListIds(jids);
  if (ids.empty())
    co_return std::vector<UserInfoDbEntity>{};
  Database db = co_await getDatabase();
  static const std::string kSelect =
      "Select userid, xmppid, name, gender, descinfo, headsrc, mood, last_update_time, "
      "search_index, increment_version from IM_User Where xmppid in (";
  std::string prefix = kSelect;
  std::vector<std::string> kept = ids;
  Rows rows = co_await im_store::queryIdsInParts(db, std::move(prefix), std::move(kept));
  co_return userInfoDbEntitiesFromRows(std::move(rows));
}

QCoro::Task<std::optional<UserInfoDbEntity>> IMDbManager::getUserInfosByUserId(std::string jid) {
  std::vector<std::string> one{std::move(jid)};
  std::vector<UserInfoDbEntity> found = co_await getUserInfos(std::move(one));
  if (found.empty())
    co_return std::nullopt;
  co_return std::move(found.front());
}

QCoro::Task<std::vector<UserInfoDbEntity>> IMDbManager::getAllUser() {
  Database db = co_await getDatabase();
  std::string sql =
      "select userid, xmppid, name, descinfo, headsrc, search_index, last_update_time, "
      "increment_version from IM_User as a order by userid ";
  Rows rows = co_await db.rawQuery(std::move(sql));
  co_return userInfoDbEntitiesFromRows(std::move(rows));
}

QCoro::Task<bool> IMDbManager::batchInsertUserInfo(std::vector<UserInfoDbEntity> users) {
  Database db = co_await getDatabase();
  // Insert-if-new then update gives what update-else-insert gives, in one batch:
  // a new row takes every value, a known row only the card's fields.
  platform::sql::Batch batch = db.batch();
  for (const auto& u : users) {
    using im_store::textOrNull;
    batch.rawInsert(
        "insert or ignore into IM_User (userid, xmppid, name, gender, headsrc, mood, type, "
        "increment_version) values(?, ?, ?, ?, ?, ?, ?, ?)",
        Args{textOrNull(u.userid), textOrNull(u.xmppid), textOrNull(u.name), textOrNull(u.gender),
             textOrNull(u.headsrc), textOrNull(u.mood), textOrNull(u.type),
             textOrNull(u.incrementVersion)});
    batch.rawUpdate(
        "update IM_User set name = ?, headsrc = ?, mood = ?, gender = ?, type = ? where xmppid = ?",
        Args{textOrNull(u.name), textOrNull(u.headsrc), textOrNull(u.mood), textOrNull(u.gender),
             textOrNull(u.type), textOrNull(u.xmppid)});
  }
  if (batch.size() > 0)
    co_await batch.commit();
  co_return true;
}

QCoro::Task<bool> IMDbManager::insertIncrementUserInfo(IncrementUserEntity entity,
                                                       std::int64_t sentVersion) {
  const std::int64_t start = nowMs();
  if (Log::level().value <= LogLevels::FINEST.value) {
    Log::f(QStringLiteral("更新组织架构:") +
           QString::fromStdString(incrementUserEntityToJson(entity).dump()));
  }
  Database db = co_await getDatabase();
  const bool firstLoad = sentVersion == 0;
  const std::int64_t v = entity.version.value_or(0);
  const std::string versionText = std::to_string(v);
  static const std::vector<IncrementUser> kNone;
  const std::vector<IncrementUser>& updates = entity.update ? *entity.update : kNone;
  const std::vector<IncrementUser>& deletes =
      !firstLoad && entity.delete_ ? *entity.delete_ : kNone;

  // One transaction: a failure leaves neither rows nor version. A whole
  // organisation is a hundred thousand users and more, so the statements go in
  // batches of kUsersPerBatch; the next batch is built while the previous one
  // runs, and no more than these two are held at once.
  constexpr std::size_t kUsersPerBatch = 1000;
  std::function<QCoro::Task<void>(Transaction)> body = [&](Transaction txn) -> QCoro::Task<void> {
    std::optional<QCoro::Task<std::vector<Value>>> running;
    std::size_t nextUpdate = 0;
    std::size_t nextDelete = 0;
    bool versionWritten = false;
    while (!versionWritten) {
      platform::sql::Batch batch = txn.batch();
      std::size_t room = kUsersPerBatch;
      for (; room > 0 && nextUpdate < updates.size(); --room, ++nextUpdate) {
        const IncrementUser& u = updates[nextUpdate];
        const std::string jid = jidOf(u.U);
        const std::string visible = u.visibleFlag.value_or(false) ? "1" : "0";
        using im_store::textOrNull;
        // A new user gets the whole row; a known one keeps what the reply does not
        // carry (avatar, signature, gender, type) and any field the entry lacks.
        batch.rawInsert(
            "insert or ignore into IM_User (userid, xmppid, name, descinfo, search_index, "
            "increment_version, isvisible) values(?, ?, ?, ?, ?, ?, ?)",
            Args{textOrNull(u.U), jid, textOrNull(u.N), textOrNull(u.D), textOrNull(u.pinyin),
                 versionText, visible});
        if (firstLoad) {
          // A first full load keeps a known user's card version.
          batch.rawUpdate(
              "update IM_User set name = coalesce(?, name), descinfo = coalesce(?, descinfo), "
              "search_index = coalesce(?, search_index), isvisible = ? where xmppid = ?",
              Args{textOrNull(u.N), textOrNull(u.D), textOrNull(u.pinyin), visible, jid});
        } else {
          batch.rawUpdate(
              "update IM_User set userid = coalesce(?, userid), name = coalesce(?, name), "
              "descinfo = coalesce(?, descinfo), search_index = coalesce(?, search_index), "
              "increment_version = ?, isvisible = ? where xmppid = ?",
              Args{textOrNull(u.U), textOrNull(u.N), textOrNull(u.D), textOrNull(u.pinyin),
                   versionText, visible, jid});
        }
      }
      for (; room > 0 && nextDelete < deletes.size(); --room, ++nextDelete)
        batch.rawDelete("delete from IM_User where xmppid = ?", Args{jidOf(deletes[nextDelete].U)});
      if (nextUpdate == updates.size() && nextDelete == deletes.size()) {
        batch.rawInsert(
            "insert or replace into IM_Cache_Data (cache_key,type,valueInt) values (?,?,?)",
            Args{kIncrementVersionKey, 2, v});
        versionWritten = true;
      }
      // The first failing batch fails the transaction; the one built meanwhile
      // is dropped unsent.
      if (running)
        co_await std::move(*running);
      running.emplace(batch.commit());
    }
    co_await std::move(*running);
  };
  co_await db.transaction(std::move(body));
  if (entity.update)
    Log::f(QStringLiteral("更新组织架构update:") + QString::number(updates.size()));
  if (!firstLoad && entity.delete_)
    Log::f(QStringLiteral("更新组织架构delete:") + QString::number(deletes.size()));
  Log::f(QStringLiteral("更新组织架构耗时:") + QString::number(nowMs() - start));
  co_return true;
}

QCoro::Task<std::int64_t> IMDbManager::getLastestIncrementUserVersion() {
  Database db = co_await getDatabase();
  std::string sql = "select valueInt from IM_Cache_Data where cache_key=? and type=?";
  Args args{kIncrementVersionKey, 2};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  if (rows.empty())
    co_return 0;
  co_return im_store::intValue(rows.front()["valueInt"]).value_or(0);
}

QCoro::Task<std::vector<CardInfo>> IMDbManager::selectStarContractAsCard() {
  Database db = co_await getDatabase();
  std::string sql =
      "select b.userid, b.descinfo, b.xmppid, a.subkey, b.name, b.headsrc from IM_USER_CONFIG as "
      "a left JOIN IM_User as b on a.subkey = b.xmppid where a.isdel = ? and pkey= ?;";
  Args args{0, "kStarContact"};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  auto text = [](const Json& row, const char* key) -> std::optional<std::string> {
    auto it = row.find(key);
    if (it == row.end() || it->is_null())
      return std::nullopt;
    if (it->is_string())
      return it->get<std::string>();
    return it->dump();
  };
  std::vector<CardInfo> cards;
  for (const auto& row : rows) {
    CardInfo card;
    const auto userid = text(row, "userid");
    const auto xmppid = text(row, "xmppid");
    const auto name = text(row, "name");
    if (userid && xmppid && name) {
      card.userId = userid;
      card.xmppId = xmppid;
      card.name = name;
    } else {
      const auto subkey = text(row, "subkey");
      if (!subkey)
        continue;
      card.userId = userid.value_or(std::string());
      card.xmppId = subkey;
      card.name = subkey;
    }
    card.headsrc = text(row, "headsrc").value_or(std::string());
    card.descinfo = text(row, "descinfo").value_or(std::string());
    card.isInGroup = false;
    cards.push_back(std::move(card));
  }
  co_return cards;
}
