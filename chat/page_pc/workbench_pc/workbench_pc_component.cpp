#include "page_pc/workbench_pc/workbench_pc_component.h"

#include "generated/l10n.h"
#include "manager/im_http_manager.h"
#include "tools/scheme_utils.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "window/main_window_menu.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QObject>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

using platform::pages::Action;
using platform::pages::makeAction;
using WbState = WorkbenchPcState;
namespace WbA = WorkbenchPcAction;

namespace {

QCoro::Task<void> wbFetchFromServer(WorkbenchCtx ctx) {
  auto fetch = ImHttpManager::getWorkBenchDataList();
  std::optional<std::vector<WorkBenchData>> list = co_await std::move(fetch);
  // A failed or empty fetch keeps the groups shown so far.
  if (!list || list->empty() || !ctx.isAlive())
    co_return;
  WorkBenchComponent::addCastingEntry(*list);
  ctx.dispatch(WorkbenchPcActionCreator::setSideBarList(std::move(*list)));
}

// The delayed fetch's timer belongs to the page's view: a page closed before it
// fires cancels it, and no coroutine waits on the clock for a page that is gone
// (nor stays suspended for good when its timer never fires).
class WbFetchLater : public QObject {
 public:
  WbFetchLater(QWidget* page, WorkbenchCtx ctx) : QObject(page) {
    timer_.start(WorkBenchComponent::kFetchDelayMs, [this, ctx] {
      if (ctx.isAlive())
        platform::async::spawn(wbFetchFromServer(ctx));
      deleteLater();
    });
  }

 private:
  platform::async::Timer timer_;
};

void wbInit(const Action&, const WorkbenchCtx& ctx) {
  if (auto cached = WorkBenchComponent::cachedGroups()) {
    WorkBenchComponent::addCastingEntry(*cached);
    ctx.dispatch(WorkbenchPcActionCreator::setSideBarList(std::move(*cached)));
  }
  if (QWidget* page = ctx.widget())
    new WbFetchLater(page, ctx);
}

QCoro::Task<void> wbShowSelected(Action, WorkbenchCtx ctx) {
  const WbState s = ctx.state();
  if (s.titleTabIndex != 0 && s.titleTabIndex < int(s.titleTabs.size())) {
    const std::optional<std::int64_t> id = s.titleTabs[std::size_t(s.titleTabIndex)].pageId;
    auto show = PCWebViewControl::showViewWithIdentifier(id ? std::optional<int>(int(*id))
                                                            : std::optional<int>());
    co_await std::move(show);
  }
  if (s.sideBarList.empty() && ctx.isAlive())
    platform::async::spawn(wbFetchFromServer(ctx));
}

QCoro::Task<void> wbSetTopTitles(Action a, WorkbenchCtx ctx) {
  const WorkbenchTopTitles t = a.as<WorkbenchTopTitles>();
  ctx.dispatch(WorkbenchPcActionCreator::setTopTitlesAndIndexReducer(t.titles, t.index));
  if (t.index == 0) {
    // The home tab uncovers the group bar and the grid.
    auto hide = WebviewMac::hideAllWebView();
    co_await std::move(hide);
    co_return;
  }
  if (t.index < 0 || t.index >= int(t.titles.size()))
    co_return;
  const std::optional<std::int64_t> id = t.titles[std::size_t(t.index)].pageId;
  auto show = PCWebViewControl::showViewWithIdentifier(id ? std::optional<int>(int(*id))
                                                          : std::optional<int>());
  co_await std::move(show);
}

}  // namespace

platform::pages::Action WorkbenchPcActionCreator::setSideBarIndex(int index) {
  return makeAction(WbA::setSideBarIndex, index);
}
platform::pages::Action WorkbenchPcActionCreator::setSideBarList(std::vector<WorkBenchData> list) {
  return makeAction(WbA::setSideBarList, std::move(list));
}
platform::pages::Action WorkbenchPcActionCreator::setTopTitlesAndIndexReducer(
    std::vector<WorkBenchTitleData> titles,
    int index) {
  return makeAction(WbA::setTopTitlesAndIndexReducer, WorkbenchTopTitles{std::move(titles), index});
}
platform::pages::Action WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(
    std::vector<WorkBenchTitleData> titles,
    int index) {
  return makeAction(WbA::setTopTitlesAndIndexEffect, WorkbenchTopTitles{std::move(titles), index});
}
platform::pages::Action WorkbenchPcActionCreator::setSelectedWebViewShow() {
  return makeAction(WbA::setSelectedWebViewShow);
}
platform::pages::Action WorkbenchPcActionCreator::refresh() {
  return makeAction(WbA::refresh);
}

const WorkBenchTitleData& WorkBenchComponent::workBenchTitleData() {
  static const WorkBenchTitleData home = [] {
    WorkBenchTitleData t;
    t.title = S::current().discover().toStdString();
    t.canClose = false;
    return t;
  }();
  return home;
}

Member WorkBenchComponent::castingEntry() {
  Member m;
  m.memberName = "投屏";
  m.memberAction = "touping";
  m.memberId = 9999;
  m.memberIcon = "touping";
  return m;
}

void WorkBenchComponent::addCastingEntry(std::vector<WorkBenchData>& groups) {
  if (!groups.empty() && groups.front().members)
    groups.front().members->push_back(castingEntry());
}

std::optional<std::vector<WorkBenchData>> WorkBenchComponent::cachedGroups() {
  std::optional<QString> text;
  try {
    text = StorageUtil::_ins().getString(QStringLiteral("work_bench_data"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("工作台缓存不可读: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  if (!text || text->isEmpty())
    return std::nullopt;
  const Json doc = Json::parse(text->toStdString(), nullptr, false);
  if (!doc.is_array()) {
    Log::w(QStringLiteral("工作台缓存不是列表, 已忽略"));
    return std::nullopt;
  }
  std::vector<WorkBenchData> groups;
  try {
    for (const Json& g : doc)
      groups.push_back(WorkBenchData::fromJson(g));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("工作台缓存解析失败, 已忽略: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  return groups;
}

const WorkBenchData* WorkBenchComponent::shownGroup(const WbState& s) {
  if (s.sideBarList.empty())
    return nullptr;
  const std::size_t i =
      s.sideBarIndex < 0 ? 0 : std::min(std::size_t(s.sideBarIndex), s.sideBarList.size() - 1);
  return &s.sideBarList[i];
}

QCoro::Task<void> WorkBenchComponent::onOpenPressed(WorkbenchCtx ctx, Member entry) {
  const std::string action = entry.memberAction.value_or(std::string());
  if (action.empty())
    co_return;
  if (action == "touping") {
    // The shell's one casting dialog: it copies the configured code and asks to start.
    QWidget* w = ctx.widget();
    main_window_menu::showCastingDialog(w ? w->window() : nullptr);
    co_return;
  }
  bool within = false;
  try {
    within = StorageUtil::_ins().getBool(QStringLiteral("open_oa_within_app")).value_or(false);
  } catch (const PreferenceTypeError&) {
    within = false;
  }
  if (!within) {
    SchemeUtils::sendScheme(QString::fromStdString(action), false, true);
    co_return;
  }
  const WbState s = ctx.state();
  std::vector<WorkBenchTitleData> titles;
  if (s.titleTabs.empty())
    titles.push_back(workBenchTitleData());
  titles.insert(titles.end(), s.titleTabs.begin(), s.titleTabs.end());
  for (std::size_t n = 0; n < s.titleTabs.size(); ++n) {
    if (s.titleTabs[n].url && *s.titleTabs[n].url == action) {
      ctx.dispatch(WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(titles, int(n)));
      co_return;
    }
  }
  // Over the window from the rail's width and the tab strip's height.
  WebviewPlacement at;
  at.left = 66;
  at.top = 40;
  at.right = 0;
  at.bottom = 0;
  auto open = PCWebViewControl::openUrlInWebview(QString::fromStdString(action), at, false);
  const int id = co_await std::move(open);
  WorkBenchTitleData tab;
  tab.title = entry.memberName;
  tab.url = action;
  tab.pageId = id;
  tab.canClose = true;
  titles.push_back(tab);
  if (ctx.isAlive())
    ctx.dispatch(
        WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(titles, int(titles.size()) - 1));
}

QCoro::Task<void> WorkBenchComponent::closeTab(WorkbenchCtx ctx, int i) {
  const WbState before = ctx.state();
  if (i < 0 || i >= int(before.titleTabs.size()))
    co_return;
  const std::optional<std::int64_t> id = before.titleTabs[std::size_t(i)].pageId;
  auto close = PCWebViewControl::closeWebViewInPc(id ? std::optional<int>(int(*id))
                                                     : std::optional<int>(-1));
  co_await std::move(close);
  if (!ctx.isAlive())
    co_return;
  const WbState s = ctx.state();
  if (i >= int(s.titleTabs.size()))
    co_return;
  std::vector<WorkBenchTitleData> titles = s.titleTabs;
  const int selected = s.titleTabIndex;
  if (i > selected) {
    titles.erase(titles.begin() + i);
    ctx.dispatch(WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(titles, selected));
    co_return;
  }
  int index = 0;
  if (i < selected)
    index = selected - 1;
  else
    index = i == int(titles.size()) - 1 ? i - 1 : i;
  titles.erase(titles.begin() + i);
  // The home tab alone: the strip goes.
  if (titles.size() == 1)
    titles.clear();
  ctx.dispatch(WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(titles, index));
}

std::shared_ptr<platform::pages::Component<WbState>> WorkBenchComponent::create() {
  auto c = std::make_shared<platform::pages::Component<WbState>>();
  c->reducers
      .on(WbA::setSideBarIndex,
          [](const WbState& s, const Action& a) {
            WbState n = s.clone();
            if (const int* i = std::any_cast<int>(&a.payload))
              n.sideBarIndex = *i;
            return n;
          })
      .on(WbA::setSideBarList,
          [](const WbState& s, const Action& a) {
            WbState n = s.clone();
            if (const auto* l = std::any_cast<std::vector<WorkBenchData>>(&a.payload))
              n.sideBarList = *l;
            return n;
          })
      .on(WbA::setTopTitlesAndIndexReducer,
          [](const WbState& s, const Action& a) {
            WbState n = s.clone();
            const WorkbenchTopTitles t = a.as<WorkbenchTopTitles>();
            n.titleTabs = t.titles;
            n.titleTabIndex = t.index;
            return n;
          })
      .on(WbA::refresh, [](const WbState& s, const Action&) { return s.clone(); });
  c->effects.on(platform::pages::Lifecycle::initState, wbInit)
      .on(WbA::setTopTitlesAndIndexEffect, wbSetTopTitles)
      .on(WbA::setSelectedWebViewShow, wbShowSelected);
  c->view = workbenchPcView();
  return c;
}
