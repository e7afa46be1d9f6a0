#include "utils/window_util.h"

#include "common/constants.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/windows/window_shell.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

FrameEdges g_originSize;

std::int64_t wuStoredSide(const char* key) {
  try {
    return StorageUtil::_ins().getInt(QString::fromLatin1(key)).value_or(0);
  } catch (const PreferenceTypeError&) {
    // A size stored as another type counts as none: the defaults apply.
    Log::w(QStringLiteral("窗口尺寸记录类型错误 ") + QString::fromLatin1(key));
    return 0;
  }
}

// One side of the home size: the stored side when it is at least the minimum,
// else half the work area within [minimum, work area]; never beyond the work area.
double wuHomeSide(std::int64_t stored, double work, int minimum, double* fallback) {
  *fallback = std::min<double>(std::max<double>(std::ceil(work / 2), minimum), std::ceil(work));
  double side = stored >= minimum ? double(stored) : *fallback;
  if (side >= work)
    side = std::trunc(work);
  return side;
}

QString wuRect(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The main window's style: titleless, resizable only as the home.
platform::windows::WindowStyle wuMainStyle(bool resizable) {
  platform::windows::WindowStyle style;
  style.frame = platform::windows::FrameKind::titleless;
  style.resizable = resizable;
  style.closable = true;
  style.minimisable = true;
  style.maximisable = true;
  style.fullScreen = true;
  style.alwaysOnTop = false;
  return style;
}

}  // namespace

// A second instance (多开) opens beside the first one where that is now (the
// first tells it), else beside where the first opened; never exactly over it,
// as far as the work area lets it.
QPointF WindowUtil::openingOrigin(QSizeF size, const QRectF& work) {
  const QPointF centred(work.left() + (work.width() - size.width()) / 2,
                        work.top() + (work.height() - size.height()) / 2);
  if (!Constants::IS_MULTIPLE_OPEN)
    return centred;
  const QString told = qEnvironmentVariable("ZORVI_OPENED_BESIDE");
  const std::optional<QPointF> first = firstWindowOrigin(told);
  if (!told.isEmpty() && !first)
    Log::w(QStringLiteral("ZORVI_OPENED_BESIDE 不是 x,y: ") + told);
  const QPointF base = first.value_or(centred);
  constexpr double kStep = 40;
  return {std::max(work.left(), std::min(base.x() + kStep, work.right() - size.width())),
          std::max(work.top(), std::min(base.y() + kStep, work.bottom() - size.height()))};
}

std::optional<QPointF> WindowUtil::firstWindowOrigin(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2)
    return std::nullopt;
  bool okX = false, okY = false;
  const int x = parts[0].trimmed().toInt(&okX);
  const int y = parts[1].trimmed().toInt(&okY);
  if (!okX || !okY)
    return std::nullopt;
  return QPointF(x, y);
}

QCoro::Task<void> WindowUtil::setWindowToHomeSize(platform::windows::WindowShell& window) {
  const std::int64_t storedWidth = wuStoredSide("main_window_width");
  const std::int64_t storedHeight = wuStoredSide("main_window_height");
  Log::d(QStringLiteral("本地存储窗口尺寸 %1 x %2").arg(storedWidth).arg(storedHeight));
  const std::optional<platform::windows::ScreenInfo> screen = window.screen();
  if (!screen)
    co_return;
  const QRectF work = screen->workArea;
  double defaultWidth = 0;
  double defaultHeight = 0;
  const double width = wuHomeSide(storedWidth, work.width(), kMinHomeWidth, &defaultWidth);
  const double height = wuHomeSide(storedHeight, work.height(), kMinHomeHeight, &defaultHeight);
  const QSizeF minimum(std::min<double>(kMinHomeWidth, work.width()),
                       std::min<double>(kMinHomeHeight, work.height()));
  const QPointF origin = openingOrigin(QSizeF(width, height), work);
  Log::d(QStringLiteral("屏幕 %1 缩放 %2 默认 %3 x %4 目标 %5 x %6 原点 (%7, %8)")
             .arg(wuRect(work))
             .arg(screen->scale)
             .arg(defaultWidth)
             .arg(defaultHeight)
             .arg(width)
             .arg(height)
             .arg(origin.x())
             .arg(origin.y()));
  platform::windows::WindowGeometry g;
  g.contentOrigin = origin;
  g.contentSize = QSizeF(width, height);
  g.minContentSize = minimum;
  g.preferContent = true;
  window.setGeometry(g);
  window.setStyle(wuMainStyle(true));
}

QCoro::Task<void> WindowUtil::setWindowToLoginSize(platform::windows::WindowShell& window) {
  const std::optional<platform::windows::ScreenInfo> screen = window.screen();
  if (!screen)
    co_return;
  const QRectF work = screen->workArea;
  const QSizeF size(kLoginWidth, kLoginHeight);
  // Fixed before it is resized: the main window keeps only the sizes the user can give it as
  // the home's size, and the login size is none of them.
  window.setStyle(wuMainStyle(false));
  platform::windows::WindowGeometry g;
  g.contentOrigin = openingOrigin(size, work);
  g.frameSize = size;
  g.contentSize = size;
  g.minFrameSize = size;
  g.minContentSize = size;
  g.preferContent = true;
  window.setGeometry(g);
}

QCoro::Task<void> WindowUtil::setWindowMaximized(platform::windows::WindowShell& window) {
  const std::optional<platform::windows::ScreenInfo> screen = window.screen();
  if (!screen)
    co_return;
  const QRectF work = screen->workArea;
  const QRectF current = window.contentRect().value_or(QRectF());
  const double x = current.x();
  const double y = current.y();
  const double w = current.width();
  const double h = current.height();
  const bool covers =
      x <= work.left() && y <= work.top() && w >= work.width() && h >= work.height();
  platform::windows::WindowGeometry g;
  g.preferContent = true;
  if (covers && !g_originSize.isZero()) {
    g.contentOrigin = QPointF(g_originSize.left, g_originSize.top);
    g.contentSize =
        QSizeF(g_originSize.right - g_originSize.left, g_originSize.bottom - g_originSize.top);
    window.setGeometry(g);
    EventBus::instance().commit(QStringLiteral("SET_WINDOW_MAX_ICON"), false);
    co_return;
  }
  g_originSize = FrameEdges{x, y, x + w, y + h};
  Log::d(QStringLiteral("最大化前窗口 (%1, %2, %3, %4) 工作区 %5")
             .arg(x)
             .arg(y)
             .arg(x + w)
             .arg(y + h)
             .arg(wuRect(work)));
  g.contentOrigin = work.topLeft();
  g.contentSize = work.size();
  window.setGeometry(g);
  EventBus::instance().commit(QStringLiteral("SET_WINDOW_MAX_ICON"), true);
}

FrameEdges WindowUtil::originSize() {
  return g_originSize;
}

void WindowUtil::resetForTest() {
  g_originSize = FrameEdges();
}
