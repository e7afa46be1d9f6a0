// The workbench offscreen against the REST peer: the cached groups at once and the server's
// three seconds later, the casting entry last in the first group, the pages opened inside the
// window as tabs (opened, reused, closed left, in the middle and last), entries handed to the
// system without the preference, the casting entry's dialog and its bridge call, and a cache
// that is not a list dropped.
#include "page_pc/workbench_pc/workbench_pc_component.h"

#include "generated/l10n.h"
#include "manager/common_bridge_manager.h"
#include "testing/rest_widget_fixture.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/url_utils.h"

#include "platform/channel/channel.h"
#include "platform/plaintext/testing/shown_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "suite_test_path.h"

namespace {

using testing_support::pumpUntil;
using testing_support::settle;

struct WbHostState {
  WorkbenchPcState bench;
};

class WbHostView : public platform::pages::View<WbHostState> {
 public:
  void build() override {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(slot("SLOT_WORK_BENCH_COMPONENT"));
  }
  void render(const WbHostState&) override {}
};

class WorkbenchPcTest : public testing_support::RestCallsWidgetTest {
 protected:
  void SetUp() override {
    RestCallsWidgetTest::SetUp();
    PCWebViewControl::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    CommonBridgeManager::setMessengerForTest(&messenger);
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler([this](const platform::channel::MethodCall& call,
                                     platform::channel::MethodResult r) {
          const QVariantMap m = call.arguments.toMap();
          QString line = call.method;
          for (const char* k : {"url", "identifier", "left", "top", "right", "bottom", "isPopup"})
            if (m.contains(k))
              line += QStringLiteral(" %1=%2").arg(k, m.value(k).toString());
          webCalls << line;
          if (call.method == QLatin1String("showWebView"))
            r.success(QVariantMap{{"tag", nextTag++}});
          else
            r.success();
        });
    platform::channel::MethodChannel(messenger,
                                     QStringLiteral("com.mbelmo.vantleZorvi/common_bridge"))
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              bridgeCalls << call.method;
              r.success(bridgeAnswer);
            });
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened << u.toString();
      return true;
    });
    StorageUtil::_ins().putString(
        "navData",
        qs(J{{"imConfig", {{"foundConfigUrl", base().toStdString() + "/found/config.belmo"}}}}
               .dump()),
        true);
    logListener = Log::addRecordListener([this](const LogRecord& r) { logLines << r.message; });
  }
  void TearDown() override {
    Log::removeRecordListener(logListener);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w))
        d->done(0);
    root.reset();
    settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UrlUtils::setOpenerForTest({});
    CommonBridgeManager::setMessengerForTest(nullptr);
    PCWebViewControl::resetForTest();
    RestCallsWidgetTest::TearDown();
  }
  void open(bool show = true) {
    auto page = std::make_shared<platform::pages::Page<WbHostState>>();
    page->initState = [](const QVariantMap&) { return WbHostState{}; };
    page->addSlot<WorkbenchPcState>(
        "SLOT_WORK_BENCH_COMPONENT", WorkBenchComponent::create(),
        {[](const WbHostState& h) { return h.bench; },
         [](WbHostState& h, const WorkbenchPcState& b) { h.bench = b; }});
    page->view = platform::pages::viewOf<WbHostState, WbHostView>();
    root.reset(page->build());
    root->resize(900, 600);
    if (show)
      root->show();
    settle(10);
  }
  platform::pages::View<WbHostState>* view() {
    return static_cast<platform::pages::View<WbHostState>*>(root.get());
  }
  WorkbenchPcState state() { return view()->context().state().bench; }
  void dispatch(const platform::pages::Action& a) {
    view()->dispatch(a);
    settle(5);
  }
  // The server's groups, with the casting entry, once the delayed fetch has run.
  void fetched() {
    clock_.advance(WorkBenchComponent::kFetchDelayMs);
    ASSERT_TRUE(pumpUntil([&] { return state().sideBarList.size() == 3; }));
    settle(10);
  }
  void tap(const QString& name) {
    auto* w = root->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle(10);
  }
  // Tab `index` selected and `calls` web view calls made since the last clear.
  bool shown(int index, int calls) {
    return pumpUntil([&] { return state().titleTabIndex == index && webCalls.size() >= calls; });
  }
  std::vector<std::string> tabTitles() {
    std::vector<std::string> out;
    for (const auto& t : state().titleTabs)
      out.push_back(t.title.value_or("?"));
    return out;
  }
  void shot(const QString& name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    root->grab().save(out + "/" + name);
  }
  static std::vector<std::string> names(const WorkBenchData& g) {
    std::vector<std::string> out;
    for (const Member& m : g.members.value_or(std::vector<Member>{}))
      out.push_back(m.memberName.value_or("?") + "|" + m.memberAction.value_or("?").substr(0, 6));
    return out;
  }

  platform::channel::Messenger messenger;
  std::unique_ptr<QWidget> root;
  QStringList webCalls, bridgeCalls, opened, logLines;
  QVariant bridgeAnswer;  // what the bridge answers every call with
  int nextTag = 7;
  int logListener = 0;
};

TEST_F(WorkbenchPcTest, TheCacheShowsAtOnceAndTheServerThreeSecondsLater) {
  const J cached = J::array({{{"groupName", "缓存组"},
                              {"groupId", 5},
                              {"groupIcon", ""},
                              {"members",
                               {{{"memberName", "旧应用"},
                                 {"memberAction", "https://old.test.zorvi/app"},
                                 {"memberId", 1},
                                 {"memberIcon", ""}}}}},
                             {{"groupName", "无条目"}, {"groupId", 6}}});
  StorageUtil::_ins().putString("work_bench_data", qs(cached.dump()));
  open();
  WorkbenchPcState s = state();
  ASSERT_EQ(s.sideBarList.size(), 2u);
  EXPECT_EQ(names(s.sideBarList[0]), (std::vector<std::string>{"旧应用|https:", "投屏|toupin"}));
  EXPECT_FALSE(s.sideBarList[1].members) << "a group without a list gets none";
  EXPECT_TRUE(sent("/found/config.belmo").empty());
  clock_.advance(WorkBenchComponent::kFetchDelayMs - 1);
  settle(20);
  EXPECT_TRUE(sent("/found/config.belmo").empty()) << "asked before 3 s";
  fetched();
  EXPECT_EQ(sent("/found/config.belmo").size(), 1u);
  s = state();
  EXPECT_EQ(s.sideBarList[0].groupName, std::string("常用"));
  // The client's casting entry is the last of the first group; the server's own stays where it is.
  const std::vector<Member>& first = *s.sideBarList[0].members;
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first.back().memberAction, std::string("touping"));
  EXPECT_EQ(first.back().memberId, 9999);
  EXPECT_EQ(first.back().memberName, std::string("投屏"));
  EXPECT_EQ(names(s.sideBarList[1]).back(), "会议投屏|toupin");
  // The grid shows the first group, a tap on a group shows its own.
  EXPECT_NE(root->findChild<QWidget*>("workbenchEntry3"), nullptr);
  shot("workbench_groups.png");
  tap("workbenchGroup2");
  EXPECT_EQ(state().sideBarIndex, 2);
  EXPECT_EQ(root->findChild<QWidget*>("workbenchEntry0"), nullptr) << "a group without entries";
  tap("workbenchGroup1");
  EXPECT_NE(root->findChild<QWidget*>("workbenchEntry1"), nullptr);
  EXPECT_EQ(root->findChild<QWidget*>("workbenchEntry2"), nullptr);
}

// The groups' and entries' names come from the server: the panel shows them as the text they are.
TEST_F(WorkbenchPcTest, GroupAndEntryNamesAreShownAsTheTextTheyAre) {
  namespace pt = platform::plaintext::testing;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    const J cached = J::array({{{"groupName", text.toStdString()},
                                {"groupId", 5},
                                {"groupIcon", ""},
                                {"members",
                                 {{{"memberName", text.toStdString()},
                                   {"memberAction", "https://app.test.zorvi/x"},
                                   {"memberId", 1},
                                   {"memberIcon", ""}}}}}});
    StorageUtil::_ins().putString("work_bench_data", qs(cached.dump()));
    open();
    ASSERT_EQ(state().sideBarList.size(), 1u);
    const pt::ShownText read = pt::shownText(root.get(), text);
    EXPECT_GE(read.labels, 2) << "the group's name and the entry's";
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    root.reset();
    settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A page closed before the delayed fetch leaves nothing waiting on the clock
// (a suspended fetch would hold the page's context for good once its timer is
// dropped) and asks the server nothing.
TEST_F(WorkbenchPcTest, APageClosedBeforeTheDelayLeavesNothingOnTheClockAndAsksNothing) {
  const std::size_t pendingBefore = clock_.pending();
  const std::size_t fetchesBefore = sent("/found/config.belmo").size();
  open();
  ASSERT_GT(clock_.pending(), pendingBefore) << "the delayed fetch waits on the clock";
  root.reset();
  settle(10);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The closing's own short timers run out first.
  clock_.advance(WorkBenchComponent::kFetchDelayMs / 10);
  settle(20);
  EXPECT_EQ(clock_.pending(), pendingBefore) << "a timer of the closed page still waits";
  clock_.advance(WorkBenchComponent::kFetchDelayMs);
  settle(20);
  EXPECT_EQ(sent("/found/config.belmo").size(), fetchesBefore);
}

// The groups arrive while the panel is hidden (it is built with the home); once shown, its rows
// hold as many cells as its width takes.
TEST_F(WorkbenchPcTest, GroupsThatCameWhileHiddenFillTheRowsOnceShown) {
  open(/*show=*/false);
  fetched();
  root->show();
  settle(20);
  auto* first = root->findChild<QWidget*>(QStringLiteral("workbenchEntry0"));
  auto* second = root->findChild<QWidget*>(QStringLiteral("workbenchEntry1"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->mapTo(root.get(), QPoint()).y(), first->mapTo(root.get(), QPoint()).y());
  EXPECT_GT(second->mapTo(root.get(), QPoint()).x(), first->mapTo(root.get(), QPoint()).x());
  EXPECT_LE(first->width(), 120);
}

TEST_F(WorkbenchPcTest, ACacheThatIsNotAListIsDroppedAndTheServerStillAsked) {
  for (const char* text : {"{\"groupName\":\"x\"}", "not json", "[1, 2]"}) {
    SCOPED_TRACE(text);
    StorageUtil::_ins().putString("work_bench_data", QString::fromUtf8(text));
    logLines.clear();
    open();
    EXPECT_TRUE(state().sideBarList.empty());
    EXPECT_EQ(logLines.filter(QStringLiteral("工作台缓存")).size(), 1)
        << logLines.join("\n").toStdString();
    fetched();
    root.reset();
    settle(5);
  }
}

TEST_F(WorkbenchPcTest, WithinTheAppPagesOpenAsTabsAndCloseLeftMiddleAndLast) {
  // The home tab's title is the language's "discover".
  const std::string home = S::current().discover().toStdString();
  StorageUtil::_ins().putBool("open_oa_within_app", true);
  open();
  fetched();
  // Open: the first page gives [home, page] with the page selected.
  tap("workbenchEntry0");
  ASSERT_TRUE(shown(1, 2));
  EXPECT_EQ(tabTitles(), (std::vector<std::string>{home, "审批"}));
  EXPECT_EQ(webCalls,
            QStringList({"showWebView url=" + base() +
                             "/apps/approve left=66 top=40 right=0 bottom=0 isPopup=false",
                         "showViewWithIdentifier identifier=7"}));
  EXPECT_FALSE(state().titleTabs[0].canClose.value_or(true));
  EXPECT_EQ(state().titleTabs[1].pageId, 7);
  ASSERT_TRUE(root->findChild<QWidget*>("workbenchTabs")->isVisible());
  shot("workbench_tabs.png");
  tap("workbenchEntry1");
  ASSERT_TRUE(shown(2, 4));
  tap("workbenchEntry2");
  ASSERT_TRUE(shown(3, 6));
  EXPECT_EQ(tabTitles(), (std::vector<std::string>{home, "审批", "报销", "会议室"}));
  // Reuse: the same address selects its tab, no second view.
  tap("workbenchTab0");
  ASSERT_TRUE(shown(0, 7));
  EXPECT_EQ(webCalls.last(), "hideAllWebView");
  webCalls.clear();
  tap("workbenchEntry0");
  ASSERT_TRUE(shown(1, 1));
  EXPECT_EQ(webCalls, QStringList({"showViewWithIdentifier identifier=7"}));
  EXPECT_EQ(tabTitles().size(), 4u);

  struct Case {
    const char* name;
    int selected;
    int close;
    std::vector<std::string> tabs;
    int index;
    QString closed;
    QString then;
  };
  const Case cases[] = {
      // [home, 审批(7), 报销(8), 会议室(9)]
      {"left of the selected tab",
       3,
       1,
       {home, "报销", "会议室"},
       2,
       "7",
       "showViewWithIdentifier identifier=9"},
      {"the selected one in the middle",
       1,
       1,
       {home, "会议室"},
       1,
       "8",
       "showViewWithIdentifier identifier=9"},
      {"the selected last one leaves the home tab alone: the strip goes",
       1,
       1,
       {},
       0,
       "9",
       "hideAllWebView"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap(QStringLiteral("workbenchTab%1").arg(c.selected));
    ASSERT_TRUE(shown(c.selected, 1));
    webCalls.clear();
    tap(QStringLiteral("workbenchTabClose%1").arg(c.close));
    ASSERT_TRUE(pumpUntil([&] { return webCalls.size() >= 2; }));
    EXPECT_EQ(webCalls, QStringList({"closeWebView identifier=" + c.closed, c.then}));
    EXPECT_EQ(tabTitles(), c.tabs);
    EXPECT_EQ(state().titleTabIndex, c.index);
  }
  EXPECT_FALSE(root->findChild<QWidget*>("workbenchTabs")->isVisible());

  // A tab right of the selected one: the home tab stays even when it is left alone.
  tap("workbenchEntry0");
  ASSERT_TRUE(shown(1, 2));
  tap("workbenchTab0");
  ASSERT_TRUE(shown(0, 3));
  tap("workbenchTabClose1");
  ASSERT_TRUE(pumpUntil([&] { return tabTitles().size() == 1; }));
  EXPECT_EQ(tabTitles(), std::vector<std::string>{home});
  EXPECT_EQ(state().titleTabIndex, 0);
  EXPECT_TRUE(opened.isEmpty()) << "nothing went to the browser";
}

TEST_F(WorkbenchPcTest, ReturningShowsTheSelectedPageAndFetchesWhenEmpty) {
  StorageUtil::_ins().putBool("open_oa_within_app", true);
  open();
  // No groups yet: showing the panel fetches at once.
  dispatch(WorkbenchPcActionCreator::setSelectedWebViewShow());
  ASSERT_TRUE(pumpUntil([&] { return state().sideBarList.size() == 3; }));
  EXPECT_TRUE(webCalls.isEmpty()) << "the home tab has no view to show";
  settle(10);
  tap("workbenchEntry1");
  ASSERT_TRUE(shown(1, 2));
  webCalls.clear();
  const std::size_t before = sent("/found/config.belmo").size();
  dispatch(WorkbenchPcActionCreator::setSelectedWebViewShow());
  ASSERT_TRUE(pumpUntil([&] { return !webCalls.isEmpty(); }));
  EXPECT_EQ(webCalls, QStringList({"showViewWithIdentifier identifier=7"}));
  EXPECT_EQ(sent("/found/config.belmo").size(), before) << "groups shown: no fetch";
}

TEST_F(WorkbenchPcTest, WithoutThePreferenceAnEntryGoesToTheSystem) {
  open();
  fetched();
  tap("workbenchEntry1");
  ASSERT_TRUE(pumpUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QStringList({base() + "/apps/expense"}));
  EXPECT_TRUE(webCalls.isEmpty());
  EXPECT_TRUE(state().titleTabs.empty());
}

TEST_F(WorkbenchPcTest, TheCastingEntryCopiesTheCodeAndOkStartsTheCastingProgram) {
  StorageUtil::_ins().putString("cast_enterprise_code", "112233", true);
  open();
  fetched();
  QApplication::clipboard()->clear();
  tap("workbenchEntry3");
  QDialog* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    dialog = root->findChild<QDialog*>("castingDialog");
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(QApplication::clipboard()->text(), "112233");
  EXPECT_TRUE(bridgeCalls.isEmpty()) << "nothing starts before 确定";
  dialog->grab().save(QString(SUITE_BINARY_DIR) + "/screenshots/workbench_casting_dialog.png");
  auto* ok = dialog->findChild<QPushButton*>("castingOk");
  ASSERT_NE(ok, nullptr);
  // The plug-in finds no casting program: the dialog says so and stays.
  bridgeAnswer = false;
  ok->click();
  auto* text = dialog->findChild<QLabel*>("castingText");
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return text->text().contains("没有找到Varnisk云投屏程序"); }));
  EXPECT_TRUE(text->text().contains("112233"));
  EXPECT_TRUE(dialog->isVisible());
  // Started: the dialog closes.
  bridgeAnswer = true;
  QPointer<QDialog> shown(dialog);
  ok->click();
  ASSERT_TRUE(pumpUntil([&] { return bridgeCalls.size() == 2; }));
  EXPECT_EQ(bridgeCalls, QStringList({"openmivro", "openmivro"}));
  ASSERT_TRUE(pumpUntil([&] { return !shown || !shown->isVisible(); }));
}

}  // namespace
