#include "window/window_opener.h"

#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/veil.h"
#include "window/window_states.h"

#include <QMetaType>

#include <exception>

namespace {

// The kinds views open, each under its own handle.
QString woHandleOf(const QVariantMap& data) {
  const QVariant cls = data.value(QStringLiteral("class"));
  if (cls.typeId() != QMetaType::QString)
    return QString();
  const QString c = cls.toString();
  if (c == QLatin1String(CollectionMessageDetailWindowState::className) ||
      c == QLatin1String(PhotoViewWindowState::className))
    return c;
  return QString();
}

}  // namespace

namespace window_opener {

std::optional<QString> refusal(const QVariantMap& initData) {
  if (woHandleOf(initData).isEmpty())
    return QStringLiteral("window class not opened for another window: ") +
           initData.value(QStringLiteral("class")).toString();
  // The window's start reads its frame as real numbers and ends without one.
  for (const char* key :
       {"newWindowOriginX", "newWindowOriginY", "newWindowWidth", "newWindowHeight"}) {
    const QVariant v = initData.value(QLatin1String(key));
    if (v.typeId() != QMetaType::Double)
      return QStringLiteral("window frame key missing or not a number: ") +
             QString::fromLatin1(key);
  }
  return std::nullopt;
}

QCoro::Task<std::int64_t> openHere(QVariantMap initData, std::int64_t opener) {
  if (const auto why = refusal(initData)) {
    Log::w(*why);
    co_return -1;
  }
  const QString handle = woHandleOf(initData);
  std::int64_t made = -1;
  QCoro::Task<void> opening = Veil::show<void>([&made, handle, initData]() -> QCoro::Task<void> {
    QCoro::Task<void> close = MultipleWindowUtils::closeWindowByHandle(handle);
    co_await std::move(close);
    MultipleWindowUtils::addWindowHandle(handle);
    made = MultipleWindowUtils::createWindow(initData);
  });
  co_await std::move(opening);
  if (made > 0 && opener > 0)
    MultipleWindowUtils::addCloseListener(made, [made, handle, opener] {
      // The handle rule forgets a window it replaces: the newer one keeps the keyboard.
      if (MultipleWindowUtils::windowsOf(handle).contains(made))
        MultipleWindowUtils::activateWindow(opener);
    });
  co_return made;
}

QCoro::Task<void> open(QVariantMap initData) {
  if (MultipleWindowUtils::hasParentWindow()) {
    if (const auto why = refusal(initData)) {
      Log::w(*why);
      co_return;
    }
    try {
      QCoro::Task<QVariant> ask =
          MultipleWindowUtils::callWindowMethod(QStringLiteral("OPEN_WINDOW_FROM_PC"), initData);
      co_await std::move(ask);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("OPEN_WINDOW_FROM_PC failed: ") + QString::fromUtf8(e.what()));
    }
    co_return;
  }
  QCoro::Task<std::int64_t> here = openHere(std::move(initData));
  co_await std::move(here);
}

}  // namespace window_opener
