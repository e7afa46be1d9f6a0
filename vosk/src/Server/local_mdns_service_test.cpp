#include "vosk/src/Server/local_mdns_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/system_utils.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

TEST(LocalMdnsService, TxtKeysAreReplacedAndBoundedBySize) {
  LocalMdnsService s;
  EXPECT_TRUE(s.addTXTRecord("pk", "old"));
  EXPECT_TRUE(s.addTXTRecord("vv", 2));
  EXPECT_TRUE(s.addTXTRecord("pk", "new"));
  EXPECT_TRUE(s.addTXTRecord("k", std::string(253, 'v')));   // "k=" + 253 = 255 bytes
  EXPECT_FALSE(s.addTXTRecord("k", std::string(254, 'v')));  // would not fit one string
  EXPECT_FALSE(s.addTXTRecord("", "x"));
  EXPECT_FALSE(s.addTXTRecord("a=b", "x"));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(s.txtRecord(),
            (std::vector<P>{{"pk", "new"}, {"vv", "2"}, {"k", std::string(253, 'v')}}));
}

TEST(LocalMdnsService, PublishWithoutADaemonFailsAndLeavesNothingBehind) {
  // The test environment points the system bus at nothing.
  LocalMdnsService s;
  EXPECT_FALSE(s.publish("_airplay._tcp", "Lumora", 7000));
  EXPECT_FALSE(s.isPublished());
  s.suppress();
}

TEST(DeviceId, IsSixBytesOfTheTimeLowestFirst) {
  EXPECT_EQ(SystemUtils::macAddressFromMillis(0x0000'0A0B'0C0D'0E0Full), "0F:0E:0D:0C:0B:0A");
  EXPECT_EQ(SystemUtils::macAddressFromMillis(0xFF01'0000'0000'00FEull),
            "FE:00:00:00:00:00");  // the two top bytes are dropped
  EXPECT_EQ(SystemUtils::getMacAddress(), SystemUtils::getMacAddress());
  std::string id = SystemUtils::getMacAddress();
  ASSERT_EQ(id.size(), 17u);
  id.erase(std::remove(id.begin(), id.end(), ':'), id.end());
  EXPECT_EQ(SystemUtils::getMacAddressWithoutColons(), id);
}

TEST(PublicKeyText, IsTwoLowerCaseDigitsPerByte) {
  const std::uint8_t key[] = {0x00, 0x0f, 0xa0, 0xff, 0x07};
  EXPECT_EQ(APServerManager::binaryToHexString(key, sizeof key), "000fa0ff07");
  EXPECT_EQ(APServerManager::binaryToHexString(key, 0), "");
}

}  // namespace
}  // namespace vosk
