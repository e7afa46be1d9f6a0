// The connection's periods as the "ZORVI_SOCKET_TIMING" setting gives them.
#include "manager/web_socket_manager.h"

#include <gtest/gtest.h>

namespace {

using Timing = WebSocketManager::Timing;

TEST(SocketTimingSetting, NamedPeriodsChangeAndTheRestKeepTheirDefaults) {
  QStringList rejected;
  const Timing t = Timing::fromSetting(
      "heartbeatMs=500, pingWaitMs=1000,pingWaitAfterMissMs=400,seriesBackoffMs=100/200",
      &rejected);
  const Timing d;
  EXPECT_TRUE(rejected.isEmpty()) << rejected.join(";").toStdString();
  EXPECT_EQ(t.heartbeatMs, 500);
  EXPECT_EQ(t.pingWaitMs, 1000);
  EXPECT_EQ(t.pingWaitAfterMissMs, 400);
  EXPECT_EQ(t.seriesBackoffMs, (std::vector<std::int64_t>{100, 200}));
  EXPECT_EQ(t.authTimeoutMs, d.authTimeoutMs);
  EXPECT_EQ(t.checkPingMs, d.checkPingMs);
  EXPECT_EQ(Timing::fromSetting("").heartbeatMs, 15000);
}

TEST(SocketTimingSetting, MalformedEntriesAreLeftOutAndReported) {
  for (const char* bad :
       {"heartbeatMs", "heartbeatMs=", "heartbeatMs=abc", "heartbeatMs=0", "heartbeatMs=-5",
        "heartbeatMs=5=6", "noSuchMs=100", "=100", "seriesBackoffMs=100//200",
        "seriesBackoffMs=100/x", "heartbeatMs=99999999999999999999"}) {
    QStringList rejected;
    const Timing t = Timing::fromSetting(QString::fromLatin1(bad) + ",checkPingMs=300", &rejected);
    EXPECT_EQ(rejected, QStringList{QString::fromLatin1(bad)}) << bad;
    EXPECT_EQ(t.heartbeatMs, 15000) << bad;
    EXPECT_EQ(t.seriesBackoffMs, Timing().seriesBackoffMs) << bad;
    EXPECT_EQ(t.checkPingMs, 300) << bad;  // the good entry beside it still counts
  }
}

}  // namespace
