// The desktop workbench (the home's slot "SLOT_WORK_BENCH_COMPONENT", rail tab 6): the
// server-configured entries in groups, a bar of group names over a grid of the selected group's
// entries, and a tab strip of the pages opened inside the window. The client adds one entry
// itself: the casting entry, which starts the casting program.
#pragma once

#include "models/work_bench_data/member.h"
#include "models/work_bench_data/work_bench_data.h"
#include "models/work_bench_data/work_bench_title_data.h"

#include "platform/pages/page.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The tab strip's horizontal position, shared by every copy of the state.
struct WorkbenchScrollPosition {
  int offset = 0;
};

struct WorkbenchPcState {
  std::vector<WorkBenchTitleData> titleTabs;
  int titleTabIndex = 0;  // 0: the home tab
  std::vector<WorkBenchData> sideBarList;
  int sideBarIndex = 0;
  std::shared_ptr<WorkbenchScrollPosition> titleScrollController =
      std::make_shared<WorkbenchScrollPosition>();

  WorkbenchPcState clone() const { return *this; }
};

// The payload of both title actions.
struct WorkbenchTopTitles {
  std::vector<WorkBenchTitleData> titles;
  int index = 0;
};

namespace WorkbenchPcAction {
inline constexpr const char* setSideBarIndex = "workbench/setSideBarIndex";
inline constexpr const char* setSideBarList = "workbench/setSideBarList";
inline constexpr const char* setTopTitlesAndIndexReducer = "workbench/setTopTitlesAndIndexReducer";
inline constexpr const char* setTopTitlesAndIndexEffect = "workbench/setTopTitlesAndIndexEffect";
inline constexpr const char* setSelectedWebViewShow = "workbench/setSelectedWebViewShow";
inline constexpr const char* refresh = "workbench/refresh";
}  // namespace WorkbenchPcAction

class WorkbenchPcActionCreator {
 public:
  static platform::pages::Action setSideBarIndex(int index);
  static platform::pages::Action setSideBarList(std::vector<WorkBenchData> list);
  static platform::pages::Action setTopTitlesAndIndexReducer(std::vector<WorkBenchTitleData> titles,
                                                             int index);
  static platform::pages::Action setTopTitlesAndIndexEffect(std::vector<WorkBenchTitleData> titles,
                                                            int index);
  static platform::pages::Action setSelectedWebViewShow();
  static platform::pages::Action refresh();
};

using WorkbenchCtx = platform::pages::Context<WorkbenchPcState>;

class WorkBenchComponent {
 public:
  static std::shared_ptr<platform::pages::Component<WorkbenchPcState>> create();

  // The home tab ("discover"), made once.
  static const WorkBenchTitleData& workBenchTitleData();
  // The casting entry: "投屏", "touping", 9999, icon "touping".
  static Member castingEntry();
  // The casting entry appended to the first group's entries (when it has a list).
  static void addCastingEntry(std::vector<WorkBenchData>& groups);
  // The groups of the cached "work_bench_data" text; none for a missing or empty text and for a
  // text that is not a JSON list of groups (logged).
  static std::optional<std::vector<WorkBenchData>> cachedGroups();
  // How long after the start the groups are fetched from the server (3 s).
  static constexpr int kFetchDelayMs = 3000;

  // A tap on an entry, and on the close button of tab `index`.
  static QCoro::Task<void> onOpenPressed(WorkbenchCtx ctx, Member entry);
  static QCoro::Task<void> closeTab(WorkbenchCtx ctx, int index);
  // The group shown: the selected one, or the last when the index is beyond the list.
  static const WorkBenchData* shownGroup(const WorkbenchPcState& state);
};

// The panel's view (workbench_pc_view.cpp).
std::function<platform::pages::View<WorkbenchPcState>*()> workbenchPcView();
