// The app-wide store of the window: IM login status, the window's active and
// shown flags and the theme mode, changed only through GlobalAction reducers.
#pragma once

#include "res/theme_mode.h"

#include "platform/pages/action.h"
#include "platform/pages/store.h"

#include <string>

#include <memory>
#include <optional>

struct GlobalState {
  // "connecting", "connected", "disconnected", "updating", "update_completed"
  std::string loginStatus = "disconnected";
  bool windowActive = true;  // notifications are posted only while false
  bool windowShow = true;
  std::optional<ThemeMode> themeMode;  // none until start-up sets the saved one

  GlobalState clone() const { return *this; }
};

// Action types of the global reducer.
namespace GlobalAction {
inline constexpr const char* updateLoginStatus = "global/updateLoginStatus";  // std::string
inline constexpr const char* updateWindowActiveState = "global/updateWindowActiveState";  // bool
inline constexpr const char* updateThemeMode = "global/updateThemeMode";    // optional<ThemeMode>
inline constexpr const char* updateWindowShow = "global/updateWindowShow";  // bool
}  // namespace GlobalAction

class GlobalActionCreator {
 public:
  static platform::pages::Action updateLoginStatus(const std::string& status);
  static platform::pages::Action updateThemeMode(std::optional<ThemeMode> mode);
  static platform::pages::Action updateWindowActiveState(bool active);
};

class GlobalStore {
 public:
  using StoreType = platform::pages::Store<GlobalState>;
  // The window's store, created on first use; pages connect to it.
  static const std::shared_ptr<StoreType>& store();
  static const GlobalState& state() { return store()->state(); }
  // Runs the reducer; a payload of the wrong type throws std::bad_any_cast and
  // leaves the state as it was.
  static void dispatch(const platform::pages::Action& action) { store()->dispatch(action); }
  // The reducer table (for tests and for a fresh window's store).
  static platform::pages::ReducerTable<GlobalState> reducers();
  // A fresh state in a fresh store (a new window, or between tests).
  static void reset();
};
