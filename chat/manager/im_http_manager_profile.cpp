// The profile changes, the offered signatures and the server search.
#include "manager/im_http_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_support.h"
#include "models/result/personal_info_mood.h"
#include "models/search_response_simple/search_response_simple.h"
#include "models/user_profile/user_profile.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/text_utils.h"

using namespace im_http;

namespace {

QCoro::Task<std::vector<UserProfile>> setProfile(Json change) {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/profile/set_profile.belmo");
  Json body = Json::array({std::move(change)});
  auto headers = cookieKU(sessionKey());
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  // The records come back whatever "ret" says.
  co_return listFrom<UserProfile>(r.data);
}

}  // namespace

QCoro::Task<std::vector<UserProfile>> ImHttpManager::updateUserAvatar(QString url) {
  Json change{{"user", s(user())}, {"url", s(url)}, {"domain", s(domain())}};
  co_return co_await setProfile(std::move(change));
}

QCoro::Task<std::vector<UserProfile>> ImHttpManager::saveMood(QString mood) {
  Json change{{"user", s(user())}, {"mood", s(mood)}, {"domain", s(domain())}};
  co_return co_await setProfile(std::move(change));
}

QCoro::Task<std::vector<PersonalMood>> ImHttpManager::getMoodOptional() {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/workplatform/mine/get_moods.belmo"));
  Json body = Json::object();
  auto r = co_await postJson(url, std::move(body));
  co_return listFrom<PersonalMood>(r.data);
}

QCoro::Task<std::vector<SearchResponseSimple>> ImHttpManager::searchInfo(bool fromStart,
                                                                         int start,
                                                                         QString key,
                                                                         int action) {
  SearchInfoReply r = co_await searchInfoReply(fromStart, start, std::move(key), action);
  co_return std::move(r.sections);
}

QCoro::Task<ImHttpManager::SearchInfoReply> ImHttpManager::searchInfoReply(bool fromStart,
                                                                           int start,
                                                                           QString key,
                                                                           int action) {
  Json body{{"start", fromStart ? std::string("0") : std::to_string(start)},
            {"length", action == 63 ? "5" : "20"},
            {"key", s(key)},
            {"zorviId", s(selfJid())},
            {"action", std::to_string(action)}};
  // Before a navigation document names the search service, the setting does.
  QString address = ZorviNavConfig::newSearchurl;
  if (address.isEmpty())
    address = StorageUtil::_ins()
                  .getString(QStringLiteral("search_url_before_nav"), true)
                  .value_or(QString());
  const QString url = UrlUtils::addBaseParamsOnUrl(address);
  auto r = co_await postJson(url, std::move(body));
  SearchInfoReply reply;
  reply.failed = !r.ret;
  if (r.ret && r.data && !r.data->is_null() && !r.data->is_array()) {
    Log::w("搜索结果格式错误: data 不是列表");
    reply.failed = true;
  } else if (r.ret) {
    try {
      reply.sections = listFrom<SearchResponseSimple>(r.data);
    } catch (const std::exception& e) {
      // Half a result list would hide sections without saying so.
      Log::w(QStringLiteral("搜索结果格式错误: ") + QString::fromUtf8(e.what()));
      reply.sections.clear();
      reply.failed = true;
    }
  }
  Log::d("搜索信息结束");
  co_return reply;
}
