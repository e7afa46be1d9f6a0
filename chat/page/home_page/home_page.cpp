#include "page/home_page/home_page.h"

#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "page/home_page/home_page_view.h"
#include "routers_config/route_config.h"
#include "tools/progress_dialog.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "generated/l10n.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QPointer>
#include <QVariantMap>

using platform::pages::Action;
using platform::pages::makeAction;
using HpCtx = platform::pages::Context<HomeState>;

namespace {

// The tab bar's times, shared by the page objects of both routes.
struct HpTapTimes {
  std::optional<std::int64_t> lastMessageTap;  // the last tap on the messages tab
  std::optional<std::int64_t> lastTodoRefresh;
};
HpTapTimes& hpTapTimes() {
  static HpTapTimes t;
  return t;
}

std::int64_t hpNow() {
  return platform::async::Clock::current().nowMs();
}

void hpCommit(const char* name, const std::any& payload) {
  EventBus::instance().commit(QString::fromLatin1(name), payload);
}

// A usage transaction, started and finished at once.
void hpTrace(const QString& name, const QString& operation, const QString& description = {}) {
  platform::async::spawn([name, operation, description]() -> QCoro::Task<void> {
    auto t = platform::errorreport::ErrorReport::startTransaction(name, operation, description);
    co_await t->finish();
  });
}

template <class T>
std::optional<T> hpPayload(const std::any& payload) {
  if (const T* v = std::any_cast<T>(&payload))
    return *v;
  return std::nullopt;
}

int hpIntPayload(const std::any& payload) {
  if (auto v = hpPayload<int>(payload))
    return *v;
  if (auto v = hpPayload<std::int64_t>(payload))
    return static_cast<int>(*v);
  if (auto v = hpPayload<QVariant>(payload))
    return v->toInt();
  return 0;
}

bool hpBoolPayload(const std::any& payload) {
  if (auto v = hpPayload<bool>(payload))
    return *v;
  if (auto v = hpPayload<QVariant>(payload))
    return v->toBool();
  return false;
}

QCoro::Task<void> hpMomentNotice(HpCtx ctx) {
  try {
    std::int64_t count = co_await IMDbManager::instance().selectMomentNoticeUnreadCount();
    const bool fresh =
        StorageUtil::_ins().getBool(QStringLiteral("momentHasNewUnread")).value_or(false);
    if (count == 0 && fresh)
      count = 1;
    ctx.dispatch(HomeActionCreator::updateCircleUnreadCount(static_cast<int>(count)));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("读取鹭圈未读数失败 ") + QString::fromUtf8(e.what()));
  }
}

void hpDismissOverlay(const HpCtx& ctx) {
  ctx.dispatch(HomeActionCreator::setAccessAnimationInOrOut(false));
  if (auto life = ctx.state().lifecycle)
    life->overlayRemoval.start(HomePage::kOverlaySlideMs, [ctx] {
      ctx.dispatch(HomeActionCreator::setShowAccessOverLay(false));
    });
}

void hpOnEvent(const HpCtx& ctx, const QString& e, const std::any& payload) {
  if (e == QLatin1String("update_unread_total")) {
    ctx.dispatch(HomeActionCreator::updateUnreadCount(hpIntPayload(payload)));
  } else if (e == QLatin1String("discover_event_notice")) {
    ctx.dispatch(HomeActionCreator::updateDiscoverUnreadCount(hpBoolPayload(payload) ? 1 : 0));
  } else if (e == QLatin1String("moment_notice_update")) {
    ctx.dispatch(HomeActionCreator::updateMomentNotice(hpBoolPayload(payload)));
  } else if (e == QLatin1String("moment_notice")) {
    platform::async::spawn(hpMomentNotice(ctx));
  } else if (e == QLatin1String("moment_show_top")) {
    ctx.dispatch(HomeActionCreator::updateMomentShowTop(hpBoolPayload(payload)));
  } else if (e == QLatin1String("dismiss_access_overlay")) {
    hpDismissOverlay(ctx);
  } else if (e == QLatin1String("update_todo_reorderable")) {
    ctx.dispatch(HomeActionCreator::updateTodoReorderable(hpBoolPayload(payload)));
  } else {
    Log::d(QStringLiteral("未捕获事件key ") + e);
  }
}

const char* const kHpEvents[] = {"update_unread_total",
                                 "discover_event_notice",
                                 "moment_notice_update",
                                 "moment_notice",
                                 "moment_show_top",
                                 "dismiss_access_overlay",
                                 "update_todo_reorderable",
                                 "remove_session",
                                 "unread_count_changed",
                                 "message_revoke",
                                 "update_group_info",
                                 "one_key_all_read",
                                 "update_session",
                                 "RELOAD_CONVERSATION_LIST",
                                 "chat_message_rec_after_db",
                                 "group_message_rec_after_db",
                                 "clear_chat_record_by_msgid",
                                 "login_sync_done"};

QCoro::Task<void> hpReadUnreadTotal() {
  try {
    const std::int64_t total = co_await IMDbManager::instance().searchUnreadTotal();
    hpCommit("update_unread_total", static_cast<int>(total));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("读取未读总数失败 ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<void> hpReadPermission(HpCtx ctx) {
  try {
    const std::optional<bool> permitted =
        co_await IMDbManager::instance().selectMomentPermissions();
    ctx.dispatch(HomeActionCreator::updateMomentPermission(permitted.value_or(false)));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("读取鹭圈权限失败 ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<void> hpReadNoticeConfig(HpCtx ctx) {
  try {
    const bool on = co_await IMDbManager::instance().selectMomentNoticeConfig();
    ctx.dispatch(HomeActionCreator::updateMomentNotice(on));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("读取鹭圈通知开关失败 ") + QString::fromUtf8(e.what()));
  }
}

void hpStart(const Action&, const HpCtx& ctx) {
  if (auto life = ctx.state().lifecycle) {
    auto& bus = EventBus::instance();
    for (const char* name : kHpEvents) {
      const QString n = QString::fromLatin1(name);
      life->handles.emplace_back(n, bus.addEvent(
                                        n,
                                        [ctx](const QString& e, const std::any& payload,
                                              const std::any&) { hpOnEvent(ctx, e, payload); },
                                        ctx.widget()));
    }
  }
  platform::async::spawn(hpReadUnreadTotal());
  platform::async::spawn(hpReadPermission(ctx));
  platform::async::spawn(hpReadNoticeConfig(ctx));
}

void hpEnd(const Action&, const HpCtx& ctx) {
  auto life = ctx.state().lifecycle;
  if (!life)
    return;
  auto& bus = EventBus::instance();
  for (auto& [name, handle] : life->handles)
    bus.removeEvent(name, handle);
  life->handles.clear();
  life->overlayRemoval.stop();
  life->slideIn.stop();
  life->dialogClose.stop();
}

void hpJumpToPage(const Action& a, const HpCtx& ctx) {
  const int target = a.as<int>();
  const HomeState s = ctx.state();
  const int current = s.tabIndex;
  const bool five = s.momentPermission;
  auto& times = hpTapTimes();
  const std::int64_t now = hpNow();
  if (five && s.lifecycle) {
    if (current == 3 && target != 3) {
      hpTrace(QStringLiteral("TaviqQuan-User-Duration"), QStringLiteral("statistics"),
              QStringLiteral("TaviqQuanUserDuration user:") + ZorviBaseInfo::_instance().userName +
                  QStringLiteral(" duration:") +
                  QString::number(now - s.lifecycle->momentEnteredMs));
    } else if (current != 3 && target == 3) {
      s.lifecycle->momentEnteredMs = now;
      hpTrace(QStringLiteral("TaviqQunan-Enter"), QStringLiteral("click"));
    }
  }
  if (target == 0 && current == 0) {
    if (times.lastMessageTap && now - *times.lastMessageTap < HomePage::kDoubleTapMs) {
      hpCommit("scroll_to_unread", QVariantMap());
      times.lastMessageTap.reset();
    } else {
      times.lastMessageTap = now;
    }
    return;
  }
  if (five && target == 3 && current == 3) {
    hpCommit("MOMENT_CIRCLE_SCROLL_TOP", QVariantMap());
    return;
  }
  if (target == 0 &&
      (!times.lastTodoRefresh || now - *times.lastTodoRefresh > HomePage::kDoubleTapMs)) {
    times.lastTodoRefresh = now;
    hpCommit("get_todo_update_from_socket", QVariantMap());
  }
  if (target == 1)
    hpCommit("moment_to_workbench", QVariantMap());
  else if (target == 2)
    hpCommit("MOMENT_CIRCLE_CLICK", QVariantMap());
  if (target == 0)
    times.lastMessageTap = now;
  else
    times.lastMessageTap.reset();
  if (s.pageController)
    s.pageController->jumpToPage(target);
}

QCoro::Task<void> hpAllRead() {
  co_await IMDbManager::instance().updateAllRead();
  hpCommit("one_key_all_read", true);
}

// Closes the loading dialog if it is still up (a second close does nothing).
void hpCloseLoading(const QPointer<QWidget>& where) {
  if (where && ProgressDialog::isShown())
    ProgressDialog::dismiss(where);
}

QCoro::Task<void> hpSendLogFile(HpCtx ctx) {
  const QPointer<QWidget> where = ctx.widget();
  try {
    if (where)
      CommonDialog::showLoadingDialog(where, QStringLiteral("发送中,请稍后"));
    if (auto life = ctx.state().lifecycle)
      life->dialogClose.start(HomePage::kLogDialogMs, [where] { hpCloseLoading(where); });
    // Zips the logs, uploads the archive and mails its address, telling the
    // user how it went.
    co_await FileNetManager::sendLogFile();
  } catch (const std::exception& e) {
    SessionServices::current().captureError(QString::fromUtf8(e.what()));
    SessionServices::current().showToast(QString::fromUtf8(e.what()), 2000);
  }
  hpCloseLoading(where);
}

HomeState hpSet(const HomeState& s, const std::function<void(HomeState&)>& change) {
  HomeState n = s.clone();
  change(n);
  return n;
}

}  // namespace

// ---- action creators ----

Action HomeActionCreator::setTabIndex(std::optional<int> index) {
  return index ? makeAction(HomeAction::setTabIndex, *index) : makeAction(HomeAction::setTabIndex);
}
Action HomeActionCreator::jumpToPage(int tab) {
  return makeAction(HomeAction::jumpToPage, tab);
}
Action HomeActionCreator::updateUnreadCount(int count) {
  return makeAction(HomeAction::updateUnreadCount, count);
}
Action HomeActionCreator::updateDiscoverUnreadCount(int count) {
  return makeAction(HomeAction::updateDiscoverUnreadCount, count);
}
Action HomeActionCreator::updateCircleUnreadCount(int count) {
  return makeAction(HomeAction::updateCircleUnreadCount, count);
}
Action HomeActionCreator::updateMomentPermission(std::optional<bool> permitted) {
  return permitted ? makeAction(HomeAction::updateMomentPermission, *permitted)
                   : makeAction(HomeAction::updateMomentPermission);
}
Action HomeActionCreator::updateMomentNotice(bool on) {
  return makeAction(HomeAction::updateMomentNotice, on);
}
Action HomeActionCreator::updateMomentShowTop(bool on) {
  return makeAction(HomeAction::updateMomentShowTop, on);
}
Action HomeActionCreator::updateTodoReorderable(bool on) {
  return makeAction(HomeAction::updateTodoReorderable, on);
}
Action HomeActionCreator::setShowAccessOverLay(std::optional<bool> shown) {
  return shown ? makeAction(HomeAction::setShowAccessOverLay, *shown)
               : makeAction(HomeAction::setShowAccessOverLay);
}
Action HomeActionCreator::setAccessAnimationInOrOut(std::optional<bool> in) {
  return in ? makeAction(HomeAction::accessAnimationInOrOut, *in)
            : makeAction(HomeAction::accessAnimationInOrOut);
}
Action HomeActionCreator::setDragPosition(std::optional<double> delta) {
  return delta ? makeAction(HomeAction::setDragPosition, *delta)
               : makeAction(HomeAction::setDragPosition);
}
Action HomeActionCreator::allRead() {
  return makeAction(HomeAction::allRead);
}
Action HomeActionCreator::sendLogFile() {
  return makeAction(HomeAction::sendLogFile);
}

// ---- the page ----

std::vector<HomeTab> HomePage::tabs(bool momentPermission) {
  const S& t = S::current();
  std::vector<HomeTab> out{
      {t.message(), t.message(), QString::fromLatin1(kConversationListRoute)},
      {t.discover(), t.discover(), QString::fromLatin1(kTodoRoute)},
  };
  if (momentPermission) {
    out.push_back({QString(), QString(), QString()});
    out.push_back({t.moment(), t.moment(), QString::fromLatin1(kMomentRoute)});
    out.push_back({t.me(), t.me(), QString::fromLatin1(kMineRoute)});
  } else {
    out.push_back(
        {t.access_code(), t.access_control(), QString::fromLatin1(kAccessCodeRoute), false});
    out.push_back({t.me(), t.me(), QString::fromLatin1(kMineRoute)});
  }
  return out;
}

QString HomePage::title(const HomeState& s) {
  const S& t = S::current();
  if (s.loginStatus == "updating")
    return t.common_synchronizing();
  if (s.loginStatus == "disconnected")
    return t.common_disconnected();
  if (s.loginStatus == "connecting")
    return t.common_connecting();
  const auto all = tabs(s.momentPermission);
  if (s.tabIndex >= 0 && s.tabIndex < static_cast<int>(all.size()))
    return all[static_cast<std::size_t>(s.tabIndex)].title;
  return QString();
}

double HomePage::accessCardHeight(double screenWidth) {
  return screenWidth * 2 - 180;
}

std::pair<double, double> HomePage::cardPlacement(const HomeState& s,
                                                  double screenHeight,
                                                  double cardHeight) {
  const double d = s.dragPosition == kNoDrag ? 0 : s.dragPosition;
  const double top = screenHeight - (s.accessAnimationInOrOut ? cardHeight : 0) + d;
  return {top, cardHeight - d + 200};
}

void HomePage::resetTapTimes() {
  hpTapTimes() = HpTapTimes{};
}

std::shared_ptr<platform::pages::Page<HomeState>> HomePage::create() {
  auto page = std::make_shared<platform::pages::Page<HomeState>>();
  page->initState = [](const QVariantMap&) {
    HomeState s;
    s.pageController = std::make_shared<HomePageController>();
    s.lifecycle = std::make_shared<HomeLifecycle>();
    const GlobalState& g = GlobalStore::state();
    s.loginStatus = g.loginStatus;
    s.themeMode = g.themeMode;
    return s;
  };
  page->reducers
      .on(HomeAction::setTabIndex,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.tabIndex = a.hasPayload() ? a.as<int>() : 0; });
          })
      .on(HomeAction::updateUnreadCount,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.unreadCount = a.as<int>(); });
          })
      .on(HomeAction::updateDiscoverUnreadCount,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.discoverUnreadCount = a.as<int>(); });
          })
      .on(HomeAction::updateCircleUnreadCount,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.circleUnreadCount = a.as<int>(); });
          })
      .on(HomeAction::updateMomentPermission,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) {
              n.momentPermission = a.hasPayload() ? a.as<bool>() : true;
            });
          })
      .on(HomeAction::updateMomentNotice,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.momentNotice = a.as<bool>(); });
          })
      .on(HomeAction::updateMomentShowTop,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.momentShowTop = a.as<bool>(); });
          })
      .on(HomeAction::updateTodoReorderable,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) { n.todoReorderable = a.as<bool>(); });
          })
      .on(HomeAction::setShowAccessOverLay,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) {
              n.showAccessOverLay = a.hasPayload() ? a.as<bool>() : false;
            });
          })
      .on(HomeAction::accessAnimationInOrOut,
          [](const HomeState& s, const Action& a) {
            return hpSet(s, [&](HomeState& n) {
              n.accessAnimationInOrOut = a.hasPayload() ? a.as<bool>() : false;
            });
          })
      .on(HomeAction::setDragPosition, [](const HomeState& s, const Action& a) {
        return hpSet(s, [&](HomeState& n) {
          const double delta = a.hasPayload() ? a.as<double>() : 0;
          n.dragPosition = n.dragPosition + delta;
          if (delta == HomePage::kNoDrag)
            n.dragPosition = HomePage::kNoDrag;
          else if (delta == HomePage::kDragStart)
            n.dragPosition = 0;
        });
      });
  page->effects.on(HomeAction::jumpToPage, hpJumpToPage)
      .on(HomeAction::allRead, [](const Action&, const HpCtx&) { return hpAllRead(); })
      .on(HomeAction::sendLogFile,
          [](const Action&, const HpCtx& ctx) { return hpSendLogFile(ctx); })
      .on(platform::pages::Lifecycle::initState, hpStart)
      .on(platform::pages::Lifecycle::dispose, hpEnd);
  page->view = makeHomeView;
  return page;
}

void registerHomePage() {
  RouteConfig::attach(QString::fromLatin1(HomePage::kRoute), HomePage::create());
  RouteConfig::attach(QString::fromLatin1(HomePage::kFoundRoute), HomePage::create());
}
