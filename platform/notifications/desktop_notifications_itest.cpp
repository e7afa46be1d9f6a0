#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/launcher_badge.h"
#include "platform/notifications/testing/test_notification_server.h"

#include "platform/async/test_support.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using platform::async::testing::wait;
using platform::notifications::DesktopNotifications;
using platform::notifications::LauncherBadge;
using platform::notifications::Notification;
using platform::notifications::testing::TestNotificationServer;

// Bus round trips between two connections of this process: pump until seen.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    if (!QDBusConnection::sessionBus().isConnected())
      GTEST_SKIP() << "no session bus (run inside scripts/in-test-session)";
    server = std::make_unique<TestNotificationServer>();
    ASSERT_TRUE(server->ok());
  }
  std::unique_ptr<TestNotificationServer> server;
};

TEST_F(Notifications, PostsToTheServerAndHandsBackTheClickedPayload) {
  DesktopNotifications notes(QDBusConnection::sessionBus(), server->service());
  EXPECT_TRUE(wait(notes.available()));
  QStringList clicked;
  notes.setResponseHandler([&](const QString& payload) { clicked << payload; });

  Notification a{.id = 7,
                 .title = "Ann",
                 .body = "hello",
                 .payload = R"({"jid":"ann"})",
                 .threadIdentifier = "thread_id",
                 .playSound = false};
  Notification b{.id = 8, .title = "Bob", .body = "hi", .payload = "b", .threadIdentifier = {}};
  const std::optional<quint32> ida = wait(notes.show(a));
  const std::optional<quint32> idb = wait(notes.show(b));
  ASSERT_TRUE(ida && idb);
  ASSERT_EQ(server->posted.size(), 2u);
  const auto& p = server->posted[0];
  EXPECT_EQ(p.appName, "Zorvi");
  EXPECT_EQ(p.title, "Ann");
  EXPECT_EQ(p.body, "hello");
  EXPECT_EQ(p.actions, (QStringList{"default", ""}));
  EXPECT_EQ(p.hints.value("suppress-sound").toBool(), true);
  EXPECT_EQ(p.hints.value("x-zorvi-thread-id").toString(), "thread_id");
  EXPECT_FALSE(server->posted[1].hints.contains("suppress-sound"));
  EXPECT_EQ(notes.openCount(), 2u);

  server->click(*ida);
  ASSERT_TRUE(pumpUntil([&] { return notes.openCount() == 1; }));
  EXPECT_EQ(clicked, QStringList{R"({"jid":"ann"})"});

  // Another action key, an id this client never posted, and a closed one are ignored.
  server->click(*idb, "reply");
  server->click(9999);
  server->close(*idb);
  ASSERT_TRUE(pumpUntil([&] { return notes.openCount() == 0; }));
  server->click(*ida);
  QCoreApplication::processEvents();
  QThread::msleep(20);
  QCoreApplication::processEvents();
  EXPECT_EQ(clicked.size(), 1);
}

// A message's words in a notification: escaped for a server that takes markup in bodies (and
// while the server has not said), as written for one that takes none.
TEST_F(Notifications, TheBodyIsShownAsWrittenWhateverMarkupItHolds) {
  const QString words =
      R"(<b>PWNED</b><img src="/some/local/picture.png"> &amp; <a href="x">y</a>)";
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    server->posted.clear();
    server->capabilities = markup ? QStringList{"body", "body-markup", "body-images", "actions"}
                                  : QStringList{"body", "actions"};
    DesktopNotifications notes(QDBusConnection::sessionBus(), server->service());
    EXPECT_TRUE(wait(notes.available()));
    ASSERT_TRUE(pumpUntil([&] { return notes.bodyMarkup() == markup; }));
    ASSERT_TRUE(wait(notes.show(Notification{
        .id = 1, .title = "<i>Ann</i>", .body = words, .payload = "p", .threadIdentifier = {}})));
    ASSERT_EQ(server->posted.size(), 1u);
    EXPECT_EQ(server->posted[0].body, markup ? words.toHtmlEscaped() : words);
    EXPECT_EQ(server->posted[0].title, "<i>Ann</i>") << "a summary is never markup";
  }
}

TEST_F(Notifications, AnObjectGoneWhileTheServerAnswersRecordsNothing) {
  // Both calls are on the bus when the object goes. The post waits for this thread's test
  // server; the question goes to the bus daemon, whose answer the connection's own thread
  // takes in, now and then before the call is even awaited (on a loaded machine), and then the
  // object was still there to hear it. So a question already answered is asked again with a
  // new object until one is still waiting when the object goes.
  for (int attempt = 1;; ++attempt) {
    auto* notes = new DesktopNotifications(QDBusConnection::sessionBus(), server->service());
    auto posting = notes->show(
        Notification{.id = 3, .title = "t", .body = "b", .payload = "p", .threadIdentifier = {}});
    auto asking = notes->available();
    const bool answeredAlready = asking.isReady();
    delete notes;
    EXPECT_EQ(wait(std::move(posting)), std::nullopt);
    EXPECT_EQ(server->posted.size(), std::size_t(attempt));
    if (!answeredAlready) {
      EXPECT_FALSE(wait(std::move(asking)));
      break;
    }
    ASSERT_LT(attempt, 50) << "the bus answered every question before it was awaited";
  }
}

TEST_F(Notifications, AnObjectGoneBetweenTheTwoQuestionsOfAvailabilityReadsNothingOfIt) {
  // Nobody owns the name, so the question goes on to the activatable names. The object goes
  // after ever more turns of the loop, so that some attempts drop it after the first answer,
  // while the second question is on its way.
  const QString nobody =
      "com.mbelmo.zorvi.NobodyListens.q" + QString::number(QCoreApplication::applicationPid());
  int goneWhileAsking = 0;
  for (int turns = 0; turns < 60; ++turns) {
    auto* notes = new DesktopNotifications(QDBusConnection::sessionBus(), nobody);
    auto asking = notes->available();
    for (int i = 0; i < turns && !asking.isReady(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      QThread::usleep(200);
    }
    goneWhileAsking += asking.isReady() ? 0 : 1;
    delete notes;
    EXPECT_FALSE(wait(std::move(asking))) << "after " << turns << " turns";
  }
  EXPECT_GT(goneWhileAsking, 0);
}

TEST_F(Notifications, NoServerMeansNothingPostedAndNotAvailable) {
  DesktopNotifications notes(
      QDBusConnection::sessionBus(),
      "com.mbelmo.zorvi.NobodyListens.p" + QString::number(QCoreApplication::applicationPid()));
  EXPECT_FALSE(wait(notes.available()));
  EXPECT_EQ(wait(notes.show(Notification{
                .id = 1, .title = "t", .body = "b", .payload = "p", .threadIdentifier = {}})),
            std::nullopt);
  EXPECT_EQ(notes.openCount(), 0u);
  EXPECT_TRUE(server->posted.empty());

  DesktopNotifications offline(QDBusConnection(QString()), server->service());
  EXPECT_FALSE(wait(offline.available()));
  EXPECT_EQ(wait(offline.show(Notification{})), std::nullopt);
}

TEST_F(Notifications, BadgeSignalCarriesTheCountAndHidesAtZero) {
  LauncherBadge badge(QDBusConnection::sessionBus(), server->appUri());
  for (int count : {5, 0, -3, 120})
    EXPECT_TRUE(badge.setCount(count));
  ASSERT_TRUE(pumpUntil([&] { return server->badges.size() == 4; }));
  const std::vector<std::pair<qint64, bool>> want{{5, true}, {0, false}, {0, false}, {120, true}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(server->badges[i].count, want[i].first) << i;
    EXPECT_EQ(server->badges[i].visible, want[i].second) << i;
  }
  // Nobody listening is no failure, and no bus is no crash.
  LauncherBadge unheard(QDBusConnection::sessionBus(), "application://nobody.desktop");
  EXPECT_TRUE(unheard.setCount(3));
  LauncherBadge offline(QDBusConnection(QString()), server->appUri());
  EXPECT_FALSE(offline.setCount(3));
}

}  // namespace
