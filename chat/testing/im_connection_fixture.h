// A fixture for tests of the IM connection against the local IM server: a
// hand-driven clock and network, preferences with a stored login, the session
// routed to the connection, a guarded zone that does what the application's
// does with connection errors, and a recorder of the events committed.
#pragma once

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/session_services.h"
#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "network/im_signal.h"
#include "network/socket_exceptions.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "peers/chat_im/im_peer.h"
#include "peers/harness/temp_dir.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/async/test_support.h"
#include "platform/connectivity/connectivity.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The session's connection calls reach the connection under test.
class ConnectionServices : public SessionServices {
 public:
  QStringList errors;
  QStringList toasts;
  void connectSocket(const QString& user, const Secret& secret) override {
    WebSocketManager::connectSocketForSession(user, secret);
  }
  QCoro::Task<void> shutdownSocket() override {
    co_await WebSocketManager::shutdownSocketForSession();
  }
  QCoro::Task<void> closeDB() override { co_return; }
  void captureError(const QString& what) override { errors << what; }
  void showToast(const QString& text, int) override { toasts << text; }
  QCoro::Task<void> setWindowToLoginSize(std::int64_t) override { co_return; }
  void showLoginPage() override {}
  void updateBadge(int) override {}
};

// A one-to-one text chat as the composer hands it to the send side: stored
// as "sending" first, then sent.
inline ZVMessageModel outgoingText(const std::string& id,
                                   const std::string& from,
                                   const std::string& to,
                                   std::int64_t time) {
  ZVMessageModel m;
  m.msgid = id;
  m.xmppid = to;
  m.realjid = to;
  m.mFrom = from;
  m.mTo = to;
  m.content = "text " + id;
  m.type = ZVMessageModel::kText;
  m.conversationType = 0;
  m.platform = 1;
  m.direction = 1;
  m.status = 1;
  m.readFlag = 0;
  m.time = time;
  return m;
}

struct RecordedEvent {
  QString name;
  std::any payload;
  QString text() const {
    if (auto* s = std::any_cast<QString>(&payload))
      return *s;
    if (auto* b = std::any_cast<bool>(&payload))
      return *b ? "true" : "false";
    if (auto* i = std::any_cast<int>(&payload))
      return QString::number(*i);
    if (auto* m = std::any_cast<ZVMessageModel>(&payload))
      return q(m->msgid.value_or(""));
    return QString();
  }
};

class ImConnectionTest : public ::testing::Test {
 public:
  static inline const QStringList kEvents = {"LOGIN_FAIL",
                                             "connect_status_change",
                                             "login_completed",
                                             "network_status_change",
                                             "reconnect_times_change",
                                             "ping_ack",
                                             "message_ack",
                                             "chat_message_rec",
                                             "chat_message_rec_after_db",
                                             "group_message_rec",
                                             "group_message_rec_after_db",
                                             "read_flag_changed",
                                             "unread_count_changed",
                                             "message_revoke",
                                             "create_group",
                                             "group_invite_v2",
                                             "group_get_members",
                                             "pc_online_changed",
                                             "discover_event_notice",
                                             "updata_workBench_badge",
                                             "get_todo_update_from_socket",
                                             "PC_REFRESH_GROUP_ROLES",
                                             "join_group",
                                             "invite_user",
                                             "remove_user",
                                             "remove_session",
                                             "destroy_group",
                                             "update_group_info",
                                             "schedule_changed_event_notice",
                                             "moment_notice"};

 protected:
  std::vector<RecordedEvent> events;
  std::vector<std::string> zoneErrors;  // type: text
  platform::async::ManualClock clock;
  platform::connectivity::ManualConnectivity network{
      platform::connectivity::ConnectivityType::ethernet};
  ConnectionServices services;
  peers::TempDir dir{"im-conn"};
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  std::size_t baseline = 0;

  virtual peers::ImPeer& peer() = 0;

  void SetUp() override {
    app();
    if (qEnvironmentVariableIsSet("ZORVI_TEST_LOG"))
      Log::init();
    platform::async::Clock::setCurrent(&clock);
    platform::connectivity::Connectivity::setCurrent(&network);
    SessionServices::install(&services);
    auto& t = WebSocketManager::timing();
    t = WebSocketManager::Timing{};
    t.shutdownPauseMs = 0;  // the pause would need the clock moved inside every shutdown
    NetSettings::setCaFile(q(peer().caFile()));
    const QString prefs = q(dir.file("prefs.json"));
    StorageUtil::_ins().init(PreferenceStore::open(prefs),
                             std::make_unique<CredentialStore>(prefs));
    StorageUtil::_ins().clear();
    ZorviNavConfig::resetForTest();
    ZorviNavConfig::host = "127.0.0.1";
    ZorviNavConfig::port = peer().port();
    ZorviNavConfig::domain = "zorvi.local";
    ZorviNavConfig::loginType = LoginType::sms;
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "alice";
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    Constants::IS_MAIN_WINDOW = true;
    GlobalStore::reset();
    ImMessageManager::resetForTest();
    WebSocketManager::resetForTest();
    platform::async::setUnhandledHandler([this](std::exception_ptr e) { zone(e); });
    for (const QString& name : kEvents)
      handles.emplace_back(name,
                           EventBus::instance().addEvent(
                               name, [this](const QString& n, const std::any& p, const std::any&) {
                                 events.push_back({n, p});
                               }));
    // A server shared with earlier tests: their connections end and the chats it
    // held for them (written after the client was last heard) are not
    // redelivered to this test's login.
    peer().command({{"cmd", "forget"}});
    peer().set({{"mode", "normal"},
                {"drop_pings", false},
                {"users", nlohmann::json::object()},
                {"bind_twice", false},
                {"ack", true}});
    baseline = peer().received().size();
  }

  // Frames of a signal the server received during this test.
  std::vector<nlohmann::json> fresh(int signal) {
    std::vector<nlohmann::json> out;
    auto all = peer().received();
    for (std::size_t i = baseline; i < all.size(); ++i)
      if (all[i].value("signal", 0) == signal)
        out.push_back(all[i]);
    return out;
  }

  void TearDown() override {
    auto& wsm = WebSocketManager::instance();
    wait(wsm.shutdown());
    settle(20);
    for (auto& [name, h] : handles)
      EventBus::instance().removeEvent(name, h);
    handles.clear();
    WebSocketManager::resetForTest();
    ImMessageManager::resetForTest();
    platform::async::setUnhandledHandler(nullptr);
    StorageUtil::_ins().clear();
    StorageUtil::_ins().close();
    SessionServices::install(nullptr);
    platform::connectivity::Connectivity::setCurrent(nullptr);
    finishLogWriterOn(clock);
    platform::async::Clock::setCurrent(nullptr);
    Constants::IS_MAIN_WINDOW = false;
  }

  // What the application's guarded zone does with connection errors.
  void zone(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const SocketException& x) {
      zoneErrors.push_back(std::string("socket: ") + x.what());
    } catch (const ProtobufParseException& x) {
      zoneErrors.push_back(std::string("protobuf: ") + x.what());
      recover();
    } catch (const TlsHandshakeException& x) {
      zoneErrors.push_back(std::string("tls: ") + x.what());
      recover();
    } catch (const std::exception& x) {
      zoneErrors.push_back(std::string("other: ") + x.what());
    }
  }
  void recover() {
    if (!ZorviBaseInfo::_instance().userHasLoggedIn())
      return;
    GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("disconnected"));
    platform::async::spawn([]() -> QCoro::Task<void> {
      co_await WebSocketManager::instance().shutdown();
      platform::async::spawn(WebSocketManager::instance().reconnectScocket(false, true));
    });
  }

  // A login is stored, as after the session's login.
  void storeLogin(const QString& user = "alice", const QString& token = "tok") {
    StorageUtil::_ins().putString(Constants::PARAM_USERNAME(), user, true);
    StorageUtil::_ins().putString(Constants::PARAM_TOKEN(), token, true);
  }

  int count(const QString& name) const {
    int n = 0;
    for (auto& e : events)
      n += e.name == name;
    return n;
  }
  QStringList texts(const QString& name) const {
    QStringList out;
    for (auto& e : events)
      if (e.name == name)
        out << e.text();
    return out;
  }
  bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
    return pumpUntil(done, limitMs);
  }
  // Moves the clock in steps, letting sockets work between them, until `done`.
  // While a connection attempt is under way the clock stands still until the
  // server has answered it (or plainly will not): on a loaded machine a
  // handshake can take longer than a few steps, and a clock that ran on would
  // expire the attempt's authentication time-out, which no server caused.
  bool advanceUntil(const std::function<bool()>& done,
                    std::int64_t maxMs,
                    std::int64_t stepMs = 1000) {
    auto& wsm = WebSocketManager::instance();
    auto& dio = DioManager::instance();
    for (std::int64_t t = 0; t <= maxMs; t += stepMs) {
      settle(5);
      pumpUntil([&] { return !wsm.hasSocket() || wsm.connected() || done(); }, kHandshakeWaitMs);
      // Requests in flight are real work too: they end before the clock moves on, so a
      // slow machine does not run the clock past the steps they would start.
      pumpUntil([&] { return done() || dio.pendingRequests() == 0; }, kRequestWaitMs);
      if (done())
        return true;
      clock.advance(stepMs);
    }
    // What is left once the clock has moved is real work (sockets, the store), which a
    // busy machine or a sanitizer build stretches.
    return pumpUntil(done, 15000);
  }
  // How long a connection attempt may take in real time before the clock moves on.
  static constexpr int kHandshakeWaitMs = 5000;
  // How long requests in flight may take in real time before the clock moves on (a
  // request that a test's server leaves hanging costs this much per step).
  static constexpr int kRequestWaitMs = 3000;
  void advance(std::int64_t ms, std::int64_t stepMs = 1000) {
    for (std::int64_t t = 0; t < ms; t += stepMs) {
      clock.advance(std::min(stepMs, ms - t));
      settle(5);
    }
  }

  // Logs alice in and waits for the login to complete.
  void login() {
    storeLogin();
    const int before = count("login_completed");
    platform::async::spawn(WebSocketManager::instance().connectSocket("alice", "tok"));
    ASSERT_TRUE(waitFor([&] { return count("login_completed") > before; }))
        << "no login; zone: " << (zoneErrors.empty() ? "" : zoneErrors.back());
    ASSERT_TRUE(waitFor([&] { return !fresh(im_signal::presence).empty(); }));
  }

  // Pushes a frame to alice's connection.
  void push(int signal,
            const nlohmann::json& inner,
            const std::string& from,
            const nlohmann::json& extra = nlohmann::json::object(),
            int repeat = 1) {
    peer().command({{"cmd", "push"},
                    {"user", "alice@zorvi.local"},
                    {"signal", signal},
                    {"inner", inner},
                    {"from", from},
                    {"extra", extra},
                    {"repeat", repeat}});
  }
};

// One IM server per test suite, shared by the suite's tests.
template <class Suite>
class SharedImPeerTest : public ImConnectionTest {
 public:
  static void SetUpTestSuite() { peer_ = new peers::ImPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

 protected:
  peers::ImPeer& peer() override { return *peer_; }

 private:
  static inline peers::ImPeer* peer_ = nullptr;
};

// The same, with alice's message store open for each test.
template <class Suite>
class StoredImPeerTest : public SharedImPeerTest<Suite> {
 protected:
  void SetUp() override {
    SharedImPeerTest<Suite>::SetUp();
    qputenv("XDG_DATA_HOME", this->dir.file("data").c_str());
    platform::async::testing::wait(db().initDB(QStringLiteral("alice")));
    platform::async::testing::wait(db().insertUserConfig("alice@zorvi.local"));
  }
  void TearDown() override {
    SharedImPeerTest<Suite>::TearDown();
    platform::async::testing::wait(db().closeDB());
  }

  static IMDbManager& db() { return IMDbManager::instance(); }
  platform::sql::Rows query(const std::string& sql, platform::sql::Args args = {}) {
    platform::sql::Database raw = platform::async::testing::wait(db().getDatabase());
    return platform::async::testing::wait(raw.rawQuery(sql, std::move(args)));
  }
};

}  // namespace testing_support
