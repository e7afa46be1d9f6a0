#include "main/app_navigator.h"

#include "main/window_host_view.h"
#include "routers_config/route_config.h"
#include "utils/log.h"

namespace {

platform::navigator::Navigator* root() {
  return platform::navigator::hasRootNavigator() ? &platform::navigator::rootNavigator() : nullptr;
}

}  // namespace

RouteDecision AppNavigator::decide(const QString& name) {
  RouteDecision d;
  d.known = RouteConfig::isRoute(name);
  if (!d.known)
    return d;
  // The two full-screen tools keep the toolkit's page transition; every other
  // page opens at once inside the main window's host.
  d.defaultTransition =
      name == QLatin1String("page/searchPage") || name == QLatin1String("page/imageEditorPage");
  d.inMainWindowState = !d.defaultTransition;
  return d;
}

QWidget* AppNavigator::generate(const platform::navigator::RouteSettings& settings) {
  const RouteDecision d = decide(settings.name);
  if (!RouteConfig::ensureBuilt(settings.name))
    return nullptr;
  if (d.defaultTransition)
    return RouteConfig::buildPage(settings.name, settings.arguments);
  return new WindowHostView(MainWindowState{settings.name, settings.arguments});
}

QCoro::Task<QVariant> AppNavigator::pushNamed(QString name, QVariantMap arguments) {
  if (!RouteConfig::ensureBuilt(name))
    co_return QVariant();
  platform::navigator::Navigator* nav = root();
  QWidget* page = nav ? generate({name, arguments}) : nullptr;
  if (!page)
    co_return QVariant();
  platform::navigator::RouteOptions options;
  options.name = name;
  options.arguments = arguments;
  co_return co_await nav->push(page, options);
}

QCoro::Task<QVariant> AppNavigator::pushNamedAndRemoveUntil(QString name,
                                                            QVariantMap arguments,
                                                            QString untilName) {
  if (!RouteConfig::ensureBuilt(name))
    co_return QVariant();
  platform::navigator::Navigator* nav = root();
  if (!nav)
    co_return QVariant();
  // The navigator's route factory is this generator.
  co_return co_await nav->pushNamedAndRemoveUntil(name, arguments, untilName);
}

QCoro::Task<QVariant> AppNavigator::showDialog(QString name,
                                               QVariantMap arguments,
                                               int width,
                                               int height,
                                               bool barrierDismissible) {
  if (!RouteConfig::ensureBuilt(name))
    co_return QVariant();
  platform::navigator::Navigator* nav = root();
  QWidget* page = nav ? RouteConfig::buildPage(name, arguments) : nullptr;
  if (!page)
    co_return QVariant();
  page->setFixedSize(width, height);
  platform::navigator::RouteOptions options;
  options.name = name;
  options.arguments = arguments;
  options.popup = true;
  options.barrierDismissible = barrierDismissible;
  options.barrierColor = Qt::transparent;
  co_return co_await nav->push(page, options);
}
