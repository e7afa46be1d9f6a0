// The mobile workbench by its route, offscreen against the REST peer on the
// hand-driven clock: badges from the peer's counts, the notice to the home,
// edit mode with its adds, removes and drags, the home's Cancel and Save, the
// cache and its fallback, the throttled moments refresh and the one way out
// of an entry.
#include "page/todo_page/todo_page.h"

#include "manager/im_workbench_manager.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "page/todo_page/todo_widgets.h"
#include "utils/storage_util.h"
#include "utils/url_utils.h"

#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

namespace {

constexpr const char* kTdConfigs = "/package/newapi/workplatform/workbench/get_configs.belmo";
constexpr const char* kTdSave =
    "/package/newapi/workplatform/workbench/change_favourite_config.belmo";
constexpr const char* kTdDiscover = "/package/newapi/faxian/get_unread_num_new.belmo";

Json tdEnvelope(Json data, bool ret = true) {
  return Json{{"ret", ret}, {"errcode", ret ? 0 : 1}, {"errmsg", ""}, {"data", std::move(data)}};
}

class TodoPageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerMobileHomePages();
    TodoPage::resetMomentRefreshForTest();
    StorageUtil::_ins().removeValue(ImWorkbenchManager::kCacheKey);
    // The discover flag stays off, so every notice that says true comes from the badges.
    rest().route(kTdDiscover, {{"json", tdEnvelope(false)}});
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened << u.toString();
      return true;
    });
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest({});
    AccountPagesTest::TearDown();
  }

  std::string base() const { return rest().base(); }
  // An entry; `badge` names its badge path on the peer ("" for none).
  Json entry(int id, const char* name, const std::string& badge = "", std::string link = "") {
    if (link.empty())
      link = base() + "/apps/" + std::to_string(id);
    return Json{
        {"id", id},           {"entranceName", name},
        {"showIcon", ""},     {"linkUrl", link},
        {"newLinkUrl", link}, {"redDotUrl", badge.empty() ? std::string() : base() + badge}};
  }
  static Json group(int id, const char* title, Json children, int sort = 0) {
    return Json{{"id", id}, {"category", title}, {"categorySort", sort}, {"children", children}};
  }
  void serve(Json groups) { rest().route(kTdConfigs, {{"json", tdEnvelope(std::move(groups))}}); }
  void badge(const std::string& path, Json data) {
    rest().route(path, {{"json", Json{{"errcode", 0}, {"data", std::move(data)}}}});
  }
  int notices() const { return count("discover_event_notice"); }

  // Opens the page and waits until both loads, the discover flag and the
  // refresh it asks for are done and the listeners are there.
  platform::pages::View<TodoState>* openWorkbench() {
    const std::size_t listening = EventBus::instance().listenerCount("moment_to_workbench");
    const int before = notices();
    open(TodoPage::kRoute);
    page = view<TodoState>();
    EXPECT_NE(page, nullptr);
    EXPECT_TRUE(waitFor([&] {
      return EventBus::instance().listenerCount("moment_to_workbench") == listening + 1 &&
             notices() >= before + 4;
    }));
    drain(50);
    return page;
  }
  TodoState now() const { return page->context().state(); }
  static std::vector<std::int64_t> ids(const std::vector<TodoConfigData>& entries) {
    std::vector<std::int64_t> out;
    for (const TodoConfigData& e : entries)
      out.push_back(e.id.value_or(-1));
    return out;
  }
  // The shown widget of that name (a rebuilt page leaves its old one hidden until deleted).
  template <class W = QWidget>
  W* shown(const QString& name) const {
    for (W* w : nav->findChildren<W*>(name))
      if (w->isVisible())
        return w;
    return nullptr;
  }
  TodoEntryCell* cell(int g, int i) const {
    return shown<TodoEntryCell>(QStringLiteral("todoEntry%1_%2").arg(g).arg(i));
  }
  void tap(int g, int i) {
    click(cell(g, i));
    testing_support::settle(10);
  }
  void enterEditMode() {
    click(shown<QToolButton>("todoEdit"));
    ASSERT_TRUE(waitFor([&] { return now().isReorderable; }));
  }
  void press(QWidget* w,
             QEvent::Type type,
             QPoint globalAt,
             Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    const QPointF local = w->mapFromGlobal(QPointF(globalAt));
    QMouseEvent e(type, local, QPointF(globalAt), button, buttons, {});
    QApplication::sendEvent(w, &e);
  }
  // Drags a cell of the grid from its slot onto the middle of slot `to`.
  void drag(int g, int from, int to) {
    auto* grid = shown<ReorderableWrap>(QStringLiteral("todoGrid%1").arg(g));
    ASSERT_NE(grid, nullptr);
    QWidget* c = cell(g, from);
    ASSERT_NE(c, nullptr);
    const QPoint start = c->mapToGlobal(c->rect().center());
    const QPoint end = grid->mapToGlobal(grid->slotPosition(to) + c->rect().center());
    press(c, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 8; ++step)
      press(c, QEvent::MouseMove, start + (end - start) * step / 8, Qt::NoButton, Qt::LeftButton);
    press(c, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    testing_support::settle(10);
  }
  // The home page's header buttons.
  void header(TodoHeaderItems item) {
    EventBus::instance().commit(QStringLiteral("save_todo_reorderable"), item);
    testing_support::settle(10);
  }
  QWidget* dialog() const { return nav->findChild<QWidget*>(QStringLiteral("todoCancelDialog")); }
  std::vector<std::int64_t> cachedCommonIds() {
    const auto groups = ImWorkbenchManager::instance().getWorkbenchDataV2Local();
    return groups.empty() ? std::vector<std::int64_t>{}
                          : ids(groups.front().children.value_or(std::vector<TodoConfigData>()));
  }
  // The common group A (1), B (2), C (3) and a second group holding B again and D (4).
  void serveCommonABC() {
    serve(Json::array(
        {group(1, "常用", Json::array({entry(1, "A"), entry(2, "B"), entry(3, "C")}), 1),
         group(2, "人事", Json::array({entry(2, "B"), entry(4, "D")}))}));
  }

  platform::pages::View<TodoState>* page = nullptr;
  QStringList opened;
};

TEST_F(TodoPageTest, OnlyTheCommonGroupGivesNoBadgesAndTheNoticeIsFalse) {
  serve(Json::array({group(1, "常用", Json::array({entry(1, "审批", "/badge/count")}), 1)}));
  openWorkbench();
  EXPECT_EQ(now().workBenchConfigs.size(), 1u);
  EXPECT_TRUE(now().todoBadges.empty());
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({1}));
  const QStringList said = texts("discover_event_notice");
  ASSERT_FALSE(said.isEmpty());
  EXPECT_EQ(said.count("false"), said.size()) << said.join(",").toStdString();
  EXPECT_EQ(sentTo("/badge/count"), 0u) << "the common group's entries have no records";
  // A common entry without a record of its own shows no count.
  ASSERT_NE(cell(0, 0), nullptr);
  EXPECT_EQ(cell(0, 0)->marker()->kind(), TodoMarker::Kind::none);
}

TEST_F(TodoPageTest, BadgesShowTheCountUpTo99AndThenNinetyNinePlus) {
  badge("/badge/n99", {{"count", 99}});
  badge("/badge/n100", {{"count", 100}});
  badge("/badge/n0", {{"count", 0}});
  badge("/badge/none", Json::object());
  badge("/badge/n5", {{"count", 5}});
  // E stands in the common group and in the last one, with the same badge address.
  serve(Json::array({group(1, "常用", Json::array({entry(21, "E", "/badge/n5")}), 1),
                     group(2, "审批",
                           Json::array({entry(11, "A", "/badge/n99"), entry(12, "B", "/badge/n100"),
                                        entry(13, "C", "/badge/n0"), entry(14, "D", "/badge/none"),
                                        entry(15, "F")})),
                     group(3, "人事", Json::array({entry(21, "E", "/badge/n5")}))}));
  openWorkbench();
  ASSERT_TRUE(waitFor([&] {
    return !now().todoBadges.empty() &&
           TodoPage::badgeCountOf(now(), TodoConfigData::fromJson(entry(21, "E"))) == 5;
  }));
  struct Case {
    const char* name;
    int g, i;
    TodoMarker::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"99", 1, 0, TodoMarker::Kind::badge, "99"},
      {"100", 1, 1, TodoMarker::Kind::badge, "99+"},
      {"0", 1, 2, TodoMarker::Kind::none, ""},
      {"no count in the answer", 1, 3, TodoMarker::Kind::none, ""},
      {"no badge address", 1, 4, TodoMarker::Kind::none, ""},
      {"in its own group", 2, 0, TodoMarker::Kind::badge, "5"},
      {"the same entry in the common group", 0, 0, TodoMarker::Kind::badge, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TodoEntryCell* e = cell(c.g, c.i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->marker()->kind(), c.kind);
    EXPECT_EQ(e->marker()->text(), QString::fromLatin1(c.text));
    EXPECT_EQ(e->marker()->isVisible(), c.kind != TodoMarker::Kind::none);
  }
  // The records: every entry of groups 1 and 2 with a badge address, in order.
  EXPECT_EQ(now().todoBadges.size(), 5u);
  EXPECT_EQ(texts("discover_event_notice").last(), "true");
  EXPECT_EQ(sentTo("/badge/none"), sentTo("/badge/n99"));
}

TEST_F(TodoPageTest, ADragFromTheFirstToTheThirdPlaceGivesBCA) {
  serveCommonABC();
  openWorkbench();
  auto& reorderable = listenTo("update_todo_reorderable");
  enterEditMode();
  ASSERT_EQ(reorderable.size(), 1u);
  EXPECT_TRUE(std::any_cast<bool>(reorderable[0]));
  ASSERT_NE(shown<QWidget>("todoHint"), nullptr);
  EXPECT_EQ(shown<QToolButton>("todoEdit"), nullptr) << "no edit button in edit mode";
  drag(0, 0, 2);
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({2, 3, 1}));
  ASSERT_NE(cell(0, 2), nullptr);
  EXPECT_EQ(cell(0, 2)->name(), "A");
  // Only the common group follows a drag.
  drag(1, 0, 1);
  EXPECT_EQ(ids(now().workBenchConfigs[1].children.value()), std::vector<std::int64_t>({2, 4}));
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({2, 3, 1}));
}

TEST_F(TodoPageTest, AddingAPresentEntryDoesNothingAndARemovedOneComesBackLast) {
  serveCommonABC();
  openWorkbench();
  enterEditMode();
  // Markers: remove on the common group, add only where the common group lacks the entry.
  EXPECT_EQ(cell(0, 0)->marker()->kind(), TodoMarker::Kind::remove);
  EXPECT_EQ(cell(1, 0)->marker()->kind(), TodoMarker::Kind::none);
  EXPECT_EQ(cell(1, 1)->marker()->kind(), TodoMarker::Kind::add);
  tap(1, 0);
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({1, 2, 3}));
  tap(0, 1);
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({1, 3}));
  EXPECT_EQ(cell(1, 0)->marker()->kind(), TodoMarker::Kind::add);
  tap(1, 0);
  EXPECT_EQ(ids(now().commonOptionals), std::vector<std::int64_t>({1, 3, 2}));
  EXPECT_TRUE(opened.isEmpty()) << "taps in edit mode open nothing";
}

TEST_F(TodoPageTest, MomentsRefreshTheBadgesAtMostOnceInThreeSeconds) {
  badge("/badge/m", {{"count", 1}});
  serve(Json::array({group(1, "常用", Json::array(), 1),
                     group(2, "审批", Json::array({entry(11, "A", "/badge/m")}))}));
  openWorkbench();
  struct Case {
    const char* name;
    std::int64_t gapMs;
    int refreshes;
  };
  const Case cases[] = {{"2 s apart", 2000, 1}, {"4 s apart", 4000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TodoPage::resetMomentRefreshForTest();
    const int before = notices();
    EventBus::instance().commit(QStringLiteral("moment_to_workbench"), QString());
    advance(c.gapMs);
    EventBus::instance().commit(QStringLiteral("moment_to_workbench"), QString());
    ASSERT_TRUE(waitFor([&] { return notices() >= before + c.refreshes; }));
    drain();
    EXPECT_EQ(notices(), before + c.refreshes);
  }
}

TEST_F(TodoPageTest, TheCancelDialogShowsOnlyWhenTheCommonGroupChanged) {
  serveCommonABC();
  openWorkbench();
  struct Case {
    const char* name;
    TodoHeaderItems button;
    bool change;
    const char* dialogButton;  // pressed when the dialog shows
    bool dialog;
    std::vector<std::int64_t> common;  // after edit mode ended
    bool sent;
  };
  const Case cases[] = {
      {"cancel, unchanged", TodoHeaderItems::CANCEl, false, nullptr, false, {1, 2, 3}, false},
      {"save, unchanged", TodoHeaderItems::SAVE, false, nullptr, false, {1, 2, 3}, false},
      {"cancel, changed, dialog cancel",
       TodoHeaderItems::CANCEl,
       true,
       "todoDialogCancel",
       true,
       {1, 2, 3},
       false},
      {"cancel, changed, dialog save",
       TodoHeaderItems::CANCEl,
       true,
       "todoDialogSave",
       true,
       {2, 3},
       true},
  };
  auto& reorderable = listenTo("update_todo_reorderable");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = sentTo(kTdSave);
    enterEditMode();
    if (c.change)
      tap(0, 0);
    header(c.button);
    EXPECT_EQ(dialog() != nullptr, c.dialog);
    if (c.dialog) {
      ASSERT_TRUE(waitFor([&] { return shown<QPushButton>(c.dialogButton) != nullptr; }));
      EXPECT_TRUE(now().isReorderable) << "the dialog decides";
      click(shown<QPushButton>(c.dialogButton));
      ASSERT_TRUE(waitFor([&] { return dialog() == nullptr; }));
    }
    ASSERT_TRUE(waitFor([&] { return !now().isReorderable; }));
    EXPECT_EQ(ids(now().commonOptionals), c.common);
    ASSERT_FALSE(reorderable.empty());
    EXPECT_FALSE(std::any_cast<bool>(reorderable.back()));
    if (c.sent) {
      EXPECT_TRUE(waitFor([&] { return sentTo(kTdSave) == sent + 1; }));
    }
    drain(100);
    EXPECT_EQ(sentTo(kTdSave), sent + (c.sent ? 1 : 0));
  }
}

TEST_F(TodoPageTest, SaveWritesTheCacheFirstAndThePeerGetsTheIds) {
  struct Case {
    const char* name;
    Json route;  // of the save call
    bool toast;
  };
  const Case cases[] = {
      {"saved", Json{{"json", tdEnvelope(nullptr)}}, true},
      {"refused", Json{{"fail", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageUtil::_ins().removeValue(ImWorkbenchManager::kCacheKey);
    serveCommonABC();
    rest().route(kTdSave, c.route);
    // The last case's toast has gone.
    advance(ToastUtils::kDefaultDurationMs + 1000);
    home.toasts.clear();
    ASSERT_FALSE(toasts().contains(QStringLiteral("保存成功")));
    openWorkbench();
    enterEditMode();
    drag(0, 0, 2);
    tap(1, 1);  // D joins the common group
    const std::size_t sent = sentTo(kTdSave);
    header(TodoHeaderItems::SAVE);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(now().isReorderable);
    // Written before the request has been answered.
    EXPECT_EQ(cachedCommonIds(), std::vector<std::int64_t>({2, 3, 1, 4}));
    // The event loop runs while waiting: the request goes out from it.
    ASSERT_TRUE(waitFor([&] { return sentTo(kTdSave) == sent + 1; }));
    const auto requests = rest().requestsTo(kTdSave);
    const Json body = Json::parse(requests.back().value("body", std::string("{}")));
    EXPECT_EQ(body["workbenchEntryIds"], Json::array({2, 3, 1, 4}));
    EXPECT_EQ(body["username"], "demo");
    if (c.toast) {
      EXPECT_TRUE(toastShown(QStringLiteral("保存成功")));
    } else {
      drain();
      EXPECT_FALSE(toasts().contains(QStringLiteral("保存成功")));
    }
    EXPECT_EQ(ids(now().workBenchConfigs[0].children.value()),
              std::vector<std::int64_t>({2, 3, 1, 4}));
    EXPECT_EQ(cachedCommonIds(), std::vector<std::int64_t>({2, 3, 1, 4}));
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(TodoPageTest, AnEmptyServerAnswerFallsBackToTheCache) {
  const std::string cachedList = Json::array({group(1, "常用", Json::array({entry(1, "A")}), 1),
                                              group(2, "人事", Json::array({entry(2, "B")}))})
                                     .dump();
  struct Case {
    const char* name;
    std::optional<std::string> cache;
    Json answer;
    std::size_t groups;
  };
  const Case cases[] = {
      {"empty answer, cached list", cachedList, Json::array(), 2},
      {"no data, cached list", cachedList, nullptr, 2},
      {"groups that are no groups, cached list", cachedList, Json::array({1}), 2},
      {"empty answer, no cache", std::nullopt, Json::array(), 0},
      {"empty answer, cache not JSON", std::string("[{\"id\":"), Json::array(), 0},
      {"empty answer, cache a map", std::string("{\"id\":1}"), Json::array(), 0},
      {"empty answer, cache a list of numbers", std::string("[1,2]"), Json::array(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cache)
      StorageUtil::_ins().putString(ImWorkbenchManager::kCacheKey,
                                    QString::fromStdString(*c.cache));
    else
      StorageUtil::_ins().removeValue(ImWorkbenchManager::kCacheKey);
    rest().route(kTdConfigs, {{"json", tdEnvelope(c.answer)}});
    openWorkbench();
    EXPECT_EQ(now().workBenchConfigs.size(), c.groups);
    EXPECT_EQ(
        nav->currentWidget()->findChildren<QFrame*>(QRegularExpression("^todoCard\\d+$")).size(),
        qsizetype(c.groups));
    // The fallback leaves the cache as it was.
    EXPECT_EQ(StorageUtil::_ins().getString(ImWorkbenchManager::kCacheKey).has_value(),
              c.cache.has_value());
    nav->pop();
    testing_support::settle(20);
  }
  // A non-empty answer replaces the cache.
  serveCommonABC();
  openWorkbench();
  EXPECT_EQ(cachedCommonIds(), std::vector<std::int64_t>({1, 2, 3}));
  EXPECT_EQ(ImWorkbenchManager::instance().getWorkbenchDataV2Local().size(), 2u);
}

TEST_F(TodoPageTest, EntriesOpenThroughTheDispatcherAndALongPressStartsEditing) {
  serve(Json::array({group(1, "常用",
                           Json::array({entry(1, "A"), entry(2, "本地", "", "file:///etc/passwd"),
                                        entry(3, "脚本", "", "javascript:alert(1)")}),
                           1)}));
  openWorkbench();
  tap(0, 0);
  tap(0, 1);
  tap(0, 2);
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  drain(50);
  EXPECT_EQ(opened, QStringList({QString::fromStdString(base() + "/apps/1")}));
  EXPECT_FALSE(now().isReorderable);
  // A long press on any entry enters edit mode.
  auto& reorderable = listenTo("update_todo_reorderable");
  QPointer<QWidget> c = cell(0, 1);
  ASSERT_NE(c, nullptr);
  const QPoint at = c->mapToGlobal(c->rect().center());
  press(c, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  clock.advance(TodoEntryCell::kLongPressMs);
  testing_support::settle(10);
  EXPECT_TRUE(now().isReorderable);
  ASSERT_EQ(reorderable.size(), 1u);
  EXPECT_TRUE(std::any_cast<bool>(reorderable[0]));
  // The release that ends the press opens nothing.
  if (c)
    press(c, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  drain(50);
  EXPECT_EQ(opened.size(), 1);
  // Leaving the page removes its listeners.
  const std::size_t listening = EventBus::instance().listenerCount("save_todo_reorderable");
  nav->pop();
  testing_support::settle(20);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(EventBus::instance().listenerCount("save_todo_reorderable"), listening - 1);
}

TEST(TodoCache, DecodingTakesOnlyAJsonListOfGroups) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t groups;
  };
  const Case cases[] = {
      {"two groups", R"([{"id":1,"children":[{"id":5}]},{"id":2}])", 2},
      {"empty text", "", 0},
      {"cut short", R"([{"id":1)", 0},
      {"a map", R"({"id":1})", 0},
      {"a text", R"("groups")", 0},
      {"a group with a text id", R"([{"id":"1"}])", 0},
      {"entries not a list", R"([{"children":{"id":5}}])", 0},
      {"an entry with a numeric name", R"([{"children":[{"entranceName":5}]}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImWorkbenchManager::decodeGroups(QString::fromUtf8(c.text)).size(), c.groups);
  }
}

}  // namespace
