// Cards against the REST peer's demo data: names and avatars fetched and
// written back, the cache of 500 cards, batch lookups that fetch in the
// background, the id filter, the placeholder and the masked server key.
#include "manager/home_peers_fixture.h"

#include "manager/im_usercard_manager.h"
#include "models/card_model.h"

#include <QCryptographicHash>

namespace {

using home_test::HomePeersTest;

class HomeCardTest : public HomePeersTest {
 protected:
  static std::string name(const CardInfo& c) { return c.name.value_or(""); }
  std::size_t cardRequests() {
    return rest().requestsTo("/package/newapi/domain/get_vcard_info.belmo").size();
  }
  ImUsercardManager& cards() { return ImUsercardManager::instance(); }
};

TEST_F(HomeCardTest, UserCardsComeFromTheServerOnceAndAreWrittenBack) {
  const CardInfo chen = testing_support::wait(cards().getUserInfoByUserId("chen.hao@zorvi.local"));
  EXPECT_EQ(name(chen), "陈浩");
  EXPECT_EQ(chen.headsrc.value_or(""), rest().base() + "/files/avatar_chen.hao.png");
  EXPECT_EQ(chen.gender.value_or(""), "1");
  // Written to the table; the next lookup is answered by the cache.
  ASSERT_TRUE(advanceUntil(
      [&] {
        return rows("select name from IM_User where xmppid = 'chen.hao@zorvi.local'").size() == 1;
      },
      3000, 500));
  // The peer's log is read as it comes: wait for the one request made so far.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cardRequests() == 1; }));
  const std::size_t asked = cardRequests();
  EXPECT_EQ(name(testing_support::wait(cards().getUserInfoByUserId("chen.hao@zorvi.local"))),
            "陈浩");
  // A user the server does not know: the placeholder named by the id, not cached.
  const CardInfo nobody = testing_support::wait(cards().getUserInfoByUserId("nobody@zorvi.local"));
  EXPECT_EQ(name(nobody), "nobody@zorvi.local");
  EXPECT_FALSE(CacheData::nickCache.contains("nobody@zorvi.local"));
  testing_support::wait(cards().getUserInfoByUserId("nobody@zorvi.local"));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return cardRequests() >= asked + 2; }))
      << "the next lookup asks the server again";
  EXPECT_EQ(cardRequests(), asked + 2) << "the cached card needed no request";
  // Groups.
  const CardInfo aurora =
      testing_support::wait(cards().getGroupInfoByGroupId("aurora@conference.zorvi.local"));
  EXPECT_EQ(name(aurora), "Aurora 项目组");
  EXPECT_EQ(aurora.topic.value_or(""), "周五发布候选版本");
}

TEST_F(HomeCardTest, TheCacheHoldsFiveHundredCardsLeastRecentlyUsedFirstOut) {
  for (int i = 0; i < 500; ++i) {
    CardInfo c;
    c.name = "u" + std::to_string(i);
    c.headsrc = "h";
    CacheData::nickCache.put(QString("u%1@zorvi.local").arg(i),
                             std::make_shared<const CardInfo>(c));
  }
  // A read promotes u0; the server's card then evicts u1, the oldest unread.
  EXPECT_EQ(name(*testing_support::wait(cards().getUserInfoByUserIdFromLocal("u0@zorvi.local"))),
            "u0");
  EXPECT_EQ(name(testing_support::wait(cards().getUserInfoByUserId("wang.fang@zorvi.local"))),
            "王芳");
  EXPECT_EQ(CacheData::nickCache.size(), 500u);
  EXPECT_TRUE(CacheData::nickCache.contains("u0@zorvi.local"));
  EXPECT_FALSE(CacheData::nickCache.contains("u1@zorvi.local"));
  EXPECT_TRUE(CacheData::nickCache.contains("wang.fang@zorvi.local"));
}

TEST_F(HomeCardTest, BatchLookupsAnswerWhatIsKnownAndFetchTheRestInTheBackground) {
  CardInfo known;
  known.name = "Known";
  known.xmppId = "known@zorvi.local";
  CacheData::nickCache.put("known@zorvi.local", std::make_shared<const CardInfo>(known));
  int updates = 0;
  bool cachedBeforeEvent = false;
  auto handle = EventBus::instance().addEvent(
      "CONVERSATION_UPDATED", [&](const QString&, const std::any& payload, const std::any&) {
        if (std::any_cast<QString>(&payload)) {
          ++updates;
          cachedBeforeEvent = CacheData::nickCache.contains("li.na@zorvi.local") &&
                              CacheData::nickCache.contains("zhou.min@zorvi.local");
        }
      });
  const QStringList ids = {"known@zorvi.local", "li.na@zorvi.local", "zhou.min@zorvi.local",
                           "中文@zorvi.local", "x'; drop@zorvi.local"};
  const auto found = testing_support::wait(cards().getUserInfoByUserIdsFromLocal(ids));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(name(found.at("known@zorvi.local")), "Known");
  ASSERT_TRUE(advanceUntil([&] { return updates == 1; }, 5000, 500));
  EXPECT_TRUE(cachedBeforeEvent) << "the fetched cards are cached under the ids asked for first";
  // The filtered ids never went out.
  const auto sent = rest().requestsTo("/package/newapi/domain/get_vcard_info.belmo");
  ASSERT_FALSE(sent.empty());
  const std::string body = sent.back().value("body", std::string());
  EXPECT_NE(body.find("li.na"), std::string::npos);
  EXPECT_EQ(body.find("drop"), std::string::npos);
  EXPECT_EQ(body.find("中文"), std::string::npos);
  // Now all three are answered locally, at once.
  const auto again = testing_support::wait(cards().getUserInfoByUserIdsFromLocal(ids));
  EXPECT_EQ(again.size(), 3u);
  testing_support::settle(20);
  EXPECT_EQ(updates, 1);
  EventBus::instance().removeEvent("CONVERSATION_UPDATED", handle);
}

TEST_F(HomeCardTest, TheServerKeyOfTheCardQueryNeverReachesTheLog) {
  ZorviBaseInfo::_instance().remoteKey = "server-key-4711";
  QStringList lines;
  Log::setLogLevel(0);
  const int l = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  testing_support::wait(cards().getUserInfoByUserId("li.na@zorvi.local", true));
  Log::removeRecordListener(l);
  Log::setLogLevel(800);
  const QString all = lines.join('\n');
  EXPECT_TRUE(all.contains("get_vcard_info.belmo")) << "the request is logged";
  EXPECT_FALSE(all.contains("server-key-4711"));
  // Nor the address: the peer gets the key's proof in the cookie, the digest with its time.
  const auto sent = rest().requestsTo("/package/newapi/domain/get_vcard_info.belmo");
  ASSERT_FALSE(sent.empty());
  EXPECT_FALSE(sent.back()["query"].contains("k"));
  EXPECT_EQ(sent.back().dump().find("server-key-4711"), std::string::npos);
  const auto& qckey = sent.back()["qckey"];
  const std::string t = qckey.value("t", "");
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(qckey.value("k", ""),
            QCryptographicHash::hash(QByteArray("server-key-4711") + QByteArray::fromStdString(t),
                                     QCryptographicHash::Md5)
                .toHex()
                .toStdString());
}

TEST_F(HomeCardTest, ConcurrentServerLookupsOfOneUserShareTheRequest) {
  // A list of messages from one sender asks for its card once per row.
  struct Case {
    const char* id;
    const char* name;
    std::size_t requests;  // the unknown user is asked for a second time, also shared
  };
  const Case cases[] = {{"chen.hao@zorvi.local", "陈浩", 1},
                        {"nobody.else@zorvi.local", "nobody.else@zorvi.local", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t before = cardRequests();
    std::vector<QCoro::Task<CardInfo>> asks;
    for (int i = 0; i < 3; ++i)
      asks.push_back(cards().getUserInfoByUserId(c.id, true));
    for (auto& a : asks)
      EXPECT_EQ(name(testing_support::wait(std::move(a))), c.name);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return cardRequests() >= before + c.requests; }));
    testing_support::settle(50);
    EXPECT_EQ(cardRequests(), before + c.requests);
  }
  // Once answered, the next lookup makes a request of its own again.
  const std::size_t before = cardRequests();
  testing_support::wait(cards().getUserInfoByUserId("chen.hao@zorvi.local", true));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return cardRequests() == before + 1; }));
}

TEST_F(HomeCardTest, AnotherUsersCardInTheReplyIsNotTakenForTheAskedOne) {
  const nlohmann::json other = {{"username", "li.na"}, {"webname", "李娜"}, {"imageurl", "a.png"}};
  const nlohmann::json data = nlohmann::json::array(
      {{{"domain", "zorvi.local"}, {"users", nlohmann::json::array({other})}}});
  rest().route(
      "/package/newapi/domain/get_vcard_info.belmo",
      {{"status", 200}, {"json", {{"ret", true}, {"errcode", 0}, {"errmsg", ""}, {"data", data}}}});
  const CardInfo ghost =
      testing_support::wait(cards().getUserInfoByUserId("ghost@zorvi.local", true));
  EXPECT_EQ(name(ghost), "ghost@zorvi.local");
  EXPECT_FALSE(CacheData::nickCache.contains("ghost@zorvi.local"));
}

}  // namespace
