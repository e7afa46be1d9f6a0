// The workbench's groups for the mobile workbench page: asked from the server
// and kept in the per-user preference "work_bench_data_v2" (the JSON list of
// the groups), which stands in when the server has none.
#pragma once

#include "models/work_bench_configs/work_bench_configs.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

class ImWorkbenchManager {
 public:
  static constexpr const char* kCacheKey = "work_bench_data_v2";

  // Made on first use; holds no data of its own.
  static ImWorkbenchManager& instance();

  // The server's groups, written to the cache when there are any; else the
  // cached groups (possibly none).
  QCoro::Task<std::vector<WorkBenchConfigs>> getWorkbenchDataV2();
  // The cached groups; none without a cache.
  std::vector<WorkBenchConfigs> getWorkbenchDataV2Local();

  // Writes `groups` to the cache as the JSON list of their maps.
  static bool storeGroups(const std::vector<WorkBenchConfigs>& groups);
  // The groups of a cached text: none for an empty text, for a text that is
  // not a JSON list, and for a list holding something that is not a group
  // (logged).
  static std::vector<WorkBenchConfigs> decodeGroups(const QString& text);
  // The JSON list of the groups' maps.
  static Json groupsJson(const std::vector<WorkBenchConfigs>& groups);

 private:
  ImWorkbenchManager() = default;
  static QString cachedText();
};
