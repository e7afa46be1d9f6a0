// The window states the root view chooses from a window's initial data: the
// main window's state and the secondary kinds, each recognised by the
// "class" of the initial data. The windows' own content comes with the desktop
// shell; each kind names the route it shows.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <variant>

// The main window's state: the page of `pageName` below the window's menu bar,
// or, without a page name, the main window itself.
struct MainWindowState {
  QString pageName;
  std::optional<QVariantMap> arguments;
};

// A secondary window: its class name, the route of its content and the initial
// data it was created with.
struct SecondaryWindowState {
  QString windowClass;
  QString route;  // empty: drawn by the window itself (the about box)
  QVariantMap initData;
  // The arguments its content's route is built with.
  QVariantMap routeArguments() const;
};

#define ZORVI_SECONDARY_WINDOW_STATE(Name)                                             \
  struct Name {                                                                        \
    static const char* const className;                                                \
    static const char* const route;                                                    \
    static std::optional<SecondaryWindowState> fromInitData(const QVariant& initData); \
    static QVariantMap toInitData(QVariantMap map);                                    \
  };

ZORVI_SECONDARY_WINDOW_STATE(CollectionMessageDetailWindowState)
ZORVI_SECONDARY_WINDOW_STATE(GroupInvitationWindowState)
ZORVI_SECONDARY_WINDOW_STATE(GroupCardInfoWindowState)
ZORVI_SECONDARY_WINDOW_STATE(UserCardInfoWindowState)
ZORVI_SECONDARY_WINDOW_STATE(PhotoViewWindowState)
ZORVI_SECONDARY_WINDOW_STATE(AboutWindowState)
ZORVI_SECONDARY_WINDOW_STATE(ScreenCaptureWindowState)

#undef ZORVI_SECONDARY_WINDOW_STATE

using WindowState = std::variant<MainWindowState, SecondaryWindowState>;

// Asks the secondary kinds in their fixed order for a state from the initial
// data; the first one given wins, else a fresh MainWindowState.
WindowState chooseWindowState(const std::optional<QVariant>& initData);
