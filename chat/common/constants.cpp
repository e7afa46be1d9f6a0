#include "common/constants.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
QString modeKey(const char* base) {
  QString key = QString::fromLatin1(base);
  if (Constants::IS_MULTIPLE_OPEN)
    key += QStringLiteral("_multiple_open");
  return key;
}
}  // namespace

QString Constants::PARAM_USERNAME() {
  return modeKey("username");
}
QString Constants::PARAM_PASSWORD() {
  return modeKey("password");
}
QString Constants::PARAM_TOKEN() {
  return modeKey("token");
}

double Constants::placeholderFor(double logicalWidth, double pixelRatio) {
  return logicalWidth * pixelRatio / 2;
}

double Constants::IMAGE_PLACE_HOLDER_WIDTH() {
  static double value = -1;
  if (value < 0) {
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    if (!screen)
      return 0;  // no screen yet: try again at the next use
    value = placeholderFor(screen->geometry().width(), screen->devicePixelRatio());
  }
  return value;
}

double Constants::IMAGE_PLACE_HOLDER_HEIGHT() {
  return IMAGE_PLACE_HOLDER_WIDTH();
}
