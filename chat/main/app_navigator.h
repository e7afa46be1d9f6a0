// Opening named routes from code without a view of its own: through the root
// navigator and the route generator. A route whose page is not built opens
// nothing (one log line) and completes with null at once.
#pragma once

#include "platform/navigator/navigator.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

class QWidget;

// How the route generator opens a name.
struct RouteDecision {
  bool known = false;              // the name is in the route table
  bool defaultTransition = false;  // the page itself, with the toolkit's transition
  bool inMainWindowState = false;  // a window host with MainWindowState(name, arguments)
};

class AppNavigator {
 public:
  static RouteDecision decide(const QString& name);
  // The widget the generator builds for a route; null (after one log line)
  // when its page is not built or the name is unknown.
  static QWidget* generate(const platform::navigator::RouteSettings& settings);

  static QCoro::Task<QVariant> pushNamed(QString name, QVariantMap arguments = {});
  static QCoro::Task<QVariant> pushNamedAndRemoveUntil(QString name,
                                                       QVariantMap arguments,
                                                       QString untilName);
  // A popup route of the page `name` in a box of the given size.
  static QCoro::Task<QVariant> showDialog(QString name,
                                          QVariantMap arguments,
                                          int width,
                                          int height,
                                          bool barrierDismissible);
};
