// The mobile workbench ("page/todoPage"), the workbench tab of the mobile
// home: the company tools the server configures for the user, in groups, each
// with its badge count; a tap opens a tool. The first group holds the user's
// common tools, which the user edits (adds, removes, drags into order); the
// result is cached and saved to the server. The home page's Cancel and Save
// arrive as "save_todo_reorderable".
#pragma once

#include "page/todo_page/todo_state.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using TodoContext = platform::pages::Context<TodoState>;

class TodoPage {
 public:
  static constexpr const char* kRoute = "page/todoPage";
  // "moment_to_workbench" refreshes the badges at most once in this time.
  static constexpr std::int64_t kMomentRefreshMs = 3000;

  static std::shared_ptr<platform::pages::Page<TodoState>> create();

  // The badge records of the entries with a badge address in groups 1 to n-1, count 0.
  static std::vector<TodoBageData> badgeRecords(const std::vector<WorkBenchConfigs>& groups);
  // The count shown on an entry: that of the first record with its "id" (0 when none).
  static std::int64_t badgeCountOf(const TodoState& state, const TodoConfigData& entry);
  // Same length and equal entries position by position.
  static bool checkTwoButtonListsEqual(const std::vector<TodoConfigData>& a,
                                       const std::vector<TodoConfigData>& b);
  // The entry at `from` taken out and put in at `to` of the shortened list.
  static std::vector<TodoConfigData> reordered(std::vector<TodoConfigData> entries,
                                               int from,
                                               int to);
  // Whether a "moment_to_workbench" now is taken (the first always is); the
  // time of the last one taken is one value for the whole process.
  static bool acceptMomentRefresh();
  static void resetMomentRefreshForTest();

  // What the view asks for.
  static void enterEditMode(const TodoContext& ctx);
  // A tap outside edit mode opens the entry; in edit mode it removes an entry
  // of the common group or adds one of another group.
  static void tapEntry(const TodoContext& ctx, const TodoConfigData& entry, bool inCommonGroup);
  static void reorder(const TodoContext& ctx, int from, int to);
  // The badge refresh: of the record whose link is `address`, or of all.
  static QCoro::Task<void> refreshBadges(TodoContext ctx, std::optional<QString> address);
};

// The page's view (todo_page_view.cpp).
std::function<platform::pages::View<TodoState>*()> todoPageView();

void registerTodoPage();
