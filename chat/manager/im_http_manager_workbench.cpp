// Workbench entries and badges, to-do states and counters, the calendar's
// schedule times and the discover feed's unread flag.
#include "manager/im_http_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_store.h"
#include "manager/im_http_support.h"
#include "models/work_bench_configs/work_bench_configs.h"
#include "models/work_bench_data/work_bench_data.h"
#include "page/today_todo_component/daily_todo_num.h"
#include "platform/async/spawn.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/text_utils.h"

using namespace im_http;

namespace {

constexpr int kTodoPage = 1000;
const QString kTodoVersion = QStringLiteral("todoVersion");

QString flag(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QCoro::Task<std::optional<std::vector<WorkBenchData>>> ImHttpManager::getWorkBenchDataList() {
  const auto nav = StorageUtil::_ins().getString(QStringLiteral("navData"), true);
  if (!nav || nav->isEmpty())
    co_return std::nullopt;
  const Json doc = Json::parse(nav->toStdString(), nullptr, false);
  if (!doc.is_object() || !doc.contains("imConfig") || !doc["imConfig"].is_object())
    co_return std::nullopt;
  const Json& found = doc["imConfig"].value("foundConfigUrl", Json());
  if (!found.is_string() || found.get<std::string>().empty())
    co_return std::nullopt;
  const QString url = q(found.get<std::string>());
  Json body{{"zorvi", s(user())},
            {"platform", "Mac"},
            {"version", s(VantleDeviceInfo::instance().buildVersion)}};
  auto r = co_await postJson(url, std::move(body));
  if (!r.data || !r.data->is_array() || r.data->empty())
    co_return std::nullopt;
  try {
    auto list = listFrom<WorkBenchData>(r.data);
    StorageUtil::_ins().putString(QStringLiteral("work_bench_data"), q(r.data->dump()));
    co_return list;
  } catch (...) {
    Log::w(QStringLiteral("工作台数据解析失败: ") + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::vector<WorkBenchConfigs>> ImHttpManager::getWorkBenchConfigListV2() {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/workplatform/workbench/get_configs.belmo"));
  Json body = Json::object();
  auto r = co_await postJson(url, std::move(body));
  auto out = listFrom<WorkBenchConfigs>(r.data);
  if (!out.empty())
    Log::d(QStringLiteral("工作台从接口返回的数据为: ") + q(r.data->dump()));
  co_return out;
}

QCoro::Task<bool> ImHttpManager::updateWorkBenchConfig(Json entryIds) {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl +
      QStringLiteral("/workplatform/workbench/change_favourite_config.belmo"));
  Json body{{"username", s(user())}, {"workbenchEntryIds", std::move(entryIds)}};
  auto r = co_await postJson(url, std::move(body));
  co_return r.ret;
}

QCoro::Task<std::optional<std::int64_t>> ImHttpManager::getWorkBenchBageTips(QString url) {
  // The badge address comes from the server's configuration: it gets no
  // cookie here, and the HTTP layer keeps session cookies off foreign hosts.
  const QString address = UrlUtils::addBaseParamsOnUrl(url);
  const Json body = Json::object();
  try {
    auto task = DioManager::instance().postSync(address, body);
    const Json map = co_await std::move(task);
    auto code = map.find("errcode");
    if (code == map.end() || !code->is_number_integer() || code->get<std::int64_t>() != 0)
      co_return 0;
    auto data = map.find("data");
    if (data == map.end() || !data->is_object())
      co_return std::nullopt;
    auto count = data->find("count");
    if (count == data->end() || !count->is_number_integer())
      co_return std::nullopt;
    co_return count->get<std::int64_t>();
  } catch (...) {
    Log::w(QStringLiteral("获取工作台角标失败: ") + errorText(std::current_exception()));
  }
  co_return 0;
}

QCoro::Task<void> ImHttpManager::getDiscoverUnread() {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/faxian/get_unread_num_new.belmo");
  Json body{{"notifyUser", s(user())}, {"host", s(domain())}};
  auto headers = cookieKU(sessionKey());
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (r.ret) {
    const bool unread = r.data && r.data->is_boolean() && r.data->get<bool>();
    EventBus::instance().commit(QStringLiteral("discover_event_notice"), unread);
    EventBus::instance().commit(QStringLiteral("updata_workBench_badge"), QString());
  }
  Log::d("获取工作台未读数完成");
}

QCoro::Task<bool> ImHttpManager::queryTodoStatus() {
  try {
    std::int64_t time = StorageUtil::_ins().getInt(kTodoVersion).value_or(0);
    const int includeDelete = time == 0 ? 0 : 1;
    const QString url = UrlUtils::addBaseParamsOnUrl(
        ZorviNavConfig::httpurl + QStringLiteral("/workplatform/daily_todo/client/list.belmo"));
    while (true) {
      Json body{{"time", time}, {"pageSize", kTodoPage}, {"includeDelete", includeDelete}};
      auto r = co_await postJson(url, std::move(body));
      Log::d(QStringLiteral("查询TODO状态结果:") + flag(r.ret));
      if (!r.ret) {
        // A failed request is a failed sync, not an empty last page: the
        // screens keep their state and "todoVersion" stays for the next try.
        Log::d("查询TODO状态失败");
        co_return false;
      }
      const Json page = (r.data && r.data->is_array()) ? *r.data : Json::array();
      bool moved = false;
      if (!page.empty()) {
        const Json& last = page.back();
        if (last.is_object()) {
          auto u = last.find("updateTime");
          // Only forward: a page ending at or before the asked time is one
          // the server has sent before, and must not move the version back.
          if (u != last.end() && u->is_number_integer() && u->get<std::int64_t>() > time) {
            time = u->get<std::int64_t>();
            moved = true;
          }
        }
        Json items = page;
        co_await store::insertTodoStatus(std::move(items));
      }
      // A full page that does not move the cursor forward would be asked for
      // again and again: what it brought is stored, and the sync ends.
      if (page.size() < static_cast<std::size_t>(kTodoPage) || !moved) {
        EventBus::instance().commit(QStringLiteral("todo_message_updated"), QString());
        StorageUtil::_ins().putInt(kTodoVersion, time);
        co_return true;
      }
    }
  } catch (...) {
    Log::d("查询TODO状态失败");
    report(QStringLiteral("查询TODO状态失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> ImHttpManager::getTodoNum() {
  try {
    const QString url = UrlUtils::addBaseParamsOnUrl(
        ZorviNavConfig::httpurl + QStringLiteral("/workplatform/daily_todo/all_num/get.belmo"));
    Json body = Json::object();
    auto r = co_await postJson(url, std::move(body));
    Log::d(QStringLiteral("获取待办数量结果:") + flag(r.ret));
    if (r.data && r.data->is_object()) {
      const DailyTodoNum counts = DailyTodoNum::fromJson(*r.data);
      EventBus::instance().commit(QStringLiteral("get_todo_update_item_num"), counts);
      EventBus::instance().commit(QStringLiteral("todo_enter_event_notice"), counts.all);
    }
    co_return r.ret;
  } catch (...) {
    Log::d("获取待办数量失败");
    report(QStringLiteral("获取待办数量失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> ImHttpManager::completeTodo(QStringList msgIds) {
  try {
    Json ids = Json::array();
    for (const auto& id : msgIds)
      ids.push_back(s(id));
    const QString url = UrlUtils::addBaseParamsOnUrl(
        ZorviNavConfig::httpurl + QStringLiteral("/workplatform/daily_todo/client/complete.belmo"));
    Json body{{"completeStatus", 1}, {"msgIds", std::move(ids)}};
    auto r = co_await postJson(url, std::move(body));
    Log::d(QStringLiteral("完成待办:") + flag(r.ret));
    co_return r.ret;
  } catch (...) {
    Log::d("完成待办失败");
    report(QStringLiteral("完成待办失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<void> ImHttpManager::getCalendarSchedule() {
  const QString url =
      ZorviNavConfig::httpurl + QStringLiteral("/calendar/get_calendar_eventings.belmo");
  Json body{{"username", s(user())}};
  auto headers = cookieKU(sessionKey());
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (r.ret && r.data && r.data->is_array()) {
    Json times = Json::array();
    QStringList list;
    for (const auto& entry : *r.data) {
      times.push_back(s(text(entry)));
      list << text(entry);
    }
    // Stored without waiting; a failed write reaches the unhandled-error handler.
    const QString stored = q(times.dump());
    platform::async::spawn(store::inserCalendarScheduleTimes(stored));
    EventBus::instance().commit(QStringLiteral("schedule_changed_event_notice"), list);
  }
  Log::d("获取待办入口以及未读数完成");
}
