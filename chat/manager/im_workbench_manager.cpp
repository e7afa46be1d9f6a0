#include "manager/im_workbench_manager.h"

#include "manager/im_http_manager.h"
#include "manager/im_http_support.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <exception>

ImWorkbenchManager& ImWorkbenchManager::instance() {
  static ImWorkbenchManager manager;
  return manager;
}

QString ImWorkbenchManager::cachedText() {
  return StorageUtil::_ins().getString(QString::fromLatin1(kCacheKey)).value_or(QString());
}

Json ImWorkbenchManager::groupsJson(const std::vector<WorkBenchConfigs>& groups) {
  Json list = Json::array();
  for (const WorkBenchConfigs& g : groups)
    list.push_back(g.toJson());
  return list;
}

bool ImWorkbenchManager::storeGroups(const std::vector<WorkBenchConfigs>& groups) {
  return StorageUtil::_ins().putString(QString::fromLatin1(kCacheKey),
                                       QString::fromStdString(groupsJson(groups).dump()));
}

std::vector<WorkBenchConfigs> ImWorkbenchManager::decodeGroups(const QString& text) {
  std::vector<WorkBenchConfigs> out;
  if (text.isEmpty())
    return out;
  const Json list = Json::parse(text.toStdString(), nullptr, false);
  if (!list.is_array())
    return out;
  try {
    for (const Json& item : list)
      out.push_back(WorkBenchConfigs::fromJson(item));
  } catch (...) {
    // One broken group makes the whole cache unusable: its order would be wrong.
    Log::w(QStringLiteral("缓存的发现页数据无法解析: ") +
           im_http::errorText(std::current_exception()));
    out.clear();
  }
  return out;
}

QCoro::Task<std::vector<WorkBenchConfigs>> ImWorkbenchManager::getWorkbenchDataV2() {
  std::vector<WorkBenchConfigs> groups;
  try {
    auto request = ImHttpManager::getWorkBenchConfigListV2();
    groups = co_await std::move(request);
  } catch (...) {
    // An answer that is not a list of groups counts as no answer.
    Log::w(QStringLiteral("工作台接口数据解析失败: ") +
           im_http::errorText(std::current_exception()));
    groups.clear();
  }
  if (!groups.empty()) {
    const Json list = groupsJson(groups);
    Log::d(QStringLiteral("向缓存中缓存从接口获取到的发现页菜单: ") +
           QString::fromStdString(list.dump()));
    StorageUtil::_ins().putString(QString::fromLatin1(kCacheKey),
                                  QString::fromStdString(list.dump()));
    co_return groups;
  }
  const QString cached = cachedText();
  std::vector<WorkBenchConfigs> fallback = decodeGroups(cached);
  Log::d(QStringLiteral("从接口处没有拿到数据，使用缓存的发现页数据: ") + cached);
  co_return fallback;
}

std::vector<WorkBenchConfigs> ImWorkbenchManager::getWorkbenchDataV2Local() {
  const QString cached = cachedText();
  Log::d(QStringLiteral("从缓存的获取发现页菜单列表: ") + cached);
  return decodeGroups(cached);
}
