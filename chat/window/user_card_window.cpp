#include "window/user_card_window.h"

#include "utils/multiple_windows.h"
#include "window/desktop_window.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/windows/window_shell.h"

#include <QVariantMap>

#include <utility>

namespace user_card_window {

QRectF centred(std::optional<QRectF> workArea) {
  if (!workArea)
    return QRectF(0, 0, 0, 0);
  QRectF frame(0, 0, 400, 600);
  frame.moveCenter(workArea->center());
  return frame;
}

QCoro::Task<void> open(QString jid, FrameRule frame) {
  std::function<QCoro::Task<void>()> opening = [jid, frame]() -> QCoro::Task<void> {
    const QString handle = QStringLiteral("UserCardInfoWindow-") + jid;
    co_await MultipleWindowUtils::closeWindowByHandle(handle);
    MultipleWindowUtils::addWindowHandle(handle);
    std::optional<QRectF> area;
    if (platform::windows::WindowShell* shell = desktop_window::shell())
      if (auto screen = shell->screen())
        area = screen->workArea;
    const QRectF f = frame(area);
    MultipleWindowUtils::createWindow(
        UserCardInfoWindowState::toInitData({{"userIdDomain", jid},
                                             {"newWindowOriginX", f.left()},
                                             {"newWindowOriginY", f.top()},
                                             {"newWindowWidth", f.width()},
                                             {"newWindowHeight", f.height()}}));
  };
  co_await Veil::show<void>(std::move(opening));
}

}  // namespace user_card_window
