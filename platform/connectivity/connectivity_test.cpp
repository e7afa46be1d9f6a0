#include "platform/connectivity/connectivity.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform::connectivity;

TEST(Connectivity, OnlyFourKindsAreUsable) {
  const std::vector<std::pair<ConnectivityType, bool>> cases = {
      {ConnectivityType::wifi, true},       {ConnectivityType::mobile, true},
      {ConnectivityType::ethernet, true},   {ConnectivityType::vpn, true},
      {ConnectivityType::bluetooth, false}, {ConnectivityType::other, false},
      {ConnectivityType::none, false}};
  for (auto [type, usable] : cases)
    EXPECT_EQ(isUsable(type), usable) << toString(type);
}

TEST(Connectivity, ListenersHearChangesInOrderAndCanLeaveWhileTold) {
  ManualConnectivity source(ConnectivityType::none);
  std::vector<std::string> heard;
  Connectivity::Subscription second = 0;
  source.subscribe([&](ConnectivityType t) {
    heard.push_back(std::string("a:") + toString(t));
    source.unsubscribe(second);  // the later listener leaves during delivery
  });
  second = source.subscribe(
      [&](ConnectivityType t) { heard.push_back(std::string("b:") + toString(t)); });
  source.set(ConnectivityType::wifi);
  source.set(ConnectivityType::none);
  EXPECT_EQ(heard, (std::vector<std::string>{"a:wifi", "a:none"}));
  EXPECT_EQ(source.checkConnectivity(), ConnectivityType::none);
}

TEST(Connectivity, InstalledSourceReplacesTheSystemOne) {
  ManualConnectivity source(ConnectivityType::vpn);
  Connectivity::setCurrent(&source);
  EXPECT_EQ(Connectivity::current().checkConnectivity(), ConnectivityType::vpn);
  Connectivity::setCurrent(nullptr);
  EXPECT_NE(&Connectivity::current(), static_cast<Connectivity*>(&source));
}
