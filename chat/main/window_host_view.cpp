#include "main/window_host_view.h"

#include "generated/l10n.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "window/about_window.h"

#include <QHBoxLayout>
#include <QLabel>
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
  if (!content)
    content = makeHome(shownClass());
  layout->addWidget(content);
}

QString WindowHostView::shownClass() const {
  if (const auto* s = std::get_if<SecondaryWindowState>(&state_))
    return s->windowClass;
  return QStringLiteral("MainWindow");
}

QString WindowHostView::windowTitleText() const {
  if (std::holds_alternative<SecondaryWindowState>(state_))
    return QStringLiteral("Zorvi - ") + shownClass();
  return QStringLiteral("Zorvi");
}

QWidget* WindowHostView::makeHome(const QString& kind) {
  // The home of a window whose own screens are not built yet: the product's
  // name, the window kind and the main sections, in the theme and locale of
  // the window.
  const AppTheme theme = ThemeManager::getTheme(ZVColors::isDark(this));
  const S s = S::current();
  auto* home = new QWidget;
  home->setObjectName(QStringLiteral("home:") + kind);
  home->setAutoFillBackground(true);
  QPalette p = home->palette();
  p.setColor(QPalette::Window, theme.scaffoldBackground);
  p.setColor(QPalette::WindowText, ZVColors::getConvListTitleColor(this));
  home->setPalette(p);

  auto* column = new QVBoxLayout(home);
  column->setContentsMargins(32, 32, 32, 32);
  column->addStretch(2);
  auto* title = new QLabel(QStringLiteral("Zorvi"));
  title->setAlignment(Qt::AlignCenter);
  QFont big = title->font();
  big.setPointSize(32);
  big.setBold(true);
  title->setFont(big);
  QPalette tp = title->palette();
  tp.setColor(QPalette::WindowText, theme.primary);
  title->setPalette(tp);
  column->addWidget(title);

  auto* subtitle = new QLabel(kind);
  subtitle->setObjectName(QStringLiteral("homeKind"));
  subtitle->setAlignment(Qt::AlignCenter);
  column->addWidget(subtitle);

  auto* tabs = new QHBoxLayout;
  tabs->addStretch();
  for (const QString& text : {s.message(), s.discover(), s.moment(), s.me()}) {
    auto* tab = new QLabel(text);
    tab->setAlignment(Qt::AlignCenter);
    tab->setMinimumWidth(96);
    QFont f = tab->font();
    f.setPointSize(theme.mediumTextPoints);
    tab->setFont(f);
    tabs->addWidget(tab);
  }
  tabs->addStretch();
  column->addSpacing(24);
  column->addLayout(tabs);
  auto* status = new QLabel(s.common_disconnected());
  status->setObjectName(QStringLiteral("homeStatus"));
  status->setAlignment(Qt::AlignCenter);
  column->addSpacing(12);
  column->addWidget(status);
  column->addStretch(3);
  return home;
}
