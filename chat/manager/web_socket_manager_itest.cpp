// The IM connection against the local IM server: the handshake with its in-place
// TLS upgrade, refusals, heartbeat, reconnection and stream end.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "network/message_builder.h"
#include "network/message_iq_builder.h"

using namespace testing_support;

namespace {

class WebSocketManagerTest : public SharedImPeerTest<WebSocketManagerTest> {
 protected:
  // The frames alice's latest connection sent, by signal.
  std::vector<int> signalsOfLastConnection() {
    std::vector<int> out;
    int conn = 0;
    for (auto& r : peer().received())
      conn = std::max(conn, r.value("conn", 0));
    for (auto& r : peer().received())
      if (r.value("conn", 0) == conn)
        out.push_back(r.value("signal", 0));
    return out;
  }
  nlohmann::json lastOf(int signal) {
    auto all = fresh(signal);
    return all.empty() ? nlohmann::json() : all.back();
  }
};

TEST_F(WebSocketManagerTest, LogsInThroughStartTlsBindAndPriority) {
  login();
  auto& wsm = WebSocketManager::instance();
  EXPECT_TRUE(wsm.connected());
  EXPECT_TRUE(wsm.isReady());
  EXPECT_EQ(GlobalStore::state().loginStatus, "connected");
  EXPECT_EQ(signalsOfLastConnection(),
            (std::vector<int>{im_signal::welcome, im_signal::startTls, im_signal::auth,
                              im_signal::iqRequest, im_signal::presence}));
  // Everything after StartTLS travelled over the upgraded socket.
  EXPECT_FALSE(lastOf(im_signal::startTls).value("tls", true));
  EXPECT_TRUE(lastOf(im_signal::auth).value("tls", false));
  EXPECT_TRUE(lastOf(im_signal::presence).value("tls", false));
  EXPECT_EQ(lastOf(im_signal::presence)["inner"].value("value", ""), "5");
  auto auth = peer().linesOf("AUTH ");
  ASSERT_FALSE(auth.empty());
  EXPECT_TRUE(auth.back().value("ok", false));
  // The session keys of the bind result, and one login.
  EXPECT_TRUE(ZorviBaseInfo::_instance().remoteKey.startsWith("key-"));
  EXPECT_EQ(count("login_completed"), 1);
  EXPECT_GE(count("connect_status_change"), 1);
  EXPECT_TRUE(wsm.heartbeatRunning());
  EXPECT_FALSE(wsm.authTimeoutRunning());
  EXPECT_EQ(wsm.jidModel.resource.value_or("").left(2), "V[");
  EXPECT_TRUE(wsm.jidModel.resource.value_or("").endsWith("]_PB"));
}

TEST_F(WebSocketManagerTest, BindHandsTheSessionCookiesToTheNativeSide) {
  // Once the bind result has set the session key, the cookies go to the native side, once per
  // login; no cookie value reaches the log.
  QStringList syncLines;
  const int id = Log::addRecordListener([&](const LogRecord& r) {
    if (r.message.startsWith("syncQCKeyCookie cookie:"))
      syncLines << r.message;
  });
  login();
  settle(50);
  Log::removeRecordListener(id);
  ASSERT_EQ(syncLines.size(), 1);
  const QString sessionKey = ZorviBaseInfo::_instance().remoteKey;
  ASSERT_TRUE(sessionKey.startsWith("key-"));
  EXPECT_FALSE(syncLines.front().contains(sessionKey));
}

TEST_F(WebSocketManagerTest, SecondBindResultCompletesTheLoginOnce) {
  peer().set({{"bind_twice", true}});
  login();
  settle(100);
  EXPECT_EQ(count("login_completed"), 1);
  EXPECT_EQ(fresh(im_signal::presence).size(), 1u);  // one priority presence
}

TEST_F(WebSocketManagerTest, RefusesAServerThatDoesNotAskForTls) {
  storeLogin();
  peer().set({{"mode", "plain"}});
  platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
  ASSERT_TRUE(waitFor([&] { return !services.errors.isEmpty(); }));
  settle(100);
  EXPECT_TRUE(fresh(im_signal::auth).empty()) << "the secret went out in the clear";
  EXPECT_FALSE(WebSocketManager::instance().connected());
  EXPECT_FALSE(WebSocketManager::instance().hasSocket());
  EXPECT_GE(count("LOGIN_FAIL"), 1);
  EXPECT_EQ(GlobalStore::state().loginStatus, "disconnected");
}

TEST_F(WebSocketManagerTest, EmptyCredentialsOrASecondConnectCommitLoginFail) {
  wait(WebSocketManager::instance().connectSocket("", "tok"));
  wait(WebSocketManager::instance().connectSocket("alice", ""));
  EXPECT_EQ(count("LOGIN_FAIL"), 2);
  EXPECT_FALSE(WebSocketManager::instance().hasSocket());
  login();
  const int before = count("LOGIN_FAIL");
  wait(WebSocketManager::instance().connectSocket("alice", "tok"));
  EXPECT_EQ(count("LOGIN_FAIL"), before + 1);
  EXPECT_TRUE(WebSocketManager::instance().connected());
}

// A shutdown while the connection is still being made (a logout right after the sign-in starts)
// ends that attempt: nothing greets the server afterwards and no socket is left.
TEST_F(WebSocketManagerTest, AShutdownWhileConnectingEndsThatAttempt) {
  storeLogin();
  const auto welcomes = fresh(im_signal::welcome).size();
  platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
  wait(WebSocketManager::instance().shutdown());
  settle(500);
  EXPECT_EQ(fresh(im_signal::welcome).size(), welcomes);
  EXPECT_FALSE(WebSocketManager::instance().hasSocket());
  EXPECT_FALSE(WebSocketManager::instance().connected());
  // The next sign-in connects as usual.
  login();
  EXPECT_TRUE(WebSocketManager::instance().connected());
}

TEST_F(WebSocketManagerTest, AuthenticationTimeOutStartsAnAttemptOfTheSeries) {
  storeLogin();
  peer().set({{"mode", "never_bind"}});
  platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
  ASSERT_TRUE(waitFor([&] { return !fresh(im_signal::iqRequest).empty(); }));
  EXPECT_TRUE(WebSocketManager::instance().authTimeoutRunning());
  const auto connections = fresh(im_signal::welcome).size();
  advance(15000);
  ASSERT_TRUE(waitFor([&] { return fresh(im_signal::welcome).size() > connections; }));
  EXPECT_EQ(texts("reconnect_times_change"), QStringList({"1"}));
  // The new attempt has its own time-out.
  ASSERT_TRUE(waitFor([&] { return fresh(im_signal::iqRequest).size() > connections; }));
  EXPECT_TRUE(WebSocketManager::instance().authTimeoutRunning());
}

TEST_F(WebSocketManagerTest, DroppedPingAnswersLeadToAReconnect) {
  login();
  auto& wsm = WebSocketManager::instance();
  // Answered pings keep the connection.
  advance(15000);
  ASSERT_TRUE(waitFor([&] { return count("ping_ack") == 1; }));
  EXPECT_EQ(wsm.pingTimeoutTimes, 0);
  EXPECT_FALSE(wsm.pingTimeoutRunning());
  peer().set({{"drop_pings", true}});
  const int logins = count("login_completed");
  // Misses 0 to 3 are counted first; the expiry that finds 4 reconnects.
  std::vector<int> seen;
  ASSERT_TRUE(advanceUntil(
      [&] {
        if (seen.empty() || seen.back() != wsm.pingTimeoutTimes)
          seen.push_back(wsm.pingTimeoutTimes);
        return count("login_completed") > logins;
      },
      200000));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 1}));
  EXPECT_EQ(fresh(im_signal::welcome).size(), 2u);
}

TEST_F(WebSocketManagerTest, StreamEndWithCode150ReconnectsAnd200LogsOut) {
  login();
  peer().command({{"cmd", "stream_end"}, {"user", "alice@zorvi.local"}, {"code", 150}});
  const int logins = count("login_completed");
  ASSERT_TRUE(waitFor([&] { return count("login_completed") > logins; }));
  EXPECT_TRUE(ZorviBaseInfo::_instance().userHasLoggedIn());

  peer().command({{"cmd", "stream_end"}, {"user", "alice@zorvi.local"}, {"code", 200}});
  ASSERT_TRUE(waitFor([&] { return !ZorviBaseInfo::_instance().userHasLoggedIn(); }));
  settle(100);
  EXPECT_FALSE(WebSocketManager::instance().hasSocket());
  EXPECT_EQ(count("login_completed"), logins + 1);
}

TEST_F(WebSocketManagerTest, AResponseFailureLogsOutAndSaysTheLoginFailed) {
  login();
  ZorviNavConfig::loginFail = "the navigation's login-failed text";
  peer().command({{"cmd", "push"},
                  {"user", "alice@zorvi.local"},
                  {"signal", im_signal::responseFailure},
                  {"inner", nlohmann::json::object()}});
  ASSERT_TRUE(waitFor([&] { return !services.toasts.isEmpty(); }));
  EXPECT_EQ(services.toasts, QStringList({"the navigation's login-failed text"}));
  EXPECT_FALSE(ZorviBaseInfo::_instance().userHasLoggedIn());
  ASSERT_TRUE(waitFor([&] { return !WebSocketManager::instance().hasSocket(); }));
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(WebSocketManagerTest, GarbageFramesReachTheZoneWhichReconnects) {
  login();
  const int logins = count("login_completed");
  // A length prefix that never ends: the stream is unreadable.
  peer().command(
      {{"cmd", "raw"}, {"user", "alice@zorvi.local"}, {"hex", "ffffffffffffffffffffff01"}});
  ASSERT_TRUE(waitFor([&] { return count("login_completed") > logins; }));
  ASSERT_FALSE(zoneErrors.empty());
  EXPECT_EQ(zoneErrors.front().rfind("protobuf: ", 0), 0u) << zoneErrors.front();
}

TEST_F(WebSocketManagerTest, FramesSplitAcrossWritesAreReassembled) {
  login();
  zorvi::im::IQMessage iq;
  // A ping answer cut into three pieces.
  const int acks = count("ping_ack");
  peer().command({{"cmd", "push"},
                  {"user", "alice@zorvi.local"},
                  {"signal", im_signal::iqResult},
                  {"inner", {{"definedKey", "IQKeyResult"}, {"value", "ping"}}},
                  {"split", {1, 3, 2}},
                  {"repeat", 2}});
  ASSERT_TRUE(waitFor([&] { return count("ping_ack") == acks + 2; }));
  EXPECT_TRUE(zoneErrors.empty());
}

TEST_F(WebSocketManagerTest, FailedSeriesMarksTheNetworkLostAndSchedulesTheNext) {
  storeLogin();
  // Nothing listens on this port.
  ZorviNavConfig::port = 1;
  wait(WebSocketManager::instance().connectSocket("alice", "tok"));
  auto& wsm = WebSocketManager::instance();
  ASSERT_TRUE(advanceUntil([&] { return wsm.seriesScheduled(); }, 60000, 500));
  EXPECT_EQ(texts("reconnect_times_change"), QStringList({"1", "2", "3", "4"}));
  EXPECT_FALSE(wsm.isNetWorkConnected);
  EXPECT_EQ(texts("network_status_change").last(), "false");
  // The server comes back: the next series logs in.
  ZorviNavConfig::port = peer().port();
  ASSERT_TRUE(advanceUntil([&] { return count("login_completed") == 1; }, 70000, 1000));
  EXPECT_FALSE(wsm.seriesScheduled());
}

TEST_F(WebSocketManagerTest, NetworkLossShutsDownAndItsReturnReconnects) {
  login();
  network.set(platform::connectivity::ConnectivityType::none);
  ASSERT_TRUE(waitFor([&] { return !WebSocketManager::instance().hasSocket(); }));
  EXPECT_FALSE(WebSocketManager::instance().isNetWorkConnected);
  const int logins = count("login_completed");
  network.set(platform::connectivity::ConnectivityType::wifi);
  ASSERT_TRUE(waitFor([&] { return count("login_completed") > logins; }));
  EXPECT_EQ(texts("network_status_change").last(), "true");
}

class UntrustedServerTest : public ImConnectionTest {
 public:
  static void SetUpTestSuite() {
    peers::ImPeer::Options o;
    o.foreignCa = true;
    peer_ = new peers::ImPeer(o);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

 protected:
  peers::ImPeer& peer() override { return *peer_; }
  static inline peers::ImPeer* peer_ = nullptr;
};

TEST_F(UntrustedServerTest, ACertificateOfAnUnknownCaIsRefused) {
  platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(zoneErrors.front().rfind("tls: ", 0), 0u) << zoneErrors.front();
  settle(100);
  EXPECT_TRUE(fresh(im_signal::auth).empty());
  EXPECT_FALSE(WebSocketManager::instance().connected());
}

ZVMessageModel outgoing(const std::string& id) {
  ZVMessageModel m;
  m.msgid = id;
  m.xmppid = "bob@zorvi.local";
  m.mFrom = "alice@zorvi.local";
  m.mTo = "bob@zorvi.local";
  m.content = "text " + id;
  m.type = ZVMessageModel::kText;
  m.platform = 1;
  m.direction = 1;
  m.status = 1;
  return m;
}

class SendQueueTest : public WebSocketManagerTest {
 protected:
  std::vector<std::string> sentIds() {
    std::vector<std::string> out;
    for (auto& r : fresh(im_signal::chat))
      out.push_back(r["inner"].value("messageId", ""));
    return out;
  }
};

TEST_F(SendQueueTest, MessagesQueuedOfflineLeaveInOrderAfterTheNextAuthentication) {
  for (const char* id : {"m1", "m2", "m3"})
    wait(ImMessageManager::sendMessageWithModel(outgoing(id)));
  ASSERT_EQ(ImMessageManager::msgModelQuene.size(), 3u);
  login();
  // Ready now, but older messages wait: the new one queues behind them.
  wait(ImMessageManager::sendMessageWithModel(outgoing("m4")));
  EXPECT_EQ(ImMessageManager::msgModelQuene.size(), 4u);
  EXPECT_TRUE(sentIds().empty());
  // The first write of the connection (at the latest the heartbeat) drains them.
  advance(15000);
  ASSERT_TRUE(waitFor([&] { return sentIds().size() == 4; }));
  EXPECT_EQ(sentIds(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_TRUE(ImMessageManager::msgModelQuene.empty());
  EXPECT_EQ(ImMessageManager::selfSendMessageList, QStringList({"m1", "m2", "m3", "m4"}));
  // With nothing queued a message goes at once.
  wait(ImMessageManager::sendMessageWithModel(outgoing("m5")));
  ASSERT_TRUE(waitFor([&] { return sentIds().size() == 5; }));
  EXPECT_EQ(sentIds().back(), "m5");
}

TEST_F(SendQueueTest, AShutdownKeepsTheQueuesForTheNextConnection) {
  login();
  wait(WebSocketManager::instance().shutdown());
  for (const char* id : {"a", "b"})
    wait(ImMessageManager::sendMessageWithModel(outgoing(id)));
  const QByteArray frame = MessageIQBuilder::createGroup("g1@conference.zorvi.local");
  wait(ImMessageManager::sendMessageWithData(frame));
  EXPECT_EQ(ImMessageManager::msgQuene.size(), 1u);
  login();
  advance(15000);
  ASSERT_TRUE(waitFor([&] { return sentIds().size() == 2 && ImMessageManager::msgQuene.empty(); }));
  EXPECT_EQ(sentIds(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

TEST_F(WebSocketManagerTest, PresenceNoticesBecomeEvents) {
  login();
  auto notice = [&](int category, const std::string& body) {
    push(im_signal::presence, {{"categoryType", category}, {"body", {{"value", body}}}},
         "zorvi.local");
  };
  notice(9, "Linux desktop");
  notice(9, "iPhone");
  notice(17, R"({"todo": 1, "newTodo": 2})");
  notice(17, "{}");
  notice(16, R"([{"unread_num": 0}, {"unread_num": 3}])");
  notice(16, "[]");
  notice(18, R"({"groupid": ["g1", "g2"]})");
  notice(3, "ignored");
  ASSERT_TRUE(waitFor([&] { return count("PC_REFRESH_GROUP_ROLES") == 2; }));
  EXPECT_EQ(texts("pc_online_changed"), QStringList({"true", "false"}));
  EXPECT_EQ(texts("get_todo_update_from_socket"), QStringList({"todo", "newTodo"}));
  EXPECT_EQ(texts("discover_event_notice"), QStringList({"true", "false"}));
  EXPECT_EQ(count("updata_workBench_badge"), 2);
  EXPECT_EQ(texts("PC_REFRESH_GROUP_ROLES"), QStringList({"g1", "g2"}));
  // A body of the wrong shape ends that presence with an error to the zone.
  notice(16, R"({"unread_num": 1})");
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(zoneErrors.back().rfind("other: ", 0), 0u) << zoneErrors.back();
  EXPECT_TRUE(WebSocketManager::instance().connected());
}
