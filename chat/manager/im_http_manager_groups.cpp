// Groups: the incremental group list and cards, leaving in bulk, editing a
// card, members' roles.
#include "manager/im_http_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_store.h"
#include "manager/im_http_support.h"
#include "models/contack_list/MyGroupManageData.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/request/models/im_group_muc_plugin.h"
#include "models/request/set_group_card_request.h"
#include "models/result/group_info_entity.h"
#include "models/result/group_list_data_response.h"
#include "models/result/group_role_info.h"
#include "models/result/set_group_card_result.h"
#include "platform/async/spawn.h"
#include "res/theme_manager.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/text_utils.h"

using namespace im_http;

namespace {

// Group JID -> (member id -> role record).
std::map<QString, GroupRoles>& groupRoleStore() {
  static std::map<QString, GroupRoles> store;
  return store;
}

// Group JID -> its plug-in buttons.
std::map<QString, std::vector<ImGroupMucPlugin>>& extraButtonStore() {
  static std::map<QString, std::vector<ImGroupMucPlugin>> store;
  return store;
}

}  // namespace

void ImHttpManager::resetGroupCachesForTest() {
  groupRoleStore().clear();
  extraButtonStore().clear();
}

QCoro::Task<std::vector<MyGroupManageData>> ImHttpManager::getMyGroupList(QString userName,
                                                                          int days,
                                                                          QString groupName,
                                                                          int order) {
  Json body{{"order", order}};
  if (!userName.isEmpty())
    body["userName"] = s(userName);
  if (!groupName.isEmpty())
    body["showName"] = s(groupName);
  if (days != 0)
    body["days"] = days;
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/mucmanage/search.belmo"));
  auto r = co_await postJson(url, std::move(body));
  if (!r.ret)
    co_return std::vector<MyGroupManageData>();
  co_return listFrom<MyGroupManageData>(r.data);
}

QCoro::Task<std::vector<ImGroupMucPlugin>> ImHttpManager::getPlugin(QString groupJid) {
  auto& cache = extraButtonStore();
  if (auto it = cache.find(groupJid); it != cache.end()) {
    // A copy: co_return of the stored entry would move it out of the cache.
    std::vector<ImGroupMucPlugin> cached = it->second;
    co_return cached;
  }
  Json body{{"muc_name", s(JidParseUtil::parseId(groupJid))},
            {"zv_color_mode", ThemeManager::getThemeMode() != ThemeMode::light ? 1 : 0}};
  const QString url =
      ZorviNavConfig::httpurl + QStringLiteral("/muc_plugin/get_muc_plugins_new.belmo");
  auto r = co_await postJson(url, std::move(body));
  auto plugins = r.ret ? listFrom<ImGroupMucPlugin>(r.data) : std::vector<ImGroupMucPlugin>();
  // Nothing is cached for an empty answer: the next call asks again.
  if (!plugins.empty())
    cache[groupJid] = plugins;
  co_return plugins;
}

QCoro::Task<bool> ImHttpManager::bulkLeaveGroup(QStringList groupIds) {
  Json ids = Json::array();
  for (const auto& id : groupIds)
    ids.push_back(s(id));
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/mucmanage/leave.belmo"));
  auto r = co_await postJson(url, std::move(ids));
  co_return r.ret;
}

QCoro::Task<bool> ImHttpManager::setSingleGroupCard(QString groupId,
                                                    QString pic,
                                                    QString name,
                                                    QString notice,
                                                    QString introduce) {
  SetGroupCardData card;
  card.mucName = s(groupId);
  card.nick = s(name);
  card.desc = s(introduce);
  card.title = s(notice);
  card.pic = s(pic);
  std::vector<SetGroupCardData> cards{std::move(card)};
  co_return co_await setGroupCard(std::move(cards));
}

QCoro::Task<bool> ImHttpManager::setGroupCard(std::vector<SetGroupCardData> cards) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  Json list = Json::array();
  for (const auto& card : cards)
    list.push_back(card.toJson());
  // The body is the list's JSON text, sent as it is.
  Json body = list.dump();
  auto headers = cookieK(key);
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/muc/set_muc_vcard.belmo"));
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (!r.ret || !r.data || !r.data->is_array())
    co_return false;
  try {
    co_return !listFrom<SetGroupCardDataResult>(r.data).empty();
  } catch (...) {
    Log::w(QStringLiteral("修改群名片结果解析失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<GroupRoles> ImHttpManager::fetchGroupRole(QString groupJid, bool refresh) {
  auto& cache = groupRoleStore();
  if (!refresh) {
    if (auto it = cache.find(groupJid); it != cache.end()) {
      // A copy: co_return of the stored entry would move it out of the cache.
      GroupRoles cached = it->second;
      co_return cached;
    }
  }
  Json body{{"groupid", s(JidParseUtil::parseId(groupJid))}};
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/muc/muc_member_role.belmo");
  auto r = co_await postJson(url, std::move(body));
  GroupRoles roles;
  if (!r.ret) {
    // A failed fetch is not "no roles": nothing is cached, so the next call
    // asks again.
    Log::w(QStringLiteral("获取群角色失败 errcode:") + QString::number(r.errcode));
    co_return roles;
  }
  if (r.data && r.data->is_array()) {
    for (const auto& item : *r.data) {
      // One malformed record costs only its own tag.
      try {
        GroupRoleInfo info = GroupRoleInfo::fromMap(item);
        const QString memberId = info.zorviId ? q(*info.zorviId) : QString();
        roles[memberId] = std::move(info);
      } catch (...) {
        Log::w(QStringLiteral("群角色解析失败: ") + errorText(std::current_exception()));
      }
    }
  }
  cache[groupJid] = roles;
  co_return roles;
}

std::optional<GroupRoles> ImHttpManager::fetchGroupRoleFromMemory(const QString& groupJid) {
  auto& cache = groupRoleStore();
  if (auto it = cache.find(groupJid); it != cache.end())
    return it->second;
  return std::nullopt;
}

QCoro::Task<std::optional<Json>> ImHttpManager::updateMucInfoList(std::int64_t lastUpdateTime) {
  const std::int64_t start = monoMs();
  Json body{{"userid", s(user())}, {"lastupdtime", lastUpdateTime}};
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/muc/get_user_increment_muc_vcard.belmo"));
  auto r = co_await postJson(url, std::move(body));
  if (!r.ret || r.errcode != 0)
    co_return std::nullopt;
  if (r.data && r.data->is_array() && !r.data->empty()) {
    const auto cards = listFrom<GroupInfoMucs>(r.data);
    std::vector<GroupInfoDbEntity> groups;
    for (const auto& card : cards) {
      if (!card.MN || card.MN->empty())
        continue;
      GroupInfoDbEntity g;
      g.groupid = *card.MN;
      g.name = card.SN.value_or(std::string());
      g.introduce = card.MD.value_or(std::string());
      g.topic = card.MT.value_or(std::string());
      g.incrementVersion = card.VS.value_or(std::string());
      g.lastUpdateTime = card.UT.value_or(std::string());
      const std::string pic = card.MP.value_or(std::string());
      if (pic.rfind("http", 0) == 0)
        g.headsrc = pic;
      else if (!pic.empty())
        g.headsrc = s(ZorviNavConfig::fileurl) + "/" + pic;
      else
        g.headsrc = std::string();
      groups.push_back(std::move(g));
    }
    Log::d(QStringLiteral("同步过程 updateMucInfoList getRequestSync:") +
           QString::number(monoMs() - start));
    // Not waited for; a failed write reaches the unhandled-error handler.
    platform::async::spawn(store::batchInsertOrUpdateGroupInfo(std::move(groups)));
  }
  co_return r.data;
}

QCoro::Task<std::optional<Json>> ImHttpManager::updateGroupList(std::int64_t lastTime) {
  const std::int64_t start = monoMs();
  Json body{{"u", s(user())}, {"d", s(domain())}, {"t", lastTime}};
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/muc/get_increment_mucs.belmo"));
  auto r = co_await postJson(url, std::move(body));
  if (!r.ret || r.errcode != 0)
    co_return std::nullopt;
  if (r.data && r.data->is_array()) {
    std::vector<GroupData> joined;
    std::vector<GroupData> left;
    for (auto& g : listFrom<GroupData>(r.data)) {
      if (g.F && *g.F == "1")
        joined.push_back(std::move(g));
      else
        left.push_back(std::move(g));
    }
    Log::d(QStringLiteral("同步过程 updateGroupList getRequestSync:") +
           QString::number(monoMs() - start));
    const std::int64_t t = monoMs();
    co_await store::updataGroupList(std::move(joined), std::move(left));
    Log::d(QStringLiteral("同步过程 updateGroupList updataGroupList:") +
           QString::number(monoMs() - t));
  }
  co_return r.data;
}
