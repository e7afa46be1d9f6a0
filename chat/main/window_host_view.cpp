#include "main/window_host_view.h"

#include "routers_config/route_config.h"
#include "window/about_window.h"

#include <QVBoxLayout>

WindowHostView::WindowHostView(WindowState state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* content = nullptr;
  if (const auto* main = std::get_if<MainWindowState>(&state_)) {
    if (!main->pageName.isEmpty())
      content = RouteConfig::buildPage(main->pageName, main->arguments.value_or(QVariantMap()));
    else if (RouteConfig::isBuilt(QStringLiteral("page/spalshPage")))
      // The main window starts on the splash page, which decides where to go.
      content = RouteConfig::buildPage(QStringLiteral("page/spalshPage"), QVariantMap());
  } else {
    const auto& secondary = std::get<SecondaryWindowState>(state_);
    if (secondary.windowClass == QLatin1String(AboutWindowState::className))
      content = new AboutWindowWindow(secondary.initData);
    else if (!secondary.route.isEmpty())
      content = RouteConfig::buildPage(secondary.route, secondary.routeArguments());
  }
  // A route without its page opens nothing (the route table logged it); the
  // host stays an empty surface rather than a made-up screen.
  if (content)
    layout->addWidget(content);
}

QString WindowHostView::shownClass() const {
  if (const auto* s = std::get_if<SecondaryWindowState>(&state_))
    return s->windowClass;
  return QStringLiteral("MainWindow");
}

QString WindowHostView::windowTitleText() {
  // Every window carries the product's name; the window class is internal.
  return QStringLiteral("Zorvi");
}
