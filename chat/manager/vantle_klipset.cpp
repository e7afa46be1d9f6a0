#include "manager/vantle_klipset.h"

#include "utils/klipset.h"

#include "platform/channel/channel.h"

QCoro::Task<QVariant> VantleKlipset::setData(QVariantList entries) {
  platform::channel::MethodChannel channel(Klipset::messenger(), QStringLiteral("klipset"));
  const QString method = QStringLiteral("Klipset.setData");
  const QVariant argument = entries;
  QVariant answer = co_await channel.invokeMethod(method, argument);
  co_return answer;
}

QCoro::Task<QVariant> VantleKlipset::getData(bool flag) {
  platform::channel::MethodChannel channel(Klipset::messenger(), QStringLiteral("klipset"));
  const QString method = QStringLiteral("Klipset.getData");
  const QVariant argument = flag;
  QVariant answer = co_await channel.invokeMethod(method, argument);
  co_return answer;
}
