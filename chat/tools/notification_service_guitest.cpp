#include "tools/notification_service.h"

#include "common/constants.h"
#include "generated/l10n.h"
#include "manager/global_store.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "testing/qt_test_support.h"
#include "testing/widget_app.h"
#include "utils/chat_text_helper.h"
#include "utils/event_bus.h"
#include "utils/message_catalogue.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/launcher_badge.h"
#include "platform/notifications/testing/test_notification_server.h"
#include "platform/pages/action.h"

#include "peers/harness/temp_dir.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <set>

namespace {

using platform::notifications::testing::TestNotificationServer;

class RecordingPlayer : public NotificationPlayer {
 public:
  ~RecordingPlayer() override {
    if (gone)
      *gone = true;
  }
  bool playing = false;
  QStringList played;
  int stops = 0;
  bool* gone = nullptr;  // set when the player is destroyed
  bool isPlaying() const override { return playing; }
  void play(const QString& source) override {
    played << source;
    playing = true;
  }
  void stop() override {
    ++stops;
    playing = false;
  }
};

// The neighbours that other parts build, answering from tables the test fills.
class TableNeighbours : public NotificationNeighbours {
 public:
  Settings current;
  std::set<QString> switchedOff;
  std::map<QString, QString> groups;
  std::map<QString, QString> users;
  int attentionRequests = 0;
  int attentionCancels = 0;
  bool ownConversion = false;  // the conversion this client builds, not the table's

  Settings settings() override { return current; }
  QCoro::Task<bool> notificationsSwitchedOff(QString id) override {
    co_return switchedOff.count(id) > 0;
  }
  QCoro::Task<NotificationMessage> convertForNotification(ZVMessageModel m) override {
    if (ownConversion) {
      NotificationMessage converted =
          co_await NotificationNeighbours::convertForNotification(std::move(m));
      co_return converted;
    }
    NotificationMessage out;
    out.conversationId = QString::fromStdString(m.xmppid.value_or(""));
    out.conversationType = m.conversationType;
    out.msgId = QString::fromStdString(m.msgid.value_or(""));
    out.sender = QString::fromStdString(m.mFrom.value_or("")).section('@', 0, 0);
    out.conversationName = "conv:" + out.conversationId;
    out.text = QString::fromStdString(m.content.value_or(""));
    co_return out;
  }
  QCoro::Task<std::optional<QString>> groupName(QString id) override {
    auto it = groups.find(id);
    co_return it == groups.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QCoro::Task<std::optional<QString>> userName(QString id) override {
    auto it = users.find(id);
    co_return it == users.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  void requestUserAttention() override { ++attentionRequests; }
  void cancelUserAttentionRequest() override { ++attentionCancels; }
};

// No local cards: the conversion falls back to the sender's id, and the
// names come from the neighbours' tables (no database is open here).
class NtfNoLocalCards : public ImUsercardManager {
 public:
  QCoro::Task<std::optional<CardInfo>> getUserInfoByUserIdFromLocal(QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<CardInfo>> getGroupInfoByGroupIdFromLocal(QString) override {
    co_return std::nullopt;
  }
};

// The shared event pumps (a unity batch may already hold their declarations).
using testing_support::pumpUntil;
using testing_support::settle;

ZVMessageModel message(const std::string& id,
                       const std::string& conversation,
                       const std::string& from,
                       std::int64_t type,
                       const std::string& content) {
  ZVMessageModel m;
  m.msgid = id;
  m.xmppid = conversation;
  m.mFrom = from;
  m.conversationType = type;
  m.content = content;
  return m;
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected())
      GTEST_SKIP() << "no session bus (run inside scripts/in-test-session)";
    platform::async::Clock::setCurrent(&clock);
    platform::async::setUnhandledHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        unhandled << QString::fromUtf8(x.what());
      }
    });
    GlobalStore::reset();
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "me";
    ZorviBaseInfo::_instance().domain = "example.org";
    StorageUtil::_ins().init(PreferenceStore::open(QString::fromStdString(dir.file("p.json"))));
    Constants::PUSH_IDENTIFIER = "PUSH_IDENTIFIER_A";
    NotificationService::reset();
    NotificationNeighbours::install(&neighbours);
    ImUsercardManager::install(&cards);
    nav.resize(800, 600);
    platform::navigator::setRootNavigator(&nav);
    server = std::make_unique<TestNotificationServer>();
    ASSERT_TRUE(server->ok());
  }
  void TearDown() override {
    NotificationService::reset();
    NotificationNeighbours::install(nullptr);
    ImUsercardManager::install(nullptr);
    platform::navigator::setRootNavigator(nullptr);
    StorageUtil::_ins().close();
    ZorviBaseInfo::_instance().reset();
    GlobalStore::reset();
    Constants::PUSH_IDENTIFIER.clear();
    platform::async::setUnhandledHandler(nullptr);
    platform::async::Clock::setCurrent(nullptr);
  }

  // The service on the test's server, badge URI and player.
  NotificationService& service() {
    auto& s = NotificationService::instance();
    NotificationService::Platform p;
    p.notifications = std::make_unique<platform::notifications::DesktopNotifications>(
        QDBusConnection::sessionBus(), server->service());
    p.badge = std::make_unique<platform::notifications::LauncherBadge>(
        QDBusConnection::sessionBus(), server->appUri());
    auto owned = std::make_unique<RecordingPlayer>();
    player = owned.get();
    p.player = std::move(owned);
    s.setPlatform(std::move(p));
    return s;
  }
  void init(NotificationService& s) {
    bool done = false;
    auto body = [&]() -> QCoro::Task<void> {
      co_await s.init();
      done = true;
    };
    platform::async::spawn(body);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }
  void setWindowActive(bool active) {
    GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(active));
  }
  void receive(const ZVMessageModel& m) {
    EventBus::instance().commit(
        m.conversationType == 1 ? "group_message_rec_after_db" : "chat_message_rec_after_db", m);
  }

  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  peers::TempDir dir;
  platform::async::ManualClock clock;
  platform::navigator::Navigator nav;
  TableNeighbours neighbours;
  NtfNoLocalCards cards;
  std::unique_ptr<TestNotificationServer> server;
  RecordingPlayer* player = nullptr;
  QStringList unhandled;
};

// The player is stopped and released when the application ends, before the process-wide
// service is destroyed at the process's exit (after the toolkit's media back end).
TEST_F(Notifications, TheApplicationsEndReleasesThePlayer) {
  auto& s = service();
  init(s);
  bool gone = false;
  player->gone = &gone;
  player->playing = true;
  QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
  app.exec();
  EXPECT_TRUE(gone);
  // A message after that plays nothing and does not fail.
  setWindowActive(false);
  receive(message("m-after", "a@example.org", "a@example.org", 0, "late"));
  settle();
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join('\n').toStdString();
}

TEST_F(Notifications, NothingReactsBeforeInit) {
  NotificationService& s = service();
  setWindowActive(false);
  receive(message("m1", "ann@example.org", "ann@example.org/pc", 0, "hi"));
  EventBus::instance().commit("update_unread_total", 4);
  settle();
  EXPECT_TRUE(server->posted.empty());
  EXPECT_TRUE(server->badges.empty());
  EXPECT_TRUE(player->played.empty());
  EXPECT_FALSE(s.enabled());
}

TEST_F(Notifications, ReceivedMessagesBecomeNotificationsWithSoundAndOneAttentionRequest) {
  StorageUtil::_ins().putBool("show_new_message_strongly", true);
  neighbours.groups["g1@conference.example.org"] = "Team";
  neighbours.users["bob"] = "Bob B.";
  NotificationService& s = service();
  init(s);
  ASSERT_TRUE(s.enabled());
  setWindowActive(false);

  receive(message("m1", "ann@example.org", "ann@example.org/pc", 0, "hello"));
  ASSERT_TRUE(pumpUntil([&] { return server->posted.size() == 1; }));
  EXPECT_EQ(server->posted[0].title, "conv:ann@example.org");
  EXPECT_EQ(server->posted[0].body, "hello");
  EXPECT_EQ(server->posted[0].hints.value("x-zorvi-thread-id").toString(), "thread_id");
  EXPECT_TRUE(server->posted[0].hints.value("suppress-sound").toBool());
  EXPECT_EQ(player->played, QStringList{NotificationService::builtInSound()});
  EXPECT_EQ(neighbours.attentionRequests, 1);

  // A group message: the group's and the sender's card names; the sound is
  // still playing, so it is not restarted; attention was asked for already.
  receive(message("m2", "g1@conference.example.org", "bob@example.org", 1, "lunch?"));
  // A sender without a card shows by id; a group without a card keeps the name.
  receive(message("m3", "g2@conference.example.org", "carol@example.org", 1, "ok"));
  ASSERT_TRUE(pumpUntil([&] { return server->posted.size() == 3; }));
  EXPECT_EQ(server->posted[1].title, "Team");
  EXPECT_EQ(server->posted[1].body, "Bob B.: lunch?");
  EXPECT_EQ(server->posted[2].title, "conv:g2@conference.example.org");
  EXPECT_EQ(server->posted[2].body, "carol: ok");
  EXPECT_EQ(player->played.size(), 1);
  EXPECT_EQ(neighbours.attentionRequests, 1);

  // Our own message from another device, a switched-off conversation and a
  // payload that is no message give nothing at all.
  player->playing = false;
  neighbours.switchedOff.insert("quiet@example.org");
  receive(message("m4", "ann@example.org", "me@example.org/phone", 0, "mine"));
  receive(message("m5", "quiet@example.org", "quiet@example.org", 0, "shh"));
  EventBus::instance().commit("chat_message_rec_after_db", QString("not a message"));
  settle();
  EXPECT_EQ(server->posted.size(), 3u);
  EXPECT_EQ(player->played.size(), 1);

  // With the window active: the sound, but no notification.
  setWindowActive(true);
  receive(message("m6", "ann@example.org", "ann@example.org", 0, "again"));
  ASSERT_TRUE(pumpUntil([&] { return player->played.size() == 2; }));
  settle();
  EXPECT_EQ(server->posted.size(), 3u);
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
}

TEST_F(Notifications, AGroupPictureIsAnnouncedAsAPicture) {
  MessageCatalogue::instance().reset();
  S::load({"zh", QString("CN")});
  ChatTextHelper::defalutMsg.clear();
  neighbours.ownConversion = true;
  neighbours.groups["g1@conference.example.org"] = "Team";
  neighbours.users["bob@example.org"] = "Bob B.";
  NotificationService& s = service();
  init(s);
  setWindowActive(false);
  ZVMessageModel picture =
      message("m1", "g1@conference.example.org", "bob@example.org", 1,
              "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]");
  picture.type = 3;
  receive(picture);
  ZVMessageModel mention = message("m2", "g1@conference.example.org", "bob@example.org", 1,
                                   "look [obj type=\"image\" value=\"https://h/q.png\"]");
  mention.type = 12;
  receive(mention);
  ASSERT_TRUE(pumpUntil([&] { return server->posted.size() == 2; }))
      << server->posted.size() << " posted; " << unhandled.join("; ").toStdString();
  EXPECT_EQ(server->posted[0].title, "Team");
  EXPECT_EQ(server->posted[0].body, "Bob B.: [图片]");
  EXPECT_EQ(server->posted[1].body, "Bob B.: look [图片]");
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
  ChatTextHelper::defalutMsg.clear();
  MessageCatalogue::instance().reset();
}

TEST_F(Notifications, SettingsSwitchSoundAndNotificationsAndPickTheSoundFile) {
  NotificationService& s = service();
  init(s);
  setWindowActive(false);
  const QString custom = QString::fromStdString(dir.file("tune.wav"));
  {
    QFile f(custom);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
  }
  neighbours.current = {.showNotifications = false, .playSound = true, .customSoundFile = custom};
  receive(message("m1", "ann@example.org", "ann@example.org", 0, "a"));
  ASSERT_TRUE(pumpUntil([&] { return player->played.size() == 1; }));
  EXPECT_EQ(player->played[0], custom);
  player->playing = false;

  QFile::remove(custom);  // deleted since: the built-in sound
  neighbours.current.playSound = true;
  receive(message("m2", "ann@example.org", "ann@example.org", 0, "b"));
  ASSERT_TRUE(pumpUntil([&] { return player->played.size() == 2; }));
  EXPECT_EQ(player->played[1], NotificationService::builtInSound());
  player->playing = false;

  neighbours.current = {.showNotifications = true, .playSound = false, .customSoundFile = {}};
  receive(message("m3", "ann@example.org", "ann@example.org", 0, "c"));
  ASSERT_TRUE(pumpUntil([&] { return server->posted.size() == 1; }));
  EXPECT_EQ(player->played.size(), 2);
  // "show_new_message_strongly" unset: no attention request.
  EXPECT_EQ(neighbours.attentionRequests, 0);

  // A playback that ends while the player still says playing is stopped.
  player->playing = true;
  player->onCompleted();
  EXPECT_EQ(player->stops, 1);
  EXPECT_FALSE(player->playing);
  player->onCompleted();
  EXPECT_EQ(player->stops, 1);
}

TEST_F(Notifications, BadgeFollowsTheUnreadTotal) {
  NotificationService& s = service();
  init(s);
  EventBus::instance().commit("update_unread_total", 5);
  EventBus::instance().commit("update_unread_total", std::int64_t{12});
  EventBus::instance().commit("update_unread_total", QString("7"));  // not an integer: ignored
  EventBus::instance().commit("update_unread_total", -3);
  ASSERT_TRUE(pumpUntil([&] { return server->badges.size() == 3; }));
  settle();
  ASSERT_EQ(server->badges.size(), 3u);
  EXPECT_EQ(server->badges[0].count, 5);
  EXPECT_TRUE(server->badges[0].visible);
  EXPECT_EQ(server->badges[1].count, 12);
  EXPECT_EQ(server->badges[2].count, 0);
  EXPECT_FALSE(server->badges[2].visible);
  // Only the removal cancels the attention request.
  EXPECT_EQ(neighbours.attentionCancels, 1);
}

TEST_F(Notifications, AClickOpensTheConversationOfThisInstanceOnly) {
  NotificationService& s = service();
  init(s);
  setWindowActive(false);
  std::vector<Conversation> opened;
  auto handle = EventBus::instance().addEvent(
      "create_temp_and_scrollto_session", [&](const QString&, const std::any& p, const std::any&) {
        opened.push_back(std::any_cast<Conversation>(p));
      });

  receive(message("m1", "g1", "bob@example.org", 1, "hi"));
  ASSERT_TRUE(pumpUntil([&] { return server->posted.size() == 1; }));
  server->click(server->posted[0].id);
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].id, "g1@conference.example.org");
  EXPECT_EQ(opened[0].realJid, "g1@conference.example.org");
  EXPECT_EQ(opened[0].chatType, 1);
  EXPECT_EQ(opened[0].unreadCount, 0);
  EXPECT_TRUE(opened[0].title.isEmpty());

  // The payload as posted: keys in their order.
  s.selectNotification(
      R"({"jid":"ann@example.org","chatType":0,"push_identifier":"PUSH_IDENTIFIER_A","msgid":"x"})");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].id, "ann@example.org");
  EXPECT_EQ(opened[1].chatType, 0);

  // Another instance's notification, an empty payload: nothing.
  s.selectNotification(
      R"({"jid":"ann@example.org","chatType":0,"push_identifier":"PUSH_IDENTIFIER_B"})");
  s.selectNotification(R"({"jid":"ann@example.org"})");
  s.selectNotification("");
  EXPECT_EQ(opened.size(), 2u);
  // A payload that is not JSON fails (to the guarded zone when it came from a click).
  EXPECT_ANY_THROW(s.selectNotification("{not json"));
  EXPECT_ANY_THROW(s.selectNotification("[1,2]"));
  EventBus::instance().removeEvent("create_temp_and_scrollto_session", handle);
}

TEST_F(Notifications, PayloadKeepsItsKeysInOrder) {
  Constants::IS_MULTIPLE_OPEN = true;
  NotificationService& s = service();
  init(s);
  setWindowActive(false);
  receive(message("m9", "g7", "bob@example.org", 1, "x"));
  ASSERT_TRUE(pumpUntil([&] { return s.desktopNotifications()->openCount() == 1; }));
  Constants::IS_MULTIPLE_OPEN = false;
  EXPECT_EQ(server->posted[0].hints.value("x-zorvi-thread-id").toString(),
            "thread_id_multiple_open");
  const std::optional<QString> payload = s.desktopNotifications()->payloadOf(server->posted[0].id);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload,
            R"({"jid":"g7","chatType":1,"push_identifier":"PUSH_IDENTIFIER_A","msgid":"m9"})");
}

TEST_F(Notifications, WithoutANotificationServerAToastAsksToSwitchThemOn) {
  auto& s = NotificationService::instance();
  NotificationService::Platform p;
  p.notifications = std::make_unique<platform::notifications::DesktopNotifications>(
      QDBusConnection::sessionBus(),
      "com.mbelmo.zorvi.NobodyHere.p" + QString::number(QCoreApplication::applicationPid()));
  p.badge = std::make_unique<platform::notifications::LauncherBadge>(QDBusConnection::sessionBus(),
                                                                     server->appUri());
  p.player = std::make_unique<RecordingPlayer>();
  s.setPlatform(std::move(p));
  init(s);
  EXPECT_TRUE(ToastUtils::visibleToasts().empty());
  clock.advance(1999);
  EXPECT_TRUE(ToastUtils::visibleToasts().empty());
  clock.advance(1);
  ASSERT_EQ(ToastUtils::visibleToasts().size(), 1u);
  EXPECT_EQ(ToastUtils::textOf(ToastUtils::visibleToasts()[0]),
            NotificationService::permissionToast());
  // Messages still sound and badges still go out.
  EventBus::instance().commit("update_unread_total", 2);
  ASSERT_TRUE(pumpUntil([&] { return server->badges.size() == 1; }));
  // A second init sets nothing up again.
  init(s);
  clock.advance(5000);
  EXPECT_TRUE(ToastUtils::visibleToasts().empty());
  EventBus::instance().commit("update_unread_total", 3);
  ASSERT_TRUE(pumpUntil([&] { return server->badges.size() == 2; }));
  settle();
  EXPECT_EQ(server->badges.size(), 2u) << "one listener only";
}

}  // namespace
