#include "platform/navigator/navigator.h"

#include "platform/async/clock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <utility>

namespace platform::navigator {

UnknownRouteError::UnknownRouteError(const QString& name)
    : std::invalid_argument("unknown route: " + name.toStdString()) {}

struct Navigator::Completion {
  bool finished = false;
  QVariant result;
  std::coroutine_handle<> waiter;

  void complete(QVariant value) {
    if (finished)
      return;
    finished = true;
    result = std::move(value);
    if (auto h = std::exchange(waiter, nullptr))
      h.resume();
  }
};

// Covers the navigator under a popup; a click on it may dismiss the popup.
class Navigator::Barrier : public QWidget {
 public:
  Barrier(QWidget* parent, QColor color, std::function<void()> onClick)
      : QWidget(parent), color_(color), onClick_(std::move(onClick)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (color_.alpha() == 0)
      return;
    QPainter p(this);
    p.fillRect(rect(), color_);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (onClick_)
      onClick_();
  }

 private:
  QColor color_;
  std::function<void()> onClick_;
};

struct Navigator::Route {
  QString name;
  QVariantMap arguments;
  QPointer<QWidget> content;
  QPointer<QWidget> barrier;
  bool popup = false;
  bool dismissible = false;
  std::optional<QPoint> position;
  std::shared_ptr<Completion> done;
};

struct Navigator::Overlay {
  QPointer<QWidget> widget;
  std::optional<QPoint> position;
  std::unique_ptr<platform::async::Timer> timer;
};

namespace {
QPointer<Navigator>& root() {
  static QPointer<Navigator> nav;
  return nav;
}

struct CompletionAwaiter {
  std::shared_ptr<void> keep;
  bool* finished;
  std::coroutine_handle<>* slot;
  bool await_ready() const noexcept { return *finished; }
  void await_suspend(std::coroutine_handle<> h) { *slot = h; }
  void await_resume() const noexcept {}
};

void deleteSoon(QWidget* w) {
  if (!w)
    return;
  // Hidden now, freed on the loop: a route often pops itself from its own
  // click handler, which must not run on a deleted widget.
  w->hide();
  w->deleteLater();
}
}  // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent) {}

Navigator::~Navigator() {
  std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    ended.emplace_back((*it)->done, QVariant());
  routes_.clear();
  overlays_.clear();
  if (root() == this)
    root() = nullptr;
  finish(ended);
}

void Navigator::setRouteFactory(RouteFactory factory) {
  factory_ = std::move(factory);
}

QWidget* Navigator::build(const QString& name, const QVariantMap& arguments) const {
  QWidget* w = factory_ ? factory_(RouteSettings{name, arguments}) : nullptr;
  if (!w)
    throw UnknownRouteError(name);
  return w;
}

QCoro::Task<QVariant> Navigator::wait(std::shared_ptr<Completion> done) {
  CompletionAwaiter awaiter{done, &done->finished, &done->waiter};
  co_await awaiter;
  co_return done->result;
}

std::shared_ptr<Navigator::Completion> Navigator::addRoute(QWidget* content,
                                                           const RouteOptions& options) {
  auto route = std::make_unique<Route>();
  route->name = options.name;
  route->arguments = options.arguments;
  route->popup = options.popup;
  route->dismissible = options.popup && options.barrierDismissible;
  route->position = options.position;
  route->done = std::make_shared<Completion>();
  if (options.popup) {
    QWidget* c = content;
    auto* barrier =
        new Barrier(this, options.barrierColor, [this, c, dismiss = options.barrierDismissible] {
          if (dismiss)
            popRoute(c);
        });
    route->barrier = barrier;
  }
  if (route->dismissible && !watchingPopups_) {
    // Escape and a click anywhere else in the window close the popup, as the
    // desktop's own menus close; the barrier alone covers only this navigator.
    watchingPopups_ = true;
    qApp->installEventFilter(this);
  }
  content->setParent(this);
  route->content = content;
  auto done = route->done;
  routes_.push_back(std::move(route));
  relayout();
  content->setFocus();
  return done;
}

QCoro::Task<QVariant> Navigator::pushNamed(const QString& name, const QVariantMap& arguments) {
  QWidget* w = build(name, arguments);
  RouteOptions o;
  o.name = name;
  o.arguments = arguments;
  return wait(addRoute(w, o));
}

QCoro::Task<QVariant> Navigator::push(QWidget* content, const RouteOptions& options) {
  return wait(addRoute(content, options));
}

QCoro::Task<QVariant> Navigator::pushReplacementNamed(const QString& name,
                                                      const QVariantMap& arguments,
                                                      const QVariant& result) {
  QWidget* w = build(name, arguments);
  std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended;
  if (!routes_.empty())
    removeRoutes(routes_.size() - 1, ended, result);
  RouteOptions o;
  o.name = name;
  o.arguments = arguments;
  auto done = addRoute(w, o);
  finish(ended);
  return wait(done);
}

QCoro::Task<QVariant> Navigator::pushNamedAndRemoveUntil(const QString& name,
                                                         const QVariantMap& arguments,
                                                         const QString& untilName) {
  QWidget* w = build(name, arguments);
  std::size_t keep = 0;
  if (!untilName.isEmpty()) {
    for (std::size_t i = routes_.size(); i-- > 0;) {
      if (routes_[i]->name == untilName) {
        keep = i + 1;
        break;
      }
    }
  }
  std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended;
  removeRoutes(keep, ended, QVariant());
  RouteOptions o;
  o.name = name;
  o.arguments = arguments;
  auto done = addRoute(w, o);
  finish(ended);
  return wait(done);
}

QCoro::Task<QVariant> Navigator::replaceAll(const QString& name, const QVariantMap& arguments) {
  return pushNamedAndRemoveUntil(name, arguments, QString());
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop())
    return false;
  std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended;
  removeRoutes(routes_.size() - 1, ended, result);
  relayout();
  finish(ended);
  return true;
}

bool Navigator::maybePop(const QVariant& result) {
  if (routes_.empty() || !routes_.back()->content)
    return pop(result);
  // Every scope inside the route is asked; the first that refuses ends the request.
  QWidget* top = routes_.back()->content;
  std::vector<WillPopScope*> scopes;
  if (auto* own = dynamic_cast<WillPopScope*>(top))
    scopes.push_back(own);
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (auto* scope = dynamic_cast<WillPopScope*>(w))
      scopes.push_back(scope);
  }
  for (WillPopScope* scope : scopes) {
    if (!scope->willPop())
      return false;
  }
  return pop(result);
}

WillPopScope::WillPopScope(std::function<bool()> onWillPop, QWidget* parent)
    : QWidget(parent), onWillPop_(std::move(onWillPop)) {}

bool Navigator::popRoute(QWidget* content, const QVariant& result) {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i]->content != content)
      continue;
    if (routes_.size() == 1)
      return false;
    std::unique_ptr<Route> r = std::move(routes_[i]);
    routes_.erase(routes_.begin() + static_cast<std::ptrdiff_t>(i));
    deleteSoon(r->barrier);
    deleteSoon(r->content);
    relayout();
    std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended{{r->done, result}};
    finish(ended);
    return true;
  }
  return false;
}

void Navigator::popUntil(const QString& name) {
  std::vector<std::pair<std::shared_ptr<Completion>, QVariant>> ended;
  while (routes_.size() > 1 && routes_.back()->name != name)
    removeRoutes(routes_.size() - 1, ended, QVariant());
  relayout();
  finish(ended);
}

void Navigator::removeRoutes(std::size_t from,
                             std::vector<std::pair<std::shared_ptr<Completion>, QVariant>>& ended,
                             const QVariant& topResult) {
  bool top = true;
  while (routes_.size() > from) {
    std::unique_ptr<Route> r = std::move(routes_.back());
    routes_.pop_back();
    deleteSoon(r->barrier);
    deleteSoon(r->content);
    ended.emplace_back(r->done, top ? topResult : QVariant());
    top = false;
  }
}

void Navigator::finish(std::vector<std::pair<std::shared_ptr<Completion>, QVariant>>& ended) {
  auto list = std::move(ended);
  for (auto& [done, value] : list)
    done->complete(std::move(value));
}

QStringList Navigator::routeNames() const {
  QStringList names;
  for (auto& r : routes_)
    names << r->name;
  return names;
}

QString Navigator::currentName() const {
  return routes_.empty() ? QString() : routes_.back()->name;
}

QWidget* Navigator::currentWidget() const {
  return routes_.empty() ? nullptr : routes_.back()->content.data();
}

QVariantMap Navigator::currentArguments() const {
  return routes_.empty() ? QVariantMap() : routes_.back()->arguments;
}

void Navigator::insertOverlay(QWidget* entry,
                              std::optional<QPoint> position,
                              std::optional<std::int64_t> durationMs) {
  auto o = std::make_unique<Overlay>();
  entry->setParent(this);
  o->widget = entry;
  o->position = position;
  if (durationMs) {
    o->timer = std::make_unique<platform::async::Timer>();
    QPointer<QWidget> w = entry;
    o->timer->start(*durationMs, [this, w] {
      if (w)
        removeOverlay(w);
    });
  }
  overlays_.push_back(std::move(o));
  relayout();
}

void Navigator::removeOverlay(QWidget* entry) {
  for (auto it = overlays_.begin(); it != overlays_.end(); ++it) {
    if ((*it)->widget == entry) {
      std::unique_ptr<Overlay> o = std::move(*it);
      overlays_.erase(it);
      deleteSoon(o->widget);
      relayout();
      return;
    }
  }
}

std::vector<QWidget*> Navigator::overlayEntries() const {
  std::vector<QWidget*> out;
  for (auto& o : overlays_)
    if (o->widget)
      out.push_back(o->widget);
  return out;
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonRelease) {
    // The press it ends has gone all the way up; the next one is judged anew.
    insidePress_ = nullptr;
    return false;
  }
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress &&
      type != QEvent::MouseButtonPress)
    return false;
  if (routes_.empty() || !routes_.back()->dismissible || !routes_.back()->content ||
      !watched->isWidgetType())
    return false;
  QWidget* content = routes_.back()->content;
  auto* target = static_cast<QWidget*>(watched);
  if (type == QEvent::MouseButtonPress) {
    // A press the popup's own widgets leave unhandled goes on up to their
    // parents as the same event: it stays inside.
    if (event == insidePress_)
      return false;
    if (target == content || content->isAncestorOf(target)) {
      insidePress_ = event;
      return false;
    }
    if (target->window() != window() || target == routes_.back()->barrier)
      return false;
    popRoute(content);
    return true;
  }
  // Inside the popup only once the key has come up to the popup itself: a
  // field inside it that wants Escape has had it first. Elsewhere in the window
  // (the focus stayed in a field under the popup) the popup takes it first.
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool inside = target == content || content->isAncestorOf(target);
  if ((inside ? target != content : target->window() != window()) || key->key() != Qt::Key_Escape ||
      (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  event->accept();
  // Accepting the override keeps the window's own Escape shortcut from taking it.
  if (type == QEvent::KeyPress)
    popRoute(content);
  return true;
}

Navigator* Navigator::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* nav = dynamic_cast<const Navigator*>(w))
      return const_cast<Navigator*>(nav);
  }
  return root().data();
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void Navigator::relayout() {
  // The topmost page and everything above it show; pages below it hide.
  std::size_t firstShown = 0;
  for (std::size_t i = routes_.size(); i-- > 0;) {
    if (!routes_[i]->popup) {
      firstShown = i;
      break;
    }
  }
  const QRect area = rect();
  auto centred = [&](QWidget* w, const std::optional<QPoint>& pos) {
    QSize size = w->sizeHint().isValid() ? w->sizeHint() : w->size();
    // A popup of a fixed size (a picker, a dialog) larger than the navigator
    // gives way down to the navigator's size, and takes its size again when
    // there is room: its bottom row and buttons stay in sight.
    QVariant wanted = w->property("navigatorFixedSize");
    if (!wanted.isValid() && w->minimumSize() == w->maximumSize() && !w->maximumSize().isEmpty()) {
      wanted = w->maximumSize();
      w->setProperty("navigatorFixedSize", wanted);
    }
    if (wanted.isValid()) {
      const QSize fixed = wanted.toSize();
      const bool fits = fixed.boundedTo(area.size()) == fixed;
      w->setMinimumSize(fits ? fixed : fixed.boundedTo(area.size()));
      // Placed by the size it takes, not by its layout's hint: a hint lower than
      // the fixed height centred it too low, its buttons past the bottom edge.
      size = fixed;
    }
    size = size.boundedTo(area.size());
    QPoint at =
        pos ? *pos : QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    w->setGeometry(QRect(at, size));
  };
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    Route& r = *routes_[i];
    const bool shown = i >= firstShown;
    if (r.barrier) {
      r.barrier->setGeometry(area);
      r.barrier->setVisible(shown);
      if (shown)
        r.barrier->raise();
    }
    if (!r.content)
      continue;
    if (r.popup)
      centred(r.content, r.position);
    else
      r.content->setGeometry(area);
    r.content->setVisible(shown);
    if (shown)
      r.content->raise();
  }
  // Overlays without a place of their own (toasts) share the middle: several at once stand in a
  // column centred as a whole, oldest on top, so that a second one never covers the first.
  constexpr int kOverlayGap = 8;
  int columnHeight = 0;
  for (auto& o : overlays_) {
    if (!o->widget || o->position)
      continue;
    columnHeight += (columnHeight ? kOverlayGap : 0) + o->widget->sizeHint().height();
  }
  int columnTop = (area.height() - columnHeight) / 2;
  for (auto& o : overlays_) {
    if (!o->widget)
      continue;
    if (o->position) {
      centred(o->widget, o->position);
    } else {
      const QSize hint = o->widget->sizeHint();
      const QSize size = hint.boundedTo(area.size());
      o->widget->setGeometry(
          QRect(QPoint((area.width() - size.width()) / 2, std::max(0, columnTop)), size));
      columnTop += hint.height() + kOverlayGap;
    }
    o->widget->show();
    o->widget->raise();
  }
}

void setRootNavigator(Navigator* navigator) {
  root() = navigator;
}

Navigator& rootNavigator() {
  if (!root())
    throw std::logic_error("the root navigator does not exist yet");
  return *root();
}

bool hasRootNavigator() {
  return !root().isNull();
}

}  // namespace platform::navigator
