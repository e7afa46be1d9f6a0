// The synchronisation after login against both peers with the demo data:
// the steps in order with one "login_sync_done", a forbidden user (with
// clear), a connection dropped during the history, an unknown permission
// answer asked again, a broken emoticon package, a failed own-card fetch, an
// own record without an avatar, and the sweep of messages left "sending".
#include "manager/home_peers_fixture.h"

#include "manager/im_file_net_manager.h"
#include "models/card_model.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>

namespace {

using home_test::HomePeersTest;

class HomeSyncTest : public HomePeersTest {
 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    Log::setLogLevel(0);
    listener_ = Log::addRecordListener([this](const LogRecord& r) { logs_ << r.message; });
    for (const char* n : {"login_sync_done", "SELFCARD_READY", "update_session"}) {
      const QString name = QString::fromLatin1(n);
      syncHandles_.emplace_back(
          name, EventBus::instance().addEvent(name, [this](const QString& e, const std::any&,
                                                           const std::any&) { committed_ << e; }));
    }
    statusSub_ = GlobalStore::store()->subscribe(
        [this] { statuses_ << QString::fromStdString(GlobalStore::state().loginStatus); });
  }
  void TearDown() override {
    statusSub_.reset();
    for (auto& [n, h] : syncHandles_)
      EventBus::instance().removeEvent(n, h);
    Log::removeRecordListener(listener_);
    Log::setLogLevel(800);
    HomePeersTest::TearDown();
  }
  // Starts the synchronisation; `done` turns true when it has ended.
  void startSync() {
    done_ = false;
    platform::async::spawn([this]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      done_ = true;
    });
  }
  bool finishSync(std::int64_t maxClockMs = 5000) {
    return advanceUntil([this] { return done_; }, maxClockMs, 500);
  }
  // The same with no connection to wait for: a server that never
  // authenticates would make every step wait for a handshake in real time.
  bool finishSyncWhileDisconnected(std::int64_t maxClockMs) {
    for (std::int64_t t = 0; t <= maxClockMs; t += 500) {
      if (testing_support::pumpUntil([this] { return done_; }, 20))
        return true;
      clock.advance(500);
    }
    return testing_support::pumpUntil([this] { return done_; }, 5000);
  }
  int syncDone() const { return int(committed_.count("login_sync_done")); }
  // The step labels logged, in order.
  QStringList steps() const {
    QStringList out;
    for (const QString& l : logs_)
      if (l.startsWith("同步过程 ") && l.contains(':')) {
        const QString label = l.section(':', 0, 0).mid(5);
        if (!label.contains(' '))
          out << label;
      }
    return out;
  }
  int logsWith(const QString& part) const {
    int n = 0;
    for (const QString& l : logs_)
      n += l.contains(part) ? 1 : 0;
    return n;
  }

  QStringList logs_;
  QStringList committed_;
  QStringList statuses_;
  bool done_ = false;
  int listener_ = 0;
  std::vector<std::pair<QString, EventBus::Handle>> syncHandles_;
  platform::pages::Subscription statusSub_;
};

TEST_F(HomeSyncTest, AllowedUserRunsEveryStepInOrderAndFillsTheTables) {
  loginDemo();
  startSync();
  ASSERT_TRUE(finishSync());
  const QStringList expected = {
      "checkIsAllowLogin",     "loadSettingConfig",       "updateMessageState",
      "getClientConfig",       "getVerifyToken",          "initEmotion",
      "updateOfflineMessages", "updateUserServiceConfig", "getPushMsgSettings",
      "updateGroupList",       "syncOrganizeStructure",   "registerPush",
      "checkUpdate",           "getDiscoverUnread",       "getTodoEnterUnread",
      "getCalendarSchedule",   "getUserInfoByUserId",     "total"};
  QStringList got = steps();
  // Lines of the network layer share the prefix: keep the sequence's own.
  got.erase(std::remove_if(got.begin(), got.end(),
                           [&](const QString& s) { return !expected.contains(s); }),
            got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(syncDone(), 1);
  EXPECT_EQ(statuses_.indexOf("updating") >= 0, true);
  EXPECT_EQ(GlobalStore::state().loginStatus, "update_completed");
  EXPECT_TRUE(LoginCompleteManager::loginCompleted());
  EXPECT_EQ(StorageUtil::_ins().getBool("open_oa_within_app"), false);
  // The demo's nine conversations, the organisation and the groups.
  EXPECT_EQ(rows("select conversationid from IM_SessionList").size(), 9u);
  EXPECT_EQ(rows("select groupid from IM_Group").size(), 3u);
  ASSERT_TRUE(
      advanceUntil([&] { return rows("select xmppid from IM_User").size() >= 21; }, 5000, 500));
  // The own card has an avatar: it is announced, and its name is the display name.
  EXPECT_EQ(committed_.count("SELFCARD_READY"), 1);
  EXPECT_EQ(ZorviBaseInfo::_instance().nickName, "演示用户");
  // Both built-in emoticon packages are loaded.
  ASSERT_TRUE(EmotionUtil::defaultEmotion) << logs_.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(EmotionUtil::defaultEmotion->count, 8);
  ASSERT_TRUE(EmotionUtil::defaultNewIPEmotion);
  EXPECT_EQ(EmotionUtil::defaultNewIPEmotion->count, 4);
}

TEST_F(HomeSyncTest, ForbiddenUserWithClearEndsWithoutTheClosingEvents) {
  const QString dbFile = IMDbManager::databaseFilePath("demo");
  // The file is made on the first use of the database.
  rows("select count(*) from IM_SessionList");
  ASSERT_TRUE(QFile::exists(dbFile));
  loginDemo();
  rest().route("/package/newapi/nck/preCheck.belmo",
               {{"json",
                 {{"ret", true},
                  {"data", {{"forbidden", true}, {"clear", true}, {"reason", "账号已停用"}}}}}});
  startSync();
  ASSERT_TRUE(finishSync());
  EXPECT_EQ(syncDone(), 0);
  EXPECT_EQ(statuses_.count("update_completed"), 0);
  EXPECT_EQ(logs_.count("禁止登录"), 1) << "the sequence stops once";
  EXPECT_TRUE(home.toasts.contains("账号已停用"));
  // The logout: the connection and the database closed, back to the login page.
  ASSERT_TRUE(advanceUntil([&] { return home.calls.contains("showLoginPage"); }, 5000, 500));
  EXPECT_TRUE(home.calls.contains("closeDB"));
  ASSERT_TRUE(advanceUntil([&] { return !QFile::exists(dbFile); }, 5000, 500));
}

TEST_F(HomeSyncTest, UnknownAnswerIsAskedAgainAndNeverLogsOut) {
  loginDemo();
  LoginCompleteManager::allowRetryMs = 3000;
  rest().route("/package/newapi/nck/preCheck.belmo", {{"status", 502}, {"text", "bad gateway"}});
  startSync();
  // Two unanswered checks, one retry period apart; nothing else runs meanwhile.
  ASSERT_TRUE(advanceUntil(
      [&] { return rest().requestsTo("/package/newapi/nck/preCheck.belmo").size() >= 2; }, 10000,
      500));
  EXPECT_FALSE(done_);
  EXPECT_EQ(syncDone(), 0);
  EXPECT_EQ(logsWith("更新所有发送中消息设置为失败"), 0);
  rest().clearRoutes();
  ASSERT_TRUE(finishSync(15000));
  EXPECT_EQ(syncDone(), 1);
  EXPECT_FALSE(home.calls.contains("showLoginPage"));
  EXPECT_FALSE(home.calls.contains("closeDB"));
  EXPECT_EQ(GlobalStore::state().loginStatus, "update_completed");
}

TEST_F(HomeSyncTest, ConnectionDroppedDuringTheHistoryEndsThroughTheFailurePath) {
  loginDemo();
  rest().route("/zvapi/gethistory.belmo", {{"mode", "hang"}});
  startSync();
  ASSERT_TRUE(advanceUntil([&] { return !rest().requestsTo("/zvapi/gethistory.belmo").empty(); },
                           10000, 200));
  // The server ends the stream; the reconnection cannot authenticate again.
  peer().set({{"mode", "never_auth"}});
  const auto closed =
      peer().command({{"cmd", "stream_end"}, {"user", "demo@zorvi.local"}, {"code", 150}});
  ASSERT_TRUE(waitFor([&] {
    return WebSocketManager::instance().isAuth != SocketConnectStatus::yes;
  })) << closed.dump()
      << "\n"
      << logs_.mid(std::max<qsizetype>(0, logs_.size() - 40)).join('\n').toStdString();
  // The hanging request times out on the clock; the check before step 12 fails.
  ASSERT_TRUE(finishSyncWhileDisconnected(120000));
  EXPECT_EQ(logsWith("同步历史发生异常，e:socket is disconnected"), 1);
  EXPECT_EQ(logsWith("同步过程 updateUserServiceConfig:"), 0);
  EXPECT_EQ(syncDone(), 1);
  EXPECT_EQ(GlobalStore::state().loginStatus, "update_completed");
}

TEST_F(HomeSyncTest, BrokenEmoticonPackageIsSkippedAndTheRestGoesOn) {
  // Two installed packages: one whose file is not well-formed, one good.
  const QString root = testing_support::q(dir.file("emotion")) + "/";
  EmotionUtil::setEmotionFolderForTest(root);
  QDir().mkpath(root + "bad");
  QDir().mkpath(root + "good");
  const auto write = [](const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write(root + "bad/bad.xml", "<FACESETTING><DEFAULTFACE package=\"bad\" showall=\"x\"/>");
  write(root + "good/good.xml",
        "<FACESETTING><DEFAULTFACE package=\"good\" emotionName=\"Good\">"
        "<FACE shortcut=\"[ok]\"><FILE_ORG>ok.png</FILE_ORG><FILE_FIXED>../../ok.png</FILE_FIXED>"
        "</FACE></DEFAULTFACE></FACESETTING>");
  platform::async::testing::wait(
      EmotionUtil::putEmotions("Bad", "bad", root + "bad/", root + "bad/bad.xml"));
  platform::async::testing::wait(
      EmotionUtil::putEmotions("Good", "good", root + "good/", root + "good/good.xml"));
  loginDemo();
  startSync();
  ASSERT_TRUE(finishSync());
  EXPECT_EQ(syncDone(), 1) << logs_.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(logsWith("同步历史发生异常"), 0);
  EXPECT_EQ(logsWith("读取表情包失败 bad"), 1);
  ASSERT_EQ(EmotionUtil::extEmotions.size(), 1u);
  EXPECT_EQ(EmotionUtil::extEmotions.front().first, "Good");
  auto ok = EmotionUtil::getEmotionByShortCut("[ok]", "good");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->fileOrg, root + "good/ok.png");
  EXPECT_EQ(ok->fileFixed, "") << "a name leaving the package folder names nothing";
  // The broken package keeps its record (it is removed only by the user).
  EXPECT_EQ(EmotionUtil::getEmotions().size(), 2u);
  EmotionUtil::setEmotionFolderForTest(QString());
}

TEST_F(HomeSyncTest, FailedOwnCardFetchUploadsNothing) {
  loginDemo();
  rest().route("/package/newapi/domain/get_vcard_info.belmo", {{"fail", 500}});
  startSync();
  ASSERT_TRUE(finishSync());
  EXPECT_EQ(syncDone(), 1);
  EXPECT_EQ(committed_.count("SELFCARD_READY"), 0);
  EXPECT_TRUE(rest().requestsTo("/file/v3/upload/img").empty())
      << "no default avatar for a record the server did not give";
  // The card from the organisation's table, once it is there, else the JID.
  const QString nick = ZorviBaseInfo::_instance().nickName;
  EXPECT_TRUE(nick == "demo@zorvi.local" || nick == "演示用户") << nick.toStdString();
}

// A server record without an avatar: one default picture of the record's
// gender goes to the image upload, and its address then becomes the user's
// avatar; the card without an avatar is not announced.
TEST_F(HomeSyncTest, AServerRecordWithoutAnAvatarGetsADefaultOneUploadedAndSet) {
  loginDemo();
  rest().route("/package/newapi/domain/get_vcard_info.belmo", {{"json",
                                                                {{"ret", true},
                                                                 {"data",
                                                                  {{{"domain", "zorvi.local"},
                                                                    {"users",
                                                                     {{{"username", "demo"},
                                                                       {"webname", "演示用户"},
                                                                       {"nickname", "演示用户"},
                                                                       {"imageurl", ""},
                                                                       {"gender", "2"},
                                                                       {"mood", ""},
                                                                       {"V", "1"},
                                                                       {"type", "U"}}}}}}}}}});
  std::vector<std::any> refreshed;
  const auto handle = EventBus::instance().addEvent(
      "REFRESH_PERSONAL_INFO",
      [&](const QString&, const std::any& card, const std::any&) { refreshed.push_back(card); });
  startSync();
  ASSERT_TRUE(finishSync());
  ASSERT_TRUE(advanceUntil([&] { return !refreshed.empty(); }, 10000, 500))
      << logs_.join(QLatin1Char('\n')).toStdString();
  EventBus::instance().removeEvent("REFRESH_PERSONAL_INFO", handle);
  EXPECT_EQ(committed_.count("SELFCARD_READY"), 0);

  const auto uploads = rest().awaitRequestsTo("/file/v3/upload/img", 1);
  ASSERT_EQ(uploads.size(), 1u);
  // The picture sent is one of the shipped female ones.
  QStringList shipped;
  for (int n = 0; n < 3; ++n) {
    QFile f(QStringLiteral(":/assets/default_avatar/default_famale_%1.png").arg(n));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << n;
    shipped << QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
  }
  const QString key = QString::fromStdString(uploads[0]["query"].value("key", ""));
  EXPECT_TRUE(shipped.contains(key)) << key.toStdString();

  // Then the profile change to the uploaded address, for the signed-in user.
  const auto profile = rest().awaitRequestsTo("/package/newapi/profile/set_profile.belmo", 1);
  ASSERT_EQ(profile.size(), 1u);
  const auto all = rest().requests();
  const auto at = [&](const std::string& path) {
    return std::find_if(all.begin(), all.end(),
                        [&](const nlohmann::json& r) { return r.value("path", "") == path; }) -
           all.begin();
  };
  EXPECT_LT(at("/file/v3/upload/img"), at("/package/newapi/profile/set_profile.belmo"));
  const auto change = nlohmann::json::parse(profile[0].value("body", std::string("null")));
  ASSERT_TRUE(change.is_array() && change.size() == 1) << change.dump();
  EXPECT_EQ(change[0].value("user", ""), "demo");
  EXPECT_NE(change[0].value("url", "").find("/file/v2/download/" + key.toStdString() + ".png"),
            std::string::npos)
      << change.dump();
}

// Every picture the default-avatar rule can name is shipped and is a picture.
TEST(DefaultAvatar, TheRuleNamesAShippedPictureForEveryCard) {
  struct Case {
    std::optional<std::string> desc, gender;
    int pick;
    const char* asset;
  };
  const Case cases[] = {
      {"/BELMO/热线", "2", 1, "assets/default_avatar/default_hotline.png"},
      {"/BELMO/智能服务助手", std::nullopt, 0, "assets/default_avatar/default_hotline.png"},
      {"/BELMO/研发部", "1", 0, "assets/default_avatar/default_male_0.png"},
      {std::nullopt, std::nullopt, 1, "assets/default_avatar/default_male_1.png"},
      {std::nullopt, "1", 2, "assets/default_avatar/default_male_2.png"},
      {std::nullopt, "2", 0, "assets/default_avatar/default_famale_0.png"},
      {"", "0", 1, "assets/default_avatar/default_famale_1.png"},
      {std::nullopt, "2", 2, "assets/default_avatar/default_famale_2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    CardInfo card;
    card.descInfo = c.desc;
    card.gender = c.gender;
    const QString asset = defaultAvatarAsset(card, c.pick);
    EXPECT_EQ(asset, QString::fromLatin1(c.asset));
    const QImage picture(QStringLiteral(":/") + asset);
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(160, 160));
  }
}

// The sweep of step 7 fails what nothing still holds: a chat still waiting in
// the model queue leaves after the login, one the current connection took
// without an acknowledgement yet is in flight, and a file or picture whose
// upload runs is sent when it ends; an upload that ended (either way) spares
// nothing.
TEST_F(HomeSyncTest, MessagesTheSendQueuesHoldAreNotMarkedFailed) {
  enum class Upload { none, running, ended };
  struct Case {
    const char* id;
    std::deque<ImMessageManager::Queued<ZVMessageModel>>* queue;  // null: none holds it
    Upload upload;
    std::int64_t status;
  };
  const Case cases[] = {
      {"queued-1", &ImMessageManager::msgModelQuene, Upload::none, 1},
      {"inflight-1", &ImMessageManager::unacknowledged, Upload::none, 1},
      {"uploading-1", nullptr, Upload::running, 1},
      {"uploaded-1", nullptr, Upload::ended, 0},
      {"stale-1", nullptr, Upload::none, 0},
      {"stale-2", nullptr, Upload::none, 0},
  };
  auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
  std::uint64_t seq = 1;
  std::vector<std::shared_ptr<UploadingMessages::Mark>> marks;
  for (const Case& c : cases) {
    platform::async::testing::wait(db.rawInsert(
        "insert into IM_Message (msgid, xmppid, status, direction) values (?, ?, 1, 1)",
        {std::string(c.id), std::string("chen.hao@zorvi.local")}));
    if (c.queue) {
      ZVMessageModel m;
      m.msgid = c.id;
      c.queue->push_back({seq++, m});
    }
    if (c.upload != Upload::none) {
      marks.push_back(UploadingMessages::hold(QString::fromLatin1(c.id)));
      if (c.upload == Upload::ended)
        marks.back()->release();
    }
  }
  platform::async::testing::wait(LoginCompleteManager::updateMessageState());
  ImMessageManager::resetForTest();
  marks.clear();
  EXPECT_TRUE(UploadingMessages::ids().isEmpty()) << "a dropped mark lets go";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto v = rows("select status from IM_Message where msgid = ?", {std::string(c.id)})
                       .front()["status"];
    EXPECT_EQ(v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>(), c.status);
  }
}

// More spared messages than one statement may bind: every other "sending"
// row is still failed, and none of the spared ones.
TEST_F(HomeSyncTest, TheSweepSparesAnyNumberOfMessages) {
  auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
  constexpr int kSpared = 1000, kStale = 1000;
  std::vector<std::shared_ptr<UploadingMessages::Mark>> marks;
  for (int i = 0; i < kSpared + kStale; ++i) {
    const std::string id = (i < kSpared ? "spared-" : "stale-") + std::to_string(i);
    platform::async::testing::wait(db.rawInsert(
        "insert into IM_Message (msgid, xmppid, status, direction) values (?, ?, 1, 1)",
        {id, std::string("chen.hao@zorvi.local")}));
    if (i < kSpared)
      marks.push_back(UploadingMessages::hold(QString::fromStdString(id)));
  }
  platform::async::testing::wait(LoginCompleteManager::updateMessageState());
  marks.clear();
  const auto count = [&](const char* like, int status) {
    return rows("select count(*) as n from IM_Message where msgid like ? and status = ?",
                {std::string(like), std::int64_t(status)})
        .front()["n"]
        .get<std::int64_t>();
  };
  EXPECT_EQ(count("spared-%", 1), kSpared);
  EXPECT_EQ(count("stale-%", 0), kStale);
}

}  // namespace
