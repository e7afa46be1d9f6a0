#include "page/media_page_support.h"

#include "platform/navigator/navigator.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace media_pages {

namespace {
Sheet& installedSheet() {
  static Sheet sheet;
  return sheet;
}
}  // namespace

void showActionSheet(QWidget* parent,
                     const SheetItems& items,
                     std::function<void(QString)> chosen) {
  if (const auto& sheet = installedSheet()) {
    sheet(parent, items, std::move(chosen));
    return;
  }
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("mediaActionSheet"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& [key, label] : items) {
    QAction* a = menu->addAction(label);
    a->setData(key);
    QObject::connect(a, &QAction::triggered, menu, [chosen, key = key] { chosen(key); });
  }
  menu->popup(QCursor::pos());
}

void setActionSheet(Sheet sheet) {
  installedSheet() = std::move(sheet);
}

bool closeHoldingRoute(QWidget* view, const QVariant& result) {
  auto* nav = platform::navigator::Navigator::of(view);
  if (!nav || !view)
    return false;
  QWidget* route = view;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  return nav->popRoute(route, result);
}

}  // namespace media_pages
