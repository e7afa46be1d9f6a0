#include "window/main_window_call.h"

#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/main_window_methods.h"

namespace main_window_call {

QCoro::Task<std::optional<QVariant>> call(QString name, QVariant argument) {
  try {
    QVariant answer;
    if (MultipleWindowUtils::hasParentWindow()) {
      QCoro::Task<QVariant> remote =
          MultipleWindowUtils::callWindowMethod(name, std::move(argument));
      answer = co_await std::move(remote);
    } else {
      auto handler = main_window_methods::onMethodCall(name);
      if (!handler)
        throw std::invalid_argument("no window method " + name.toStdString());
      QCoro::Task<QVariant> local = handler(std::move(argument));
      answer = co_await std::move(local);
    }
    if (!answer.isValid())
      co_return std::nullopt;
    co_return answer;
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("窗口方法 ") + name + QStringLiteral(" 失败: ") +
           QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

}  // namespace main_window_call
