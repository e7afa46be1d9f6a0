#include "utils/screen_util.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
QSize sizeOf(const QWidget* context) {
  if (context && context->window())
    return context->window()->size();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::primaryScreen())
    return QGuiApplication::primaryScreen()->size();
  return {};
}
}  // namespace

double ScreenUtil::getScreenW(const QWidget* context) {
  return sizeOf(context).width();
}

double ScreenUtil::getScreenH(const QWidget* context) {
  return sizeOf(context).height();
}

double ScreenUtil::devicePixelRatio(const QWidget* context) {
  if (context)
    return context->devicePixelRatioF();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::primaryScreen())
    return QGuiApplication::primaryScreen()->devicePixelRatio();
  return 1;
}
