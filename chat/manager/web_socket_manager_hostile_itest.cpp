// The IM connection against a server (or anyone on the path) that misbehaves:
// frames written in the clear around the TLS upgrade, and a connection reset
// in the middle of the stream.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "manager/login_complete_manager.h"
#include "network/pb_message_parser.h"

namespace {

class HostileServerTest : public testing_support::StoredImPeerTest<HostileServerTest> {
 protected:
  int storedForgeries() {
    return int(query("SELECT msgid FROM IM_Message WHERE msgid LIKE 'forged-%'").size());
  }
  bool reportedBeforeTls() const {
    for (const QString& e : services.errors)
      if (e.contains(QLatin1String("before TLS")))
        return true;
    return false;
  }
  static ZVMessageModel hostileOutgoing(const std::string& id) {
    ZVMessageModel m;
    m.msgid = id;
    m.xmppid = "bob@zorvi.local";
    m.mFrom = "alice@zorvi.local";
    m.mTo = "bob@zorvi.local";
    m.content = "text " + id;
    m.time = 1700000000000;
    m.type = ZVMessageModel::kText;
    m.platform = 1;
    m.direction = 1;
    m.status = 1;
    return m;
  }
  std::vector<std::string> sentChatIds() {
    std::vector<std::string> out;
    for (auto& r : fresh(im_signal::chat))
      out.push_back(r["inner"].value("messageId", ""));
    return out;
  }
};

// A chat, a login failure and a stream end written in the clear, before the
// server's welcome or in the same write as its ProceedTLS: none of them is
// dispatched, so nothing is stored and nobody is logged out.
TEST_F(HostileServerTest, PlaintextFramesAroundTheUpgradeAreNeverDispatched) {
  struct Case {
    const char* inject;
    bool protocolError;  // the attempt ends; otherwise the frames are dropped
  };
  for (const Case& c : {Case{"before_welcome", true}, Case{"after_proceed", false}}) {
    SCOPED_TRACE(c.inject);
    testing_support::wait(WebSocketManager::instance().shutdown());
    services.errors.clear();
    services.toasts.clear();
    events.clear();
    peer().set({{"inject", c.inject}});
    storeLogin();
    platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
    if (c.protocolError) {
      ASSERT_TRUE(waitFor([&] { return reportedBeforeTls(); }));
      EXPECT_EQ(count("login_completed"), 0);
      // Once the stream is clean the series logs in.
      peer().set({{"inject", ""}});
      ASSERT_TRUE(advanceUntil([&] { return count("login_completed") == 1; }, 120000, 1000));
    } else {
      ASSERT_TRUE(waitFor([&] { return count("login_completed") == 1; }));
      EXPECT_FALSE(reportedBeforeTls());
    }
    testing_support::settle(100);
    EXPECT_FALSE(peer().linesOf("INJECT ").empty());
    EXPECT_EQ(count("chat_message_rec"), 0);
    EXPECT_EQ(storedForgeries(), 0);
    EXPECT_TRUE(ZorviBaseInfo::_instance().userHasLoggedIn());
    EXPECT_TRUE(services.toasts.isEmpty()) << services.toasts.join("; ").toStdString();
    EXPECT_TRUE(WebSocketManager::instance().connected());
    peer().set({{"inject", ""}});
  }
}

// A reset by the server is a socket error: the client reconnects at once
// instead of waiting for missed heartbeats, and the chat the old connection
// took without an acknowledgement leaves again on the new one, once.
TEST_F(HostileServerTest, AResetReconnectsAtOnceAndTheUnacknowledgedChatIsSentAgain) {
  login();
  peer().set({{"ack", false}});
  testing_support::wait(ImMessageManager::sendMessageWithModel(hostileOutgoing("r1")));
  ASSERT_TRUE(waitFor([&] { return sentChatIds().size() == 1; }));
  ASSERT_EQ(ImMessageManager::unacknowledged.size(), 1u);
  const int logins = count("login_completed");
  peer().command({{"cmd", "reset"}, {"user", "alice@zorvi.local"}});
  // No clock movement: neither a heartbeat miss nor a time-out is involved.
  ASSERT_TRUE(waitFor([&] { return count("login_completed") == logins + 1; }));
  EXPECT_EQ(ImMessageManager::msgModelQuene.size(), 1u);
  EXPECT_TRUE(ImMessageManager::unacknowledged.empty());
  // Acknowledgements only from here: the server's reader may still be deciding
  // on the first copy when the test has seen it arrive.
  peer().set({{"ack", true}});
  // The first write of the new connection drains the queue.
  advance(15000);
  ASSERT_TRUE(waitFor([&] { return count("message_ack") == 1; }));
  testing_support::settle(100);
  EXPECT_EQ(sentChatIds(), (std::vector<std::string>{"r1", "r1"}));
  EXPECT_EQ(count("message_ack"), 1);
  EXPECT_TRUE(ImMessageManager::unacknowledged.empty());
  EXPECT_TRUE(ImMessageManager::msgModelQuene.empty());
  EXPECT_EQ(ImMessageManager::selfSendMessageList, QStringList({"r1"}));
}

// A chat the server never acknowledges goes out once more on the next
// connection, in order before a chat written after it; when that connection
// is replaced too without an acknowledgement, it is not sent a third time and
// the login's sweep shows it failed, so the user can resend it. The chat sent
// later is in its first round and stays "sending".
TEST_F(HostileServerTest, AChatStillUnacknowledgedAfterItsResendIsShownAsFailed) {
  login();
  peer().set({{"ack", false}});
  testing_support::wait(ImMessageManager::sendMessage(hostileOutgoing("f1")));
  ASSERT_TRUE(waitFor([&] { return sentChatIds().size() == 1; }));
  const auto status = [&](const char* id) -> std::int64_t {
    const auto rows = query("SELECT status FROM IM_Message WHERE msgid = ?", {std::string(id)});
    if (rows.empty())
      return -1;
    const auto& v = rows.front().at("status");
    return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>();
  };
  ASSERT_EQ(status("f1"), 1);
  // What a login does once it is authenticated: the sweep, then the first
  // heartbeat's write drains the queue.
  const auto reconnect = [&] {
    const int logins = count("login_completed");
    peer().command({{"cmd", "reset"}, {"user", "alice@zorvi.local"}});
    ASSERT_TRUE(waitFor([&] { return count("login_completed") == logins + 1; }));
    testing_support::wait(LoginCompleteManager::updateMessageState());
  };
  reconnect();
  EXPECT_EQ(status("f1"), 1) << "queued for the new connection: not a failure yet";
  // Written while the queue still holds f1: it waits behind it.
  testing_support::wait(ImMessageManager::sendMessage(hostileOutgoing("f2")));
  ASSERT_TRUE(advanceUntil([&] { return sentChatIds().size() >= 3; }, 45000))
      << testing::PrintToString(sentChatIds()) << " queued "
      << ImMessageManager::msgModelQuene.size();
  testing_support::settle(100);
  EXPECT_EQ(sentChatIds(), (std::vector<std::string>{"f1", "f1", "f2"}));
  EXPECT_TRUE(ImMessageManager::msgModelQuene.empty());
  // In flight on this connection: a sweep now spares both.
  testing_support::wait(LoginCompleteManager::updateMessageState());
  EXPECT_EQ(status("f1"), 1);
  EXPECT_EQ(status("f2"), 1);

  reconnect();
  EXPECT_EQ(status("f1"), 0) << "unacknowledged after its resend: failed";
  EXPECT_EQ(status("f2"), 1) << "its first replacement: sent again";
  ASSERT_TRUE(advanceUntil([&] { return sentChatIds().size() >= 4; }, 45000))
      << testing::PrintToString(sentChatIds()) << " queued "
      << ImMessageManager::msgModelQuene.size();
  advance(30000);
  testing_support::settle(100);
  EXPECT_EQ(sentChatIds(), (std::vector<std::string>{"f1", "f1", "f2", "f2"}));
  EXPECT_FALSE(ImMessageManager::selfSendMessageList.contains("f1"));
  EXPECT_EQ(count("message_ack"), 0);
  peer().set({{"ack", true}});
}

// An acknowledged chat is delivered: the next connection does not send it again.
TEST_F(HostileServerTest, AnAcknowledgedChatIsNotSentAgainAfterAReconnect) {
  login();
  testing_support::wait(ImMessageManager::sendMessageWithModel(hostileOutgoing("a1")));
  ASSERT_TRUE(waitFor([&] { return count("message_ack") == 1; }));
  EXPECT_TRUE(ImMessageManager::unacknowledged.empty());
  testing_support::wait(WebSocketManager::instance().shutdown());
  EXPECT_TRUE(ImMessageManager::msgModelQuene.empty());
  login();
  advance(15000);
  testing_support::settle(100);
  EXPECT_EQ(sentChatIds(), (std::vector<std::string>{"a1"}));
}

// The in-place upgrade against each certificate of the shared table: the
// credential goes only to a server whose subjectAltNames name the host.
class ImCertificateTest : public testing_support::ImConnectionTest {
 public:
  static void SetUpTestSuite() { default_ = new peers::ImPeer(); }
  static void TearDownTestSuite() {
    delete default_;
    default_ = nullptr;
  }

 protected:
  peers::ImPeer& peer() override { return current_ ? *current_ : *default_; }
  void TearDown() override {
    testing_support::ImConnectionTest::TearDown();
    current_.reset();
  }
  std::unique_ptr<peers::ImPeer> current_;
  static inline peers::ImPeer* default_ = nullptr;
};

TEST_F(ImCertificateTest, OnlyATrustedCertificateThatNamesTheHostGetsTheCredential) {
  for (const peers::CertificateCase& c : peers::certificateTable()) {
    SCOPED_TRACE(c.name);
    testing_support::wait(WebSocketManager::instance().shutdown());
    peers::ImPeer::Options o;
    o.certificateCase = c.name;
    current_ = std::make_unique<peers::ImPeer>(o);
    NetSettings::setCaFile(testing_support::q(current_->caFile()));
    ZorviNavConfig::port = current_->port();
    baseline = 0;
    zoneErrors.clear();
    events.clear();
    // No stored login: a refused attempt is not retried, so nothing outlives the case.
    platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
    if (c.accepted) {
      ASSERT_TRUE(waitFor([&] { return count("login_completed") == 1; }));
      EXPECT_TRUE(zoneErrors.empty());
    } else {
      ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
      EXPECT_EQ(zoneErrors.front().rfind("tls: ", 0), 0u) << zoneErrors.front();
      testing_support::settle(100);
      EXPECT_TRUE(fresh(im_signal::auth).empty());
      EXPECT_EQ(count("login_completed"), 0);
    }
    testing_support::wait(WebSocketManager::instance().shutdown());
    testing_support::settle(20);
  }
}

}  // namespace
