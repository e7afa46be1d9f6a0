#include "utils/klipset.h"

#include "main/window_host.h"

#include "platform/channel/channel.h"

namespace {
platform::channel::Messenger*& klipsetMessenger() {
  static platform::channel::Messenger* m = nullptr;
  return m;
}
platform::channel::MethodChannel klipsetChannel() {
  return platform::channel::MethodChannel(Klipset::messenger(), QStringLiteral("klipset"));
}
}  // namespace

platform::channel::Messenger& Klipset::messenger() {
  return klipsetMessenger() ? *klipsetMessenger() : app::windowMessenger();
}

void Klipset::setMessengerForTest(platform::channel::Messenger* messenger) {
  klipsetMessenger() = messenger;
}

QCoro::Task<void> Klipset::setData(QVariantList entries) {
  const platform::channel::MethodChannel channel = klipsetChannel();
  const QString method = QStringLiteral("Klipset.setData");
  QCoro::Task<QVariant> call = channel.invokeMethod(method, QVariant(entries));
  co_await std::move(call);
}

QCoro::Task<std::optional<QVariantList>> Klipset::getData(bool asImage) {
  const platform::channel::MethodChannel channel = klipsetChannel();
  const QString method = QStringLiteral("Klipset.getData");
  QCoro::Task<QVariant> call = channel.invokeMethod(method, QVariant(asImage));
  const QVariant answer = co_await std::move(call);
  if (answer.typeId() != QMetaType::QVariantList)
    co_return std::nullopt;
  co_return answer.toList();
}
