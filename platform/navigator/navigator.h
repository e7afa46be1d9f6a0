// A window's navigator: a stack of named routes with argument maps, popup
// routes (dialogs, menus, anchored panels) that complete with the chosen
// value, and an overlay layer for toasts and floating panels.
//
//   navigator.setRouteFactory([](const RouteSettings& s) -> QWidget* {
//     return s.name == "page/loginPage" ? loginPage->buildWidget(s.arguments) : nullptr;
//   });
//   QVariant picked = co_await navigator.pushNamed("page/groupMember", {{"x", 1}});
//   ... elsewhere, on the pushed page: Navigator::of(this)->pop(choice);
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform::navigator {

struct RouteSettings {
  QString name;
  QVariantMap arguments;
};

// Pushing a name that the route factory does not know.
class UnknownRouteError : public std::invalid_argument {
 public:
  explicit UnknownRouteError(const QString& name);
};

struct RouteOptions {
  QString name;
  QVariantMap arguments;
  // A page fills the navigator and hides the routes below it; a popup shows
  // above them at its size hint, at `position` (navigator coordinates) or centred.
  bool popup = false;
  std::optional<QPoint> position;
  // Popups only: a click on the barrier around the popup, anywhere else in
  // the window, or Escape pops it with null.
  bool barrierDismissible = true;
  QColor barrierColor = Qt::transparent;
};

class Navigator : public QWidget {
 public:
  // Builds the widget of a named route; null for a name it does not know.
  using RouteFactory = std::function<QWidget*(const RouteSettings&)>;

  explicit Navigator(QWidget* parent = nullptr);
  // Routes still open end with null.
  ~Navigator() override;

  void setRouteFactory(RouteFactory factory);

  // Each push ends, when its route leaves the stack, with the value given to
  // pop(), or null when it was removed another way. Callers that do not want
  // the value may drop the task. Throws UnknownRouteError at once.
  QCoro::Task<QVariant> pushNamed(const QString& name, const QVariantMap& arguments = {});
  // The widget is owned by the navigator from now on.
  QCoro::Task<QVariant> push(QWidget* content, const RouteOptions& options = {});
  // Replaces the top route (which ends with `result`) by a new named page.
  QCoro::Task<QVariant> pushReplacementNamed(const QString& name,
                                             const QVariantMap& arguments = {},
                                             const QVariant& result = {});
  // Removes every route above the topmost one named `untilName` (all routes
  // when there is none, or when `untilName` is empty), then pushes `name`.
  QCoro::Task<QVariant> pushNamedAndRemoveUntil(const QString& name,
                                                const QVariantMap& arguments,
                                                const QString& untilName);
  // Replaces the whole stack by one route.
  QCoro::Task<QVariant> replaceAll(const QString& name, const QVariantMap& arguments = {});

  // Pops the top route with `result`. The last route is never popped; returns
  // whether something was popped.
  bool pop(const QVariant& result = {});
  // A back request (the back key, a page's back button): asks the will-pop
  // scopes inside the top route and pops it with `result` only when none of
  // them refuses. Returns whether it popped.
  bool maybePop(const QVariant& result = {});
  // Pops the given route's widget (and nothing else) when it is on the stack.
  bool popRoute(QWidget* content, const QVariant& result = {});
  // Pops routes until the topmost route is named `name` (or only one is left).
  void popUntil(const QString& name);
  bool canPop() const { return routes_.size() > 1; }

  int depth() const { return static_cast<int>(routes_.size()); }
  QStringList routeNames() const;  // bottom first
  QString currentName() const;
  QWidget* currentWidget() const;
  QVariantMap currentArguments() const;

  // Overlay entries float above every route (toasts, anchored panels). The
  // navigator owns the widget; it stays at `position` or centred, and goes
  // after `durationMs` on the chat client's clock when that is given.
  void insertOverlay(QWidget* entry,
                     std::optional<QPoint> position = {},
                     std::optional<std::int64_t> durationMs = {});
  void removeOverlay(QWidget* entry);
  std::vector<QWidget*> overlayEntries() const;

  // The navigator that holds `widget`, else the root navigator, else null.
  static Navigator* of(const QWidget* widget);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Completion;
  struct Route;
  struct Overlay;
  class Barrier;

  std::shared_ptr<Completion> addRoute(QWidget* content, const RouteOptions& options);
  QWidget* build(const QString& name, const QVariantMap& arguments) const;
  // Takes routes off the stack (top first); their waiters resume only after
  // the stack is consistent again.
  void removeRoutes(std::size_t from,
                    std::vector<std::pair<std::shared_ptr<Completion>, QVariant>>& ended,
                    const QVariant& topResult);
  void finish(std::vector<std::pair<std::shared_ptr<Completion>, QVariant>>& ended);
  void relayout();
  static QCoro::Task<QVariant> wait(std::shared_ptr<Completion> done);

  RouteFactory factory_;
  bool watchingPopups_ = false;
  const QEvent* insidePress_ = nullptr;  // the press last seen inside the top popup
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::unique_ptr<Overlay>> overlays_;
};

// A view that is asked before a back request pops the route holding it:
// answering false keeps the route (the scope has handled the request itself).
class WillPopScope : public QWidget {
 public:
  explicit WillPopScope(std::function<bool()> onWillPop, QWidget* parent = nullptr);
  bool willPop() const { return onWillPop_ ? onWillPop_() : true; }

 private:
  std::function<bool()> onWillPop_;
};

// The window's root navigator, for code without a view of its own (services
// showing dialogs, toasts and pages). Set once the root window exists.
void setRootNavigator(Navigator* navigator);
// Throws std::logic_error before a root navigator exists.
Navigator& rootNavigator();
bool hasRootNavigator();

}  // namespace platform::navigator
