#include "tools/uuid_v1.h"

#include "platform/async/clock.h"

#include <QRandomGenerator>

#include <cstdint>

QString uuidV1Hex() {
  // 100-ns intervals since 1582-10-15, with a counter so that ids made within
  // one millisecond still differ.
  static std::uint64_t last = 0;
  std::uint64_t ts =
      static_cast<std::uint64_t>(platform::async::Clock::current().wallMs()) * 10000 +
      0x01B21DD213814000ULL;
  if (ts <= last)
    ts = last + 1;
  last = ts;
  static const std::uint64_t node =
      (QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
  const std::uint32_t clockSeq = (QRandomGenerator::system()->generate() & 0x3FFF) | 0x8000;
  const std::uint32_t timeLow = static_cast<std::uint32_t>(ts & 0xFFFFFFFF);
  const std::uint32_t timeMid = static_cast<std::uint32_t>((ts >> 32) & 0xFFFF);
  const std::uint32_t timeHi = static_cast<std::uint32_t>((ts >> 48) & 0x0FFF) | 0x1000;
  return QStringLiteral("%1%2%3%4%5")
      .arg(timeLow, 8, 16, QLatin1Char('0'))
      .arg(timeMid, 4, 16, QLatin1Char('0'))
      .arg(timeHi, 4, 16, QLatin1Char('0'))
      .arg(clockSeq, 4, 16, QLatin1Char('0'))
      .arg(node, 12, 16, QLatin1Char('0'));
}
