#include "manager/global_store.h"

#include "res/theme_manager.h"
#include "utils/log.h"
#include "widgets/load_image.h"

using platform::pages::Action;
using platform::pages::makeAction;

Action GlobalActionCreator::updateLoginStatus(const std::string& status) {
  return makeAction(GlobalAction::updateLoginStatus, status);
}

Action GlobalActionCreator::updateThemeMode(std::optional<ThemeMode> mode) {
  return makeAction(GlobalAction::updateThemeMode, mode);
}

Action GlobalActionCreator::updateWindowActiveState(bool active) {
  return makeAction(GlobalAction::updateWindowActiveState, active);
}

platform::pages::ReducerTable<GlobalState> GlobalStore::reducers() {
  platform::pages::ReducerTable<GlobalState> t;
  t.on(GlobalAction::updateLoginStatus,
       [](const GlobalState& s, const Action& a) {
         GlobalState n = s.clone();
         n.loginStatus = a.as<std::string>();
         return n;
       })
      .on(GlobalAction::updateWindowActiveState,
          [](const GlobalState& s, const Action& a) {
            const bool active = a.as<bool>();
            Log::f(QStringLiteral("updateWindowActiveState ") +
                   (active ? QStringLiteral("true") : QStringLiteral("false")));
            GlobalState n = s.clone();
            n.windowActive = active;
            return n;
          })
      .on(GlobalAction::updateThemeMode,
          [](const GlobalState& s, const Action& a) {
            GlobalState n = s.clone();
            n.themeMode = a.as<std::optional<ThemeMode>>();
            return n;
          })
      .on(GlobalAction::updateWindowShow, [](const GlobalState& s, const Action& a) {
        GlobalState n = s.clone();
        n.windowShow = a.as<bool>();
        return n;
      });
  return t;
}

namespace {
std::shared_ptr<GlobalStore::StoreType>& holder() {
  static std::shared_ptr<GlobalStore::StoreType> store;
  return store;
}
}  // namespace

const std::shared_ptr<GlobalStore::StoreType>& GlobalStore::store() {
  auto& s = holder();
  if (!s)
    s = platform::pages::makeStore(GlobalState{}, reducers());
  return s;
}

namespace {
// The image views and the theme colours learn the window state and the theme
// mode from here, without depending on the store.
[[maybe_unused]] const bool gsLowerLayersInstalled = [] {
  LoadImage::installWindowShown({[] { return GlobalStore::state().windowShow; },
                                 [](std::function<void()> listener) {
                                   return GlobalStore::store()->subscribe(std::move(listener));
                                 }});
  ThemeManager::installModeHolder(
      {[] { return GlobalStore::state().themeMode; },
       [](ThemeMode mode) { GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(mode)); }});
  return true;
}();
}  // namespace

void GlobalStore::reset() {
  holder() = platform::pages::makeStore(GlobalState{}, reducers());
}
