// The workbench page's state, its actions and their creators.
#pragma once

#include "models/work_bench_configs/todoConfigData.h"
#include "models/work_bench_configs/work_bench_configs.h"
#include "page/todo_page/todo_header_items.h"
#include "utils/event_bus.h"

#include "platform/pages/action.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The page's event registrations, shared by every copy of one page's state.
struct TodoListeners {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
};

struct TodoState {
  bool isReorderable = false;
  std::vector<WorkBenchConfigs> workBenchConfigs;  // as last loaded or saved
  std::vector<TodoConfigData> commonOptionals;     // the editable copy of group 0's entries
  std::vector<TodoBageData> todoBadges;            // of the entries of groups 1 to n-1
  std::shared_ptr<TodoListeners> listeners = std::make_shared<TodoListeners>();

  TodoState clone() const { return *this; }
};

namespace TodoAction {
inline constexpr const char* updateToggleReorderable = "todoPage/updateToggleReorderable";
inline constexpr const char* updateWorkBenchConfigs = "todoPage/updateWorkBenchConfigs";
inline constexpr const char* updateTodoBadge = "todoPage/updateTodoBadge";
inline constexpr const char* addCommonOptional = "todoPage/addCommonOptional";
inline constexpr const char* reduceCommonOptional = "todoPage/reduceCommonOptional";
inline constexpr const char* onReorder = "todoPage/onReorder";
}  // namespace TodoAction

namespace TodoActionCreator {
platform::pages::Action updateToggleReorderable(std::optional<bool> reorderable);
platform::pages::Action updateWorkBenchConfigs(std::optional<std::vector<WorkBenchConfigs>> groups);
platform::pages::Action updateTodoBadge(std::vector<TodoBageData> badges);
platform::pages::Action addCommonOptional(TodoConfigData entry);
platform::pages::Action reduceCommonOptional(TodoConfigData entry);
platform::pages::Action onReorder(std::vector<TodoConfigData> entries);
}  // namespace TodoActionCreator
