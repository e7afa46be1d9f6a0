#include "manager/im_usercard_manager.h"

#include "cache/cache_data.h"
#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_support.h"
#include "models/card_model.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/result/group_member.h"
#include "models/result/group_member_id_info.h"
#include "models/zorvi_base_info.h"
#include "network/pb_iqmessage_parser.h"
#include "tools/one_shot.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <algorithm>
#include <memory>

using im_http::q;
using im_http::s;

namespace {

bool ucComplete(const CardInfo& c) {
  return !c.name.value_or(std::string()).empty() && !c.headsrc.value_or(std::string()).empty();
}

std::optional<CardInfo> ucCached(const QString& id) {
  if (auto hit = CacheData::nickCache.get(id); hit && *hit)
    return **hit;
  return std::nullopt;
}

void ucCache(const QString& id, const CardInfo& card) {
  CacheData::nickCache.put(id, std::make_shared<const CardInfo>(card));
}

QString ucUserPart(const QString& id) {
  const int at = id.indexOf(QLatin1Char('@'));
  return at < 0 ? id : id.left(at);
}

std::string ucText(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null())
    return std::string();
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Groups (domain -> entries) in the order the domains first appear.
using UcBatches = std::vector<std::pair<QString, Json>>;
Json& ucBatchOf(UcBatches& b, const QString& domain) {
  for (auto& [d, list] : b)
    if (d == domain)
      return list;
  b.emplace_back(domain, Json::array());
  return b.back().second;
}

}  // namespace

namespace {
ImUsercardManager* ucInstalled = nullptr;
}  // namespace

ImUsercardManager& ImUsercardManager::instance() {
  static ImUsercardManager m;
  return ucInstalled ? *ucInstalled : m;
}

void ImUsercardManager::install(ImUsercardManager* manager) {
  ucInstalled = manager;
}

QStringList ImUsercardManager::filterIds(const QStringList& ids) {
  QStringList out;
  for (const QString& id : ids)
    if (!TextUtil::containsChinese(id) && !TextUtil::containsSqlSpecialChars(id))
      out << id;
  return out;
}

// The server key stays out of the address: the request's "q_ckey" cookie proves it (its digest
// with the time), so no proxy or server log ever holds the key itself.
QString ImUsercardManager::cardQuery() {
  const auto& info = ZorviBaseInfo::_instance();
  return QStringLiteral("?server=") + im_http::enc(info.domain) + QStringLiteral("&c=zorvi&u=") +
         im_http::enc(info.userName) + QStringLiteral("&p=Mac&v=100");
}

QString ImUsercardManager::avatarUrl(const QString& path) {
  if (path.isEmpty())
    return QString();
  if (path.startsWith(QLatin1String("http")))
    return path;
  return ZorviNavConfig::fileurl + QStringLiteral("/") + path;
}

QCoro::Task<std::vector<UserInfoDbEntity>> ImUsercardManager::_getUserInfoByUserIdsFromNet(
    QStringList userIds) {
  std::vector<UserInfoDbEntity> rows;
  const QStringList ids = filterIds(userIds);
  if (ids.isEmpty())
    co_return rows;
  Log::d(QStringLiteral("获取名片jid:") + ids.join(QLatin1Char(',')));
  const QString cookie = ZorviBaseInfo::_instance().thirdPartKeyWithValue();
  UcBatches batches;
  for (const QString& id : ids) {
    const QString user = ucUserPart(id);
    const QString domain = JidParseUtil::parseDomain(id);
    if (user.isEmpty() || domain.isEmpty()) {
      Log::w(QStringLiteral("jid非法") + id);
      continue;
    }
    ucBatchOf(batches, domain).push_back(Json{{"user", s(user)}, {"version", "0"}});
  }
  Json body = Json::array();
  for (auto& [domain, users] : batches)
    body.push_back(Json{{"domain", s(domain)}, {"users", users}});
  const QString url =
      ZorviNavConfig::httpurl + QStringLiteral("/domain/get_vcard_info.belmo") + cardQuery();
  HttpHeaders headers = im_http::cookieK(cookie);
  auto r = co_await im_http::postJson(url, std::move(body), std::move(headers));
  if (!r.ret || !r.data || !r.data->is_array()) {
    Log::w("获取名片失败");
    co_return rows;
  }
  for (const Json& entry : *r.data) {
    if (!entry.is_object())
      continue;
    const QString domain = q(ucText(entry, "domain"));
    auto users = entry.find("users");
    if (users == entry.end() || !users->is_array()) {
      Log::w(QStringLiteral("获取名片成功--") + domain + QStringLiteral("没数据"));
      continue;
    }
    for (const Json& u : *users) {
      if (!u.is_object())
        continue;
      const std::string name = ucText(u, "username");
      if (name.empty())
        continue;
      UserInfoDbEntity row;
      row.userid = name;
      row.xmppid = name + "@" + s(domain);
      const std::string web = ucText(u, "webname");
      const std::string nick = ucText(u, "nickname");
      row.name = !web.empty()
                     ? web
                     : (u.contains("nickname") && !u["nickname"].is_null() ? nick : *row.xmppid);
      row.headsrc = s(avatarUrl(q(ucText(u, "imageurl"))));
      row.incrementVersion = ucText(u, "V");
      row.type = ucText(u, "type");
      row.mood = ucText(u, "mood");
      const std::string gender = ucText(u, "gender");
      row.gender = u.contains("gender") && !u["gender"].is_null() ? gender : "1";
      rows.push_back(std::move(row));
    }
  }
  // Issued now, so a read issued afterwards sees the rows.
  platform::async::spawn(IMDbManager::instance().batchInsertUserInfo(rows));
  co_return rows;
}

QCoro::Task<std::vector<GroupInfoDbEntity>> ImUsercardManager::_getGroupInfoByIdsFromNet(
    QStringList groupIds) {
  std::vector<GroupInfoDbEntity> rows;
  Log::d(QStringLiteral("获取群名片jid:") + groupIds.join(QLatin1Char(',')));
  const QString cookie = ZorviBaseInfo::_instance().thirdPartKeyWithValue();
  UcBatches batches;
  for (const QString& id : groupIds) {
    const QString domain = JidParseUtil::parseDomain(id);
    if (domain.isEmpty()) {
      Log::w(QStringLiteral("jid非法") + id);
      continue;
    }
    ucBatchOf(batches, domain).push_back(Json{{"muc_name", s(id)}, {"version", "0"}});
  }
  if (batches.empty())
    co_return rows;
  Json body = Json::array();
  for (auto& [domain, mucs] : batches)
    body.push_back(Json{{"domain", s(domain)}, {"mucs", mucs}});
  const QString url =
      ZorviNavConfig::httpurl + QStringLiteral("/muc/get_muc_vcard.belmo") + cardQuery();
  HttpHeaders headers = im_http::cookieK(cookie);
  auto r = co_await im_http::postJson(url, std::move(body), std::move(headers));
  if (!r.ret || !r.data || !r.data->is_array()) {
    Log::w("获取群名片失败");
    co_return rows;
  }
  for (const Json& entry : *r.data) {
    if (!entry.is_object())
      continue;
    auto mucs = entry.find("mucs");
    if (mucs == entry.end() || !mucs->is_array()) {
      Log::w(QStringLiteral("获取群名片成功--") + q(ucText(entry, "domain")) +
             QStringLiteral("没数据"));
      continue;
    }
    for (const Json& m : *mucs) {
      if (!m.is_object() || ucText(m, "MN").empty())
        continue;
      GroupInfoDbEntity row;
      row.groupid = ucText(m, "MN");
      row.name = ucText(m, "SN");
      row.introduce = ucText(m, "MD");
      row.topic = ucText(m, "MT");
      row.headsrc = s(avatarUrl(q(ucText(m, "MP"))));
      row.incrementVersion = ucText(m, "VS");
      row.lastUpdateTime = ucText(m, "UT");
      rows.push_back(std::move(row));
    }
  }
  platform::async::spawn(IMDbManager::instance().batchInsertOrUpdateGroupInfo(rows));
  co_return rows;
}

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::getUserInfoByUserIdFromLocal(
    QString userId) {
  if (auto c = ucCached(userId))
    co_return c;
  auto row = co_await IMDbManager::instance().getUserInfosByUserId(s(userId));
  if (!row)
    co_return std::nullopt;
  CardInfo card = convertUserInfoToCard(*row);
  ucCache(userId, card);
  co_return card;
}

namespace {
// Server fetches of one user's card that have not answered yet: a list of
// messages from one sender asks for the card once per row, and those askers
// share the one request instead of each making their own.
using UcWaiters = std::vector<OneShot<std::optional<CardInfo>>>;
std::map<QString, UcWaiters>& ucUserFetches() {
  static std::map<QString, UcWaiters> fetches;
  return fetches;
}

void ucAnswerWaiters(const QString& userId, const std::optional<CardInfo>& card) {
  auto it = ucUserFetches().find(userId);
  if (it == ucUserFetches().end())
    return;
  // Taken out first: a waiter resumed here may start the next fetch of this id.
  UcWaiters waiters = std::move(it->second);
  ucUserFetches().erase(it);
  for (const auto& w : waiters)
    w.set(card);
}
}  // namespace

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::_getUserInfoUseNetFirst(QString userId) {
  if (auto it = ucUserFetches().find(userId); it != ucUserFetches().end()) {
    OneShot<std::optional<CardInfo>> answer;
    it->second.push_back(answer);
    std::optional<CardInfo> shared = co_await answer;
    co_return shared;
  }
  ucUserFetches()[userId];
  std::optional<CardInfo> card;
  try {
    QStringList one{userId};
    auto fetch = _getUserInfoByUserIdsFromNet(one);
    auto rows = co_await std::move(fetch);
    // Only the asked user's own record answers: another user's card in the
    // reply must not be cached under this id.
    const auto mine = std::find_if(rows.begin(), rows.end(), [&userId](const UserInfoDbEntity& r) {
      return q(r.xmppid.value_or(std::string())).compare(userId, Qt::CaseInsensitive) == 0;
    });
    if (mine != rows.end()) {
      const UserInfoDbEntity fetched = *mine;
      CacheData::nickCache.remove(userId);
      auto read = getUserInfoByUserIdFromLocal(userId);
      card = co_await std::move(read);
      if (!card)
        card = convertUserInfoToCard(fetched);
      ucCache(userId, *card);
    }
  } catch (...) {
    ucAnswerWaiters(userId, std::nullopt);
    throw;
  }
  ucAnswerWaiters(userId, card);
  co_return card;
}

QCoro::Task<CardInfo> ImUsercardManager::getUserInfoByUserId(QString userId, bool useNetFirst) {
  if (useNetFirst)
    if (auto c = co_await _getUserInfoUseNetFirst(userId))
      co_return *c;
  auto local = co_await getUserInfoByUserIdFromLocal(userId);
  if (local && ucComplete(*local))
    co_return *local;
  Log::w("未获取到名片");
  if (auto c = co_await _getUserInfoUseNetFirst(userId))
    co_return *c;
  if (local)
    co_return *local;
  CardInfo placeholder;
  placeholder.name = s(userId);
  placeholder.userId = s(userId);
  placeholder.xmppId = s(userId);
  co_return placeholder;
}

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::getGroupInfoByGroupIdFromLocal(
    QString groupId) {
  if (auto c = ucCached(groupId))
    co_return c;
  auto row = co_await IMDbManager::instance().getGroupInfosByGrouopId(s(groupId));
  if (!row)
    co_return std::nullopt;
  CardInfo card = converGroupInfoToCard(*row);
  ucCache(groupId, card);
  co_return card;
}

QCoro::Task<std::optional<CardInfo>> ImUsercardManager::_getGroupInfoUseNetFirst(QString groupId) {
  QStringList one{groupId};
  auto rows = co_await _getGroupInfoByIdsFromNet(one);
  if (rows.empty())
    co_return std::nullopt;
  CardInfo card = converGroupInfoToCard(rows.front());
  ucCache(groupId, card);
  co_return card;
}

QCoro::Task<CardInfo> ImUsercardManager::getGroupInfoByGroupId(QString groupId, bool useNetFirst) {
  if (useNetFirst)
    if (auto c = co_await _getGroupInfoUseNetFirst(groupId))
      co_return *c;
  auto local = co_await getGroupInfoByGroupIdFromLocal(groupId);
  if (local && ucComplete(*local))
    co_return *local;
  Log::w("未获取到群名片");
  if (auto c = co_await _getGroupInfoUseNetFirst(groupId))
    co_return *c;
  if (local)
    co_return *local;
  CardInfo placeholder;
  placeholder.name = s(groupId);
  placeholder.userId = s(groupId);
  co_return placeholder;
}

QCoro::Task<std::map<QString, CardInfo>> ImUsercardManager::getUserInfoByUserIdsFromLocal(
    QStringList userIds) {
  std::map<QString, CardInfo> out;
  const QStringList ids = filterIds(userIds);
  if (ids.isEmpty())
    co_return out;
  QStringList missing;
  for (const QString& id : ids) {
    if (auto c = ucCached(id))
      out[id] = *c;
    else
      missing << id;
  }
  if (!missing.isEmpty()) {
    std::vector<std::string> jids;
    for (const QString& id : missing)
      jids.push_back(s(id));
    auto rows = co_await IMDbManager::instance().getUserInfos(std::move(jids));
    for (const auto& row : rows) {
      const QString id = q(row.xmppid.value_or(std::string()));
      const int at = missing.indexOf(id);
      if (at < 0)
        continue;
      CardInfo card = convertUserInfoToCard(row);
      ucCache(id, card);
      out[id] = card;
      missing.removeAt(at);
    }
  }
  if (!missing.isEmpty()) {
    Log::d(QStringLiteral("本地没有的单人名片: ") + missing.join(QLatin1Char(',')));
    platform::async::spawn([this, missing]() -> QCoro::Task<void> {
      auto rows = co_await _getUserInfoByUserIdsFromNet(missing);
      if (rows.empty())
        co_return;
      // Cached under the ids asked for, so the list's rebuild finds them
      // without another round trip.
      for (const auto& row : rows) {
        const QString id = q(row.xmppid.value_or(std::string()));
        for (const QString& asked : missing)
          if (asked == id)
            ucCache(asked, convertUserInfoToCard(row));
      }
      EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), QString());
    });
  }
  co_return out;
}

QCoro::Task<std::map<QString, CardInfo>> ImUsercardManager::getGroupInfoByGroupIdsFromLocal(
    QStringList groupIds) {
  std::map<QString, CardInfo> out;
  const QStringList ids = filterIds(groupIds);
  if (ids.isEmpty())
    co_return out;
  QStringList missing;
  for (const QString& id : ids) {
    if (auto c = ucCached(id))
      out[id] = *c;
    else
      missing << id;
  }
  if (!missing.isEmpty()) {
    std::vector<std::string> gids;
    for (const QString& id : missing)
      gids.push_back(s(id));
    auto rows = co_await IMDbManager::instance().getGroupInfos(std::move(gids));
    for (const auto& row : rows) {
      const QString id = q(row.groupid.value_or(std::string()));
      const int at = missing.indexOf(id);
      if (at < 0)
        continue;
      CardInfo card = converGroupInfoToCard(row);
      ucCache(id, card);
      out[id] = card;
      missing.removeAt(at);
    }
  }
  if (!missing.isEmpty()) {
    Log::d(QStringLiteral("本地没有的群名片: ") + missing.join(QLatin1Char(',')));
    platform::async::spawn([this, missing]() -> QCoro::Task<void> {
      auto rows = co_await _getGroupInfoByIdsFromNet(missing);
      if (rows.empty())
        co_return;
      for (const auto& row : rows) {
        const QString id = q(row.groupid.value_or(std::string()));
        for (const QString& asked : missing)
          if (asked == id)
            ucCache(asked, converGroupInfoToCard(row));
      }
      EventBus::instance().commit(QStringLiteral("update_group_info"), CardInfo());
      EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), QString());
    });
  }
  co_return out;
}

QCoro::Task<std::vector<CardInfo>> ImUsercardManager::getUserInfosFromNetByUserIds(
    QStringList userIds) {
  auto rows = co_await _getUserInfoByUserIdsFromNet(userIds);
  std::vector<CardInfo> out;
  for (const auto& r : rows)
    out.push_back(convertUserInfoToCard(r));
  co_return out;
}

QCoro::Task<std::vector<CardInfo>> ImUsercardManager::selectUserListBySearchText(QString groupId,
                                                                                 QString text) {
  auto rows = co_await IMDbManager::instance().selectUserListBySearchText(s(groupId), s(text));
  std::vector<CardInfo> out;
  for (const auto& r : rows) {
    CardInfo c;
    c.userId = r.userid;
    c.xmppId = r.xmppid;
    c.name = r.name;
    c.descInfo = r.descinfo;
    c.headsrc = r.headsrc;
    c.searchIndex = r.searchIndex;
    c.isInGroup = r.isInGroup.value_or(0) == 1;
    out.push_back(std::move(c));
  }
  co_return out;
}

QCoro::Task<std::vector<GroupMember>> ImUsercardManager::getGroupMembers(QString groupId) {
  const QString cookie = ZorviBaseInfo::_instance().thirdPartKeyWithValue();
  const QString url =
      ZorviNavConfig::httpurl + QStringLiteral("/muc/get_muc_users.belmo") + cardQuery();
  Json body{{"muc_id", s(ucUserPart(groupId))},
            {"muc_domain", s(JidParseUtil::parseGroupDomain(groupId))}};
  HttpHeaders headers = im_http::cookieK(cookie);
  auto r = co_await im_http::postJson(url, std::move(body), std::move(headers));
  if (!r.ret || !r.data)
    co_return std::vector<GroupMember>{};
  // The list replaces the group's members: a malformed answer is refused
  // whole rather than stored in part.
  GroupMemberIdInfo info;
  try {
    info = GroupMemberIdInfo::fromJson(*r.data);
  } catch (...) {
    Log::w(QStringLiteral("群成员列表解析失败 ") + groupId + QStringLiteral(": ") +
           im_http::errorText(std::current_exception()));
    co_return std::vector<GroupMember>{};
  }
  if (!info.users || info.users->empty())
    co_return std::vector<GroupMember>{};
  const QString now = QString::number(platform::async::Clock::current().wallMs());
  std::vector<GroupMember> members;
  for (const UserIdInfo& u : *info.users) {
    // A member without a user name or domain has no id to store under.
    if (u.user.value_or("").empty() || u.host.value_or("").empty())
      continue;
    GroupMember m;
    m.groupId = s(groupId);
    m.memberId = *u.user + "@" + *u.host;
    m.affiliation =
        std::to_string(PBIQMessageParser::getPermissionLevel(q(u.role.value_or(std::string()))));
    m.lastUpdateTime = s(now);
    members.push_back(std::move(m));
  }
  if (members.empty())
    co_return members;
  platform::async::spawn(IMDbManager::instance().resetGroupMembers(members));
  co_return members;
}
