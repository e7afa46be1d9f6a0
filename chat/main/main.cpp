#include "main/main.h"

#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"

#include <QLabel>
#include <QWidget>

#include <stdexcept>

namespace app {
namespace {

WindowHost& host() {
  static WindowHost h;
  return h;
}

// The root view until the application's own routes are in place.
QWidget* makeHome() {
  auto* home = new QLabel("Zorvi");
  home->setAlignment(Qt::AlignCenter);
  home->setAutoFillBackground(true);
  QPalette p = home->palette();
  p.setColor(QPalette::Window, QColor(0xF3, 0xF3, 0xF3));
  p.setColor(QPalette::WindowText, QColor(0x00, 0xCA, 0xBE));
  home->setPalette(p);
  QFont f = home->font();
  f.setPointSize(32);
  f.setBold(true);
  home->setFont(f);
  return home;
}

}  // namespace

const WindowHost& windowHost() {
  if (!host().registrar || !host().navigator)
    throw std::logic_error("the window host is not set: main has not run");
  return host();
}

platform::channel::Messenger& windowMessenger() {
  return windowHost().registrar->messenger();
}

void main(const QStringList& arguments, const WindowHost& given) {
  (void)arguments;
  host() = given;
  platform::navigator::setRootNavigator(given.navigator);
  given.navigator->setRouteFactory([](const platform::navigator::RouteSettings& s) -> QWidget* {
    return s.name == "/" ? makeHome() : nullptr;
  });
  given.navigator->replaceAll("/");
  if (given.window) {
    given.window->setWindowTitle("Zorvi");
    given.window->show();
  }
}

}  // namespace app
