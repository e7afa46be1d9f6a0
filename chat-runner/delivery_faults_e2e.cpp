// The short delivery campaign: 100 chats each way with 10 faults of each kind
// (kill -9 and restart with the automatic login, IM server restart, reset,
// silent drop and pause at the proxy), seeded. Every chat the user sent is
// acknowledged or failed with its resend offered, none stays "sending", the
// server has each under one id, every chat the server wrote is stored once in
// its conversation with the unread counts right, and the database is whole
// and opens with its own key after every kill.
#include "testing/delivery_campaign.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <iostream>

#include "suite_test_path.h"

namespace {

TEST(DeliveryCampaignE2E, NoChatLostOrDoubledUnderKillsRestartsAndCutConnections) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "delivery-campaign-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  testing_support::CampaignPlan plan;
  plan.seed = 9301;
  plan.sendsEachWay = 100;
  plan.faultsOfEachKind = 10;
  plan.name = "delivery-campaign-e2e";
  plan.clientBin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  testing_support::DeliveryCampaign campaign(plan);
  const testing_support::CampaignFigures f = campaign.run();
  const std::string report = f.summary();
  std::cout << "campaign: " << report << std::endl;
  EXPECT_TRUE(f.problems.empty()) << report;
  EXPECT_EQ(f.sent, 100) << report;
  EXPECT_EQ(f.acknowledged + f.failedResendable, f.sent) << report;
  EXPECT_EQ(f.stuck, 0) << report;
  EXPECT_EQ(f.serverDoubles, 0) << report;
  EXPECT_EQ(f.delivered, 100) << report;
  EXPECT_EQ(f.stored + f.lostWithConnection, f.delivered) << report;
  EXPECT_EQ(f.integrityFailures + f.keyFailures, 0) << report;
  EXPECT_EQ(f.integrityChecks, 11) << report;  // each kill and the end
  for (const char* kind : {"kill", "server-restart", "reset", "drop", "pause"})
    EXPECT_EQ(f.faults.count(kind) ? f.faults.at(kind) : 0, 10) << kind;
}

}  // namespace
