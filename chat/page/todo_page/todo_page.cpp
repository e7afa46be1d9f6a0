#include "page/todo_page/todo_page.h"

#include "manager/im_http_manager.h"
#include "manager/im_workbench_manager.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "tools/scheme_utils.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "generated/l10n.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

using platform::pages::Action;
using platform::pages::makeAction;

namespace {

std::string tdText(const std::optional<std::string>& v) {
  return v.value_or(std::string());
}

QString tdJson(const std::vector<WorkBenchConfigs>& groups) {
  return QString::fromStdString(ImWorkbenchManager::groupsJson(groups).dump());
}

QString tdJson(const std::vector<TodoBageData>& badges) {
  Json list = Json::array();
  for (const TodoBageData& b : badges)
    list.push_back(b.toJson());
  return QString::fromStdString(list.dump());
}

const std::vector<TodoConfigData>& tdCommonChildren(const TodoState& s) {
  static const std::vector<TodoConfigData> none;
  if (s.workBenchConfigs.empty() || !s.workBenchConfigs.front().children)
    return none;
  return *s.workBenchConfigs.front().children;
}

// Shows what one load gave: the badge records first, then the groups.
void tdApplyGroups(const TodoContext& ctx,
                   const std::vector<WorkBenchConfigs>& groups,
                   const char* listLog,
                   const char* badgeLog) {
  Log::d(QString::fromUtf8(listLog) + tdJson(groups));
  std::vector<TodoBageData> badges = TodoPage::badgeRecords(groups);
  Log::d(QString::fromUtf8(badgeLog) + tdJson(badges));
  ctx.dispatch(TodoActionCreator::updateTodoBadge(std::move(badges)));
  ctx.dispatch(TodoActionCreator::updateWorkBenchConfigs(groups));
  platform::async::spawn(TodoPage::refreshBadges(ctx, std::nullopt));
}

void tdLeaveEditMode(const TodoContext& ctx) {
  EventBus::instance().commit(QStringLiteral("update_todo_reorderable"), false);
  ctx.dispatch(TodoActionCreator::updateToggleReorderable(false));
  ctx.dispatch(TodoActionCreator::updateWorkBenchConfigs(ctx.state().workBenchConfigs));
}

QCoro::Task<void> tdSave(TodoContext ctx) {
  const TodoState s = ctx.state();
  std::vector<WorkBenchConfigs> groups = s.workBenchConfigs;
  if (groups.empty())
    co_return;
  groups.front().children = s.commonOptionals;
  EventBus::instance().commit(QStringLiteral("update_todo_reorderable"), false);
  ctx.dispatch(TodoActionCreator::updateToggleReorderable(false));
  ctx.dispatch(TodoActionCreator::updateWorkBenchConfigs(groups));
  // The cache first: what the user arranged survives a failed request.
  ImWorkbenchManager::storeGroups(groups);
  Json ids = Json::array();
  for (const TodoConfigData& e : s.commonOptionals)
    ids.push_back(e.id ? Json(*e.id) : Json());
  auto request = ImHttpManager::updateWorkBenchConfig(std::move(ids));
  const bool saved = co_await std::move(request);
  if (saved)
    ToastUtils::show(QStringLiteral("保存成功"));
}

void tdShowCancelDialog(const TodoContext& ctx) {
  const S& t = S::current();
  auto* cancel = new QPushButton(t.common_cancel());
  cancel->setObjectName(QStringLiteral("todoDialogCancel"));
  auto* save = new QPushButton(t.common_save());
  save->setObjectName(QStringLiteral("todoDialogSave"));
  for (QPushButton* b : {cancel, save})
    b->setFlat(true);
  AlertDialogView* dialog =
      CommonDialog::showCommonDialog(QStringLiteral("提示"), t.cancel_tips(), {cancel, save});
  dialog->setObjectName(QStringLiteral("todoCancelDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [guard, ctx] {
    account_ui::closeRoute(guard);
    tdLeaveEditMode(ctx);
  });
  QObject::connect(save, &QPushButton::clicked, dialog, [guard, ctx] {
    account_ui::closeRoute(guard);
    platform::async::spawn(tdSave(ctx));
  });
  QWidget* host = ctx.widget();
  if (!host) {
    delete dialog;
    return;
  }
  platform::async::spawn([host, dialog]() -> QCoro::Task<void> {
    auto shown = showAppDialog(host, dialog);
    co_await std::move(shown);
  });
}

void tdHeaderDecision(const TodoContext& ctx, TodoHeaderItems item) {
  const TodoState s = ctx.state();
  const bool unchanged = TodoPage::checkTwoButtonListsEqual(s.commonOptionals, tdCommonChildren(s));
  if (unchanged || s.workBenchConfigs.empty()) {
    tdLeaveEditMode(ctx);
    return;
  }
  if (item == TodoHeaderItems::CANCEl)
    tdShowCancelDialog(ctx);
  else
    platform::async::spawn(tdSave(ctx));
}

void tdOnEvent(const TodoContext& ctx, const QString& name, const std::any& payload) {
  if (name == QLatin1String("save_todo_reorderable")) {
    if (const auto* item = std::any_cast<TodoHeaderItems>(&payload))
      tdHeaderDecision(ctx, *item);
    else
      Log::w(QStringLiteral("save_todo_reorderable without a header button"));
  } else if (name == QLatin1String("reactnative_to_vantlepage")) {
    if (const auto* address = std::any_cast<QString>(&payload))
      platform::async::spawn(TodoPage::refreshBadges(ctx, *address));
    else
      Log::w(QStringLiteral("reactnative_to_vantlepage without an address"));
  } else if (name == QLatin1String("updata_workBench_badge")) {
    platform::async::spawn(TodoPage::refreshBadges(ctx, std::nullopt));
  } else if (name == QLatin1String("moment_to_workbench")) {
    if (TodoPage::acceptMomentRefresh())
      platform::async::spawn(TodoPage::refreshBadges(ctx, std::nullopt));
  }
}

void tdListen(const TodoContext& ctx) {
  const std::shared_ptr<TodoListeners> listeners = ctx.state().listeners;
  if (!listeners || !ctx.isAlive())
    return;
  const auto handler = [ctx](const QString& name, const std::any& payload, const std::any&) {
    tdOnEvent(ctx, name, payload);
  };
  for (const char* name : {"save_todo_reorderable", "reactnative_to_vantlepage",
                           "updata_workBench_badge", "moment_to_workbench"}) {
    const QString event = QString::fromLatin1(name);
    listeners->handles.emplace_back(event,
                                    EventBus::instance().addEvent(event, handler, ctx.widget()));
  }
}

QCoro::Task<void> tdInit(TodoContext ctx) {
  std::vector<WorkBenchConfigs> local = ImWorkbenchManager::instance().getWorkbenchDataV2Local();
  tdApplyGroups(ctx, local,
                "从本地获取发现页菜单列表,列表为: ", "更新从本地获取到发现页菜单配置: ");
  auto fetch = ImWorkbenchManager::instance().getWorkbenchDataV2();
  std::vector<WorkBenchConfigs> fetched = co_await std::move(fetch);
  if (!ctx.isAlive())
    co_return;
  tdApplyGroups(ctx, fetched,
                "从接口获取发现页菜单列表,列表为: ", "更新从接口获取到发现页菜单配置: ");
  // After the next frame: the discover flag, whose answer refreshes all badges once more.
  if (QWidget* w = ctx.widget())
    QTimer::singleShot(0, w, [] { platform::async::spawn(ImHttpManager::getDiscoverUnread()); });
  tdListen(ctx);
}

void tdDispose(const Action&, const TodoContext& ctx) {
  const std::shared_ptr<TodoListeners> listeners = ctx.state().listeners;
  if (!listeners)
    return;
  for (const auto& [name, handle] : listeners->handles)
    EventBus::instance().removeEvent(name, handle);
  listeners->handles.clear();
}

std::optional<std::int64_t>& tdLastMomentRefresh() {
  static std::optional<std::int64_t> last;
  return last;
}

TodoState tdWithCommon(const TodoState& s, std::vector<TodoConfigData> common) {
  TodoState next = s.clone();
  next.commonOptionals = std::move(common);
  return next;
}

}  // namespace

Action TodoActionCreator::updateToggleReorderable(std::optional<bool> reorderable) {
  return makeAction(TodoAction::updateToggleReorderable, reorderable);
}
Action TodoActionCreator::updateWorkBenchConfigs(
    std::optional<std::vector<WorkBenchConfigs>> groups) {
  return makeAction(TodoAction::updateWorkBenchConfigs, std::move(groups));
}
Action TodoActionCreator::updateTodoBadge(std::vector<TodoBageData> badges) {
  return makeAction(TodoAction::updateTodoBadge, std::move(badges));
}
Action TodoActionCreator::addCommonOptional(TodoConfigData entry) {
  return makeAction(TodoAction::addCommonOptional, std::move(entry));
}
Action TodoActionCreator::reduceCommonOptional(TodoConfigData entry) {
  return makeAction(TodoAction::reduceCommonOptional, std::move(entry));
}
Action TodoActionCreator::onReorder(std::vector<TodoConfigData> entries) {
  return makeAction(TodoAction::onReorder, std::move(entries));
}

std::vector<TodoBageData> TodoPage::badgeRecords(const std::vector<WorkBenchConfigs>& groups) {
  std::vector<TodoBageData> out;
  for (std::size_t g = 1; g < groups.size(); ++g) {
    if (!groups[g].children)
      continue;
    for (const TodoConfigData& e : *groups[g].children) {
      // An entry without a badge address has no count to ask for.
      if (tdText(e.redDotUrl).empty())
        continue;
      TodoBageData b;
      b.id = e.id;
      b.entranceName = e.entranceName;
      b.redDotUrl = tdText(e.redDotUrl);
      b.linkUrl = tdText(e.linkUrl);
      b.newLinkUrl = tdText(e.newLinkUrl);
      b.bageCount = 0;
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::int64_t TodoPage::badgeCountOf(const TodoState& state, const TodoConfigData& entry) {
  for (const TodoBageData& b : state.todoBadges)
    if (b.id == entry.id)
      return b.bageCount.value_or(0);
  return 0;
}

bool TodoPage::checkTwoButtonListsEqual(const std::vector<TodoConfigData>& a,
                                        const std::vector<TodoConfigData>& b) {
  return a == b;
}

std::vector<TodoConfigData> TodoPage::reordered(std::vector<TodoConfigData> entries,
                                                int from,
                                                int to) {
  if (from < 0 || from >= int(entries.size()))
    return entries;
  TodoConfigData moved = entries[std::size_t(from)];
  entries.erase(entries.begin() + from);
  const int at = std::clamp(to, 0, int(entries.size()));
  entries.insert(entries.begin() + at, std::move(moved));
  return entries;
}

bool TodoPage::acceptMomentRefresh() {
  const std::int64_t now = platform::async::Clock::current().nowMs();
  std::optional<std::int64_t>& last = tdLastMomentRefresh();
  if (last && now - *last <= kMomentRefreshMs)
    return false;
  last = now;
  return true;
}

void TodoPage::resetMomentRefreshForTest() {
  tdLastMomentRefresh().reset();
}

void TodoPage::enterEditMode(const TodoContext& ctx) {
  EventBus::instance().commit(QStringLiteral("update_todo_reorderable"), true);
  ctx.dispatch(TodoActionCreator::updateToggleReorderable(true));
}

void TodoPage::tapEntry(const TodoContext& ctx, const TodoConfigData& entry, bool inCommonGroup) {
  const TodoState s = ctx.state();
  if (!s.isReorderable) {
    SchemeUtils::sendScheme(QString::fromStdString(tdText(entry.newLinkUrl)), false, true);
    const QString name =
        QStringLiteral("WorkBench-") + QString::fromStdString(tdText(entry.entranceName));
    platform::async::spawn([name]() -> QCoro::Task<void> {
      auto t = platform::errorreport::ErrorReport::startTransaction(name, QStringLiteral("click"));
      co_await t->finish();
    });
    return;
  }
  if (inCommonGroup) {
    ctx.dispatch(TodoActionCreator::reduceCommonOptional(entry));
    return;
  }
  const bool present = std::any_of(s.commonOptionals.begin(), s.commonOptionals.end(),
                                   [&](const TodoConfigData& c) { return c.id == entry.id; });
  if (!present)
    ctx.dispatch(TodoActionCreator::addCommonOptional(entry));
}

void TodoPage::reorder(const TodoContext& ctx, int from, int to) {
  ctx.dispatch(TodoActionCreator::onReorder(reordered(ctx.state().commonOptionals, from, to)));
}

QCoro::Task<void> TodoPage::refreshBadges(TodoContext ctx, std::optional<QString> address) {
  std::vector<TodoBageData> copies;
  for (const TodoBageData& b : ctx.state().todoBadges)
    copies.push_back(b.copyWith());
  if (address) {
    const std::string wanted = address->toStdString();
    auto it = std::find_if(copies.begin(), copies.end(), [&](const TodoBageData& b) {
      return tdText(b.linkUrl) == wanted || tdText(b.newLinkUrl) == wanted;
    });
    if (it != copies.end()) {
      auto request =
          ImHttpManager::getWorkBenchBageTips(QString::fromStdString(tdText(it->redDotUrl)));
      const std::optional<std::int64_t> count = co_await std::move(request);
      it->bageCount = count.value_or(0);
    }
  } else {
    // All requests go out together; the counts are applied when every one has answered.
    std::vector<QCoro::Task<std::optional<std::int64_t>>> requests;
    requests.reserve(copies.size());
    for (const TodoBageData& b : copies)
      requests.push_back(
          ImHttpManager::getWorkBenchBageTips(QString::fromStdString(tdText(b.redDotUrl))));
    for (std::size_t i = 0; i < requests.size(); ++i) {
      std::optional<std::int64_t> count;
      try {
        count = co_await std::move(requests[i]);
      } catch (...) {
        count.reset();
      }
      copies[i].bageCount = count.value_or(0);
    }
  }
  std::int64_t sum = 0;
  for (const TodoBageData& b : copies)
    sum += b.bageCount.value_or(0);
  ctx.dispatch(TodoActionCreator::updateTodoBadge(std::move(copies)));
  EventBus::instance().commit(QStringLiteral("discover_event_notice"), sum >= 1);
}

std::shared_ptr<platform::pages::Page<TodoState>> TodoPage::create() {
  auto page = std::make_shared<platform::pages::Page<TodoState>>();
  page->initState = [](const QVariantMap&) { return TodoState{}; };
  page->reducers
      .on(TodoAction::updateToggleReorderable,
          [](const TodoState& s, const Action& a) {
            TodoState next = s.clone();
            next.isReorderable = a.as<std::optional<bool>>().value_or(false);
            return next;
          })
      .on(TodoAction::updateWorkBenchConfigs,
          [](const TodoState& s, const Action& a) {
            TodoState next = s.clone();
            next.workBenchConfigs = a.as<std::optional<std::vector<WorkBenchConfigs>>>().value_or(
                std::vector<WorkBenchConfigs>());
            next.commonOptionals = tdCommonChildren(next);
            return next;
          })
      .on(TodoAction::updateTodoBadge,
          [](const TodoState& s, const Action& a) {
            TodoState next = s.clone();
            next.todoBadges = a.as<std::vector<TodoBageData>>();
            return next;
          })
      .on(TodoAction::addCommonOptional,
          [](const TodoState& s, const Action& a) {
            std::vector<TodoConfigData> common = s.commonOptionals;
            common.push_back(a.as<TodoConfigData>());
            return tdWithCommon(s, std::move(common));
          })
      .on(TodoAction::reduceCommonOptional,
          [](const TodoState& s, const Action& a) {
            std::vector<TodoConfigData> common = s.commonOptionals;
            const auto& gone = a.as<TodoConfigData>();
            auto it = std::find_if(common.begin(), common.end(),
                                   [&](const TodoConfigData& c) { return c.id == gone.id; });
            if (it != common.end())
              common.erase(it);
            return tdWithCommon(s, std::move(common));
          })
      .on(TodoAction::onReorder, [](const TodoState& s, const Action& a) {
        return tdWithCommon(s, a.as<std::vector<TodoConfigData>>());
      });
  page->effects.on(platform::pages::Lifecycle::initState,
                   [](const Action&, const TodoContext& ctx) { return tdInit(ctx); });
  page->effects.on(platform::pages::Lifecycle::dispose, tdDispose);
  page->view = todoPageView();
  return page;
}

void registerTodoPage() {
  RouteConfig::attach(QString::fromLatin1(TodoPage::kRoute), TodoPage::create());
}
