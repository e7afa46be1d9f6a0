#include "tools/vantle_device_info.h"

#include "models/zorvi_base_info.h"

#include <gtest/gtest.h>

namespace {

TEST(VantleDeviceInfo, FixedValuesAndTheUniqueIdPerUser) {
  const auto& info = VantleDeviceInfo::instance();
  EXPECT_EQ(info.buildVersion, "2024081214");
  EXPECT_EQ(VantleDeviceInfo::getPlatName(), "Mac");
  EXPECT_TRUE(info.deviceName.isEmpty());
  EXPECT_FALSE(VantleDeviceInfo::getModel().isEmpty());

  auto& session = ZorviBaseInfo::_instance();
  session.reset();
  session.userName = "alice";
  session.domain = "corp";
  const QString alice = VantleDeviceInfo::getAndroidUniqueId();
  const QString expected = ZorviBaseInfo::generate_MD5(
      VantleDeviceInfo::getPlatformUid().value_or(QString()) + "_alice_corp_unique");
  EXPECT_EQ(alice, expected);
  session.userName = "bob";
  EXPECT_NE(VantleDeviceInfo::getAndroidUniqueId(), alice);
  // Each character counts as its low 8 bits.
  session.userName = QString(QChar(0x4E2D));  // 中 -> 0x2D, '-'
  const QString low = VantleDeviceInfo::getAndroidUniqueId();
  session.userName = "-";
  EXPECT_EQ(VantleDeviceInfo::getAndroidUniqueId(), low);
  session.reset();
}

}  // namespace
