#include "window/user_card_window.h"

#include "models/zorvi_base_info.h"
#include "utils/multiple_windows.h"
#include "window/desktop_window.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/windows/window_shell.h"

#include <QVariantMap>

#include <utility>

namespace user_card_window {

QRectF cardFrame(std::optional<QRectF> workArea, bool group) {
  if (!workArea)
    return QRectF(0, 0, 0, 0);
  QRectF frame(0, 0, 400, group ? 700 : 600);
  frame.moveCenter(workArea->center());
  return frame;
}

QRectF centred(std::optional<QRectF> workArea) {
  return cardFrame(workArea, false);
}

namespace {

std::optional<QRectF> ucwWorkArea() {
  if (platform::windows::WindowShell* shell = desktop_window::shell())
    if (auto screen = shell->screen())
      return screen->workArea;
  return std::nullopt;
}

QVariantMap ucwWithFrame(QVariantMap data, const QRectF& f) {
  data.insert(QStringLiteral("newWindowOriginX"), f.left());
  data.insert(QStringLiteral("newWindowOriginY"), f.top());
  data.insert(QStringLiteral("newWindowWidth"), f.width());
  data.insert(QStringLiteral("newWindowHeight"), f.height());
  return data;
}

}  // namespace

QCoro::Task<void> open(QString jid, FrameRule frame) {
  std::function<QCoro::Task<void>()> opening = [jid, frame]() -> QCoro::Task<void> {
    const QString handle = QStringLiteral("UserCardInfoWindow-") + jid;
    co_await MultipleWindowUtils::closeWindowByHandle(handle);
    MultipleWindowUtils::addWindowHandle(handle);
    MultipleWindowUtils::createWindow(UserCardInfoWindowState::toInitData(
        ucwWithFrame({{QStringLiteral("userIdDomain"), jid}}, frame(ucwWorkArea()))));
  };
  co_await Veil::show<void>(std::move(opening));
}

QCoro::Task<void> openProfileCard(QString id, std::int64_t chatType) {
  const bool group = chatType == 1;
  std::function<QCoro::Task<void>()> opening = [id, group]() -> QCoro::Task<void> {
    const QString user = QStringLiteral("UserCardInfoWindow-") + id;
    const QString groupCard = QStringLiteral("GroupCardInfoWindow-") + id;
    co_await MultipleWindowUtils::closeWindowByHandle(user);
    co_await MultipleWindowUtils::closeWindowByHandle(groupCard);
    MultipleWindowUtils::addWindowHandle(group ? groupCard : user);
    const QRectF f = cardFrame(ucwWorkArea(), group);
    if (group)
      MultipleWindowUtils::createWindow(GroupCardInfoWindowState::toInitData(
          ucwWithFrame({{QStringLiteral("groupId"), id},
                        {QStringLiteral("userId"), ZorviBaseInfo::_instance().getFullJid()}},
                       f)));
    else
      MultipleWindowUtils::createWindow(UserCardInfoWindowState::toInitData(
          ucwWithFrame({{QStringLiteral("userIdDomain"), id}}, f)));
  };
  co_await Veil::show<void>(std::move(opening));
}

}  // namespace user_card_window
