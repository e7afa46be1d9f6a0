#include "platform/pages/store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform::pages;

namespace {

struct Counter {
  int n = 0;
  std::string label;
};

std::shared_ptr<Store<Counter>> counterStore() {
  ReducerTable<Counter> r;
  r.on("add", [](const Counter& s, const Action& a) {
     Counter c = s;
     c.n += a.as<int>();
     return c;
   }).on("label", [](const Counter& s, const Action& a) {
    Counter c = s;
    c.label = a.as<std::string>();
    return c;
  });
  return makeStore(Counter{}, std::move(r));
}

TEST(StoreTest, ReducersChangeStateAndNotifyOnlyWhenTheyTakeTheAction) {
  auto store = counterStore();
  int notified = 0;
  auto sub = store->subscribe([&] { ++notified; });

  EXPECT_TRUE(store->dispatch(makeAction("add", 2)));
  EXPECT_TRUE(store->dispatch(makeAction("add", 3)));
  EXPECT_EQ(store->state().n, 5);
  EXPECT_EQ(notified, 2);

  // Unknown action: no change, nobody told.
  EXPECT_FALSE(store->dispatch(makeAction("nope", 1)));
  EXPECT_EQ(store->state().n, 5);
  EXPECT_EQ(notified, 2);
}

TEST(StoreTest, WrongPayloadFailsTheDispatchAndKeepsTheState) {
  auto store = counterStore();
  store->dispatch(makeAction("add", 4));
  int notified = 0;
  auto sub = store->subscribe([&] { ++notified; });
  EXPECT_THROW(store->dispatch(makeAction("add", std::string("4"))), std::bad_any_cast);
  EXPECT_THROW(store->dispatch(makeAction("add")), std::bad_any_cast);
  EXPECT_THROW(store->dispatch(makeAction("add", 4L)), std::bad_any_cast);  // long is not int
  EXPECT_EQ(store->state().n, 4);
  EXPECT_EQ(notified, 0);
}

TEST(StoreTest, SnapshotsSurviveNestedDispatch) {
  auto store = counterStore();
  std::vector<int> seen;
  Subscription sub = store->subscribe([&] {
    auto snap = store->snapshot();
    if (snap->n == 1)
      store->dispatch(makeAction("add", 10));  // nested: replaces the state under us
    seen.push_back(snap->n);                   // still the value we were told about
  });
  store->dispatch(makeAction("add", 1));
  EXPECT_EQ(store->state().n, 11);
  EXPECT_EQ(seen, (std::vector<int>{11, 1}));
}

TEST(StoreTest, SubscriptionsEndByScopeResetOrDuringNotification) {
  auto store = counterStore();
  std::vector<std::string> calls;
  Subscription b;
  Subscription a = store->subscribe([&] {
    calls.push_back("a");
    b.reset();  // removing a later listener mid-notification stops it at once
  });
  b = store->subscribe([&] { calls.push_back("b"); });
  {
    Subscription scoped = store->subscribe([&] { calls.push_back("scoped"); });
    EXPECT_EQ(store->listenerCount(), 3u);
  }
  EXPECT_EQ(store->listenerCount(), 2u);
  store->dispatch(makeAction("add", 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  EXPECT_EQ(store->listenerCount(), 1u);

  // A subscription may outlive its store.
  Subscription late = store->subscribe([] {});
  store.reset();
  late.reset();
  a.reset();
  EXPECT_FALSE(late.active());
}

// The global-store connection rule, for the shapes a page state may take.
struct Global {
  std::optional<int> themeMode;
  std::string loginStatus = "disconnected";
};
struct GlobalOpt {
  std::optional<int> themeMode;
  std::optional<std::string> loginStatus;
};
struct PageState {
  std::optional<int> themeMode;
  std::string loginStatus;
  int other = 7;
};
struct NoGlobals {
  int other = 0;
};

static_assert(CarriesGlobalFields<PageState, Global>);
static_assert(!CarriesGlobalFields<NoGlobals, Global>);

TEST(GlobalFieldsTest, CloneTakesGlobalThemeAndLoginStatus) {
  struct Case {
    const char* name;
    PageState page;
    Global global;
    std::optional<int> theme;
    std::string login;
  };
  const Case cases[] = {
      {"both differ", {std::nullopt, "connecting", 1}, {2, "connected"}, 2, "connected"},
      {"only login differs", {2, "connecting", 1}, {2, "updating"}, 2, "updating"},
      {"only theme differs",
       {1, "connected", 1},
       {std::nullopt, "connected"},
       std::nullopt,
       "connected"},
      {"already equal", {2, "connected", 1}, {2, "connected"}, 2, "connected"},
      {"empty global login", {2, "connected", 1}, {2, ""}, 2, "disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageState out = withGlobalFields(c.page, c.global);
    EXPECT_EQ(out.themeMode, c.theme);
    EXPECT_EQ(out.loginStatus, c.login);
    EXPECT_EQ(out.other, c.page.other);  // the rest of the state is kept
  }
}

TEST(GlobalFieldsTest, AbsentGlobalLoginStatusReadsAsDisconnected) {
  PageState page{1, "connected", 3};
  PageState out = withGlobalFields(page, GlobalOpt{1, std::nullopt});
  EXPECT_EQ(out.loginStatus, "disconnected");
  out = withGlobalFields(page, GlobalOpt{std::nullopt, std::string("update_completed")});
  EXPECT_EQ(out.loginStatus, "update_completed");
  EXPECT_EQ(out.themeMode, std::nullopt);
}

}  // namespace
