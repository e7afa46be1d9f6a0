#include "platform/notifycenter/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform::notifycenter {
namespace {

TEST(NotificationCenterTest, PostReachesTheObserversOfItsNameInRegistrationOrder) {
  NotificationCenter centre;
  std::vector<std::string> seen;
  centre.AddObserver("A", [&](int64_t v) { seen.push_back("a1:" + std::to_string(v)); });
  centre.AddObserver("B", [&](int64_t v) { seen.push_back("b:" + std::to_string(v)); });
  centre.AddObserver("A", [&](int64_t v) { seen.push_back("a2:" + std::to_string(v)); });
  centre.Post("A", 7);
  centre.Post("C", 1);
  centre.Post("B", -3);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1:7", "a2:7", "b:-3"}));
}

TEST(NotificationCenterTest, ObserversRunOnThePostingThread) {
  NotificationCenter centre;
  std::thread::id ran_on;
  centre.AddObserver("N", [&](int64_t) { ran_on = std::this_thread::get_id(); });
  std::thread poster([&] { centre.Post("N", 1); });
  std::thread::id poster_id = poster.get_id();
  poster.join();
  EXPECT_EQ(ran_on, poster_id);
}

TEST(NotificationCenterTest, RemovalDuringADeliveryStopsTheRestOfIt) {
  NotificationCenter centre;
  std::vector<std::string> seen;
  int second = 0;
  int first = centre.AddObserver("N", [&](int64_t) {
    seen.push_back("first");
    centre.RemoveObserver(second);
    centre.RemoveObserver(first);
  });
  second = centre.AddObserver("N", [&](int64_t) { seen.push_back("second"); });
  centre.Post("N", 1);
  centre.Post("N", 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  EXPECT_EQ(centre.ObserverCount("N"), 0u);
}

TEST(NotificationCenterTest, AnObserverAddedDuringADeliveryWaitsForTheNextPost) {
  NotificationCenter centre;
  int late_calls = 0;
  bool added = false;
  centre.AddObserver("N", [&](int64_t) {
    if (!added) {
      added = true;
      centre.AddObserver("N", [&](int64_t) { ++late_calls; });
    }
  });
  centre.Post("N", 1);
  EXPECT_EQ(late_calls, 0);
  centre.Post("N", 1);
  EXPECT_EQ(late_calls, 1);
}

TEST(NotificationCenterTest, EmptyObserversAndUnknownTokensAreIgnored) {
  NotificationCenter centre;
  EXPECT_EQ(centre.AddObserver("N", Observer()), 0);
  centre.RemoveObserver(0);
  centre.RemoveObserver(12345);
  EXPECT_EQ(centre.ObserverCount("N"), 0u);
  centre.Post("N", 1);  // nothing registered: nothing to call
  EXPECT_EQ(&NotificationCenter::Default(), &NotificationCenter::Default());
}

}  // namespace
}  // namespace platform::notifycenter
