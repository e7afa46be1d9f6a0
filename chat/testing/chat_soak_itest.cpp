// The short soak: three simulated hours of the signed-in home on the
// hand-driven clock, with chats both ways and connections reset and dropped at
// the fault proxy (testing/chat_soak.h; the long form is bench/chat_soak).
#include "testing/chat_soak.h"

#include <set>
#include <sstream>
#include <string>

namespace {

class ChatSoakTest : public testing_support::ChatSoak {};

TEST_F(ChatSoakTest, HoursOfTrafficAndCutsLeaveMemoryDescriptorsLogsAndQueuesInBounds) {
  testing_support::SoakPlan plan;
  plan.seed = 9302;
  plan.hours = 3;
  plan.chatsPerHour = 8;
  plan.resetsPerHour = 2;
  plan.dropEveryHours = 2;
  const testing_support::SoakFigures f = soak(plan);
  std::ostringstream problems;
  for (const auto& p : f.problems)
    problems << "\n  " << p;
  EXPECT_TRUE(f.problems.empty()) << problems.str();
  ASSERT_EQ(f.hours.size(), 3u);
  // The soak did what it says: heartbeats every hour, a login after each cut.
  for (const auto& h : f.hours)
    EXPECT_GT(h.heartbeats, 0);
  EXPECT_EQ(f.resets, 6);
  EXPECT_EQ(f.drops, 1);
  EXPECT_GE(f.logins, f.resets + f.drops);
  // Every chat ended acknowledged or failed with its resend offered, each
  // delivered one is stored once, and nothing waits in the send queues.
  EXPECT_EQ(f.sent, 24);
  EXPECT_EQ(f.acknowledged + f.failedResendable, f.sent);
  EXPECT_EQ(f.stuck, 0);
  EXPECT_EQ(f.delivered, 24);
  EXPECT_EQ(f.stored, f.delivered);
  EXPECT_EQ(f.queued, 0u);
  // The log folder: no file past the retention rule, one for every hour.
  EXPECT_EQ(f.staleLogFiles, 0);
  EXPECT_EQ(f.hoursWithoutFile, 0);
}

// A chat pushed onto a connection that has silently gone never arrives; the
// IM server holds what it wrote after it last heard from the client and hands
// it over after the next login. Both it and the chat that did arrive before the
// drop (handed over again) are stored once.
TEST_F(ChatSoakTest, AChatPushedOntoASilentlyDroppedConnectionIsStoredOnceAfterTheNextLogin) {
  peers::TcpFaultProxy& proxy = throughProxy();
  loginDemo();
  ASSERT_FALSE(HasFatalFailure());
  quiet(15000);
  deliver("soak-before", "before the drop");
  ASSERT_TRUE(waitFor([&] { return storedTimes("soak-before") == 1; }));
  ASSERT_GT(proxy.drop().connections, 0);
  deliver("soak-lost", "into the silent connection");
  const int logins = count("login_completed");
  // The client finds the connection dead by its missed heartbeats and signs in again.
  ASSERT_TRUE(advanceUntil(
      [&] { return count("login_completed") > logins && storedTimes("soak-lost") == 1; },
      5 * 60000));
  quiet(5000);
  EXPECT_EQ(storedTimes("soak-lost"), 1u);
  EXPECT_EQ(storedTimes("soak-before"), 1u);
  std::set<std::string> redelivered;
  for (const auto& line : peer().linesOf("REDELIVERED "))
    redelivered.insert(line.value("id", ""));
  EXPECT_TRUE(redelivered.count("soak-lost")) << "stored through the server's redelivery";
}

}  // namespace
