#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/pages/page.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform::pages;
using platform::async::Clock;
using platform::async::ManualClock;
using platform::async::sleepFor;

namespace {

// --- A small page: "load" waits 100 ms, then dispatches "loaded" with a text.
struct LoadState {
  std::string text = "idle";
  int loads = 0;
};

struct Probe {
  int renders = 0;
  int builds = 0;
  int disposed = 0;
  int reductions = 0;
  std::vector<std::string> effectStates;
};
Probe* probe = nullptr;

class LoadView : public View<LoadState> {
 public:
  void build() override {
    ++probe->builds;
    label = new QLabel(this);
  }
  void render(const LoadState& s) override {
    ++probe->renders;
    label->setText(QString::fromStdString(s.text));
  }
  QLabel* label = nullptr;
};

std::shared_ptr<Page<LoadState>> makeLoadPage() {
  auto page = std::make_shared<Page<LoadState>>();
  page->initState = [](const QVariantMap& args) {
    LoadState s;
    s.text = args.value("start", "idle").toString().toStdString();
    return s;
  };
  page->reducers.on("loaded", [](const LoadState& s, const Action& a) {
    ++probe->reductions;
    LoadState c = s;
    c.text = a.as<std::string>();
    ++c.loads;
    return c;
  });
  page->effects
      .on("load",
          [](const Action& a, const Context<LoadState>& ctx) -> QCoro::Task<> {
            co_await sleepFor(100);
            // The action and context are still valid after the wait.
            ctx.dispatch(makeAction("loaded", a.as<std::string>()));
            probe->effectStates.push_back(ctx.state().text);
          })
      .on(Lifecycle::dispose, [](const Action&, const Context<LoadState>&) { ++probe->disposed; });
  page->view = viewOf<LoadState, LoadView>();
  return page;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = &p;
    Clock::setCurrent(&clock);
    platform::async::setUnhandledHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        errors.push_back(ex.what());
      }
    });
  }
  void TearDown() override {
    platform::async::setUnhandledHandler(nullptr);
    Clock::setCurrent(nullptr);
    probe = nullptr;
  }
  ManualClock clock;
  Probe p;
  std::vector<std::string> errors;
};

TEST_F(PageTest, EffectAwaitsTimerDispatchesAndViewRerendersInPlace) {
  auto page = makeLoadPage();
  std::unique_ptr<View<LoadState>> w(page->build({{"start", "hello"}}));
  auto* view = static_cast<LoadView*>(w.get());
  QLabel* label = view->label;
  EXPECT_EQ(label->text(), "hello");
  EXPECT_EQ(p.builds, 1);
  EXPECT_EQ(p.renders, 1);

  w->dispatch(makeAction("load", std::string("first")));
  EXPECT_EQ(label->text(), "hello");  // nothing until the timer fires
  clock.advance(99);
  EXPECT_EQ(p.reductions, 0);
  clock.advance(1);
  EXPECT_EQ(label->text(), "first");
  EXPECT_EQ(w->context().state().loads, 1);
  EXPECT_EQ(p.effectStates, std::vector<std::string>{"first"});

  w->dispatch(makeAction("load", std::string("second")));
  clock.advance(100);
  EXPECT_EQ(label->text(), "second");
  // Re-rendered in place: same widgets, built once, one render per change.
  EXPECT_EQ(view->label, label);
  EXPECT_EQ(p.builds, 1);
  EXPECT_EQ(p.renders, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PageTest, DispatchAfterDisposeIsDropped) {
  auto page = makeLoadPage();
  auto* w = page->build();
  Context<LoadState> kept = w->context();
  w->dispatch(makeAction("load", std::string("late")));
  delete w;  // the page goes while its effect waits
  EXPECT_EQ(p.disposed, 1);
  EXPECT_FALSE(kept.isAlive());
  EXPECT_EQ(kept.widget(), nullptr);

  clock.advance(100);
  EXPECT_EQ(p.reductions, 0);  // the late dispatch did nothing
  ASSERT_EQ(p.effectStates.size(), 1u);
  EXPECT_EQ(p.effectStates[0], "idle");  // last state is still readable
  kept.dispatch(makeAction("loaded", std::string("x")));
  EXPECT_EQ(p.reductions, 0);
  EXPECT_TRUE(errors.empty());
}

// A child that dispatches when it loses the focus, in a page whose root is a shown window.
class FocusOutEdit : public QLineEdit {
 public:
  std::function<void()> onFocusOut;

 protected:
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (onFocusOut)
      onFocusOut();
  }
};

class FocusView : public View<LoadState> {
 public:
  void build() override {
    ++probe->builds;
    auto* l = new QVBoxLayout(this);
    edit = new FocusOutEdit;
    edit->onFocusOut = [this] { dispatch(makeAction("loaded", std::string("focus left"))); };
    l->addWidget(edit);
    label = new QLabel(this);
    l->addWidget(label);
  }
  void render(const LoadState& s) override {
    ++probe->renders;
    label->setText(QString::fromStdString(s.text));
  }
  FocusOutEdit* edit = nullptr;
  QLabel* label = nullptr;
};

// Deleting a shown page whose focused child dispatches on losing the focus: the page ends first,
// so the window's closing renders nothing into views already destroyed.
TEST_F(PageTest, ClosingAShownPageEndsItBeforeTheFocusMoves) {
  auto page = makeLoadPage();
  page->view = viewOf<LoadState, FocusView>();
  auto* w = page->build();
  w->show();
  QApplication::setActiveWindow(w);
  static_cast<FocusView*>(w)->edit->setFocus();
  QApplication::processEvents();
  static_cast<FocusView*>(w)->edit->clearFocus();
  EXPECT_EQ(p.reductions, 1) << "a focus change of the living page dispatches";
  static_cast<FocusView*>(w)->edit->setFocus();
  QApplication::processEvents();
  const int renders = p.renders;
  delete w;
  EXPECT_EQ(p.disposed, 1);
  EXPECT_EQ(p.reductions, 1);
  EXPECT_EQ(p.renders, renders);
}

TEST_F(PageTest, EachBuildIsAFreshInstance) {
  auto page = makeLoadPage();
  std::unique_ptr<View<LoadState>> a(page->build());
  std::unique_ptr<View<LoadState>> b(page->build({{"start", "b"}}));
  a->dispatch(makeAction("loaded", std::string("only a")));
  EXPECT_EQ(a->context().state().text, "only a");
  EXPECT_EQ(b->context().state().text, "b");
}

TEST_F(PageTest, EffectErrorsReachTheUnhandledHandler) {
  auto page = makeLoadPage();
  std::unique_ptr<View<LoadState>> w(page->build());
  // The effect's reducer gets a payload of the wrong type after the wait.
  page->effects.on("bad", [](const Action&, const Context<LoadState>& ctx) -> QCoro::Task<> {
    co_await sleepFor(1);
    ctx.dispatch(makeAction("loaded", 42));
  });
  w->dispatch(makeAction("bad"));
  clock.advance(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(w->context().state().text, "idle");
}

// --- Components in slots, through connectors.
struct Badge {
  int count = 0;
};
struct Host {
  std::string title = "host";
  Badge left;
  Badge right;
};

struct SlotProbe {
  std::vector<std::string> log;
};
SlotProbe* slotProbe = nullptr;

class BadgeView : public View<Badge> {
 public:
  void build() override { label = new QLabel(this); }
  void render(const Badge& b) override { label->setNum(b.count); }
  QLabel* label = nullptr;
};

class HostView : public View<Host> {
 public:
  void build() override {
    auto* layout = new QVBoxLayout(this);
    title = new QLabel(this);
    layout->addWidget(title);
    layout->addWidget(slot("left"));  // placed by the view
    // "right" is left to the framework to parent.
  }
  void render(const Host& h) override { title->setText(QString::fromStdString(h.title)); }
  QLabel* title = nullptr;
};

TEST_F(PageTest, ComponentsReduceTheirSubStateAndRenderTheirViews) {
  SlotProbe sp;
  slotProbe = &sp;
  auto badge = std::make_shared<Component<Badge>>();
  badge->reducers.on("bump", [](const Badge& b, const Action& a) {
    Badge c = b;
    c.count += a.as<int>();
    return c;
  });
  badge->effects
      .on(Lifecycle::initState,
          [](const Action&, const Context<Badge>& ctx) {
            slotProbe->log.push_back("badge start " + std::to_string(ctx.state().count));
          })
      .on("bump", [](const Action&, const Context<Badge>& ctx) {
        slotProbe->log.push_back("badge sees " + std::to_string(ctx.state().count));
      });
  badge->view = viewOf<Badge, BadgeView>();

  auto page = std::make_shared<Page<Host>>();
  page->initState = [](const QVariantMap&) { return Host{"host", {1}, {10}}; };
  page->effects.on(Lifecycle::initState, [](const Action&, const Context<Host>&) {
    slotProbe->log.push_back("host start");
  });
  page->addSlot<Badge>("left", badge,
                       Connector<Host, Badge>{[](const Host& h) { return h.left; },
                                              [](Host& h, const Badge& b) { h.left = b; }});
  // Read-only connector: the component shows the state but cannot change it.
  page->addSlot<Badge>("right", badge,
                       Connector<Host, Badge>{[](const Host& h) { return h.right; }, {}});
  page->view = viewOf<Host, HostView>();

  std::unique_ptr<View<Host>> w(page->build());
  auto* left = static_cast<BadgeView*>(w->slot("left"));
  auto* right = static_cast<BadgeView*>(w->slot("right"));
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->parentWidget(), w.get());
  EXPECT_EQ(right->parentWidget(), w.get());
  EXPECT_EQ(w->slot("missing"), nullptr);
  EXPECT_EQ(left->label->text(), "1");
  EXPECT_EQ(right->label->text(), "10");
  EXPECT_EQ(sp.log, (std::vector<std::string>{"host start", "badge start 1", "badge start 10"}));

  sp.log.clear();
  left->dispatch(makeAction("bump", 5));  // a component's dispatch reaches the whole page
  EXPECT_EQ(w->context().state().left.count, 6);
  EXPECT_EQ(w->context().state().right.count, 10);
  EXPECT_EQ(left->label->text(), "6");
  EXPECT_EQ(right->label->text(), "10");
  // Effects run after the reducers, each seeing its own sub-state.
  EXPECT_EQ(sp.log, (std::vector<std::string>{"badge sees 6", "badge sees 10"}));
  slotProbe = nullptr;
}

// --- A render whose widget signal dispatches: a tab bar set from the state
// reports the pick (as a user's click would), and the page's next view reads
// the state after it.
struct Tabs {
  int tab = 2;
  std::string title = std::string(64, 'a');  // on the heap, not inside the state
  int picks = 0;
};
struct TabsProbe {
  int depth = 0;
  int deepest = 0;
  std::vector<std::string> titles;  // what the title view rendered, in order
};
TabsProbe* tabsProbe = nullptr;

class PickerView : public View<Tabs> {
 public:
  void build() override {
    bar = new QTabBar(this);
    for (const char* t : {"all", "photos", "files"})
      bar->addTab(QString::fromLatin1(t));
    bar->setCurrentIndex(2);
    connect(bar, &QTabBar::currentChanged, this,
            [this](int i) { dispatch(makeAction("picked", i)); });
  }
  void render(const Tabs& s) override {
    const int depth = ++tabsProbe->depth;
    tabsProbe->deepest = std::max(tabsProbe->deepest, depth);
    bar->setCurrentIndex(s.tab);
    --tabsProbe->depth;
  }
  QTabBar* bar = nullptr;
};

class TitleView : public View<Tabs> {
 public:
  void build() override { label = new QLabel(this); }
  void render(const Tabs& s) override {
    const int depth = ++tabsProbe->depth;
    tabsProbe->deepest = std::max(tabsProbe->deepest, depth);
    tabsProbe->titles.push_back(s.title);
    label->setText(QString::fromStdString(s.title));
    --tabsProbe->depth;
  }
  QLabel* label = nullptr;
};

class TabsHostView : public View<Tabs> {
 public:
  void render(const Tabs&) override {}
};

TEST_F(PageTest, ADispatchFromInsideARenderLeavesEveryViewOnTheNewestState) {
  TabsProbe tp;
  tabsProbe = &tp;
  const auto whole = [](const Tabs& t) { return t; };
  auto picker = std::make_shared<Component<Tabs>>();
  picker->view = viewOf<Tabs, PickerView>();
  auto title = std::make_shared<Component<Tabs>>();
  title->view = viewOf<Tabs, TitleView>();
  auto page = std::make_shared<Page<Tabs>>();
  page->addSlot<Tabs>("picker", picker, Connector<Tabs, Tabs>{whole, {}});
  page->addSlot<Tabs>("title", title, Connector<Tabs, Tabs>{whole, {}});
  page->reducers
      .on("reset",
          [](const Tabs& s, const Action&) {
            Tabs n = s;
            n.tab = 0;
            n.title = std::string(64, 'r');
            return n;
          })
      .on("picked", [](const Tabs& s, const Action& a) {
        Tabs n = s;
        n.tab = a.as<int>();
        n.title = std::string(64, 'p') + std::to_string(n.tab);
        ++n.picks;
        return n;
      });
  page->view = viewOf<Tabs, TabsHostView>();
  std::unique_ptr<View<Tabs>> w(page->build());
  auto* shown = static_cast<TitleView*>(w->slot("title"));
  tp.titles.clear();

  // The reset moves the bar while the picker renders; its signal dispatches
  // "picked" before the title view has rendered the reset.
  w->dispatch(makeAction("reset"));
  const Tabs now = w->context().state();
  EXPECT_EQ(now.picks, 1);
  EXPECT_EQ(now.title, std::string(64, 'p') + "0");
  // The title view ends on the newest state, and no render ran inside another.
  EXPECT_EQ(shown->label->text().toStdString(), now.title);
  ASSERT_FALSE(tp.titles.empty());
  EXPECT_EQ(tp.titles.back(), now.title);
  EXPECT_EQ(tp.deepest, 1);
  tabsProbe = nullptr;
}

// --- The global store feeding connected pages.
struct GState {
  std::optional<int> themeMode;
  std::string loginStatus = "disconnected";
};
struct ConnectedState {
  std::optional<int> themeMode;
  std::string loginStatus = "disconnected";
  std::string name = "p";
};

class ConnectedView : public View<ConnectedState> {
 public:
  void build() override { label = new QLabel(this); }
  void render(const ConnectedState& s) override {
    ++renders;
    label->setText(QString::fromStdString(s.loginStatus));
  }
  QLabel* label = nullptr;
  int renders = 0;
};

TEST_F(PageTest, GlobalStoreChangesReachConnectedPages) {
  ReducerTable<GState> r;
  r.on("login", [](const GState& s, const Action& a) {
     GState c = s;
     c.loginStatus = a.as<std::string>();
     return c;
   }).on("theme", [](const GState& s, const Action& a) {
    GState c = s;
    c.themeMode = a.as<int>();
    return c;
  });
  auto global = makeStore(GState{}, std::move(r));

  auto page = std::make_shared<Page<ConnectedState>>();
  page->view = viewOf<ConnectedState, ConnectedView>();
  connectGlobalStore(*page, global);

  std::unique_ptr<View<ConnectedState>> a(page->build());
  std::unique_ptr<View<ConnectedState>> b(page->build());
  auto* av = static_cast<ConnectedView*>(a.get());
  EXPECT_EQ(global->listenerCount(), 2u);

  global->dispatch(makeAction("login", std::string("connected")));
  for (auto* v : {a.get(), b.get()}) {
    EXPECT_EQ(v->context().state().loginStatus, "connected");
    EXPECT_EQ(v->context().state().name, "p");
  }
  EXPECT_EQ(av->label->text(), "connected");

  global->dispatch(makeAction("theme", 2));
  EXPECT_EQ(a->context().state().themeMode, 2);
  EXPECT_EQ(a->context().state().loginStatus, "connected");
  // Every change of the global state re-renders, even when the fields match already.
  int before = av->renders;
  global->dispatch(makeAction("theme", 2));
  EXPECT_EQ(av->renders, before + 1);

  a.reset();  // a disposed page stops listening
  EXPECT_EQ(global->listenerCount(), 1u);
  global->dispatch(makeAction("login", std::string("updating")));
  EXPECT_EQ(b->context().state().loginStatus, "updating");

  // A page whose state lacks the global fields is not connected.
  auto plain = std::make_shared<Page<LoadState>>();
  connectGlobalStore(*plain, global);
  plain->view = viewOf<LoadState, LoadView>();
  std::unique_ptr<View<LoadState>> c(plain->build());
  EXPECT_EQ(global->listenerCount(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  // Gui tests draw offscreen unless told otherwise (test discovery runs them too).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
