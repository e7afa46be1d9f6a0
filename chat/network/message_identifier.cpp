#include "network/message_identifier.h"

#include <openssl/rand.h>

#include <cstdio>

#include "tools/data_utils.h"
#if __has_include("tools/vantle_device_info.h")
#include "tools/vantle_device_info.h"
#define IM_HAVE_DEVICE_INFO 1
#endif

namespace im_ids {

namespace {

std::uint64_t randomBits() {
  std::uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

}  // namespace

QString newIdentifier() {
  // 100-ns ticks since 1582-10-15; a counter keeps ids made in one tick apart.
  static const std::uint64_t node = (randomBits() & 0xFFFFFFFFFFFFull) | 0x010000000000ull;
  static std::uint16_t clockSeq = std::uint16_t(randomBits() & 0x3FFF);
  static std::uint64_t last = 0;
  std::uint64_t ticks = std::uint64_t(nowMs()) * 10000ull + 0x01B21DD213814000ull;
  if (ticks <= last)
    ticks = last + 1;
  last = ticks;
  const std::uint32_t timeLow = std::uint32_t(ticks);
  const std::uint16_t timeMid = std::uint16_t(ticks >> 32);
  const std::uint16_t timeHi = std::uint16_t(((ticks >> 48) & 0x0FFF) | 0x1000);
  const std::uint16_t seq = std::uint16_t((clockSeq & 0x3FFF) | 0x8000);
  char out[33];
  std::snprintf(out, sizeof out, "%08x%04x%04x%04x%012llx", timeLow, timeMid, timeHi, seq,
                static_cast<unsigned long long>(node));
  return QString::fromLatin1(out, 32);
}

std::int64_t buildVersionNumber() {
#ifdef IM_HAVE_DEVICE_INFO
  bool ok = false;
  const qlonglong v = VantleDeviceInfo::instance().buildVersion.toLongLong(&ok);
  return ok ? v : 0;
#else
  // The device information is not part of this build yet: no version number to send.
  return 0;
#endif
}

std::int64_t nowMs() {
  return DateUtil::nowMs();
}

}  // namespace im_ids
