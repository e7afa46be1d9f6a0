// The root view of every window: locale, light and dark themes, the theme mode,
// the named routes and the home chosen from the window's initial data. Its
// state observes the application's lifecycle and rebuilds the whole root when
// the appearance changes ("pc_refresh_main_page").
#pragma once

#include "main/window_host.h"
#include "window/window_states.h"

#include "generated/l10n.h"
#include "res/theme_mode.h"

#include "platform/pages/store.h"

#include <QObject>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

class WindowHostView;

enum class AppLifecycleState { resumed, inactive, paused, detached, hidden };

class _MyAppState;

class MyApp {
 public:
  // Chinese when "is_language_chinese" is absent or true, else English (US).
  static AppLocale locale();
  static constexpr const char* kTitle = "Zorvi";
  // The title of a window in the interface language: what it shows ("图片查看"),
  // the product's name for the main window (its title bar adds the open conversation).
  static QString windowTitle(const WindowState& state);
  // The main window's title for what it shows ("陈浩", "系统设置"; empty: the
  // name alone); a second instance (多开) says so, so the two can be told apart.
  static QString mainWindowTitle(const QString& shown);
  // Builds the root into the host's window and navigator; the state lives as
  // long as the window.
  static _MyAppState* createState(const app::WindowHost& host, std::optional<QVariant> initData);
};

class _MyAppState : public QObject {
 public:
  _MyAppState(const app::WindowHost& host, std::optional<QVariant> initData);
  ~_MyAppState() override;  // dispose

  void initState();
  void build();
  void _refresh() { build(); }
  QCoro::Task<void> didChangeAppLifecycleState(AppLifecycleState state);
  void didHaveMemoryPressure();

  WindowHostView* home() const;
  const WindowState& windowState() const { return windowState_; }
  int buildCount() const { return builds_; }

 private:
  void addGlobleEvent();
  void removeGlobleEvent();

  app::WindowHost host_;
  std::optional<QVariant> initData_;
  WindowState windowState_;
  std::uint64_t favorHandle_ = 0;
  std::uint64_t refreshHandle_ = 0;
  platform::pages::Subscription globalSub_;
  std::optional<ThemeMode> shownMode_;
  int builds_ = 0;
  bool rootPlaced_ = false;
};
