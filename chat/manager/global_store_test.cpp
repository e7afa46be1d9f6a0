#include "manager/global_store.h"

#include <gtest/gtest.h>

namespace {

using platform::pages::makeAction;

TEST(GlobalStore, AFreshWindowAndTheReducerActions) {
  GlobalStore::reset();
  const GlobalState& fresh = GlobalStore::state();
  EXPECT_EQ(fresh.loginStatus, "disconnected");
  EXPECT_TRUE(fresh.windowActive);
  EXPECT_TRUE(fresh.windowShow);
  EXPECT_EQ(fresh.themeMode, std::nullopt);

  int changes = 0;
  auto sub = GlobalStore::store()->subscribe([&] { ++changes; });
  const auto before = GlobalStore::store()->snapshot();

  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("connecting"));
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(false));
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::dark));
  GlobalStore::dispatch(makeAction(GlobalAction::updateWindowShow, false));
  EXPECT_EQ(changes, 4);
  const GlobalState& s = GlobalStore::state();
  EXPECT_EQ(s.loginStatus, "connecting");
  EXPECT_FALSE(s.windowActive);
  EXPECT_FALSE(s.windowShow);
  EXPECT_EQ(s.themeMode, ThemeMode::dark);
  EXPECT_EQ(before->loginStatus, "disconnected") << "every change makes a copy";

  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(std::nullopt));
  EXPECT_EQ(GlobalStore::state().themeMode, std::nullopt);

  // Unknown actions leave the state; a wrong payload fails the dispatch.
  const auto snapshot = GlobalStore::store()->snapshot();
  GlobalStore::dispatch(makeAction("global/unknown", 1));
  EXPECT_EQ(GlobalStore::store()->snapshot(), snapshot);
  EXPECT_THROW(GlobalStore::dispatch(makeAction(GlobalAction::updateLoginStatus, 42)),
               std::bad_any_cast);
  EXPECT_EQ(GlobalStore::state().loginStatus, "connecting");
  GlobalStore::reset();
}

// A page state carrying the global fields follows the global store.
TEST(GlobalStore, PagesTakeTheGlobalThemeModeAndLoginStatus) {
  struct PageState {
    std::optional<ThemeMode> themeMode;
    std::string loginStatus;
    int own = 7;
  };
  GlobalState g;
  g.loginStatus = "updating";
  g.themeMode = ThemeMode::light;
  const PageState p = platform::pages::withGlobalFields(PageState{}, g);
  EXPECT_EQ(p.themeMode, ThemeMode::light);
  EXPECT_EQ(p.loginStatus, "updating");
  EXPECT_EQ(p.own, 7);
}

}  // namespace
